/*
 * Adds up file sizes by walking the folder tree recursively into one shared total. Errors are not
 * reported, so the result may be lower than the true size.
 */
#include "app/export/disk/DirectorySize.h"

#include <system_error>

namespace fs = std::filesystem;

namespace {

void addFolder(const fs::path& folder, uint64_t& total)
{
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return; // the listing broke off; keep what was counted
        const fs::directory_entry& entry = *it;
        // Kept apart from ec, so that one unreadable entry is not taken for a broken listing.
        std::error_code typeEc;
        // Links come first because the type tests below follow them. A link to a file adds its
        // target's size, whereas entering a linked folder could lead back up the tree without end.
        if (entry.is_symlink(typeEc) || typeEc) {
            std::error_code fileEc;
            if (!typeEc && entry.is_regular_file(fileEc) && !fileEc) {
                std::error_code sizeEc;
                const uintmax_t size = entry.file_size(sizeEc);
                if (!sizeEc)
                    total += static_cast<uint64_t>(size);
            }
            continue; // links to folders are not entered
        }
        if (entry.is_directory(typeEc) && !typeEc) {
            addFolder(entry.path(), total);
        } else if (entry.is_regular_file(typeEc) && !typeEc) {
            std::error_code sizeEc;
            const uintmax_t size = entry.file_size(sizeEc);
            if (!sizeEc)
                total += static_cast<uint64_t>(size);
        }
    }
}

} // namespace

uint64_t directoryTotalBytes(const fs::path& path)
{
    std::error_code ec;
    // This test follows links, so the starting path itself may be a link to a folder.
    if (!fs::is_directory(path, ec) || ec)
        return 0;
    uint64_t total = 0;
    addFolder(path, total);
    return total;
}
