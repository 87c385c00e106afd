/*
 * Trims a buffer to the whole pages inside it and passes that range to madvise, as a huge page
 * hint or to fault the pages in.
 */
#include "platform/posix/LargeBufferPages.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

// The whole pages inside the range: [begin, end), empty when there are none.
struct PageRange {
    uintptr_t begin = 0;
    uintptr_t end = 0;
};

PageRange wholePages(void* data, size_t bytes)
{
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // A failed sysconf gives -1, which casts to all ones and fails this power-of-two test; the
    // masks below need it.
    if (!data || page == 0 || (page & (page - 1)) != 0)
        return {};
    const auto first = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = (first + page - 1) & ~(page - 1);
    const uintptr_t end = (first + bytes) & ~(page - 1);
    return end > begin ? PageRange{begin, end} : PageRange{};
}

} // namespace

void adviseHugePages(void* data, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t kHugePage = size_t(2) << 20;
    const PageRange r = wholePages(data, bytes);
    // The trimmed length counts: an unaligned buffer of exactly 2 MiB falls short.
    if (r.end - r.begin >= kHugePage)
        (void)::madvise(reinterpret_cast<void*>(r.begin), r.end - r.begin, MADV_HUGEPAGE); // a hint only
#else
    (void)data;
    (void)bytes;
#endif
}

bool populatePages(void* data, size_t bytes)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const PageRange r = wholePages(data, bytes);
    // Nothing to fault in is success, for null data too.
    if (r.end == r.begin)
        return true;
    return ::madvise(reinterpret_cast<void*>(r.begin), r.end - r.begin, MADV_POPULATE_WRITE) == 0;
#else
    (void)data;
    (void)bytes;
    return false;
#endif
}

} // namespace korvane::platform
