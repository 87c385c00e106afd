/*
 * Opens a clip, repairs its header and unpacks its fixed-size frames into 16-bit samples. The
 * constructor runs KRVCDecoderState::open, which derives the geometry and leaves the stream at the
 * first frame; seek moves the stream, and decodeFrame reads one frame from wherever it stands. The
 * frame is then split into jobs that pool tasks claim from the shared counter nextJob. The tasks
 * only read frameBuffer and write to separate rows of decodedSamples_, so the samples themselves
 * need no lock.
 */
#include "core/decode/KRVCDecoder.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>

#include "common/UsableCpus.h"
#include "core/decode/KRVCDecoderState.h"
#include "core/decode/KrvcCodingTables.h"
#include "core/decode/KrvcFormat.h"

namespace {

// Frame rates the header's float rate may carry; anything else reads as 24.
constexpr float kKnownFrameRates[] = {16.0f,  18.0f, 23.976f, 24.0f, 25.0f,  29.97f,  30.0f,
                                      47.952f, 48.0f, 50.0f,   59.94f, 60.0f, 72.0f,  90.0f,
                                      95.904f, 96.0f, 100.0f,  119.88f, 120.0f};

// Clearing the field first and copying at most size - 1 bytes leaves a terminating zero even when
// the text is cut. The size must be at least 1.
void copyHeaderText(char* dst, size_t size, const std::string& text)
{
    std::memset(dst, 0, size);
    std::memcpy(dst, text.data(), std::min(text.size(), size - 1));
}

std::string fileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Runs once on the header as read from the file, before any geometry is taken from it, so later
// users see only the repaired values.
void repairHeader(KRVDNGWriterConfig& h, const std::string& fileName)
{
    if (h.activeWidth == 0)
        h.activeWidth = h.width;
    if (h.activeHeight == 0)
        h.activeHeight = h.height;
    // The two noise values belong together: if either is zero, both are replaced.
    if (h.noiseScale == 0.0 || h.noiseOffset == 0.0) {
        h.noiseScale = 0.000194286099348386;
        h.noiseOffset = 1.21954958389397e-07;
    }
    if (std::all_of(std::begin(h.dateTime), std::end(h.dateTime), [](int32_t v) { return v == 0; })) {
        const int32_t date[6] = {2025, 9, 17, 0, 0, 0};
        std::copy(std::begin(date), std::end(date), h.dateTime);
    }
    copyHeaderText(h.software, sizeof(h.software), "Korvane Ruro");
    copyHeaderText(h.uniqueCameraModel, sizeof(h.uniqueCameraModel), "Korvane Torix");
    // The comparison is exact, so 23.976f is kept while 23.98f becomes 24; NaN equals no entry and
    // becomes 24 too.
    if (std::find(std::begin(kKnownFrameRates), std::end(kKnownFrameRates), h.exactFps) ==
        std::end(kKnownFrameRates))
        h.exactFps = 24.0f;
    // Values 0..4 are ISO codes; larger values are the ISO itself.
    static constexpr uint32_t kIsoOfCode[5] = {400, 640, 800, 1250, 1600};
    if (h.iso < 5)
        h.iso = kIsoOfCode[h.iso];
    if (h.clipName[0] == '\0')
        copyHeaderText(h.clipName, sizeof(h.clipName), fileName);
    h.orientation = 1;
}

// Reads bit fields, most significant bit first, from [data, data + size);
// bits beyond the end read as zero.
struct BitSource {
    const uint8_t* data;
    uint64_t size;

    // Position 10, for example, lies in byte 1 and is shifted down by 5. The first bit read ends
    // as the highest of the result, so the bits 101 give 5.
    uint32_t bits(uint64_t pos, uint32_t n) const
    {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i, ++pos) {
            const uint64_t byte = pos >> 3;
            const uint32_t bit = byte < size ? (data[byte] >> (7 - (pos & 7))) & 1u : 0u;
            v = (v << 1) | bit;
        }
        return v;
    }
};

} // namespace

void KRVCDecoderState::open(const std::string& path, uint32_t threadCount)
{
    header = KRVDNGWriterConfig();
    frameBuffer.clear();
    // Opening at the end lets tellg report the file size before the header is read.
    stream.open(path, std::ios::binary | std::ios::ate);
    pool = std::make_unique<DecodeTaskPool>(threadCount);
    nextJob = 0;
    if (!stream.is_open())
        throw std::runtime_error("Video file hasnt been opened!");

    const std::string fileName = fileNameOf(path);
    if (fileName.size() < 5 || fileName.rfind(".krvc") == std::string::npos)
        throw std::runtime_error("Not krvc video format!");

    const std::streamoff end = stream.tellg();
    const uint64_t fileSize = end > 0 ? uint64_t(end) : 0;
    stream.seekg(0);
    stream.read(reinterpret_cast<char*>(&header), sizeof(header));
    if (!stream || stream.gcount() != std::streamsize(sizeof(header)))
        throw std::runtime_error("Krvc header is incomplete!");
    repairHeader(header, fileName);
    // Frame data starts after a header area of fixed size, whatever the size of the header struct.
    stream.seekg(std::streamoff(korvane::core::krvc::kHeaderAreaBytes));

    width = uint16_t(header.width);
    height = uint16_t(header.height);
    cfaPhase = header.cfaPattern;
    if (width == 0 || height == 0)
        throw std::runtime_error("Krvc frame size is zero!");
    // Each unit row spans eight columns; other widths would run past a row.
    if (width % 8 != 0)
        throw std::runtime_error("Krvc frame width is not a multiple of 8!");
    // Two units share each group of eight columns, one for the even and one for the odd columns,
    // so a width of 16 gives 4 units. A band is eight rows: a height of 1080 gives 135 bands.
    unitsPerPass = uint64_t(width) >> 2;
    bands = uint64_t(height) >> 3;
    passBytes = int64_t(korvane::core::krvc::rowBytes(width));
    frameBytes = korvane::core::krvc::frameBytes(width, height);

    frameCount = 0;
    const uint64_t headerArea = korvane::core::krvc::kHeaderAreaBytes;
    if (fileSize >= headerArea) {
        const uint64_t data = fileSize - headerArea;
        // Only whole frames count. With 250 data bytes and frames of 100, the clip has 2 frames
        // and the warning names the size that 3 frames would need.
        frameCount = int64_t(data / frameBytes);
        if (data % frameBytes != 0) {
            const uint64_t expected = headerArea + (data + frameBytes - 1) / frameBytes * frameBytes;
            std::cerr << "WARNING: UNEXCEPTED VIDEO SIZE (" << fileSize << "/" << expected << ")" << std::endl;
        }
    }
    rangeStart = 0;
    rangeLength = frameCount;
    // The buffers are sized from the header: only a file that holds a frame
    // of that size gets them.
    if (frameCount > 0)
        frameBuffer.assign(size_t(frameBytes), 0);
}

// Decodes one band counted from the top together with its mirror band from the bottom: with 135
// bands, job 0 covers bands 0 and 134. Job must not exceed (bands - 1) / 2, or two jobs would
// write the same rows.
void KRVCDecoderState::decodeJob(uint64_t job, uint16_t* samples) const
{
    using namespace korvane::core::krvc;
    const uint16_t* Q = compressionTable();
    const uint16_t* E = expansionTable();
    const uint64_t top = job;
    const uint64_t bottom = bands - 1 - job;
    // With an odd number of bands the last job meets itself, as job 67 of 135 bands does, and has
    // only two passes.
    const bool middle = top == bottom;
    const uint64_t passCount = middle ? 2 : 4;
    // Jobs before this one have four passes each, because only the last can be the middle one. The
    // start needs no running offset, so jobs can be decoded in any order.
    const uint64_t start = job * 4 * uint64_t(passBytes);
    // Start and length are clamped to the buffer, so a job that reaches past it reads zero bits
    // and not foreign memory.
    const uint64_t length = std::min<uint64_t>(passCount * uint64_t(passBytes), frameBuffer.size() - std::min<uint64_t>(start, frameBuffer.size()));
    const BitSource src{frameBuffer.data() + std::min<uint64_t>(start, frameBuffer.size()), length};

    struct Pass {
        uint64_t band;
        uint32_t rows[4];
    };
    auto even = [](uint64_t b) { return Pass{b, {uint32_t(8 * b), uint32_t(8 * b + 2), uint32_t(8 * b + 4), uint32_t(8 * b + 6)}}; };
    auto odd = [](uint64_t b) { return Pass{b, {uint32_t(8 * b + 1), uint32_t(8 * b + 3), uint32_t(8 * b + 5), uint32_t(8 * b + 7)}}; };
    // Bottom bands are stored from their last row upwards: the odd rows of band 134 come as 1079,
    // 1077, 1075, 1073.
    auto reversed = [](Pass p) {
        std::reverse(std::begin(p.rows), std::end(p.rows));
        return p;
    };
    Pass passes[4];
    if (middle) {
        passes[0] = even(top);
        passes[1] = odd(top);
    } else {
        // This is the order of the passes in the data. Top and bottom alternate, and the bottom
        // band has its odd rows before its even ones.
        passes[0] = even(top);
        passes[1] = reversed(odd(bottom));
        passes[2] = odd(top);
        passes[3] = reversed(even(bottom));
    }

    const uint32_t w = width;
    for (uint64_t p = 0; p < passCount; ++p) {
        const uint64_t passBit = p * uint64_t(passBytes) * 8;
        for (uint64_t j = 0; j < unitsPerPass; ++j) {
            // The position follows from the unit index alone, so a damaged unit cannot shift the
            // ones after it. A unit holds its maximum, its minimum and then 16 codes.
            uint64_t pos = passBit + (j / kUnitsPerBlock) * kBlockBits + (j % kUnitsPerBlock) * kUnitBits;
            const uint32_t max = src.bits(pos, valueBits);
            const uint32_t min = src.bits(pos + valueBits, valueBits);
            pos += 2u * valueBits;
            // A unit with max below min is outside the format; its range
            // wraps as the current decoder's does.
            const uint32_t d = Q[(max - min) & 1023u];
            // Adding 3 before dividing rounds d / 7 to the nearest integer: d = 20 gives 3. A d
            // below 4 would give 0 and make all middle codes equal, hence the lower limit of 1.
            uint32_t step = (d + 3) / 7;
            if (step == 0)
                step = 1;
            // Unit 5 starts at column 17 (group 2, odd columns) and then moves on by two columns
            // per sample.
            const uint32_t x = uint32_t(8 * (j / 2) + (j % 2));
            for (uint32_t i = 0; i < 16; ++i, pos += codeBits) {
                const uint32_t c = src.bits(pos, codeBits);
                uint16_t v;
                // The lowest and highest codes return min and max exactly. Codes between them go
                // through the expansion table, with the index held to d: for d = 2 the step is 1,
                // and a product of 3 is cut to 2.
                if (c == 0)
                    v = uint16_t(min);
                else if (c == topCode)
                    v = uint16_t(max);
                else
                    v = uint16_t(min + E[std::min(c * step, d)]);
                const uint32_t row = passes[p].rows[i / rowsPerUnit];
                const uint32_t col = x + 2 * (i % rowsPerUnit);
                samples[size_t(row) * w + col] = v;
            }
        }
    }
}

KRVCDecoder::KRVCDecoder(const std::string& path)
    : state_(std::make_unique<KRVCDecoderState>())
{
    // Running out of memory is turned into std::runtime_error, the type open throws for a bad
    // clip. A clip without whole frames still opens, but gets no sample buffer.
    try {
        state_->open(path, korvane::common::usableCpuCount());
        if (state_->frameCount > 0)
            decodedSamples_.assign(size_t(state_->width) * state_->height, 0);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("Not enough memory for krvc frames!");
    }
}

KRVCDecoder::~KRVCDecoder()
{
    decodedSamples_.clear();
    state_.reset();
}

void KRVCDecoder::cinemaDngHeader(CINEMADNG_HEADER& out) const { out = legacyHeaderToCinemaDng(state_->header); }

int64_t KRVCDecoder::frameCount() const { return state_->frameCount; }
uint16_t KRVCDecoder::width() const { return state_->width; }
uint16_t KRVCDecoder::height() const { return state_->height; }
// The pointer leads into state_ and is valid only as long as this decoder exists.
const KRVDNGWriterConfig* KRVCDecoder::headerImage() const { return &state_->header; }
uint32_t KRVCDecoder::threadCount() const { return state_->pool->threadCount(); }

int KRVCDecoder::decodeFrame()
{
    KRVCDecoderState& s = *state_;
    if (s.frameBuffer.empty())
        return 1; // the clip holds no frame
    s.stream.read(reinterpret_cast<char*>(s.frameBuffer.data()), std::streamsize(s.frameBuffer.size()));
    // A short read sets failbit, which seekg does not clear, so callers must not read past the
    // last frame.
    if (!s.stream)
        return 1;
    const uint64_t jobs = s.jobCount();
    if (jobs == 0)
        return 0;
    s.nextJob = 0;
    uint16_t* samples = decodedSamples_.data();
    const int64_t last = int64_t(jobs) - 1;
    // A failed exchange reloads job, so the bound is checked again before the next try. Each job
    // number goes to exactly one task, and nextJob stops at last + 1.
    auto claimLoop = [&s, samples, last]() {
        for (;;) {
            int64_t job = s.nextJob.load();
            do {
                if (job > last)
                    return;
            } while (!s.nextJob.compare_exchange_weak(job, job + 1));
            s.decodeJob(uint64_t(job), samples);
        }
    };
    const uint64_t tasks = std::min<uint64_t>(s.pool->threadCount(), jobs);
    std::vector<std::future<void>> futures;
    futures.reserve(tasks);
    for (uint64_t t = 0; t < tasks; ++t)
        futures.push_back(s.pool->submit(claimLoop));
    // The samples are complete only when all tasks have finished; get also passes on an exception
    // thrown in a task.
    for (auto& f : futures)
        f.get();
    return 0;
}

// In a clip of 100 frames, start 150 becomes 99, and start 90 with count 20 returns 10. The range
// is only recorded here: decodeFrame does not stop at its end, so the caller has to count.
int64_t KRVCDecoder::seek(int64_t start, int64_t count)
{
    KRVCDecoderState& s = *state_;
    if (s.frameCount <= 0)
        return 0;
    if (start >= s.frameCount)
        start = s.frameCount - 1;
    if (start < 0)
        start = 0;
    s.rangeStart = start;
    const int64_t remaining = s.frameCount - start;
    s.rangeLength = (count == 0 || count > remaining) ? remaining : count;
    const std::streamoff target = std::streamoff(korvane::core::krvc::kHeaderAreaBytes + uint64_t(start) * s.frameBytes);
    s.stream.seekg(target, std::ios::beg);
    return s.rangeLength;
}

CINEMADNG_HEADER legacyHeaderToCinemaDng(const KRVDNGWriterConfig& legacy)
{
    // Both records must agree byte for byte up to this offset, since that part is copied as one
    // block.
    static_assert(offsetof(CINEMADNG_HEADER, colorMatrix3) == offsetof(KRVDNGWriterConfig, clipName));
    CINEMADNG_HEADER raw;
    std::memcpy(static_cast<void*>(&raw), &legacy, offsetof(KRVDNGWriterConfig, clipName));
    // The new record has this matrix where the old one has the clip name, so from here on the
    // fields are set one by one.
    std::memset(raw.colorMatrix3, 0, sizeof(raw.colorMatrix3));
    std::memset(raw.szClipName, 0, sizeof(raw.szClipName));
    std::memcpy(raw.szClipName, legacy.clipName, sizeof(raw.szClipName) - 1);
    raw.fFps = legacy.exactFps;
    std::memcpy(raw.reserved, legacy.reserved, sizeof(raw.reserved));
    // The copy cuts the texts to 31 characters and terminates them.
    return CINEMADNG_HEADER(raw);
}
