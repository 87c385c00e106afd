#pragma once
// Size estimates of exports with their common 10 percent safety margin, the
// sampler that decides when a running export checks the disk again, and the
// text form of byte sizes. Byte and frame counts are unsigned 64-bit; sums and
// products saturate instead of wrapping.

#include <cstdint>
#include <limits>
#include <string>

// State of the runtime growth check of one export.
struct GrowthSampler {
    uint64_t lastBytes = 0;
    int64_t lastTimeNs = std::numeric_limits<int64_t>::min(); // no check yet
};

// ceil(bytes * 110 / 100); 0 stays 0.
uint64_t withSafetyMargin(uint64_t bytes);

uint64_t estimateSequenceBytes(uint64_t sourceBytes, uint64_t frames);
uint64_t estimateSequenceBytesFromSource(uint64_t sourceBytes, uint64_t sourceFrames,
                                         uint64_t exportFrames, int width, int height);
uint64_t estimateDngBytesFromGeometry(int width, int height, int bitsPerSample, uint64_t frames);
// The 4096-byte clip header plus the exported frames at the source's average size.
uint64_t estimateKrvcTrimBytes(uint64_t sourceBytes, uint64_t sourceFrames, uint64_t exportFrames);
// codecType: 0 H.264, 1 H.265, 2 ProRes.
uint64_t estimateVideoExportBytes(int codecType, int width, int height, double fps,
                                  int64_t bitrate, int crf, uint64_t frames,
                                  const std::string& proresProfile);
double codecBytesPerPixel(int codecType, int width, int height, int crf);
double proresBitsPerPixel(const std::string& profile);
uint64_t estimateRemainingBytes(uint64_t observedBytes, uint64_t observedFrames,
                                uint64_t remainingFrames, uint64_t perFrameEstimate,
                                uint64_t minObservedFrames, uint64_t floorPerFrame);

// True when a check is due (first call, window elapsed, or growth at least
// the threshold); the sampler then takes the current size and time.
bool updateObservedGrowth(GrowthSampler& sampler, uint64_t currentBytes, int64_t nowNs,
                          uint64_t thresholdBytes, int64_t windowMs);

// "%.2f MB" below 1024 MiB, else "%.2f GB" (units of 1024).
std::string formatByteSize(uint64_t bytes);
// "[baseline=<label> ]deltaBytes=<d> (<size of |d|>) deltaPercent=<p>%".
std::string formatSizeDelta(uint64_t baselineBytes, uint64_t actualBytes, const std::string& label);
