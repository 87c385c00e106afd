#pragma once
// The XMP packet of a DNG frame, made with the XMP toolkit (exempi). The
// toolkit is initialised once per process; every toolkit call runs under the
// process-wide metadata mutex.

#include <cstdint>
#include <mutex>
#include <string>

namespace korvane::core {

std::mutex& dngMetadataMutex();

// Initialises the toolkit once (later calls return at once); false when the
// toolkit refused. Takes the metadata mutex itself.
bool ensureDngXmpToolkit();

struct DngXmpFields {
    std::string make;
    std::string model;
    std::string software;
    std::string firmware;
    std::string serialNumber;
    std::string lens;
    std::string dateTimeOriginal; // "YYYY-MM-DDThh:mm:ss", empty = none
    uint32_t orientation = 1;
};

// Serialised packet; throws std::runtime_error when the toolkit fails.
std::string buildDngXmpPacket(const DngXmpFields& fields);

} // namespace korvane::core
