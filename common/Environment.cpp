/*
 * Looks a variable up in a process-wide table of overrides first and in the C environment second.
 * The other readers go through envText(), so an override reaches them too. Setting and restoring
 * change the table under its mutex, then publish in an atomic flag whether it holds entries, which
 * lets lookups skip the lock while it is empty.
 */
#include "common/Environment.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

namespace korvane::app {

namespace {

struct Overrides {
    std::mutex mutex;
    // A nullopt value is an entry too: it hides a variable that the environment does set.
    std::map<std::string, std::optional<std::string>, std::less<>> values;
    std::atomic<bool> any{false};
};

Overrides& overrides()
{
    static Overrides o;
    return o;
}

} // namespace

std::optional<std::string> envText(const char* name)
{
    if (!name)
        return std::nullopt;
    Overrides& o = overrides();
    if (o.any.load(std::memory_order_acquire)) {
        std::lock_guard lock(o.mutex);
        if (const auto it = o.values.find(std::string_view(name)); it != o.values.end())
            return it->second;
    }
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

bool envIsSet(const char* name) { return envText(name).has_value(); }

QByteArray envBytes(const char* name)
{
    const std::optional<std::string> value = envText(name);
    return value ? QByteArray(value->data(), static_cast<qsizetype>(value->size())) : QByteArray();
}

QString envString(const char* name) { return QString::fromLocal8Bit(envBytes(name)); }

int envIntValue(const char* name, bool* ok)
{
    // Base 0 goes by the prefix: "0x10" gives 16 and "010" gives 8.
    return envBytes(name).toInt(ok, 0);
}

std::optional<std::optional<std::string>> setEnvironmentOverride(const std::string& name,
                                                                  std::optional<std::string> value)
{
    Overrides& o = overrides();
    std::lock_guard lock(o.mutex);
    std::optional<std::optional<std::string>> previous;
    if (const auto it = o.values.find(name); it != o.values.end())
        previous = it->second;
    o.values[name] = std::move(value);
    o.any.store(true, std::memory_order_release);
    return previous;
}

void restoreEnvironmentOverride(const std::string& name, std::optional<std::optional<std::string>> previous)
{
    Overrides& o = overrides();
    std::lock_guard lock(o.mutex);
    // An outer nullopt means there was no entry, so it is erased; an inner one goes back as an
    // entry that reads as unset.
    if (previous)
        o.values[name] = std::move(*previous);
    else
        o.values.erase(name);
    o.any.store(!o.values.empty(), std::memory_order_release);
}

} // namespace korvane::app
