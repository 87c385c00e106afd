#pragma once
// Doubles for the preview window tests: a developer whose output is a real
// texture of one uniform colour, a decoder whose buffers are cut short,
// the window's test access (clock, synchronous paints, internal state) and
// a shown window with an engine on a small scripted clip.

#include "app/ui/view/GLViewWindow.h"
#include "core/playback/EngineFakes.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

namespace korvane::app::ui {

class GLViewWindowTestAccess {
public:
    static void setClock(GLViewWindow& w, PreviewClock clock) { *w.clock_ = std::move(clock); }
    // Paints into the back buffer with the context current, as a repaint
    // would before its swap; grabFramebuffer() then reads that paint.
    static QImage paintAndGrab(GLViewWindow& w)
    {
        w.makeCurrent();
        w.paintGL();
        return w.grabFramebuffer();
    }
    static void paint(GLViewWindow& w)
    {
        w.makeCurrent();
        w.paintGL();
    }
    static QRect imageRect(const GLViewWindow& w) { return w.imageRect_; }
    static bool hovering(const GLViewWindow& w) { return w.hoveringImage_; }
    static bool dragging(const GLViewWindow& w) { return w.dragging_; }
    static double displayAspect(const GLViewWindow& w) { return w.displayAspect_; }
    static const NavigatorMotion& navigator(const GLViewWindow& w) { return w.navigator_; }
};

} // namespace korvane::app::ui

namespace korvane::test {

// Develops every frame into one uniform RGBA colour (a 32-bit float texture
// made in the current context); the colour can change between paints.
class UniformIsp : public core::ISPProcessor {
public:
    bool initialize(int width, int height) override
    {
        width_ = width;
        height_ = height;
        return true;
    }
    void process(const core::RawFrame&) override { developed_ = true; }
    unsigned outputTexture() override
    {
        if (!developed_ || width_ <= 0 || height_ <= 0)
            return 0;
        QOpenGLExtraFunctions* f = QOpenGLContext::currentContext()->extraFunctions();
        if (!texture_)
            f->glGenTextures(1, &texture_);
        if (dirty_) {
            std::vector<float> px(static_cast<size_t>(width_) * height_ * 4);
            for (size_t i = 0; i < px.size(); i += 4)
                for (int c = 0; c < 4; ++c)
                    px[i + c] = colour_[c];
            f->glBindTexture(GL_TEXTURE_2D, texture_);
            f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width_, height_, 0, GL_RGBA, GL_FLOAT, px.data());
            f->glBindTexture(GL_TEXTURE_2D, 0);
            dirty_ = false;
        }
        return texture_;
    }
    void setColour(float r, float g, float b)
    {
        colour_[0] = r;
        colour_[1] = g;
        colour_[2] = b;
        dirty_ = true;
    }
    // With the texture's context current.
    void release()
    {
        if (texture_)
            QOpenGLContext::currentContext()->functions()->glDeleteTextures(1, &texture_);
        texture_ = 0;
        dirty_ = true;
    }
    bool readPixels(core::RGBFrame&) override { return false; }
    void setParams(const core::ISPParams& p) override { params_ = p; }
    core::ISPParams params() const override { return params_; }

private:
    int width_ = 0;
    int height_ = 0;
    bool developed_ = false;
    bool dirty_ = true;
    float colour_[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    GLuint texture_ = 0;
    core::ISPParams params_;
};

// A scripted decoder whose frames hold fewer samples than their rows need.
class ShortBufferDecoder : public core::fakes::ScriptedDecoder {
public:
    using ScriptedDecoder::ScriptedDecoder;
    bool decodeNextFrame(core::RawFrame& out) override
    {
        if (!ScriptedDecoder::decodeNextFrame(out))
            return false;
        out.samples = std::make_shared<std::vector<uint16_t>>(out.samples->begin(), out.samples->end() - 1);
        out.sourceSamples = out.samples;
        return true;
    }
};

// A 640 x 480 preview at the top left of the screen with an engine on a
// one-frame 64 x 32 RGGB clip (uniform developed colour), paused on it, on
// a clock the test moves.
struct PreviewFixture {
    std::shared_ptr<UniformIsp> isp = std::make_shared<UniformIsp>();
    std::shared_ptr<core::PlayerEngine> engine = std::make_shared<core::PlayerEngine>();
    app::ui::GLViewWindow window;
    qint64 now = 10000;

    explicit PreviewFixture(std::shared_ptr<core::Decoder> decoder = nullptr, bool withEngine = true)
    {
        if (!decoder)
            decoder = std::make_shared<core::fakes::ScriptedDecoder>(core::fakes::ScriptedDecoder::Script{
                .frames = 1, .width = 64, .height = 32, .frameWidth = 64, .frameHeight = 32,
                .cfaPattern = core::CfaRGGB,
                .sample = [](int64_t, size_t i) { return static_cast<uint16_t>(64 + i % 900); }});
        engine->setISPProcessor(isp);
        engine->setDecoder(decoder);
        engine->seek(0, true);
        if (withEngine)
            window.setEngine(engine);
        app::ui::GLViewWindowTestAccess::setClock(window, [this] { return now; });
        window.setGeometry(0, 0, 640, 480);
        window.show();
        exposed = QTest::qWaitForWindowExposed(&window) && QTest::qWaitFor([&] { return window.isValid(); });
    }
    ~PreviewFixture()
    {
        if (window.isValid()) {
            window.makeCurrent();
            isp->release();
            window.doneCurrent();
        }
        window.setEngine(nullptr);
    }
    QImage paint() { return app::ui::GLViewWindowTestAccess::paintAndGrab(window); }
    bool exposed = false;
};

} // namespace korvane::test
