#pragma once
// One-time start-up of the XMP layer used by the DNG writers.

namespace korvane::core {

// Initialises the XMP layer once, before any DNG is written. Failures are
// logged; start-up continues.
void preinitializeDngXmpSdk();

} // namespace korvane::core
