/*
 * Develops a raw Bayer frame with a fragment shader, either into an output texture through
 * render() or straight into I420 targets through renderI420(). Shader text has to be provided
 * before initialize(), which links the first fragment candidate that compiles as the full program.
 * Each draw then asks for a variant specialised to the current settings, compiled on first use and
 * kept by key. Both paths meet in draw(), which packs Bayer cells if the variant reads them,
 * uploads uniforms and draws one quad. The uniform locations and the record of uploaded values
 * belong to one program at a time, named by uniformProgram_.
 */
#include "core/isp/FragmentISPStrategy.h"

#include "common/Environment.h"
#include "common/Logging.h"
#include "core/gl/FullScreenQuad.h"
#include "core/gl/GLFunctions.h"
#include "core/gl/GLShader.h"
#include "core/gl/PlatformGL.h"
#include "core/isp/BayerCellPackingGL.h"
#include "core/isp/HalfFloatStoreRounding.h"
#include "core/isp/WhiteBalance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace korvane::core {

namespace {

// Marks a cached uniform value as not uploaded yet; uploadScalar and uploadWhiteLevelTerms() test
// for it with std::isnan.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// lookUpUniforms() stores the location of name i at locations_[i], and the rest of the code
// indexes locations_ by enumerator, so this order must match the Uniform enumeration.
const char* const kIspUniformNames[] = {
    "u_raw_image", "u_black_level", "u_wb_gains", "u_bayer_pattern", "u_exposure",
    "u_gamma", "u_lightness", "u_contrast", "u_saturation", "u_max_raw_value",
    "u_white_level", "u_ccm", "u_debug_stage", "u_transform", "u_raw_cells", "u_linear_matrix",
    "u_inv_white", "u_magenta_start", "u_magenta_span_inv", "u_luma_off", "u_luma_scale",
    "u_chroma_off", "u_chroma_scale",
};

// Texture unit of the raw frame packed in Bayer cells.
constexpr int kCellUnit = 1;

const GLfloat kIspIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Camera-to-output colour matrix, row-major, in 1/4096 units.
const GLfloat kColourMatrix[9] = {5681, -840, -743, -712, 6394, -1587, -131, -1518, 5743};


// The packed values last written to the log, shared by every strategy (the
// preview and an export may develop frames on two threads).
struct LastLogged {
    // Held in uploadUniforms() over comparison, logging and update together, so two threads cannot
    // both report the same change.
    std::mutex mutex;
    float gains[4] = {-1, -1, -1, -1};
    float blackLevels[4] = {-1, -1, -1, -1};
    int pattern = -1;
};

LastLogged& lastLogged()
{
    static LastLogged record;
    return record;
}

bool differs(float a, float b, float tolerance)
{
    // A comparison with NaN is false, which would hide the change, so non-finite values count as
    // different.
    if (!std::isfinite(a) || !std::isfinite(b))
        return true;
    return std::fabs(a - b) > tolerance;
}

bool exactlyDiffers(float a, float b)
{
    // No tolerance here, since the result decides whether cached values are still valid. A
    // non-finite value never matches, not even itself, and so forces a new computation.
    return !std::isfinite(a) || !std::isfinite(b) || a != b;
}

int debugStageFromEnvironment()
{
    // The optional has to outlive v, which points into its string.
    const std::optional<std::string> text = korvane::app::envText("KORVANE_ISP_DEBUG_STAGE");
    const char* v = text ? text->c_str() : nullptr;
    if (!v || !*v)
        return 0;
    // "2abc" gives 2, while "abc" consumes nothing, leaves end at v and gives 0. Values outside
    // the range of int are clamped rather than wrapped.
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end == v)
        return 0;
    return static_cast<int>(std::clamp<long>(n, std::numeric_limits<int>::min(),
                                             std::numeric_limits<int>::max()));
}

// Which adjustments the shader would apply for these settings, decided as
// the shader decides them: bit 0 lightness, 1 contrast, 2 saturation,
// 3 the power curve instead of the sRGB curve, 4 an exposure other than 0
// (at 0 the scale is 1 and leaving it out changes nothing).
int specialisationKey(const ISPParams& p)
{
    constexpr float kEps = 1e-6f;
    // std::max returns its first argument when the comparison is false, so a NaN gamma becomes
    // 0.001 just like a tiny one and selects the power curve.
    const float gamma = std::max(0.001f, p.gamma);
    // Contrast 0.2, gamma 1.8 and exposure 1 with the rest at 0 give 2 + 8 + 16 = 26. Keys run
    // from 0 to 31 and index the program arrays directly, so a further bit would double the size
    // those arrays need.
    int key = 0;
    key |= std::fabs(p.lightness) >= kEps ? 1 : 0;
    key |= std::fabs(p.contrast) >= kEps ? 2 : 0;
    key |= std::fabs(p.saturation) >= kEps ? 4 : 0;
    key |= !(std::fabs(gamma - 2.2f) < 0.2f) ? 8 : 0;
    key |= p.exposure != 0.0f ? 16 : 0;
    return key;
}

// Whether a fragment text can read the raw frame packed in Bayer cells.
bool readsPackedCells(const std::string& text)
{
    // A plain substring search: a fragment text opts in by mentioning the macro anywhere, even in
    // a comment.
    return text.find("ISP_PACKED_CELLS") != std::string::npos;
}

// Whether a fragment text can develop and pack I420 in one draw.
bool developsI420(const std::string& text)
{
    return text.find("ISP_FUSED_I420") != std::string::npos;
}

// The fragment text with the specialisation defines after its #version line.
// An I420 program also gets how the context stores a half.
std::string specialisedText(const std::string& text, int key, bool packedCells, bool i420 = false,
                            bool halfStoreNearest = false)
{
    std::string defines = "#define ISP_SPECIALISED 1\n";
    if (packedCells)
        defines += "#define ISP_PACKED_CELLS 1\n";
    if (i420)
        defines += std::string("#define ISP_FUSED_I420 1\n#define ISP_HALF_STORE_NEAREST ") +
                   (halfStoreNearest ? "1" : "0") + "\n";
    defines += std::string("#define ISP_LIGHTNESS ") + (key & 1 ? "1" : "0") + "\n";
    defines += std::string("#define ISP_CONTRAST ") + (key & 2 ? "1" : "0") + "\n";
    defines += std::string("#define ISP_SATURATION ") + (key & 4 ? "1" : "0") + "\n";
    defines += std::string("#define ISP_POWER_GAMMA ") + (key & 8 ? "1" : "0") + "\n";
    defines += std::string("#define ISP_EXPOSURE ") + (key & 16 ? "1" : "0") + "\n";
    // GLSL allows only white space and comments before #version, so the defines go right after
    // that line: "#version 410 core", then the defines, then the rest. Text without #version gets
    // them in front; if the version line ends the text without a newline, one is added first.
    const size_t version = text.find("#version");
    const size_t lineEnd = version == std::string::npos ? std::string::npos : text.find('\n', version);
    if (lineEnd == std::string::npos)
        return version == std::string::npos ? defines + text : text + "\n" + defines;
    return text.substr(0, lineEnd + 1) + defines + text.substr(lineEnd + 1);
}

} // namespace

FragmentISPStrategy::FragmentISPStrategy()
{
    // Together with the -1 locations below, this means nothing counts as uploaded and no uniform
    // is written until lookUpUniforms() has run for a program.
    clearUploadedState();
    std::fill(std::begin(locations_), std::end(locations_), -1);
}

FragmentISPStrategy::~FragmentISPStrategy()
{
    // Comes first because a slot may hold program_ itself as its fallback, and the comparison with
    // program_ keeps that name from being deleted twice. The context must stay current beyond this
    // body, as the cellPacking_ member also deletes GL objects when it is destroyed.
    releaseSpecialisedPrograms();
    if (program_ && gl::glDeleteProgram)
        gl::glDeleteProgram(program_);
    releaseVertexObjects(vertexArray_, vertexBuffer_);
    if (framebuffer_ && gl::glDeleteFramebuffers)
        gl::glDeleteFramebuffers(1, &framebuffer_);
}

void FragmentISPStrategy::setShaderSources(const std::string& vertexSource,
                                           const ShaderCandidates& candidates)
{
    // Only records the text; the programs in use stay as they are until buildProgram() runs.
    vertexSource_ = vertexSource;
    fragmentCandidates_ = candidates;
    sourcesProvided_ = true;
}

bool FragmentISPStrategy::initialize(int w, int h)
{
    width = w;
    height = h;
    // Has to precede the first GL call below. With no platform registered, the entry table must
    // have been filled by other means.
    if (auto platform = getPlatformGL())
        platform->initializeFunctions();
    if (!buildProgram())
        return false;
    // A packer is built for one frame size, so it is replaced on each call. Failing to build one
    // is not an error: with cellPacking_ empty, programFor() leaves out ISP_PACKED_CELLS and
    // canRenderI420() answers false.
    cellPacking_.reset();
    if (readsPackedCells(activeText_)) {
        cellPacking_ = std::make_unique<BayerCellPackingGL>();
        if (!cellPacking_->initialize(w, h))
            cellPacking_.reset();
    }
    createQuad();
    if (framebuffer_ == 0)
        gl::glGenFramebuffers(1, &framebuffer_);
    return true;
}

bool FragmentISPStrategy::buildProgram()
{
    if (!sourcesProvided_ || vertexSource_.empty()) {
        LogStream(LogLevel::Error)
            << "[Strategy:Fragment] No provided vertex shader available and core file loading is "
               "disabled. Provide shader text from UI.";
        return false;
    }
    if (!sourcesProvided_ || fragmentCandidates_.empty()) {
        LogStream(LogLevel::Error) << "[Strategy:Fragment] No provided fragment shader sources; core "
                                      "will not load files. Provide shader text from UI.";
        return false;
    }
    // The cached variants were made from the previous activeText_. They have to go while program_
    // still has its old value, which tells the shared fallback slots from the owned ones.
    releaseSpecialisedPrograms();
    std::string infoLog;
    const GLuint vs = compileGLShader(GL_VERTEX_SHADER, vertexSource_, 1024, infoLog);
    if (vs == 0) {
        LogStream(LogLevel::Error) << "[Strategy:Fragment] Shader compile error (" << "VERT"
                                   << "):" << infoLog;
        return false;
    }
    GLuint fs = 0;
    std::string label;
    std::string chosenText;
    // The order of the candidates is their priority. The first that compiles ends the search, and
    // linking is tried with that one alone.
    for (const auto& [candidateLabel, text] : fragmentCandidates_) {
        if (text.empty())
            continue;
        fs = compileGLShader(GL_FRAGMENT_SHADER, text, 1024, infoLog);
        if (fs != 0) {
            label = candidateLabel;
            chosenText = text;
            break;
        }
        LogStream(LogLevel::Warn)
            << "[Strategy:Fragment] Failed to compile provided fragment shader candidate:"
            << candidateLabel;
    }
    if (fs == 0) {
        LogStream(LogLevel::Error) << "[Strategy:Fragment] Failed to compile any fragment shader candidate";
        gl::glDeleteShader(vs);
        return false;
    }
    // The old program is given up only after both new shaders compiled, so a compile failure
    // leaves it in use. A link failure further down leaves program_ at 0, and render() then draws
    // nothing.
    if (program_ != 0) {
        gl::glDeleteProgram(program_);
        program_ = 0;
    }
    // GL may hand out a deleted name again; without this the new program could match
    // uniformProgram_ and be drawn with the old locations.
    uniformProgram_ = 0;
    const GLuint program = linkGLProgram(vs, fs, 1024, infoLog);
    if (program == 0) {
        LogStream(LogLevel::Error) << "[Strategy:Fragment] FragProgram link error:" << infoLog;
        activeCandidate_.clear();
        activeText_.clear();
        return false;
    }
    program_ = program;
    activeCandidate_ = label;
    activeText_ = chosenText;
    LogStream(LogLevel::Info) << "[Strategy:Fragment] Using fragment shader:" << label;
    return true;
}

unsigned FragmentISPStrategy::programFor(const ISPParams& p)
{
    const int key = specialisationKey(p);
    if (specialised_[key] != 0)
        return specialised_[key];
    // The slot gets the full program before the attempt, so a variant that fails is not compiled
    // again on every frame. Success overwrites it below.
    specialised_[key] = program_;
    specialisedReadsCells_[key] = false;
    const bool cells = cellPacking_ != nullptr;
    std::string infoLog;
    const GLuint vs = compileGLShader(GL_VERTEX_SHADER, vertexSource_, 1024, infoLog);
    const GLuint fs =
        vs ? compileGLShader(GL_FRAGMENT_SHADER, specialisedText(activeText_, key, cells), 1024, infoLog) : 0;
    if (fs == 0) {
        if (vs)
            gl::glDeleteShader(vs);
        LogStream(LogLevel::Warn) << "[Strategy:Fragment] specialised shader " << key << " of " << activeCandidate_
                                  << " failed; using the full program:" << infoLog;
        return program_;
    }
    const GLuint program = linkGLProgram(vs, fs, 1024, infoLog);
    if (program == 0) {
        LogStream(LogLevel::Warn) << "[Strategy:Fragment] specialised program " << key << " of " << activeCandidate_
                                  << " failed to link; using the full program:" << infoLog;
        return program_;
    }
    // The cell flag is stored with the program, because a later draw finds the program in the
    // cache and must still know whether to pack.
    specialised_[key] = program;
    specialisedReadsCells_[key] = cells;
    return program;
}

unsigned FragmentISPStrategy::i420ProgramFor(const ISPParams& p)
{
    const int key = specialisationKey(p);
    // Zero alone does not tell "not tried" from "failed", hence the second array.
    if (i420Programs_[key] != 0 || i420Failed_[key])
        return i420Programs_[key];
    // Set in advance so that each early return below records the failure; only the successful end
    // clears it. There is no fallback to the full program here: 0 makes renderI420() return false.
    i420Failed_[key] = true;
    // A negative value means not probed yet. The answer is kept, so the probe is not repeated for
    // other keys.
    if (halfStoreRounding_ < 0)
        halfStoreRounding_ = static_cast<int>(probeHalfFloatStoreRounding());
    if (halfStoreRounding_ == static_cast<int>(HalfFloatStoreRounding::Unknown)) {
        LogStream(LogLevel::Info) << "[Strategy:Fragment] half-float stores of this context not known; "
                                     "developing and packing apart";
        return 0;
    }
    const bool nearest = halfStoreRounding_ == static_cast<int>(HalfFloatStoreRounding::Nearest);
    std::string infoLog;
    const GLuint vs = compileGLShader(GL_VERTEX_SHADER, vertexSource_, 1024, infoLog);
    const GLuint fs =
        vs ? compileGLShader(GL_FRAGMENT_SHADER, specialisedText(activeText_, key, true, true, nearest), 1024,
                             infoLog)
           : 0;
    if (fs == 0) {
        if (vs)
            gl::glDeleteShader(vs);
        LogStream(LogLevel::Warn) << "[Strategy:Fragment] I420 shader " << key << " of " << activeCandidate_
                                  << " failed; developing and packing apart:" << infoLog;
        return 0;
    }
    const GLuint program = linkGLProgram(vs, fs, 1024, infoLog);
    if (program == 0) {
        LogStream(LogLevel::Warn) << "[Strategy:Fragment] I420 program " << key << " of " << activeCandidate_
                                  << " failed to link; developing and packing apart:" << infoLog;
        return 0;
    }
    i420Programs_[key] = program;
    i420Failed_[key] = false;
    return program;
}

void FragmentISPStrategy::releaseSpecialisedPrograms()
{
    for (unsigned& program : specialised_) {
        // A slot equal to program_ is a fallback that this array does not own. The I420 slots
        // below never hold program_ and need no such test.
        if (program && program != program_ && gl::glDeleteProgram)
            gl::glDeleteProgram(program);
        program = 0;
    }
    for (unsigned& program : i420Programs_) {
        if (program && gl::glDeleteProgram)
            gl::glDeleteProgram(program);
        program = 0;
    }
    std::fill(std::begin(i420Failed_), std::end(i420Failed_), false);
    std::fill(std::begin(specialisedReadsCells_), std::end(specialisedReadsCells_), false);
    // If the current locations belong to a variant just deleted, they are forgotten, since a new
    // program may receive the same name. Those of program_ remain valid.
    if (uniformProgram_ != program_)
        uniformProgram_ = 0;
}

void FragmentISPStrategy::createQuad()
{
    // Each object is created only once, so another initialize() with a different size reuses the
    // quad; its vertices do not depend on the frame size.
    if (vertexArray_ == 0)
        gl::glGenVertexArrays(1, &vertexArray_);
    if (vertexBuffer_ == 0) {
        gl::glGenBuffers(1, &vertexBuffer_);
        uploadFullScreenQuad(vertexArray_, vertexBuffer_);
    }
}

void FragmentISPStrategy::render(unsigned rawTexture, unsigned outputTexture, const ISPParams& p)
{
    if (program_ == 0)
        return;
    const unsigned program = programFor(p);
    // Read after programFor(), which fills the flag for this key. The full program was compiled
    // without the cell define, so it is never drawn with packing.
    const bool cells = specialisedReadsCells_[specialisationKey(p)] && program != program_;
    draw(program, cells, rawTexture, outputTexture, p);
}

bool FragmentISPStrategy::canRenderI420() const
{
    // A fragment stands for a block of 4x2 pixels, so the frame must divide evenly: 1920x1080
    // gives 480x540 fragments, while a width of 1922 is refused.
    return program_ != 0 && cellPacking_ && developsI420(activeText_) && gl::glDrawBuffers && width > 0 &&
           height > 0 && width % 4 == 0 && height % 2 == 0;
}

bool FragmentISPStrategy::renderI420(unsigned rawTexture, unsigned framebuffer, const ISPParams& p,
                                     const float codeScale[4])
{
    if (!canRenderI420())
        return false;
    const unsigned program = i420ProgramFor(p);
    if (program == 0)
        return false;
    gl::glUseProgram(program);
    // The locations must be those of this program before the code scales are written. draw() then
    // finds uniformProgram_ up to date and does not look them up again.
    if (program != uniformProgram_)
        lookUpUniforms(program);
    // Fixes the meaning of codeScale: luma offset, luma scale, chroma offset, chroma scale. These
    // are written on each call and bypass the record of uploaded values.
    const Uniform codes[4] = {ULumaOff, ULumaScale, UChromaOff, UChromaScale};
    for (int i = 0; i < 4; ++i)
        if (locations_[codes[i]] >= 0)
            gl::glUniform1f(locations_[codes[i]], codeScale[i]);
    draw(program, true, rawTexture, 0, p, framebuffer);
    return true;
}

void FragmentISPStrategy::draw(unsigned program, bool cells, unsigned rawTexture, unsigned outputTexture,
                               const ISPParams& p, unsigned i420Framebuffer)
{
    if (cells) {
        // pack() needs the current levels and gains before uploadUniforms() runs. The refresh
        // there usually finds the same key and returns at once.
        refreshPackedWhiteBalance(p);
        // Must come before the target is set up, because pack() changes the viewport and the
        // program and ends with framebuffer 0 bound.
        cellPacking_->pack(rawTexture, packedBlackLevels_, packedWbGains_);
    }
    if (i420Framebuffer) {
        gl::glBindFramebuffer(GL_FRAMEBUFFER, i420Framebuffer);
        const GLenum buffers[4] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                                   GL_COLOR_ATTACHMENT3};
        gl::glDrawBuffers(4, buffers);
    } else {
        gl::glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        // The output is attached on each draw, so one framebuffer serves whatever texture the
        // caller passes.
        gl::glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputTexture, 0);
        if (gl::glDrawBuffers) {
            const GLenum buffers[1] = {GL_COLOR_ATTACHMENT0};
            gl::glDrawBuffers(1, buffers);
        }
    }
    // Scissor and blend state is shared by the whole context; left on by other code, it would clip
    // the frame or mix it with old contents.
    gl::glDisable(GL_SCISSOR_TEST);
    gl::glDisable(GL_BLEND);
    if (i420Framebuffer)
        gl::glViewport(0, 0, width / 4, height / 2);
    else
        gl::glViewport(0, 0, width, height);
    gl::glUseProgram(program);
    if (program != uniformProgram_)
        lookUpUniforms(program);
    // glUniform calls act on the program in use, so this has to follow glUseProgram and the
    // lookup.
    uploadUniforms(p);
    if (cells) {
        gl::glActiveTexture(GL_TEXTURE0 + kCellUnit);
        gl::glBindTexture(GL_TEXTURE_2D, cellPacking_->cellTexture());
    }
    // Unit 0 is selected last, so it is also the active unit when the draw ends.
    gl::glActiveTexture(GL_TEXTURE0);
    gl::glBindTexture(GL_TEXTURE_2D, rawTexture);
    gl::glBindVertexArray(vertexArray_);
    gl::glDrawArrays(GL_TRIANGLES, 0, 6);
    gl::glBindVertexArray(0);
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void FragmentISPStrategy::lookUpUniforms(unsigned program)
{
    // Requires the program to be in use already, as the constant uniforms are written here. A
    // uniform the program does not use has location -1, and its upload is skipped.
    uniformProgram_ = program;
    for (int i = 0; i < UniformCount; ++i)
        locations_[i] = gl::glGetUniformLocation(program, kIspUniformNames[i]);
    if (locations_[URawImage] >= 0)
        gl::glUniform1i(locations_[URawImage], 0);
    if (locations_[UTransform] >= 0)
        gl::glUniformMatrix4fv(locations_[UTransform], 1, GL_FALSE, kIspIdentity);
    if (locations_[URawCells] >= 0)
        gl::glUniform1i(locations_[URawCells], kCellUnit);
    // Uniform values are stored per program, so what was recorded for the previous one says
    // nothing about this one; clearing the record sends everything again.
    packedValid_ = false;
    clearUploadedState();
    // Sent as nine separate floats in units of 1/4096, unlike u_linear_matrix, which is scaled and
    // sent as a matrix.
    if (locations_[UCcm] >= 0)
        gl::glUniform1fv(locations_[UCcm], 9, kColourMatrix);
}

// Collects the inputs on which the packed white balance is taken to depend. If packWhiteBalance()
// comes to read another field, that field must be added here and in sameKey(), or stale gains
// would stay in use.
FragmentISPStrategy::PackedKey FragmentISPStrategy::keyOf(const ISPParams& p,
                                                          const RawParameterBlock& f)
{
    PackedKey k;
    k.kelvin = p.kelvin;
    k.tint = p.tint;
    k.shotKelvin = f.colourTemperature;
    k.shotTint = f.tint;
    std::memcpy(k.blackLevels, f.blackLevels, sizeof(k.blackLevels));
    k.whiteLevel = f.whiteLevel;
    std::memcpy(k.wbGains, f.wbGains, sizeof(k.wbGains));
    k.cfaPattern = f.cfaPattern;
    return k;
}

bool FragmentISPStrategy::sameKey(const PackedKey& a, const PackedKey& b)
{
    if (a.kelvin != b.kelvin || a.shotKelvin != b.shotKelvin || a.cfaPattern != b.cfaPattern)
        return false;
    if (exactlyDiffers(a.tint, b.tint) || exactlyDiffers(a.shotTint, b.shotTint) ||
        exactlyDiffers(a.whiteLevel, b.whiteLevel))
        return false;
    for (int i = 0; i < 4; ++i) {
        if (exactlyDiffers(a.blackLevels[i], b.blackLevels[i]) ||
            exactlyDiffers(a.wbGains[i], b.wbGains[i]))
            return false;
    }
    return true;
}

void FragmentISPStrategy::refreshPackedWhiteBalance(const ISPParams& p)
{
    const PackedKey key = keyOf(p, frame);
    // An unchanged key leaves the packed members alone, which makes this cheap to call twice
    // within one draw.
    if (packedValid_ && sameKey(key, packedKey_))
        return;
    const PackedWhiteBalance packed = packWhiteBalance(p, frame);
    std::memcpy(packedWbGains_, packed.gains, sizeof(packedWbGains_));
    std::memcpy(packedBlackLevels_, packed.blackLevels, sizeof(packedBlackLevels_));
    packedPattern_ = packed.pattern;
    packedAdjR_ = packed.adjR;
    packedAdjB_ = packed.adjB;
    packedKey_ = key;
    packedValid_ = true;
}

void FragmentISPStrategy::uploadUniforms(const ISPParams& p)
{
    refreshPackedWhiteBalance(p);
    if (locations_[UWbGains] >= 0)
        gl::glUniform4fv(locations_[UWbGains], 1, packedWbGains_);
    if (locations_[UBlackLevel] >= 0)
        gl::glUniform4fv(locations_[UBlackLevel], 1, packedBlackLevels_);
    if (locations_[UBayerPattern] >= 0)
        gl::glUniform1i(locations_[UBayerPattern], packedPattern_);

    auto uploadScalar = [](int location, float value, float& last) {
        if (location < 0)
            return;
        // Compares with the value last sent, not the last one seen, so a slow drift in steps below
        // 1e-6 is still uploaded once it adds up.
        if (std::isnan(last) || std::fabs(value - last) > 1e-6f) {
            gl::glUniform1f(location, value);
            last = value;
        }
    };
    uploadScalar(locations_[UGamma], p.gamma, lastGamma_);
    uploadScalar(locations_[UExposure], p.exposure, lastExposure_);
    uploadScalar(locations_[ULightness], p.lightness, lastLightness_);
    uploadScalar(locations_[UContrast], p.contrast, lastContrast_);
    uploadScalar(locations_[USaturation], p.saturation, lastSaturation_);

    if (locations_[UMaxRawValue] >= 0)
        gl::glUniform1f(locations_[UMaxRawValue], frame.whiteLevel);
    if (locations_[UWhiteLevel] >= 0)
        gl::glUniform1f(locations_[UWhiteLevel], frame.whiteLevel);
    if (locations_[UDebugStage] >= 0)
        gl::glUniform1i(locations_[UDebugStage], debugStageFromEnvironment());
    uploadWhiteLevelTerms(frame.whiteLevel);

    LastLogged& logged = lastLogged();
    // Held to the end of the function, so the record is updated before another thread compares
    // with it.
    std::lock_guard<std::mutex> lock(logged.mutex);
    bool changed = packedPattern_ != logged.pattern;
    for (int i = 0; i < 4; ++i) {
        // The tolerances keep tiny changes out of the log: a gain moving from 2.0 to 2.00005 stays
        // below 1e-4 and writes no line.
        changed = changed || differs(packedWbGains_[i], logged.gains[i], 1e-4f) ||
                  differs(packedBlackLevels_[i], logged.blackLevels[i], 1e-3f);
    }
    if (changed) {
        LogStream line(LogLevel::Info);
        line << "FragmentISPStrategy: ISP packed params" << " pattern=" << packedPattern_
             << " k=" << std::max(static_cast<float>(p.kelvin) / 1000.0f, 0.1f) << " tint=" << p.tint
             << " adj_r=" << packedAdjR_ << " adj_b=" << packedAdjB_ << " exposure=" << p.exposure
             << " BL={";
        for (int i = 0; i < 4; ++i)
            line << (i ? "," : "") << packedBlackLevels_[i];
        line << "}" << " WB={";
        for (int i = 0; i < 4; ++i)
            line << (i ? "," : "") << packedWbGains_[i];
        line << "}";
        std::memcpy(logged.gains, packedWbGains_, sizeof(logged.gains));
        std::memcpy(logged.blackLevels, packedBlackLevels_, sizeof(logged.blackLevels));
        logged.pattern = packedPattern_;
    }
}

void FragmentISPStrategy::clearUploadedState()
{
    lastExposure_ = lastGamma_ = lastLightness_ = lastContrast_ = lastSaturation_ = lastWhiteLevel_ = kNaN;
}

void FragmentISPStrategy::uploadWhiteLevelTerms(float whiteLevel)
{
    // An exact comparison is enough, as the value comes unchanged from the frame. NaN in
    // lastWhiteLevel_ forces the first upload.
    if (!std::isnan(lastWhiteLevel_) && whiteLevel == lastWhiteLevel_)
        return;
    lastWhiteLevel_ = whiteLevel;
    // The floor of 1 keeps the divisions by white away from zero.
    const float white = std::max(1.0f, whiteLevel);
    if (locations_[ULinearMatrix] >= 0) {
        GLfloat m[9];
        // Joins the colour matrix with the division by white. At white level 1000 the first term
        // is 5681 / 4096 / 1000, about 0.001387. Each matrix row sums to about 4096, so an equal
        // triple at the white level comes out close to 1.
        for (int i = 0; i < 9; ++i)
            m[i] = static_cast<GLfloat>(static_cast<double>(kColourMatrix[i]) / 4096.0 / white);
        // GL_TRUE because the matrix is written row by row, whereas GL stores columns.
        gl::glUniformMatrix3fv(locations_[ULinearMatrix], 1, GL_TRUE, m);
    }
    if (locations_[UInvWhite] >= 0)
        gl::glUniform1f(locations_[UInvWhite], 1.0f / white);
    if (locations_[UMagentaStart] >= 0)
        gl::glUniform1f(locations_[UMagentaStart], 0.45f * whiteLevel);
    // The inverse width of a ramp from 45 to 80 per cent of the white level: at 1000 it starts at
    // 450 and this is 1 / 350, so the shader can multiply instead of divide.
    if (locations_[UMagentaSpanInv] >= 0)
        gl::glUniform1f(locations_[UMagentaSpanInv], 1.0f / (0.80f * whiteLevel - 0.45f * whiteLevel));
}

void FragmentISPStrategy::setParams(const ISPParams& p)
{
    params = p;
}

void FragmentISPStrategy::setParamsAndFrame(const ISPParams& p, const RawParameterBlock& f)
{
    params = p;
    // Drawing takes its settings from the argument of render() or renderI420(), but black levels,
    // white level and shot gains from this member, so it has to be set before the frame is drawn.
    frame = f;
}

void FragmentISPStrategy::reset()
{
    GPUISPStrategy::reset();
    // With the caches dropped, the next draw looks up the locations and sends all values again.
    // The steps here delete no programs.
    packedValid_ = false;
    packedKey_ = PackedKey{};
    uniformProgram_ = 0;
    std::fill(std::begin(locations_), std::end(locations_), -1);
    clearUploadedState();
}

} // namespace korvane::core
