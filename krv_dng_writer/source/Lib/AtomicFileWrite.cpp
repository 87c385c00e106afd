/*
 * Hands the bytes of a whole file to replaceFileAtomically() and turns its two failure results
 * into exceptions that join the caller's message with the system's text for errno.
 */
#include "krv_dng_writer/source/Lib/AtomicFileWrite.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "platform/posix/AtomicFile.h"

namespace {

[[noreturn]] void fail(const char* message, int err)
{
    throw std::runtime_error(std::string(message) + ": " + std::strerror(err));
}

} // namespace

void writeFileAtomically(const std::string& path, const uint8_t* data, size_t size,
                         const char* openMessage, const char* writeMessage)
{
    using namespace korvane::platform;
    if (path.empty())
        fail(openMessage, ENOENT);
    // One frame of a sequence: not flushed on its own.
    std::string error;
    const AtomicWriteResult r =
        replaceFileAtomically(path, std::string_view(reinterpret_cast<const char*>(data), size),
                              Durability::Unflushed, error, systemWriteOps(), ReplaceMode::FromUmask);
    // Saved before anything else runs, since building the exception text could change errno.
    const int err = errno;
    if (r == AtomicWriteResult::OpenFailed)
        fail(openMessage, err);
    if (r == AtomicWriteResult::WriteFailed)
        fail(writeMessage, err);
}
