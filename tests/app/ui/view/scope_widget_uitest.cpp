// The scope panel as a user meets it: its size for a width, the source and
// mode selectors, the channel toggles, the raw diagnostics line and what
// the canvas draws for the records it gets.
#include "app/ui/view/ScopeCanvas.h"
#include "app/ui/view/ScopeWidget.h"
#include "core/isp/RawScopeCompute.h"
#include "core/isp/ScopeCompute.h"
#include "support/EnvScope.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace korvane;
using namespace korvane::app::ui;

namespace {

// The tests use a button's position in this list as its channel number (0 to 3). It follows the
// order of the panel's children, so another checkable tool button in the panel would shift the
// indexes.
QList<QToolButton*> toggles(ScopeWidget& w)
{
    QList<QToolButton*> out;
    for (QToolButton* b : w.findChildren<QToolButton*>())
        if (b->isCheckable())
            out << b;
    return out;
}

QComboBox* combo(ScopeWidget& w, const char* name) { return w.findChild<QComboBox*>(name); }

// A 10-bit record with black 64, white 1023, 10000 samples, 200 below
// black and 12 clipped.
core::RawScopeData diagnosticsRecord()
{
    core::RawScopeData d;
    d.bitDepth = 10;
    d.levels = 1024;
    d.whiteLevel = 1023;
    for (int& b : d.blackLevel)
        b = 64;
    // One bin for each of the 1024 levels. The three filled bins add up to 200 + 9788 + 12 =
    // 10000, and bin 40 lies under the black level of 64, so the histogram agrees with the two
    // counts set below it.
    d.histogram.assign(1024, 0);
    d.histogram[40] = 200;
    d.histogram[500] = 9788;
    d.histogram[1023] = 12;
    d.belowBlackCount = 200;
    d.clippedCount = 12;
    return d;
}

TEST(ScopeWidget, HeightForWidthAndSizeHint)
{
    ScopeWidget panel;
    // Widths 18 and 300 share one height, and so do 800 and 1000, so the result is held between
    // 219 and 374. A width of zero or less takes a fixed 235 instead of the lower end.
    const struct {
        int width, height;
    } cases[] = {{300, 219}, {800, 374}, {0, 235}, {-5, 235}, {18, 219}, {1000, 374}};
    for (const auto& c : cases)
        EXPECT_EQ(panel.heightForWidth(c.width), c.height) << c.width;
    EXPECT_EQ(panel.sizeHint(), QSize(260, 219));

    QWidget parent;
    parent.resize(180, 400);
    auto* child = new ScopeWidget(&parent);
    // Under a 180 px wide parent the hint's width drops from 260 to 220 and stops there, still
    // wider than the parent. The height does not depend on the parent.
    EXPECT_EQ(child->sizeHint(), QSize(220, 219));
    child->resize(800, 300);
    EXPECT_EQ(child->fittedHeight(), 328); // 374 limited to the maximum
    child->resize(300, 300);
    EXPECT_EQ(child->fittedHeight(), 262); // 219 raised to the minimum
}

TEST(ScopeWidget, BrightnessGain)
{
    // The points at 0, 30 and 50 lie on 10^((v - 50) / 50): 30 gives 10^(-20/50), about 0.398. At
    // 100 that curve would give 10, so the expected 3.0 shows that the upper half follows a
    // gentler rule.
    EXPECT_NEAR(scopeTraceGain(30), std::pow(10.0, -0.4), 1e-12);
    EXPECT_DOUBLE_EQ(scopeTraceGain(100), 3.0);
    EXPECT_DOUBLE_EQ(scopeTraceGain(50), 1.0);
    EXPECT_NEAR(scopeTraceGain(0), 0.1, 1e-12);

    ScopeWidget panel;
    auto* slider = panel.findChild<QSlider*>("scopeBrightnessSlider");
    ASSERT_TRUE(slider);
    // Slider and canvas must agree before anyone moves the slider; otherwise the first picture
    // would not match the value shown.
    EXPECT_EQ(slider->value(), 30);
    EXPECT_EQ(panel.canvas()->brightness(), 30);
    slider->setValue(100);
    EXPECT_EQ(panel.canvas()->brightness(), 100);
}

TEST(ScopeWidget, DiagnosticsLine)
{
    // Shares are of the 10000 samples: 200 make 2.0%, and 12 make 0.12%, which one decimal shows
    // as 0.1%.
    EXPECT_EQ(rawScopeInfoText(diagnosticsRecord()), QString::fromUtf8("10-bit · BL 64 · WL 1023 · <BL 2.0% · Clip 0.1%"));
    // An empty record counts a total of 1.
    EXPECT_EQ(rawScopeInfoText(core::RawScopeData()), QString::fromUtf8("0-bit · BL 0 · WL 0 · <BL 0.0% · Clip 0.0%"));
}

TEST(ScopeWidget, WithoutRawScopesThePanelStaysOnThePreview)
{
    // Declared before the panel, so it is destroyed after it and the setting holds for the panel's
    // whole life.
    test::SwitchScope env({{"KORVANE_RAW_SCOPES", nullptr}});
    ScopeWidget panel;
    // A child of a window that is not shown reports isVisible() as false whatever its own state,
    // so without this call the visibility check below would prove nothing.
    panel.show();
    QComboBox* source = combo(panel, "comboBox_scope_source");
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->isVisible());
    EXPECT_FALSE(source->isEnabled());
    EXPECT_FALSE(panel.canvas()->rawMode());
    const QList<QToolButton*> buttons = toggles(panel);
    ASSERT_EQ(buttons.size(), 4);
    EXPECT_TRUE(buttons[3]->isHidden());
    // The hidden fourth toggle changes nothing for the preview.
    buttons[3]->setChecked(false);
    EXPECT_TRUE(panel.canvas()->channelEnabled(3));
    buttons[1]->setChecked(false);
    EXPECT_FALSE(panel.canvas()->channelEnabled(1));
    // findChild searches descendants only, so the panel's own name needs the separate comparison.
    for (const char* name : {"scopeWidget", "scopeSectionTitle", "comboBox_scope_mode", "scopeRawInfo",
                             "scopeDisplayContainer", "scopeBrightnessIcon", "scopeBrightnessSlider"})
        EXPECT_TRUE(panel.objectName() == name || panel.findChild<QWidget*>(name)) << name;
}

TEST(ScopeWidget, RawSourceRelabelsTheTogglesAndShowsDiagnostics)
{
    test::SwitchScope env({{"KORVANE_RAW_SCOPES", "1"}});
    ScopeWidget panel;
    panel.show();
    QComboBox* source = combo(panel, "comboBox_scope_source");
    ASSERT_TRUE(source && source->isVisible() && source->isEnabled());
    auto* info = panel.findChild<QLabel*>("scopeRawInfo");
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->isVisible());

    // A record while the preview is chosen does not touch the line.
    panel.setRawScopeData(diagnosticsRecord());
    EXPECT_TRUE(info->text().isEmpty());

    QSignalSpy selected(&panel, &ScopeWidget::rawSourceSelected);
    source->setCurrentIndex(1);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_TRUE(selected.at(0).at(0).toBool());
    EXPECT_TRUE(panel.canvas()->rawMode());
    EXPECT_TRUE(info->isVisible());
    // The same button pointers are read again after the switch back to the preview, so the panel
    // has to relabel its toggles and not rebuild them.
    const QList<QToolButton*> buttons = toggles(panel);
    QStringList texts;
    for (QToolButton* b : buttons)
        texts << b->text();
    EXPECT_EQ(texts, (QStringList{"R", "G1", "G2", "B"}));
    EXPECT_EQ(buttons[3]->toolTip(), "Toggle B channel");
    EXPECT_FALSE(buttons[3]->isHidden());
    // G2 has the blue checked colour, like B.
    EXPECT_TRUE(buttons[2]->styleSheet().contains("border-color:#4884e0"));
    EXPECT_TRUE(buttons[3]->styleSheet().contains("border-color:#4884e0"));
    buttons[3]->setChecked(false);
    EXPECT_FALSE(panel.canvas()->channelEnabled(3));

    panel.setRawScopeData(diagnosticsRecord());
    EXPECT_EQ(info->text(), QString::fromUtf8("10-bit · BL 64 · WL 1023 · <BL 2.0% · Clip 0.1%"));
    // Clearing has to empty both the text line and the canvas's raw record, while the raw source
    // stays selected.
    panel.clearScopeData();
    EXPECT_TRUE(info->text().isEmpty());
    EXPECT_FALSE(panel.canvas()->rawData().isValid());

    source->setCurrentIndex(0);
    EXPECT_FALSE(selected.last().at(0).toBool());
    EXPECT_TRUE(buttons[3]->isHidden());
    EXPECT_EQ(buttons[1]->text(), "G");
    EXPECT_FALSE(info->isVisible());
}

TEST(ScopeWidget, ModeSelectorAndVisibilitySignal)
{
    ScopeWidget panel;
    // The spy is attached before show(), or the first signal would be missed. Showing may report
    // more than once, so only the last value counts.
    QSignalSpy visible(&panel, &ScopeWidget::scopeVisibilityChanged);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_GE(visible.count(), 1);
    EXPECT_TRUE(visible.last().at(0).toBool());

    QComboBox* mode = combo(panel, "comboBox_scope_mode");
    ASSERT_EQ(mode->count(), 4);
    EXPECT_EQ(mode->itemText(3), QString::fromUtf8("Histogram · Separate"));
    auto* slider = panel.findChild<QSlider*>("scopeBrightnessSlider");
    auto* icon = panel.findChild<QLabel*>("scopeBrightnessIcon");
    EXPECT_EQ(icon->text(), QString(QChar(0x2600)));
    // The brightness controls belong to the waveform modes: they vanish for histogram index 2 and
    // return for index 1.
    mode->setCurrentIndex(2);
    EXPECT_EQ(panel.canvas()->mode(), ScopeHistogramOverlay);
    EXPECT_FALSE(slider->isVisible());
    EXPECT_FALSE(icon->isVisible());
    mode->setCurrentIndex(1);
    EXPECT_TRUE(slider->isVisible());

    // hide() delivers its event before it returns, so the signal can be checked without waiting.
    panel.hide();
    EXPECT_FALSE(visible.last().at(0).toBool());
}

// Pixels of the canvas that differ from its background.
int tracePixels(ScopeCanvas& canvas)
{
    // grab() renders the widget even though the tests never show it.
    const QImage img = canvas.grab().toImage();
    int n = 0;
    for (int y = 6; y < img.height() - 6; ++y)
        for (int x = 6; x < img.width() - 6; ++x) {
            const QRgb p = img.pixel(x, y);
            // Only coloured pixels count, those where red or blue is more than 30 away from green:
            // (120, 60, 60) counts, (70, 60, 90) does not. A grey background or grid, and equally
            // a grey trace, adds nothing.
            n += std::abs(qRed(p) - qGreen(p)) > 30 || std::abs(qBlue(p) - qGreen(p)) > 30 ? 1 : 0;
        }
    return n;
}

TEST(ScopeCanvas, DrawsTracesOnlyForUsableRecords)
{
    ScopeCanvas canvas;
    canvas.resize(300, 200);
    EXPECT_EQ(tracePixels(canvas), 0); // background and grid only

    // 64 x 16 RGBA pixels: red ramps from 0 to 1 across each row, green and blue stay flat at 0.5
    // and 0.2. A row is 64 * 4 floats long.
    std::vector<float> px;
    for (int i = 0; i < 64 * 16; ++i)
        px.insert(px.end(), {(i % 64) / 63.0f, 0.5f, 0.2f, 1.0f});
    canvas.setPreviewData(core::computeScopeData(px.data(), 64, 16, 64 * 4, 64));
    for (int mode = 0; mode < 4; ++mode) {
        canvas.setMode(mode);
        EXPECT_GT(tracePixels(canvas), 100) << "mode " << mode;
    }
    canvas.setMode(ScopeWaveformOverlay);
    for (int c = 0; c < 3; ++c)
        canvas.setChannelEnabled(c, false);
    EXPECT_EQ(tracePixels(canvas), 0);

    // Raw: five populated bins are too few for a histogram curve; the
    // waveform still draws.
    canvas.setRawMode(true);
    canvas.setMode(ScopeHistogramOverlay);
    std::vector<uint16_t> samples(16 * 16);
    // The samples cycle through 100, 250, 400, 550 and 700, which gives the five populated bins,
    // all under the white level of 1023.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint16_t>(100 + 150 * (i % 5));
    const float black[4] = {0, 0, 0, 0};
    canvas.setRawData(core::computeRawScopeData(samples.data(), 16, 16, 16, 10, 1023.0f, black, 0, 2));
    // Channels 0 to 2 are still off from the preview check. Left off, they would make the empty
    // histogram pass for the wrong reason and the waveform check fail.
    for (int c = 0; c < 4; ++c)
        canvas.setChannelEnabled(c, true);
    EXPECT_EQ(tracePixels(canvas), 0);
    canvas.setMode(ScopeWaveformSeparate);
    EXPECT_GT(tracePixels(canvas), 20);
    canvas.clear();
    EXPECT_EQ(tracePixels(canvas), 0);
}

} // namespace
