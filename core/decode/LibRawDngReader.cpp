/*
 * Reads DNG metadata and raw samples through LibRaw behind the DngReader interface. Both
 * operations open the file anew with openDng, so the reader keeps no state between calls and the
 * order of calls does not matter. parse stops at the metadata, while readStage1 also unpacks the
 * image and copies it into tightly packed rows. LibRaw error codes pass through check and leave as
 * DngReadError exceptions.
 */
#include <libraw/libraw.h>

#include <algorithm>
#include <memory>

#include "core/decode/DngReader.h"

namespace korvane::core {

namespace {

// Reaches LibRaw's record of the chosen raw image.
class DngLibRaw : public LibRaw {
public:
    uint32_t bitsPerSample() const { return libraw_internal_data.unpacker_data.tiff_bps; }
    uint32_t sampleFormat() const { return libraw_internal_data.unpacker_data.tiff_sampleformat; }
    // The DNG fields found in any IFD (the settled values are in imgdata).
    unsigned parsedDngFields() const
    {
        unsigned fields = imgdata.color.dng_levels.parsedfields;
        // The bound keeps the loop inside the fixed-size tiff_ifd array even if the file counts
        // more directories.
        const unsigned n = std::min<unsigned>(libraw_internal_data.identify_data.tiff_nifds, LIBRAW_IFD_MAXCOUNT);
        for (unsigned i = 0; i < n; ++i)
            fields |= tiff_ifd[i].dng_levels.parsedfields;
        return fields;
    }
};

void check(int rc)
{
    if (rc != LIBRAW_SUCCESS)
        throw DngReadError(rc, libraw_strerror(rc));
}

// Returns an opened but not yet unpacked file. If a check throws, the unique_ptr closes and frees
// the LibRaw object.
std::unique_ptr<DngLibRaw> openDng(const std::string& file)
{
    auto raw = std::make_unique<DngLibRaw>();
    check(raw->open_file(file.c_str()));
    if (!raw->imgdata.idata.dng_version)
        throw DngReadError(LIBRAW_FILE_UNSUPPORTED, "not a DNG file");
    return raw;
}

int colourAt(DngLibRaw& raw, int row, int col)
{
    const int c = raw.COLOR(row, col);
    // LibRaw may number the two greens of a Bayer cell 1 and 3; folding them makes an RGGB cell
    // read 0, 1, 1, 2.
    if (c == 3)
        return 1; // second green
    return c;
}

class LibRawDngReader : public DngReader {
public:
    DngMetadata parse(const std::string& file) override
    {
        const auto raw = openDng(file);
        const libraw_data_t& d = raw->imgdata;
        DngMetadata m;
        m.main.valid = d.sizes.raw_width > 0 && d.sizes.raw_height > 0;
        m.main.width = d.sizes.raw_width;
        m.main.height = d.sizes.raw_height;
        const libraw_dng_levels_t& levels = d.color.dng_levels;
        const unsigned parsed = raw->parsedDngFields();
        // The floating-point level wins when it is positive, otherwise the integer one is used.
        float black = levels.dng_fblack > 0.0f ? levels.dng_fblack : float(levels.dng_black);
        // Without a positive common level, the first entry of the repeating black pattern is
        // taken. Elements 4 and 5 hold the pattern's dimensions and its values start at 6, so a
        // 2x2 pattern beginning with 64 gives 64.
        if (!(black > 0.0f) && levels.dng_cblack[4] > 0 && levels.dng_cblack[5] > 0)
            black = levels.dng_fcblack[6] > 0.0f ? levels.dng_fcblack[6] : float(levels.dng_cblack[6]);
        m.main.firstBlackLevel = black;
        m.main.bitsPerSample = raw->bitsPerSample();
        // A missing TIFF sample format counts as 1, unsigned integer; 3 below is floating point.
        m.main.sampleFormat = raw->sampleFormat() ? raw->sampleFormat() : 1;
        if (raw->is_floating_point())
            m.main.sampleFormat = 3;
        // The parsed flags tell a value found in the file from one LibRaw merely holds, so without
        // the flag the metadata field keeps its default.
        if (parsed & LIBRAW_DNGFM_WHITE)
            m.whiteLevel = levels.dng_whitelevel[0];
        if (d.idata.filters != 0 && d.idata.colors >= 3) {
            m.hasMosaic = true;
            m.cfaColours[0] = colourAt(*raw, 0, 0);
            m.cfaColours[1] = colourAt(*raw, 0, 1);
            m.cfaColours[2] = colourAt(*raw, 1, 0);
            m.cfaColours[3] = colourAt(*raw, 1, 1);
        }
        if (parsed & LIBRAW_DNGFM_ASSHOTNEUTRAL)
            m.cameraNeutral.assign(levels.asshotneutral, levels.asshotneutral + 3);
        if (parsed & LIBRAW_DNGFM_ANALOGBALANCE)
            m.analogBalance.assign(levels.analogbalance, levels.analogbalance + 3);
        // Rounds to the nearest whole number, so 99.6 becomes 100; a missing or zero speed leaves
        // the default.
        if (d.other.iso_speed > 0.0f)
            m.isoSpeed = uint32_t(d.other.iso_speed + 0.5f);
        return m;
    }

    // Returns false, with the outputs untouched, when LibRaw unpacked the image to something other
    // than one 16-bit value per pixel. Failures to open or unpack throw instead.
    bool readStage1(const std::string& file, std::vector<uint32_t>& samples, uint32_t& width,
                    uint32_t& height) override
    {
        const auto raw = openDng(file);
        check(raw->unpack());
        const libraw_rawdata_t& r = raw->imgdata.rawdata;
        if (!r.raw_image)
            return false;
        width = raw->imgdata.sizes.raw_width;
        height = raw->imgdata.sizes.raw_height;
        // LibRaw gives the pitch in bytes. A pitch of 8192 is 4096 samples, so at width 4000 the
        // copy below skips 96 padding samples per row.
        const size_t pitch = raw->imgdata.sizes.raw_pitch / sizeof(uint16_t);
        if (width == 0 || height == 0 || pitch < width)
            return true; // the caller refuses the size
        samples.resize(size_t(width) * height);
        for (uint32_t y = 0; y < height; ++y)
            std::copy_n(r.raw_image + size_t(y) * pitch, width, samples.begin() + ptrdiff_t(size_t(y) * width));
        return true;
    }
};

} // namespace

std::unique_ptr<DngReader> createDngReader() { return std::make_unique<LibRawDngReader>(); }

} // namespace korvane::core
