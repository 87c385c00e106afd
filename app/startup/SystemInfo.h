#pragma once
// The block of "SYSTEM_INFO: " and "FFMPEG_INFO: " lines at the top of every log.

#include <string>
#include <vector>

// "major.minor.micro" of a packed FFmpeg library version.
std::string formatFfmpegVersion(int packedVersion);

// The lines logSystemInfo writes, in order; lines whose source is not
// available are left out.
std::vector<std::string> systemInfoLines();

// Logs systemInfoLines at info level, one message per line.
void logSystemInfo();
