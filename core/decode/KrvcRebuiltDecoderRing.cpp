// The ring of sample buffers of KrvcRebuiltDecoder: consumers keep decoded
// frames by holding the shared buffer; the decoder never writes a buffer
// that somebody else holds and recycles the ones that came back.

#include "core/decode/KrvcRebuiltDecoder.h"

#include <algorithm>

#include "common/EnvInt.h"
#include "common/Logging.h"
#include "common/ThreadPolicy.h"
#include "core/decode/SampleBuffer.h"

namespace korvane::core {

namespace {

constexpr uint64_t kMaxSlots = 256;
constexpr size_t kDefaultSlots = 4;

// Zero becomes 1 and 300 becomes 256, so a limit passed through here lets the ring grow to at
// least one slot and never past kMaxSlots.
uint64_t clampSlots(uint64_t n) { return std::min<uint64_t>(std::max<uint64_t>(n, 1), kMaxSlots); }

} // namespace

size_t KrvcRebuiltDecoder::initialRingSlotsFromEnvironment()
{
    const int v = korvane::app::envIntClamped("KORVANE_REBUILT_RAW_BUFFER_RING", 0);
    // Zero and negative settings select the default of four slots; larger ones are capped, so 1000
    // yields 256.
    if (v < 1)
        return kDefaultSlots;
    return size_t(clampSlots(uint64_t(v)));
}

// Rebuilds the ring and restarts its counters. Clearing drops only the ring's own references, so a
// buffer that a consumer still holds lives on until that consumer lets go. With setGrowthLimit
// false, a limit stored earlier by setPrefetchDepth stays in force.
void KrvcRebuiltDecoder::createRing(size_t slotCount, size_t samplesPerSlot, bool setGrowthLimit)
{
    ring_.clear();
    // chooseSlot grows the ring only while it is below a limit of at most kMaxSlots, so with this
    // reserve its push_back never has to move the slots.
    ring_.reserve(kMaxSlots);
    for (size_t i = 0; i < slotCount; ++i)
        ring_.push_back(makeSampleBuffer(samplesPerSlot));
    if (setGrowthLimit)
        growthLimit_.store(slotCount);
    initialSlots_ = slotCount;
    highWaterSlots_ = slotCount;
    initialAllocations_ = slotCount;
    growthAllocations_ = 0;
    detachAllocations_ = 0;
    currentSlot_ = 0;
    lastSlot_ = 0;
}

// Leaves currentSlot_ at a buffer the decoder may write, or returns false with currentSlot_
// unchanged. It prefers a free slot, then grows the ring by one, and gives up at the limit or when
// memory runs out.
bool KrvcRebuiltDecoder::chooseSlot()
{
    const size_t n = ring_.size();
    if (n == 0)
        return false;
    for (size_t k = 0; k < n; ++k) {
        // The search starts at the current slot and wraps: with four slots and currentSlot_ at 2
        // the order is 2, 3, 0, 1.
        const size_t i = (currentSlot_ + k) % n;
        // A count of 1 is the ring's own reference; a second one means that a consumer still reads
        // the frame.
        if (ring_[i].use_count() < 2) {
            // The last owner elsewhere may have let go on another thread:
            // order its reads of the buffer before our writes.
            std::atomic_thread_fence(std::memory_order_acquire);
            currentSlot_ = i;
            return true;
        }
    }

    // Read once, so the test and the log line agree even if setPrefetchDepth stores a new limit
    // meanwhile. It is clamped here because createRing stores its slot count as given.
    const uint64_t limit = clampSlots(growthLimit_.load());
    if (n >= limit) {
        uint64_t shared = 0;
        uint64_t capacity = 0;
        for (const auto& slot : ring_) {
            if (slot.use_count() > 1)
                ++shared;
            capacity += slot ? slot->capacity() * sizeof(uint16_t) : 0;
        }
        LogStream(LogLevel::Warn) << "Decoder: RAW buffer ring exhausted during decode"
                                  << " frame=" << currentFrame_ << " slots=" << n
                                  << " shared_slots=" << shared << " growth_limit=" << limit
                                  << " capacity_bytes=" << capacity;
        return false;
    }

    try {
        // If this throws bad_alloc the ring and its counters are still as they were, and the
        // caller sees the same false as for an exhausted ring.
        ring_.push_back(makeSampleBuffer(size_t(width()) * height()));
    } catch (const std::bad_alloc&) {
        return false;
    }
    ++growthAllocations_;
    highWaterSlots_ = std::max<uint64_t>(highWaterSlots_, ring_.size());
    currentSlot_ = ring_.size() - 1;
    return true;
}

// Gives the current slot a new zero-filled buffer if somebody else holds the present one. The
// samples are not copied, the holder keeps the old buffer, and the ring keeps its length.
// currentSlot_ must index an existing slot.
void KrvcRebuiltDecoder::detachCurrentSlot()
{
    if (ring_[currentSlot_].use_count() <= 1)
        return;
    // The new buffer is made before the old pointer is replaced, so a failed allocation leaves the
    // slot intact and the exception goes to the caller.
    ring_[currentSlot_] = makeSampleBuffer(size_t(width()) * height());
    ++detachAllocations_;
    highWaterSlots_ = std::max<uint64_t>(highWaterSlots_, ring_.size());
}

// Takes effect the next time chooseSlot finds no free slot. A limit below the present slot count
// removes nothing; it only stops growth.
void KrvcRebuiltDecoder::setPrefetchDepth(uint64_t n) { growthLimit_.store(clampSlots(n)); }

KrvcRebuiltDecoder::RingStats KrvcRebuiltDecoder::ringStats() const
{
    RingStats s;
    s.slotCount = ring_.size();
    s.growthLimit = growthLimit_.load();
    s.initialSlots = initialSlots_;
    s.highWaterSlots = highWaterSlots_;
    s.initialAllocations = initialAllocations_;
    s.growthAllocations = growthAllocations_;
    s.detachAllocations = detachAllocations_;
    return s;
}

void KrvcRebuiltDecoder::logRingInitialised() const
{
    uint64_t capacity = 0;
    uint64_t shared = 0;
    long maxUse = 0;
    for (const auto& slot : ring_) {
        if (!slot)
            continue;
        // Counts reserved storage, not samples in use, at two bytes per sample.
        capacity += slot->capacity() * sizeof(uint16_t);
        const long use = slot.use_count();
        if (use > 1)
            ++shared;
        maxUse = std::max(maxUse, use);
    }
    const uint64_t n = ring_.size();
    LogStream(LogLevel::Info) << "Decoder:raw_ring_initialized=1 initial_slots=" << initialSlots_
                              << " current_slots=" << n << " high_water_slots=" << highWaterSlots_
                              << " initial_allocations=" << initialAllocations_
                              << " growth_allocations=" << growthAllocations_
                              << " detach_allocations=" << detachAllocations_
                              << " capacity_bytes=" << capacity << " shared_slots=" << shared
                              << " max_use_count=" << maxUse;
}

} // namespace korvane::core
