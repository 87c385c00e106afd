/*
 * Decides when a main10 H.265 item is written as 8-bit main, from the encoded size and the vendor
 * words found in the renderer text.
 */
#include "app/export/model/HevcSampleDepth.h"

namespace {

int evenDown(int v)
{
    return (v % 2 != 0) ? v - 1 : v;
}

} // namespace

bool exceedsHevcTenBitSize(int width, int height)
{
    return width > 4096 || height > 2304;
}

bool hevcForcedToEightBit(int width, int height, const std::string& renderer)
{
    const bool intel = renderer.find("Intel") != std::string::npos;
    const bool apple = renderer.find("Apple") != std::string::npos;
    return intel || (exceedsHevcTenBitSize(width, height) && !apple);
}

std::string writtenHevcProfile(const ExportItem& item)
{
    const bool ownSize = item.outputWidth > 0 && item.outputHeight > 0;
    // Evening comes before the size test: at 2160 high, a width of 4097 becomes 4096 and stays
    // main10, while 4098 gives main.
    const int width = evenDown(ownSize ? item.outputWidth : item.sourceWidth);
    const int height = evenDown(ownSize ? item.outputHeight : item.sourceHeight);
    if (item.profile == "main10" && hevcForcedToEightBit(width, height, std::string()))
        return "main";
    return item.profile;
}
