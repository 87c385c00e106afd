/*
 * Builds the XMP text of a frame from plain strings through exempi. The toolkit is started by
 * whichever comes first, the start-up call or a packet build. Both hold the process-wide mutex for
 * their whole run, so concurrent builds take turns.
 */
#include "app/export/dng/DngXmpPacket.h"

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>

#include <stdexcept>

namespace korvane::core {

namespace {

bool gToolkitReady = false; // guarded by dngMetadataMutex

// Needs the metadata mutex held; the mutex is not recursive, so this must not lock it again. A
// refusal leaves the flag false and the next call tries again.
bool initialiseLocked()
{
    if (!gToolkitReady)
        gToolkitReady = xmp_init();
    return gToolkitReady;
}

// An empty value leaves the property out of the packet instead of writing an empty one.
void setText(XmpPtr xmp, const char* ns, const char* name, const std::string& value)
{
    if (value.empty())
        return;
    if (!xmp_set_property(xmp, ns, name, value.c_str(), 0))
        throw std::runtime_error(std::string("XMP property could not be set: ") + name);
}

} // namespace

std::mutex& dngMetadataMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool ensureDngXmpToolkit()
{
    std::lock_guard<std::mutex> lock(dngMetadataMutex());
    return initialiseLocked();
}

std::string buildDngXmpPacket(const DngXmpFields& fields)
{
    std::lock_guard<std::mutex> lock(dngMetadataMutex());
    if (!initialiseLocked())
        throw std::runtime_error("XMP toolkit is not initialised");
    XmpPtr xmp = xmp_new_empty();
    if (!xmp)
        throw std::runtime_error("XMP packet could not be created");
    XmpStringPtr out = xmp_string_new();
    std::string packet;
    // The toolkit's handles are freed by hand, so a failure in here must pass through the catch
    // below before it leaves.
    try {
        setText(xmp, NS_TIFF, "Make", fields.make);
        setText(xmp, NS_TIFF, "Model", fields.model);
        setText(xmp, NS_TIFF, "Orientation", std::to_string(fields.orientation));
        setText(xmp, NS_XAP, "CreatorTool", fields.software);
        setText(xmp, NS_EXIF, "DateTimeOriginal", fields.dateTimeOriginal);
        setText(xmp, NS_EXIF_AUX, "Firmware", fields.firmware);
        setText(xmp, NS_EXIF_AUX, "SerialNumber", fields.serialNumber);
        setText(xmp, NS_EXIF_AUX, "Lens", fields.lens);
        if (!out || !xmp_serialize(xmp, out, XMP_SERIAL_USECOMPACTFORMAT, 0))
            throw std::runtime_error("XMP packet could not be serialised");
        // Copied before the toolkit's string, which owns these characters, is freed.
        packet = xmp_string_cstr(out);
    } catch (...) {
        if (out)
            xmp_string_free(out);
        xmp_free(xmp);
        throw;
    }
    xmp_string_free(out);
    xmp_free(xmp);
    return packet;
}

} // namespace korvane::core
