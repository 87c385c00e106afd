#pragma once
// Small queries on rows of the export format table: which exist, which are
// developed and encoded, and which can be exported on this machine now.

#include "app/export/model/ExportFormats.h"

namespace korvane::app {

// False for a row that may not be offered at all and for every ProRes row;
// true for rows that are not encoded (DNG sequence, KRVC clip); for H.264
// and H.265 the encoder probe's answer. Asks the probe, never starts it: a
// codec counts as unavailable until the probe has found an encoder for it.
bool exportEncoderAvailable(const ExportFormatInfo& row);

} // namespace korvane::app

namespace korvane::app::ui {

// The row with that id, or null when the id is outside the table.
const ExportFormatInfo* exportFormatById(int id);
// The row's developed-and-encoded flag; false for an id outside the table.
bool exportFormatRendered(int id);
// True unless the row is a ProRes format.
bool isNonProResFormat(const ExportFormatInfo& row);

} // namespace korvane::app::ui
