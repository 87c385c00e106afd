/*
 * Builds one or two GL programs for a YUV layout, puts one quad per program into a shared vertex
 * buffer, and draws each over its own rows of the packed texture. initialize has to succeed before
 * render draws anything. It builds the programs first, because the quads and the uniform values
 * are then made for each program counted in programCount_. setConversion later changes uniform
 * values alone. Program p owns vertices 4p to 4p + 3, so programs_ and the buffer must be filled
 * in the same order.
 */
#include "core/isp/YuvPackingPassGL.h"

#include "common/Logging.h"
#include "core/gl/FullScreenQuad.h"
#include "core/gl/GLFunctions.h"
#include "core/isp/YuvPackingShaders.h"
#include "core/isp/YuvReadbackLayout.h"

#include <iterator>
#include <string>
#include <vector>

namespace korvane::core {

namespace {

constexpr int kYuvLogLimit = 512;

// The order is that of Program::locations: index 0 is the input sampler, and uploadCoefficients
// writes its value i to index i + 1.
const char* const kYuvUniformNames[7] = {"u_input_rgb",    "u_luma_off",  "u_luma_scale", "u_chroma_off",
                                      "u_chroma_scale", "u_out_scale", "u_word_scale"};

GLuint compileShader(GLenum type, const std::string& text)
{
    const GLuint shader = gl::glCreateShader(type);
    const char* source = text.c_str();
    gl::glShaderSource(shader, 1, &source, nullptr);
    gl::glCompileShader(shader);
    GLint ok = GL_FALSE;
    gl::glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[kYuvLogLimit] = {};
        GLsizei length = 0;
        gl::glGetShaderInfoLog(shader, kYuvLogLimit, &length, log);
        LogStream(LogLevel::Error) << "YUV Shader Compile Error: " << std::string(log, length > 0 ? length : 0);
    }
    return shader; // attached even when it failed; the link then fails
}

} // namespace

YuvPackingPassGL::~YuvPackingPassGL()
{
    releasePrograms();
    releaseVertexObjects(vertexArray_, vertexBuffer_);
    if (sampler_ && gl::glDeleteSamplers)
        gl::glDeleteSamplers(1, &sampler_);
}

void YuvPackingPassGL::createSampler()
{
    // Keeps the existing sampler when initialize runs again. Without sampler entry points sampler_
    // stays 0, and render then reads the input with the texture's own filter and wrap modes.
    if (sampler_ || !gl::glGenSamplers || !gl::glSamplerParameteri)
        return;
    gl::glGenSamplers(1, &sampler_);
    gl::glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl::glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl::glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl::glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

bool YuvPackingPassGL::initialize(int width, int height, int layout)
{
    width_ = width;
    height_ = height;
    layout_ = layout;
    // Layouts 2 to 5 pack 10-bit words, the others bytes. Both conversion fields are reset here,
    // so a setConversion made before initialize has to be repeated after it.
    bitDepth_ = layout >= 2 && layout <= 5 ? 10 : 8;
    msbAligned_ = false;
    if (!buildPrograms())
        return false;
    createSampler();
    uploadQuads();
    uploadCoefficients();
    return true;
}

// Also runs at the start of each build, so that initialize can be called again. With a count of 0,
// render and uploadCoefficients do nothing.
void YuvPackingPassGL::releasePrograms()
{
    for (Program& program : programs_) {
        if (program.name && gl::glDeleteProgram)
            gl::glDeleteProgram(program.name);
        program = Program{};
    }
    programCount_ = 0;
}

bool YuvPackingPassGL::buildPrograms()
{
    releasePrograms();
    const char* vertexText = yuvPackingVertexText();
    // A single program keeps rowCount 0, which uploadQuads takes as the whole target. An NV12
    // width of 1918 ends up here: its luma rows do not divide into 4-byte texels, so a texture row
    // can hold both luma and chroma.
    if (!yuvLumaFillsRows(layout_, width_)) {
        if (!buildProgram(vertexText, yuvPackingFragmentText(layout_), programs_[0]))
            return false;
        programCount_ = 1;
        return true;
    }
    const int textureRows = yuvReadbackLayout(layout_, width_, height_).textureHeight;
    Program luma;
    luma.firstRow = 0;
    luma.rowCount = height_;
    Program chroma;
    chroma.firstRow = height_;
    chroma.rowCount = textureRows - height_;
    // Nothing has been counted yet at this point, so a failure leaves the pass without programs.
    if (!buildProgram(vertexText, yuvLumaFragmentText(layout_), luma))
        return false;
    programs_[programCount_++] = luma;
    if (chroma.rowCount > 0) {
        if (!buildProgram(vertexText, yuvChromaFragmentText(layout_, width_, height_), chroma)) {
            // The luma program is already stored; dropping it keeps render from drawing luma
            // without chroma.
            releasePrograms();
            return false;
        }
        programs_[programCount_++] = chroma;
    }
    return true;
}

void YuvPackingPassGL::uploadQuads()
{
    // One strip of four vertices (x, y, u, v) per program, over its rows of
    // the target: the whole target for a single program. Row 0 of the
    // target samples row 0 of the input.
    const int rows = yuvReadbackLayout(layout_, width_, height_).textureHeight;
    std::vector<float> vertices;
    for (int p = 0; p < programCount_; ++p) {
        const Program& program = programs_[p];
        float v0 = 0.0f;
        float v1 = 1.0f;
        // With 1080 luma rows out of 1620, luma spans v 0 to 2/3 (y -1 to 1/3) and chroma the
        // rest. Both compute the shared edge from the same row number, so the quads meet without a
        // gap or overlap.
        if (program.rowCount > 0 && rows > 0) {
            v0 = static_cast<float>(program.firstRow) / static_cast<float>(rows);
            v1 = static_cast<float>(program.firstRow + program.rowCount) / static_cast<float>(rows);
        }
        const float y0 = 2.0f * v0 - 1.0f;
        const float y1 = 2.0f * v1 - 1.0f;
        const float strip[16] = {-1.0f, y1, 0.0f, v1, -1.0f, y0, 0.0f, v0, 1.0f, y1, 1.0f, v1, 1.0f, y0, 1.0f, v0};
        vertices.insert(vertices.end(), std::begin(strip), std::end(strip));
    }
    // Set up once: the vertex array remembers the buffer and the attribute format, so a later
    // initialize only refills the buffer. A vertex is 16 bytes, the position first and the texture
    // coordinate at byte 8.
    if (vertexArray_ == 0) {
        gl::glGenVertexArrays(1, &vertexArray_);
        gl::glGenBuffers(1, &vertexBuffer_);
        gl::glBindVertexArray(vertexArray_);
        gl::glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        gl::glEnableVertexAttribArray(0);
        gl::glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
        gl::glEnableVertexAttribArray(1);
        gl::glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
        gl::glBindVertexArray(0);
    }
    gl::glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    gl::glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                     GL_STATIC_DRAW);
    gl::glBindBuffer(GL_ARRAY_BUFFER, 0);
}

bool YuvPackingPassGL::buildProgram(const char* vertexText, const std::string& fragmentText, Program& program)
{
    const GLuint vs = compileShader(GL_VERTEX_SHADER, vertexText);
    const GLuint fs = compileShader(GL_FRAGMENT_SHADER, fragmentText);
    const GLuint name = gl::glCreateProgram();
    gl::glAttachShader(name, vs);
    gl::glAttachShader(name, fs);
    gl::glLinkProgram(name);
    // Deleting an attached shader only marks it; GL frees it once the program that holds it is
    // deleted.
    gl::glDeleteShader(vs);
    gl::glDeleteShader(fs);
    GLint linked = GL_FALSE;
    gl::glGetProgramiv(name, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        char log[kYuvLogLimit] = {};
        GLsizei length = 0;
        gl::glGetProgramInfoLog(name, kYuvLogLimit, &length, log);
        LogStream(LogLevel::Error) << "YUV Program Link Error: " << std::string(log, length > 0 ? length : 0);
        gl::glDeleteProgram(name);
        return false;
    }
    program.name = name;
    for (int i = 0; i < 7; ++i)
        program.locations[i] = gl::glGetUniformLocation(name, kYuvUniformNames[i]);
    gl::glUseProgram(name);
    // The input is read from texture unit 0, the unit render binds it to. The value stays with the
    // program, so it is set just once per build.
    gl::glUniform1i(program.locations[0], 0);
    gl::glUseProgram(0);
    return true;
}

void YuvPackingPassGL::setConversion(int bitDepth, bool msbAligned)
{
    if (bitDepth == bitDepth_ && msbAligned == msbAligned_)
        return;
    bitDepth_ = bitDepth;
    msbAligned_ = msbAligned;
    uploadCoefficients();
}

void YuvPackingPassGL::uploadCoefficients()
{
    if (programCount_ == 0)
        return;
    // The largest code of the bit depth, 1023 for 10 bits.
    const double m = static_cast<double>((1 << bitDepth_) - 1);
    const std::array<float, 4> codes = yuvCodeScale(bitDepth_);
    lumaOffset_ = codes[0];
    lumaScale_ = codes[1];
    chromaOffset_ = codes[2];
    chromaScale_ = codes[3];
    if (layout_ >= 2 && layout_ <= 5) {
        // The shader multiplies a value by outScale_ to get its integer code, then by wordScale_
        // to place it in the word. A factor of 64 shifts by 6 bits: code 940 becomes 60160.
        outScale_ = static_cast<float>(m);
        wordScale_ = msbAligned_ ? 64.0f : 1.0f;
    } else {
        outScale_ = 1.0f;
        wordScale_ = 1.0f;
    }
    const float values[6] = {lumaOffset_, lumaScale_, chromaOffset_, chromaScale_, outScale_, wordScale_};
    for (int p = 0; p < programCount_; ++p) {
        gl::glUseProgram(programs_[p].name);
        // GL reports -1 for a uniform the linked program does not use, such as the chroma ones in
        // the luma program.
        for (int i = 0; i < 6; ++i)
            if (programs_[p].locations[i + 1] >= 0)
                gl::glUniform1f(programs_[p].locations[i + 1], values[i]);
    }
    gl::glUseProgram(0);
}

void YuvPackingPassGL::render(unsigned inputTexture)
{
    if (programCount_ == 0)
        return;
    gl::glActiveTexture(GL_TEXTURE0);
    gl::glBindTexture(GL_TEXTURE_2D, inputTexture);
    // A bound sampler overrides the texture's own parameters on this unit. It is unbound after the
    // draws so that later users of unit 0 get their textures' settings back; the input texture
    // itself stays bound.
    if (sampler_)
        gl::glBindSampler(0, sampler_);
    gl::glBindVertexArray(vertexArray_);
    for (int p = 0; p < programCount_; ++p) {
        gl::glUseProgram(programs_[p].name);
        gl::glDrawArrays(GL_TRIANGLE_STRIP, 4 * p, 4);
    }
    gl::glBindVertexArray(0);
    gl::glUseProgram(0);
    if (sampler_)
        gl::glBindSampler(0, 0);
}

} // namespace korvane::core
