#pragma once
// GPU candidate of the per-frame FPN and Servo correction: applies a
// correction prepared on the CPU to the GL_R16UI raw texture and writes a new
// GL_R16UI texture, which can be read back for comparison with the CPU
// result. Every GL call runs on the thread whose context is current.

#include "core/correction/RawCalibrationPassSettings.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane::core {

struct ServoFrameCorrection;

class RawCalibrationServoPassGL {
public:
    RawCalibrationServoPassGL() = default;
    ~RawCalibrationServoPassGL(); // a GL context must be current
    RawCalibrationServoPassGL(const RawCalibrationServoPassGL&) = delete;
    RawCalibrationServoPassGL& operator=(const RawCalibrationServoPassGL&) = delete;

    // New texts release the GL resources; equal texts change nothing.
    void setShaderSources(const std::string& vertexSource, const std::string& fragmentSource);
    bool ensureResources(int width, int height);
    bool isReadyFor(int width, int height) const;
    // The output texture when the draw succeeded, else rawTexture unchanged.
    unsigned apply(unsigned rawTexture, int width, int height, const RawCalibrationPassSettings& settings,
                   std::shared_ptr<const ServoFrameCorrection> correction);
    // The output of the last successful draw, W*H samples, row 0 first.
    bool validateReadback(std::vector<uint16_t>& samples);
    void releaseResources();

    bool lastDrawSucceeded() const { return lastDrawSucceeded_; }
    // Times the coefficient table went up to the GPU (for tests and logs).
    uint64_t coefficientUploads() const { return coefficientUploads_; }

private:
    bool buildProgram();

    std::string vertexSource_;
    std::string fragmentSource_;
    unsigned program_ = 0;
    unsigned outputTexture_ = 0;
    unsigned rowsTexture_ = 0;
    unsigned fpnTexture_ = 0;
    unsigned ditherTexture_ = 0;
    unsigned framebuffer_ = 0;
    unsigned vertexArray_ = 0;
    unsigned vertexBuffer_ = 0;
    // u_raw_image, u_correction_rows, u_fpn_coefficients, u_fpn_mu,
    // u_fpn_enabled, u_dither, u_white_level, u_saturation_protect,
    // u_servo_enabled, u_first_corrected_channel_row
    std::array<int, 10> locations_{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int width_ = 0;
    int height_ = 0;
    bool lastDrawSucceeded_ = false;
    std::optional<uint64_t> uploadedFpnTableKey_;
    uint64_t coefficientUploads_ = 0;
};

} // namespace korvane::core
