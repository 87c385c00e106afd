/*
 * Rounds a buffer inward to whole base pages before calling madvise, which rejects an unaligned
 * start address.
 */
#include "platform/posix/HugePageHint.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace korvane::platform {

void adviseHugePages(void* data, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t kHugePage = size_t(2) << 20;
    if (!data || bytes < kHugePage)
        return;
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    if (page == 0 || (page & (page - 1)) != 0)
        return;
    // With 4096-byte pages, 2 MiB at 0x1010 gives 0x2000 to 0x201000: pages only partly inside the
    // buffer are left out.
    const auto begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
    if (end > begin)
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // a hint: failure changes nothing
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace korvane::platform
