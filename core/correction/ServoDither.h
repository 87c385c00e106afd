#pragma once
// Process-wide cache of the triangular dither tables used when the fused
// FPN and Servo correction quantises back to 16 bits (and by the GPU pass).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace korvane::core {

// Hands out memory that starts on a cache line, so that the rows of a table
// whose length per row is a multiple of 16 do too.
template <typename T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};

    CacheLineAllocator() = default;
    template <typename U>
    CacheLineAllocator(const CacheLineAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
    void deallocate(T* p, size_t) noexcept { ::operator delete(p, kAlignment); }
    friend bool operator==(const CacheLineAllocator&, const CacheLineAllocator&) { return true; }
};

using ServoDitherTable = std::vector<float, CacheLineAllocator<float>>;

// The shared, immutable table of length n (empty for n <= 0). Equal lengths
// always give equal tables; throws std::bad_alloc when it cannot be built.
std::shared_ptr<const ServoDitherTable> servoDitherTable(int32_t n);

// Copies the table of length n into `out` (nothing when null or n <= 0).
void fillServoDitherTable(int32_t n, float* out);

// Nearest integer, halves to the even neighbour (the default rounding mode
// of the floating-point unit).
inline double roundHalfEven(double x)
{
    constexpr double kShift = 6755399441055744.0; // 1.5 * 2^52
    if (std::fabs(x) < 2251799813685248.0) {      // 2^51
        return (x + kShift) - kShift;
    }
    return std::nearbyint(x);
}

} // namespace korvane::core
