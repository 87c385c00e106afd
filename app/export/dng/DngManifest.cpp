#include "app/export/dng/DngWriteTask.h"

#include "app/export/dng/Utf8Path.h"

#include "common/Logging.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

// A source name is one line: control bytes cannot start another.
std::string manifestLineText(std::string text)
{
    for (char& c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            c = '_';
    }
    return text;
}

} // namespace

void writeDngManifest(const DngExportContext& context, const DngExportResult& result)
{
    namespace fs = std::filesystem;
    const fs::path dir = pathFromUtf8(context.outputDir);
    const fs::path target = dir / "manifest.txt";
    const fs::path temp = dir / ("manifest.txt.tmp" + std::to_string(::getpid()));
    try {
        std::FILE* f = std::fopen(temp.c_str(), "w");
        if (!f) {
            LogStream(LogLevel::Warn) << "DNG export: unable to write completion manifest at " << utf8FromPath(target);
            return;
        }
        const uint64_t last = context.frameCount == 0 ? context.startFrame
                                                      : context.startFrame + context.frameCount - 1;
        std::string text;
        text += "KORVANE Ruro - DNG sequence export manifest\n";
        text += "source: " + manifestLineText(context.item.fileName) + "\n";
        text += "frames: " + std::to_string(result.framesWritten) + "\n";
        text += "expected: " + std::to_string(context.frameCount) + "\n";
        text += "range: " + std::to_string(context.startFrame) + "-" + std::to_string(last) + "\n";
        text += "format: CinemaDNG\n";
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        ok = std::fflush(f) == 0 && ok;
        ok = ::fsync(fileno(f)) == 0 && ok;
        ok = std::fclose(f) == 0 && ok;
        std::error_code ec;
        if (ok)
            fs::rename(temp, target, ec);
        if (!ok || ec) {
            fs::remove(temp, ec);
            LogStream(LogLevel::Warn) << "DNG export: unable to write completion manifest at " << utf8FromPath(target);
        }
    } catch (const std::exception& e) {
        std::error_code ec;
        fs::remove(temp, ec);
        LogStream(LogLevel::Warn) << "DNG export: manifest write failed: " << e.what();
    } catch (...) {
        std::error_code ec;
        fs::remove(temp, ec);
        LogStream(LogLevel::Warn) << "DNG export: manifest write failed";
    }
}
