#pragma once
// Writes a whole file so that the target path only ever holds a complete
// file: the bytes go to a temporary file in the same folder, which replaces
// the target after a checked write and close. On any failure the temporary
// file is removed and the target is left as it was.

#include <cstddef>
#include <cstdint>
#include <string>

// Throws std::runtime_error "<openMessage>: <reason>" when the temporary file
// cannot be created and "<writeMessage>: <reason>" when writing, closing or
// replacing fails.
void writeFileAtomically(const std::string& path, const uint8_t* data, size_t size,
                         const char* openMessage, const char* writeMessage);
