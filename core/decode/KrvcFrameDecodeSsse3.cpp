// The SSSE3 kernel of the KRVC frame decode: an even unit and its odd
// neighbour are reconstructed together, one byte shuffle per two pass rows
// of a unit, and each row's eight samples are stored at once. Chosen at run
// time when the processor has SSSE3; gives the same samples as the portable
// kernel.

#if defined(__x86_64__) || defined(__i386__)

#include "core/decode/KrvcFrameDecodeWalk.h"
#include "core/decode/KrvcLevelTable.h"

#include <array>

// Only the functions below are built for SSSE3; every header comes first.
#pragma GCC push_options
#pragma GCC target("ssse3")
#include <tmmintrin.h>

namespace korvane::core::krvc {

namespace {

// For each 12-bit row word, the byte-shuffle indices that pick the row's
// four 16-bit levels out of a unit's level vector.
struct ShuffleTable {
    uint64_t control[4096];
    ShuffleTable()
    {
        for (uint32_t w = 0; w < 4096; ++w) {
            uint64_t c = 0;
            for (uint32_t k = 0; k < 4; ++k) {
                const uint64_t code = (w >> (9 - 3 * k)) & 7u;
                c |= (2 * code) << (16 * k);
                c |= (2 * code + 1) << (16 * k + 8);
            }
            control[w] = c;
        }
    }
};

const ShuffleTable& shuffleTable()
{
    static const ShuffleTable table;
    return table;
}

struct Ssse3Store {
    const uint16_t* levels = levelTable();
    const uint64_t* control = shuffleTable().control;

    // min + offset for codes 0..6, max for code 7.
    __m128i levelVector(const walk::UnitFields& f) const
    {
        const uint16_t* offsets = levels + kLevelEntryWidth * ((f.max - f.min) & 1023u) + 2;
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets));
        v = _mm_add_epi16(v, _mm_set1_epi16(short(f.min)));
        return _mm_insert_epi16(v, int(f.max), 7);
    }

    // Levels of pass rows r and r + 1 (r = 0 or 2): four 16-bit values each.
    __m128i twoRows(const walk::UnitFields& f, __m128i levels16, int r) const
    {
        const __m128i c = _mm_set_epi64x(int64_t(control[walk::rowCodes(f, r + 1)]),
                                         int64_t(control[walk::rowCodes(f, r)]));
        return _mm_shuffle_epi8(levels16, c);
    }

    void single(const walk::UnitFields& f, const KrvcPassEntry& pass, uint32_t x, uint16_t* samples) const
    {
        alignas(16) uint16_t v[16];
        const __m128i lv = levelVector(f);
        _mm_store_si128(reinterpret_cast<__m128i*>(v), twoRows(f, lv, 0));
        _mm_store_si128(reinterpret_cast<__m128i*>(v + 8), twoRows(f, lv, 2));
        for (int r = 0; r < 4; ++r) {
            uint16_t* row = samples + pass.rowOffset[r] + x;
            row[0] = v[4 * r];
            row[2] = v[4 * r + 1];
            row[4] = v[4 * r + 2];
            row[6] = v[4 * r + 3];
        }
    }

    void pair(const walk::UnitFields& even, const walk::UnitFields& odd, const KrvcPassEntry& pass, uint32_t x,
              uint16_t* samples) const
    {
        const __m128i le = levelVector(even);
        const __m128i lo = levelVector(odd);
        const __m128i e01 = twoRows(even, le, 0);
        const __m128i o01 = twoRows(odd, lo, 0);
        const __m128i e23 = twoRows(even, le, 2);
        const __m128i o23 = twoRows(odd, lo, 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + pass.rowOffset[0] + x), _mm_unpacklo_epi16(e01, o01));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + pass.rowOffset[1] + x), _mm_unpackhi_epi16(e01, o01));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + pass.rowOffset[2] + x), _mm_unpacklo_epi16(e23, o23));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + pass.rowOffset[3] + x), _mm_unpackhi_epi16(e23, o23));
    }
};

} // namespace

// flatten: the walk templates are defined outside the SSSE3 region; pulling
// them in here lets the stores inline into them.
__attribute__((flatten)) bool decodeFrameSequentialSsse3(const KrvcFrameLayout& layout, const FrameDecodeJob& job)
{
    Ssse3Store store;
    return walk::sequential(layout, job, store);
}

__attribute__((flatten)) uint64_t decodeBlocksSsse3(const KrvcFrameLayout& layout, const FrameDecodeJob& job,
                                                    uint64_t first, uint64_t last,
                                                    const std::atomic<uint64_t>* failedBlock, uint32_t& sink)
{
    Ssse3Store store;
    return walk::blocks(layout, job, first, last, failedBlock, store, sink);
}

} // namespace korvane::core::krvc

#pragma GCC pop_options

#endif
