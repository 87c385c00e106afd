#pragma once
// Codec of a video export, as the encoder and the export model number it.

namespace korvane::core {

enum VideoCodecType : int {
    H264 = 0,
    H265 = 1,
    ProRes = 2,
};

// Display name of a codec: "H.264", "H.265", "ProRes", and "selected codec"
// for any other value.
inline const char* codecTypeName(int codec)
{
    switch (codec) {
    case H264: return "H.264";
    case H265: return "H.265";
    case ProRes: return "ProRes";
    default: return "selected codec";
    }
}

} // namespace korvane::core
