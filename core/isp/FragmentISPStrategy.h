#pragma once
// The ISP strategy that draws a full-screen quad with a fragment shader: the
// first of the given fragment candidates that compiles develops the frame.
// A candidate that can read the raw frame packed in Bayer cells (it mentions
// ISP_PACKED_CELLS) gets the frame packed by a pass of its own first; one
// that also mentions ISP_FUSED_I420 can develop and pack an I420 frame in
// one draw (renderI420).

#include "core/isp/GPUISPStrategy.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvane::core {

class BayerCellPackingGL;

class FragmentISPStrategy : public GPUISPStrategy {
public:
    using ShaderCandidates = std::vector<std::pair<std::string, std::string>>;

    FragmentISPStrategy();
    ~FragmentISPStrategy() override;
    FragmentISPStrategy(const FragmentISPStrategy&) = delete;
    FragmentISPStrategy& operator=(const FragmentISPStrategy&) = delete;

    void setShaderSources(const std::string& vertexSource, const ShaderCandidates& candidates);

    bool initialize(int width, int height) override;
    void render(unsigned rawTexture, unsigned outputTexture, const ISPParams& params) override;
    void setParams(const ISPParams& params) override;
    void setParamsAndFrame(const ISPParams& params, const RawParameterBlock& frame) override;
    void reset() override;

    // Whether renderI420 can develop frames of the initialized size: the
    // candidate has the program, the frame is packed in cells, the width is
    // a multiple of 4 and the height even.
    bool canRenderI420() const;
    // Develops the raw texture and packs it as BT.709 I420 with these luma
    // and chroma code offsets and scales (as YuvPackingPassGL codes them)
    // into the four colour attachments of `framebuffer`, each width / 4 x
    // height / 2: luma of the even rows and of the odd rows (RGBA8), Cb and
    // Cr (RG8). The bytes equal those of render and the I420 packing pass.
    // False, with nothing drawn, where the program cannot be built.
    bool renderI420(unsigned rawTexture, unsigned framebuffer, const ISPParams& params,
                    const float codeScale[4]);
    const char* name() const override { return "Fragment Shader ISP Strategy"; }

    // Label of the candidate the program was built from (empty without one).
    const std::string& activeCandidate() const { return activeCandidate_; }

private:
    enum Uniform {
        URawImage, UBlackLevel, UWbGains, UBayerPattern, UExposure, UGamma, ULightness,
        UContrast, USaturation, UMaxRawValue, UWhiteLevel, UCcm, UDebugStage, UTransform,
        URawCells, ULinearMatrix, UInvWhite, UMagentaStart, UMagentaSpanInv, ULumaOff, ULumaScale,
        UChromaOff, UChromaScale, UniformCount
    };
    struct PackedKey {
        int32_t kelvin = 0;
        float tint = 0;
        int32_t shotKelvin = 0;
        float shotTint = 0;
        float blackLevels[4] = {0, 0, 0, 0};
        float whiteLevel = 0;
        float wbGains[4] = {0, 0, 0, 0};
        int32_t cfaPattern = 0;
    };

    bool buildProgram();
    void createQuad();
    // The program for these settings: the candidate compiled with the
    // adjustments that are off left out, built on first use; the full
    // program when a specialised one cannot be built.
    unsigned programFor(const ISPParams& p);
    // The I420 program for these settings, built on first use; 0 where it
    // cannot be built.
    unsigned i420ProgramFor(const ISPParams& p);
    // Packs the cells where the program reads them and draws it: into
    // outputTexture at the frame's size, or, given an I420 framebuffer, into
    // its four attachments at a quarter of the width and half the height.
    void draw(unsigned program, bool cells, unsigned rawTexture, unsigned outputTexture, const ISPParams& p,
              unsigned i420Framebuffer = 0);
    void releaseSpecialisedPrograms();
    void lookUpUniforms(unsigned program);
    // The packed black levels, gains and pattern for these settings and the
    // frame, recomputed only when an input changed.
    void refreshPackedWhiteBalance(const ISPParams& p);
    void uploadUniforms(const ISPParams& p);
    // The values the colour chain derives from the white level, uploaded
    // when the white level changes.
    void uploadWhiteLevelTerms(float whiteLevel);
    void clearUploadedState();
    static PackedKey keyOf(const ISPParams& p, const RawParameterBlock& f);
    static bool sameKey(const PackedKey& a, const PackedKey& b);

    bool sourcesProvided_ = false;
    std::string vertexSource_;
    ShaderCandidates fragmentCandidates_;
    unsigned program_ = 0;
    unsigned vertexArray_ = 0;
    unsigned vertexBuffer_ = 0;
    unsigned framebuffer_ = 0;
    unsigned uniformProgram_ = 0;
    int locations_[UniformCount];
    bool packedValid_ = false;
    float packedWbGains_[4] = {1, 1, 1, 1};
    float packedBlackLevels_[4] = {0, 0, 0, 0};
    int packedPattern_ = 0;
    float packedAdjR_ = 1.0f;
    float packedAdjB_ = 1.0f;
    PackedKey packedKey_;
    float lastExposure_, lastGamma_, lastLightness_, lastContrast_, lastSaturation_, lastWhiteLevel_;
    std::string activeCandidate_;
    std::string activeText_;
    // Specialised programs by specialisationKey; 0 = not built yet, and the
    // full program's name where building failed.
    static constexpr int kSpecialisations = 32;
    unsigned specialised_[kSpecialisations] = {};
    // Whether a specialised program reads the raw frame packed in Bayer cells.
    bool specialisedReadsCells_[kSpecialisations] = {};
    // The I420 programs by specialisationKey; 0 = not built yet or failed.
    unsigned i420Programs_[kSpecialisations] = {};
    bool i420Failed_[kSpecialisations] = {};
    // How the context stores halves (HalfFloatStoreRounding), probed before
    // the first I420 program is built; -1 = not yet.
    int halfStoreRounding_ = -1;
    // The packing pass, where the candidate can read packed cells and the
    // pass was built; null otherwise.
    std::unique_ptr<BayerCellPackingGL> cellPacking_;
};

} // namespace korvane::core
