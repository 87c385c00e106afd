#include "app/export/model/FrameTiming.h"

#include <algorithm>
#include <cmath>

namespace {

int fromBcd(uint8_t v)
{
    return std::min(v >> 4, 9) * 10 + std::min(v & 15, 9);
}

uint8_t toBcd(int v)
{
    return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

constexpr uint8_t kDropFrameFlag = 0x40; // in the frames byte
constexpr uint8_t kPairFlag30 = 0x80;    // in the seconds byte, 30-frame family
constexpr uint8_t kPairFlag25 = 0x80;    // in the hours byte, 25-frame family

} // namespace

bool hasTimeCode(const uint8_t (&timeCode)[8])
{
    return timeCode[0] != 0 || timeCode[1] != 0 || timeCode[2] != 0 || timeCode[3] != 0;
}

// Labels are counted from 00:00:00:00 of the day. With drop-frame
// numbering, labels 00 and 01 of every minute but each tenth do not exist.
std::array<uint8_t, 8> advanceTimeCode(const uint8_t (&start)[8], uint64_t frames, FrameRate rate)
{
    std::array<uint8_t, 8> out;
    std::copy(std::begin(start), std::end(start), out.begin());

    const int64_t nominal = std::max<int64_t>(1, std::llround(rate.value()));
    // Above 30 frames a second, each label stands for a group of frames
    // (a pair up to 60) and the labels run at nominal / group a second.
    const int64_t group = (nominal + 29) / 30;
    const int64_t base = (nominal + group - 1) / group;
    const bool drop = (start[0] & kDropFrameFlag) != 0 && base == 30;
    const uint8_t pairFlag = base == 25 ? kPairFlag25 : kPairFlag30;
    uint8_t& pairByte = base == 25 ? out[3] : out[1];

    int64_t f = std::min<int64_t>(fromBcd(start[0] & 0x3f), base - 1);
    const int64_t s = std::min(fromBcd(start[1] & 0x7f), 59);
    const int64_t m = std::min(fromBcd(start[2] & 0x7f), 59);
    const int64_t h = fromBcd(start[3] & 0x3f) % 24;
    const int64_t minutes = h * 60 + m;
    int64_t label = 0;
    int64_t perDay = 0;
    if (drop) {
        if (s == 0 && m % 10 != 0 && f < 2)
            f = 2; // a label that does not exist: the minute's first one
        label = (minutes * 60 + s) * 30 + f - 2 * (minutes - minutes / 10);
        perDay = 24 * 6 * 17982;
    } else {
        label = (minutes * 60 + s) * base + f;
        perDay = 24 * 3600 * base;
    }
    const int64_t phase = group == 2 && (pairByte & pairFlag) != 0 ? 1 : 0;
    const uint64_t position = uint64_t(label) * uint64_t(group) + uint64_t(phase) + frames % (uint64_t(perDay) * group);
    label = static_cast<int64_t>((position / uint64_t(group)) % uint64_t(perDay));

    if (drop) {
        // Back to the numbering: 17982 labels in ten minutes, 1798 in each
        // minute after the first.
        const int64_t tens = label / 17982;
        const int64_t within = label % 17982;
        label += 18 * tens + (within < 2 ? 0 : 2 * ((within - 2) / 1798));
    }
    const int64_t frame = label % base;
    const int64_t second = label / base % 60;
    const int64_t minute = label / (base * 60) % 60;
    const int64_t hour = label / (base * 3600) % 24;
    out[0] = static_cast<uint8_t>((start[0] & 0xc0) | toBcd(static_cast<int>(frame)));
    out[1] = static_cast<uint8_t>((start[1] & 0x80) | toBcd(static_cast<int>(second)));
    out[2] = static_cast<uint8_t>((start[2] & 0x80) | toBcd(static_cast<int>(minute)));
    out[3] = static_cast<uint8_t>((start[3] & 0xc0) | toBcd(static_cast<int>(hour)));
    if (group == 2) {
        if (position % 2 != 0)
            pairByte |= pairFlag;
        else
            pairByte &= static_cast<uint8_t>(~pairFlag);
    }
    return out;
}
