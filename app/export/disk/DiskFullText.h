#pragma once
// Error texts of writes that found the disk full: the "[FATAL_DISK] " marker
// the export run stops its queue on, and the system's own words for the
// cause. Any thread may call these.

#include <string>

namespace korvane::app {

// True for the error numbers of a full disk or an exhausted quota.
bool isDiskFullErrno(int errnum);

// "[FATAL_DISK] <text>: <system's text>" when errnum says the disk is full,
// text unchanged otherwise.
std::string withDiskFullCause(const std::string& text, int errnum);
// "<text>: <system's text>", marked as above when the disk is full.
std::string withSystemCause(const std::string& text, int errnum);

} // namespace korvane::app
