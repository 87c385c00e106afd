/*
 * Collects the DNG files of one folder and puts them in the order a person expects, so that frame
 * 2 comes before frame 10. listDngFiles walks the folder, filters by file type and extension and
 * sorts what is left with naturalFileNameLess, which ignores the folder part of each path.
 */
#include "core/decode/DngFileList.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/decode/SourceType.h"

namespace korvane::core {

namespace {

std::string fileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

} // namespace

bool naturalFileNameLess(const std::string& pathA, const std::string& pathB)
{
    const std::string a = fileNameOf(pathA);
    const std::string b = fileNameOf(pathB);
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[j]);
        if (isDigit(ca) && isDigit(cb)) {
            size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && isDigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            size_t si = i, sj = j;
            // At least one digit is kept, so "000" compares as the number 0 with length 1.
            while (si + 1 < ei && a[si] == '0')
                ++si;
            while (sj + 1 < ej && b[sj] == '0')
                ++sj;
            // Without leading zeros the longer run is the larger number: "2" against "10" is
            // length 1 against 2. Nothing is converted to an integer, so long runs cannot
            // overflow.
            const size_t na = ei - si, nb = ej - sj;
            if (na != nb)
                return na < nb;
            const int cmp = a.compare(si, na, b, sj, nb);
            if (cmp != 0)
                return cmp < 0;
            if (ei - i != ej - j)
                return ei - i < ej - j;
            i = ei;
            j = ej;
            continue;
        }
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    // One name is used up here, so a prefix sorts first; equal names give false, as std::sort
    // requires.
    return a.size() < b.size();
}

bool listDngFiles(const std::string& folder, std::vector<std::string>& files, std::string& error)
{
    files.clear();
    error.clear();
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return false;
    for (const std::filesystem::directory_iterator end; it != end;) {
        // A separate error code lets an entry with an unreadable status be skipped without ending
        // the listing.
        std::error_code statusError;
        if (it->is_regular_file(statusError)) {
            const std::string path = it->path().string();
            if (lowerCaseExtension(path) == ".dng")
                files.push_back(path);
        }
        it.increment(ec);
        if (ec) {
            files.clear();
            error = ec.message();
            return false;
        }
    }
    if (files.empty())
        return false;
    std::sort(files.begin(), files.end(), naturalFileNameLess);
    return true;
}

} // namespace korvane::core
