// Loaded into a program under test with LD_PRELOAD: reports every change of
// the environment (setenv, putenv, unsetenv, clearenv) and of the C locale
// (setlocale with a locale to set) with the number of threads the process
// runs at that moment. A change while more than one thread runs is a fault:
// another thread may read the environment or the locale just then
// (localtime_r reads TZ). Queries (setlocale with a null locale) are no
// change.
//
// The report goes to the file KORVANE_ENVIRONMENT_GUARD_REPORT names, one
// line per event:
//   loaded pid=<pid>
//   change pid=<pid> <call> <argument> threads=<n> [<thread names>]
//   exit pid=<pid> LC_NUMERIC=<name>
// (setlocale's argument is "<category>=<locale>").

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char g_reportPath[4096];

template <typename F>
F realFunction(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void appendReport(const std::string& line)
{
    if (!g_reportPath[0])
        return;
    const int fd = ::open(g_reportPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

// The number of threads of this process and their names.
int countThreads(std::string& names)
{
    int n = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return 0;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        ++n;
        char path[128];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
        char comm[64] = {};
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const ssize_t got = ::read(fd, comm, sizeof comm - 1);
            ::close(fd);
            if (got > 0 && comm[got - 1] == '\n')
                comm[got - 1] = '\0';
        }
        names += names.empty() ? "[" : ",";
        names += comm;
    }
    ::closedir(dir);
    if (!names.empty())
        names += "]";
    return n;
}

void check(const char* call, const char* argument)
{
    std::string names;
    const int threads = countThreads(names);
    appendReport("change pid=" + std::to_string(::getpid()) + " " + call + " " + (argument ? argument : "(null)")
                 + " threads=" + std::to_string(threads) + " " + names);
}

__attribute__((constructor)) void loaded()
{
    if (const char* path = std::getenv("KORVANE_ENVIRONMENT_GUARD_REPORT"))
        std::snprintf(g_reportPath, sizeof g_reportPath, "%s", path);
    appendReport("loaded pid=" + std::to_string(::getpid()));
}

__attribute__((destructor)) void unloaded()
{
    using SetLocale = char* (*)(int, const char*);
    static const SetLocale real = realFunction<SetLocale>("setlocale");
    const char* numeric = real ? real(LC_NUMERIC, nullptr) : nullptr;
    appendReport("exit pid=" + std::to_string(::getpid()) + " LC_NUMERIC=" + (numeric ? numeric : "(null)"));
}

} // namespace

extern "C" {

int setenv(const char* name, const char* value, int overwrite)
{
    using Fn = int (*)(const char*, const char*, int);
    static const Fn real = realFunction<Fn>("setenv");
    check("setenv", name);
    return real(name, value, overwrite);
}

int unsetenv(const char* name)
{
    using Fn = int (*)(const char*);
    static const Fn real = realFunction<Fn>("unsetenv");
    check("unsetenv", name);
    return real(name);
}

int putenv(char* text)
{
    using Fn = int (*)(char*);
    static const Fn real = realFunction<Fn>("putenv");
    check("putenv", text);
    return real(text);
}

int clearenv()
{
    using Fn = int (*)();
    static const Fn real = realFunction<Fn>("clearenv");
    check("clearenv", nullptr);
    return real();
}

char* setlocale(int category, const char* locale)
{
    using Fn = char* (*)(int, const char*);
    static const Fn real = realFunction<Fn>("setlocale");
    if (locale) {
        const std::string what = std::to_string(category) + "=" + locale;
        check("setlocale", what.c_str());
    }
    return real(category, locale);
}

} // extern "C"
