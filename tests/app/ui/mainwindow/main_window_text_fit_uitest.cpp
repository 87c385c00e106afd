// Texts that must stay whole: with a clip open, on both tabs, in both
// appearances, at the usual and the smallest window sizes, with the
// low-speed icon shown or not and while an import runs, every visible label,
// button and combo box of the main window (also in the clip list's select
// mode with four-digit counts), the render-settings dialog, the export dialog
// (also while an item finalizes or exports with minutes left) and the preset
// drawer shows its whole text, no two transport buttons touch, the list
// tabs' buttons keep their heights and the time bar's range label keeps one
// line clear of the controls around it. The clip count in select mode
// while the list grows, and a full-size clip's frame resolutions in their
// own font, through maximise and restore.
// With KORVANE_GRAB_DIR set the windows are also saved there as PNG files.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

#include "ShownWindowTest.h"
#include "app/ui/export/ExportDialog.h"
#include "app/ui/presets/PresetPanelDialog.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "app/ui/widgets/ElidedLabel.h"

using A = MainWindowTestAccess;

namespace {

constexpr QChar kEllipsis(0x2026);

// Texts shortened on purpose, each with its full text in a tool tip: clip and
// file names, and the one-line clip summary. Object names of the labels.
const QStringList kElidedOnPurpose = {
    QStringLiteral("label_filename"), // clip header: the clip's name, in a label that elides
    QStringLiteral("label_metadata"), // clip header: the one-line summary
    QStringLiteral("label_video"),    // preview placeholder: the missing file's name
    QStringLiteral("taskStatusName"), // export dialog rows: file names
    QStringLiteral("rowNameLabel"),   // clip and queue rows: names
    QStringLiteral("filenameHint"),   // render dialog: the default-name rule, in a label that elides
    QStringLiteral("clipTableFilename"), // render dialog: clip names, in labels that elide at the end
    QStringLiteral("titleBarTitle"),     // title bar: the window title, shortened in the clip's name
};
// Labels whose paint shortens a text they hold whole.
const QStringList kElidedWhenPainted = {
    QStringLiteral("label_metadata"), // clip header: the one-line summary
};

QString describe(const QWidget* w)
{
    QString name = w->objectName();
    if (name.isEmpty())
        name = QString::fromLatin1(w->metaObject()->className());
    if (const QWidget* parent = w->parentWidget(); parent && !parent->objectName().isEmpty())
        name = parent->objectName() + QLatin1Char('/') + name;
    return name;
}

QString plain(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

int iconRoom(const QIcon& icon, const QSize& size)
{
    return icon.isNull() ? 0 : size.width() + 4;
}

// The width a widget's text needs and the width it has, or false for a
// widget without a one-line text of its own.
bool textAndRoom(QWidget* w, QString* text, int* need, int* room)
{
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->wordWrap() || label->textFormat() == Qt::RichText ||
            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
            return false;
        const auto* elided = qobject_cast<korvane::app::ui::ElidedLabel*>(label);
        *text = (elided ? elided->shownText() : label->text()).trimmed();
        // Lines of their own: the widest one counts.
        *need = 0;
        for (const QString& line : text->split(QLatin1Char('\n')))
            *need = std::max(*need, label->fontMetrics().horizontalAdvance(line));
        *room = label->contentsRect().width() - 2 * label->margin() - std::max(label->indent(), 0);
        return true;
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.currentText = combo->currentText();
        option.currentIcon = combo->itemIcon(combo->currentIndex());
        option.iconSize = combo->iconSize();
        *text = option.currentText.trimmed();
        *need = combo->fontMetrics().horizontalAdvance(*text) + iconRoom(option.currentIcon, option.iconSize);
        *room = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
        return true;
    }
    auto* button = qobject_cast<QAbstractButton*>(w);
    if (!button || !(qobject_cast<QPushButton*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)))
        return false;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    if (auto* push = qobject_cast<QPushButton*>(w); push && push->isFlat())
        option.features |= QStyleOptionButton::Flat;
    const QStyle::SubElement element = qobject_cast<QPushButton*>(w) ? QStyle::SE_PushButtonContents
                                       : qobject_cast<QCheckBox*>(w) ? QStyle::SE_CheckBoxContents
                                                                     : QStyle::SE_RadioButtonContents;
    *text = plain(button->text()).trimmed();
    *need = button->fontMetrics().horizontalAdvance(*text) +
            (qobject_cast<QPushButton*>(w) ? iconRoom(option.icon, option.iconSize) : 0);
    *room = button->style()->subElementRect(element, &option, button).width();
    return true;
}

// Every visible text of `root` that does not show whole: wider than its room,
// or shortened with an ellipsis where nothing is shortened on purpose.
QStringList cutTexts(QWidget* root)
{
    QStringList cut;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(root) || w->window() != root)
            continue;
        QString text;
        int need = 0;
        int room = 0;
        if (!textAndRoom(w, &text, &need, &room) || text.isEmpty())
            continue;
        const bool onPurpose = kElidedOnPurpose.contains(w->objectName());
        if (need > room && !kElidedWhenPainted.contains(w->objectName()))
            cut << QStringLiteral("%1 \"%2\" needs %3 px, has %4").arg(describe(w), text).arg(need).arg(room);
        else if (text.contains(kEllipsis) && !onPurpose)
            cut << QStringLiteral("%1 shortened to \"%2\"").arg(describe(w), text);
        // A label that shortens what it shows keeps its marker after a name
        // whole, and a tooltip it has holds the whole text.
        if (auto* elided = qobject_cast<korvane::app::ui::ElidedLabel*>(w)) {
            const QString whole = elided->text();
            const QString tail = elided->keptTail();
            if (!tail.isEmpty() && whole.endsWith(tail) && !elided->shownText().endsWith(tail))
                cut << QStringLiteral("%1 \"%2\" lost its \"%3\"").arg(describe(w), elided->shownText(), tail);
            if (elided->shownText() != whole && !elided->toolTip().isEmpty() && !elided->toolTip().contains(whole))
                cut << QStringLiteral("%1 \"%2\": the tooltip lacks the whole text").arg(describe(w), whole);
        }
    }
    return cut;
}

struct Size {
    int width;
    int height;
    bool smallest; // the window's own minimum for its screen
};

class MainWindowTextFit : public mwtest::ShownWindowTest {
protected:
    void SetUp() override
    {
        mwtest::useProgramFont();
        mwtest::ShownWindowTest::SetUp();
        window->resize(1280, 800);
        const QString clip = mwtest::writeClip(QDir(dir.path()), QStringLiteral("fit.krvc"));
        importAndWait({clip});
        // Nine queue rows of large clips, with the longest resolution texts.
        std::vector<ExportItem> items;
        for (int formatId : {0, 1, 2, 6, 1, 0, 2, 0, 6}) {
            ExportItem item;
            item.filePath = clip.toStdString();
            item.fileName = "A001_C002_0917AB_4608x3072.krvc";
            item.formatId = formatId;
            item.sourceWidth = items.size() % 2 ? 1920 : 4608;
            item.sourceHeight = items.size() % 2 ? 1080 : 3072;
            item.sourceFrameCount = 2;
            item.uiParams.fps = 24.0f;
            items.push_back(item);
        }
        queuedItems = items;
        A::queueModel(*window)->AddItems(items);
        // A custom desqueeze ratio, as the longest ratio entry, and the
        // longest scope mode.
        A::commitRatio(*window, QStringLiteral("1.43"), false);
        if (auto* mode = window->findChild<QComboBox*>(QStringLiteral("comboBox_scope_mode")))
            mode->setCurrentIndex(mode->findText(QStringLiteral("Waveform \u00b7 Separate")));
        korvane::app::Preset preset;
        preset.id = "fit";
        preset.name = "Fit preset";
        ASSERT_TRUE(A::presetStore(*window)->upsert(preset).ok);
    }
    void TearDown() override
    {
        window.reset();
        qApp->setProperty("appFontFamily", QVariant());
        qApp->setStyleSheet(QString());
    }

    void settle()
    {
        QTest::qWait(60);
        QCoreApplication::processEvents();
    }

    void grab(QWidget* w, const QString& what)
    {
        if (const QString dir = qEnvironmentVariable("KORVANE_GRAB_DIR"); !dir.isEmpty())
            w->grab().save(dir + QStringLiteral("/text_fit_%1.png").arg(what));
    }

    // The window's cut texts as the next paint shows them, grabbed.
    QStringList windowCuts(const QString& scenario)
    {
        settle();
        grab(window.get(), scenario);
        QStringList cuts;
        for (const QString& c : cutTexts(window.get()))
            cuts << scenario + QLatin1Char(' ') + c;
        return cuts;
    }

    // Shows the dialog the window runs modally, collects its cut texts and
    // closes it.
    QStringList dialogCuts(const QString& scenario, const std::function<void()>& open)
    {
        QStringList cuts;
        A::setModalRunner(*window, [&](QDialog& dialog) {
            dialog.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            settle();
            grab(&dialog, scenario + QLatin1Char('_') + dialog.objectName());
            for (const QString& c : cutTexts(&dialog))
                cuts << scenario + QStringLiteral(" dialog ") + c;
            dialog.hide();
            return 0;
        });
        open();
        A::setModalRunner(*window, {});
        return cuts;
    }

    QStringList drawerCuts(const QString& scenario)
    {
        A::openPresets(*window);
        auto* drawer = window->findChild<korvane::app::ui::PresetPanelDialog*>();
        if (!drawer)
            return {scenario + QStringLiteral(" no preset drawer")};
        EXPECT_TRUE(QTest::qWaitForWindowExposed(drawer));
        EXPECT_TRUE(QTest::qWaitFor([&] { return drawer->slideOffset() == 0; }, 2000));
        settle();
        grab(drawer, scenario + QStringLiteral("_drawer"));
        QStringList cuts;
        for (const QString& c : cutTexts(drawer))
            cuts << scenario + QStringLiteral(" drawer ") + c;
        drawer->done(0);
        delete drawer;
        return cuts;
    }

    // The export dialog over nine items with frame ranges, as the window
    // opens it: the current clip's details line shows whole.
    QStringList exportDialogCuts(const QString& scenario, bool dark)
    {
        std::vector<ExportItem> items = queuedItems;
        for (size_t i = 0; i < items.size(); ++i) {
            items[i].rangeStart = 0;
            items[i].rangeEnd = 11 + static_cast<int>(i) * 1000;
        }
        ExportDialog dialog(window.get(), nullptr, dark ? 1 : 0);
        dialog.SetOutPath(items, dir.path(), true, -1);
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        settle();
        grab(&dialog, scenario + QStringLiteral("_ranges_DialogExport"));
        QStringList cuts;
        for (const QString& c : cutTexts(&dialog))
            cuts << scenario + QStringLiteral(" ranged export dialog ") + c;
        auto* details = dialog.findChild<QLabel*>(QStringLiteral("label_current_clip_details"));
        if (!details || details->text() != details->property("fullText").toString())
            cuts << scenario + QStringLiteral(" ranged export dialog: the details line is not whole");
        // The longest state and time texts of a run: finalizing at 99 %, and
        // exporting with minutes left.
        const struct {
            const char* what;
            int percent;
            int remain;
        } states[] = {{"finalizing", 99, -2}, {"exporting", 55, 395}};
        // Taken at once, as the next paint would show them: a text whose row
        // is laid out only later shows cut for that paint.
        for (const auto& state : states) {
            dialog.handle_show_progressbar(state.percent, QString(), 23, state.remain);
            dialog.handle_show_all_progressbar(state.percent, 0, 1423, state.remain);
            for (const QString& c : cutTexts(&dialog))
                cuts << scenario + QStringLiteral(" %1 export dialog ").arg(QLatin1String(state.what)) + c;
            settle();
            grab(&dialog, scenario + QStringLiteral("_%1_DialogExport").arg(QLatin1String(state.what)));
        }
        // The last file failing while it finalizes ends the run: the card
        // and the overall line tell so.
        dialog.setConfirmRunner([](korvane::app::ui::ConfirmDialog&) { return int(QDialog::Accepted); });
        const int last = static_cast<int>(items.size()) - 1;
        dialog.handle_show_export_target(last, dir.filePath(QStringLiteral("last.mp4")));
        dialog.handle_show_progressbar(99, QString(), 23, -2);
        dialog.handle_show_all_progressbar(99, last, 1423, -2);
        dialog.handle_export_error(last, QStringLiteral("The output name was taken during the export"));
        dialog.handle_file_completed(last, false);
        settle();
        grab(&dialog, scenario + QStringLiteral("_failed_DialogExport"));
        for (const QString& c : cutTexts(&dialog))
            cuts << scenario + QStringLiteral(" failed export dialog ") + c;
        dialog.hide();
        return cuts;
    }

    // The texts an import shows of its own while it runs: taken after the
    // run has started and the window has laid itself out, before its first
    // step.
    QStringList importingCuts(const QString& scenario)
    {
        window->importFiles({mwtest::writeClip(QDir(dir.path()), QStringLiteral("importing_%1.krvc").arg(++imports))});
        if (!A::importInProgress(*window))
            return {scenario + QStringLiteral(" the import did not start")};
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        grab(window.get(), scenario + QStringLiteral("_importing"));
        QStringList cuts;
        for (const QString& c : cutTexts(window.get()))
            cuts << scenario + QStringLiteral(" importing ") + c;
        EXPECT_TRUE(mwtest::waitUntilIdle(*window));
        settle();
        return cuts;
    }

    // The clip list in select mode with counts of four digits on its
    // footer's buttons, as Select All over thousands of clips gives them.
    QStringList selectModeCuts(const QString& scenario)
    {
        MainWindowUI& ui = A::ui(*window);
        ui.tabWidget->setCurrentIndex(0);
        A::enterSelectMode(*window);
        settle();
        A::workflowCaptions(*window, 3005, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        grab(window.get(), scenario + QStringLiteral("_select_3005"));
        QStringList cuts;
        for (const QString& c : cutTexts(window.get()) + wrongHeights())
            cuts << scenario + QStringLiteral(" select mode ") + c;
        if (auto* done = window->findChild<QPushButton*>(QStringLiteral("pushButton_clip_done")))
            done->click();
        settle();
        return cuts;
    }

    // Buttons of the two list tabs whose height is not their own.
    QStringList wrongHeights()
    {
        static const std::pair<const char*, int> heights[] = {
            {"pushButton_import", 28},           {"pushButton_queue_select", 28},
            {"pushButton_queue_select_all", 28}, {"pushButton_queue_done", 28},
            {"pushButton_queue_export_all", 28}, {"pushButton_delete_import", 36},
            {"pushButton_render_selected_import", 36}, {"pushButton_queue_remove", 36},
            {"pushButton_queue_export_selected", 36},
        };
        QStringList wrong;
        for (const auto& [name, height] : heights) {
            auto* button = window->findChild<QPushButton*>(QLatin1String(name));
            if (button && button->isVisibleTo(window.get()) && button->height() != height)
                wrong << QStringLiteral("%1 is %2 px tall, not %3").arg(QLatin1String(name)).arg(button->height()).arg(height);
        }
        return wrong;
    }

    // Transport buttons that cover one another.
    QStringList overlappingTransport()
    {
        MainWindowUI& ui = A::ui(*window);
        const QList<QWidget*> buttons = {ui.pushButton_to1,    ui.pushButton_is1, ui.pushButton_back1,
                                         A::reverseButton(*window), ui.pushButton_playpause,
                                         ui.pushButton_forward1, ui.pushButton_is2, ui.pushButton_to2};
        QStringList overlaps;
        for (int i = 0; i < buttons.size(); ++i) {
            for (int j = i + 1; j < buttons.size(); ++j) {
                QWidget* a = buttons[i];
                QWidget* b = buttons[j];
                if (!a || !b || !a->isVisibleTo(window.get()) || !b->isVisibleTo(window.get()))
                    continue;
                // Closer than 2 px counts as touching.
                const QRect ra = QRect(a->mapTo(window.get(), QPoint()), a->size()).adjusted(-2, 0, 2, 0);
                const QRect rb(b->mapTo(window.get(), QPoint()), b->size());
                if (ra.intersects(rb))
                    overlaps << QStringLiteral("%1 touches %2").arg(a->objectName(), b->objectName());
            }
        }
        return overlaps;
    }

    // The time bar's range label, with the window's own text and with
    // four-digit figures: on one line, whole, clear of the playback options
    // and of the time bar.
    QStringList rangeLabelProblems()
    {
        MainWindowUI& ui = A::ui(*window);
        QLabel* range = ui.label_frame;
        auto* options = window->findChild<QWidget*>(QStringLiteral("playbackOptionsPanel"));
        QWidget* bar = A::timeBar(*window);
        if (!range || !options || !bar)
            return {QStringLiteral("no range label, playback options or time bar")};
        const QString own = range->text();
        QStringList problems;
        for (const QString& text : {own, A::rangeLabel(*window, 0, 1000, 1423, 1424)}) {
            range->setText(text);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
            if (!range->isVisibleTo(window.get()) || text.isEmpty())
                continue;
            const QRect at(range->mapTo(window.get(), QPoint()), range->size());
            const int width = range->contentsRect().width();
            const int lineHeight = range->fontMetrics().height();
            if (range->wordWrap() && range->heightForWidth(width) > lineHeight * 3 / 2)
                problems << QStringLiteral("range label \"%1\" wraps onto %2 lines")
                                .arg(text)
                                .arg(range->heightForWidth(width) / std::max(lineHeight, 1));
            if (!range->wordWrap() && range->fontMetrics().horizontalAdvance(text) > width)
                problems << QStringLiteral("range label \"%1\" is cut").arg(text);
            for (const QWidget* other : {options, bar}) {
                if (at.intersects(QRect(other->mapTo(window.get(), QPoint()), other->size())))
                    problems << QStringLiteral("range label \"%1\" overlaps %2").arg(text, describe(other));
            }
        }
        range->setText(own);
        return problems;
    }

    // The preview area around the image takes the appearance's background:
    // columns left and right of the image and rows above and below it, as
    // the window paints them, hold no light pixel in the dark appearance and
    // no dark one in the light appearance.
    QStringList previewSurroundProblems(bool dark)
    {
        QLabel* area = A::ui(*window).label_video;
        QWidget* mat = A::videoAspectMat(*window);
        if (!area || !mat || !area->isVisibleTo(window.get()) || !mat->isVisibleTo(window.get()))
            return {};
        const QImage picture = window->grab().toImage();
        const qreal ratio = picture.devicePixelRatio();
        const QRect outer(area->mapTo(window.get(), QPoint()), area->size());
        const QRect image(mat->mapTo(window.get(), QPoint()), mat->size());
        const auto at = [&](const QPoint& p) { return picture.pixelColor((QPointF(p) * ratio).toPoint()); };
        const auto wrong = [&](const QPoint& p) { return dark ? at(p).lightness() > 0x50 : at(p).lightness() < 0xB0; };
        // The first wrong pixel of a band, line by line, every `step` pixels
        // along a line.
        const auto firstWrong = [&](const QRect& band, bool byColumn, int step) -> std::optional<QPoint> {
            for (int a = byColumn ? band.left() : band.top(); a <= (byColumn ? band.right() : band.bottom()); ++a)
                for (int b = byColumn ? band.top() : band.left(); b <= (byColumn ? band.bottom() : band.right());
                     b += step) {
                    const QPoint p = byColumn ? QPoint(a, b) : QPoint(b, a);
                    if (wrong(p))
                        return p;
                }
            return std::nullopt;
        };
        const struct {
            QRect band;
            bool byColumn;
            const char* side;
        } bands[] = {
            {QRect(QPoint(outer.left(), outer.top()), QPoint(image.left() - 1, outer.bottom())), true, "left of"},
            {QRect(QPoint(image.right() + 1, outer.top()), QPoint(outer.right(), outer.bottom())), true, "right of"},
            {QRect(QPoint(outer.left(), outer.top()), QPoint(outer.right(), image.top() - 1)), false, "above"},
            {QRect(QPoint(outer.left(), image.bottom() + 1), QPoint(outer.right(), outer.bottom())), false, "below"},
        };
        QStringList problems;
        for (const auto& b : bands) {
            if (b.band.isEmpty())
                continue;
            if (const std::optional<QPoint> p = firstWrong(b.band, b.byColumn, 4))
                problems << QStringLiteral("preview %1 the image: %2 at %3,%4")
                                .arg(QLatin1String(b.side), at(*p).name())
                                .arg(p->x())
                                .arg(p->y());
        }
        return problems;
    }

    int imports = 0;
    std::vector<ExportItem> queuedItems;
};

} // namespace

TEST_F(MainWindowTextFit, EveryTextShowsWholeAtEverySizeTabAndAppearance)
{
    MainWindowUI& ui = A::ui(*window);
    QLabel* lowSpeed = A::perfWarningLabel(*window);
    ASSERT_NE(lowSpeed, nullptr);
    const Size sizes[] = {{1280, 800, false}, {1920, 1080, false}, {1366, 768, false}, {1024, 723, true},
                          {1120, 820, true}};
    QStringList cuts;
    for (const bool dark : {false, true}) {
        A::chooseAppearance(*window, dark ? QStringLiteral("dark") : QStringLiteral("light"));
        settle();
        for (const Size& size : sizes) {
            if (size.smallest)
                window->setMinimumSize(size.width, size.height);
            window->resize(size.width, size.height);
            settle();
            for (const int tab : {0, 1}) {
                ui.tabWidget->setCurrentIndex(tab);
                settle();
                for (const bool icon : {false, true}) {
                    lowSpeed->setVisible(icon);
                    A::updateFpsWidths(*window);
                    settle();
                    const QString scenario = QStringLiteral("%1_%2x%3_tab%4%5")
                                                 .arg(dark ? "dark" : "light")
                                                 .arg(size.width)
                                                 .arg(size.height)
                                                 .arg(tab)
                                                 .arg(icon ? "_lowspeed" : "");
                    grab(window.get(), scenario);
                    for (const QString& c :
                         cutTexts(window.get()) + overlappingTransport() + wrongHeights() + rangeLabelProblems() +
                             previewSurroundProblems(dark))
                        cuts << scenario + QLatin1Char(' ') + c;
                }
            }
            lowSpeed->hide();
            A::updateFpsWidths(*window);
            ui.tabWidget->setCurrentIndex(0);
            settle();
            const QString scenario =
                QStringLiteral("%1_%2x%3").arg(dark ? "dark" : "light").arg(size.width).arg(size.height);
            cuts << importingCuts(scenario);
            cuts << selectModeCuts(scenario);
            cuts << drawerCuts(scenario);
            cuts << dialogCuts(scenario, [&] { A::addToQueue(*window); });
            cuts << dialogCuts(scenario, [&] { A::exportAll(*window); });
            cuts << exportDialogCuts(scenario, dark);
        }
        window->setMinimumSize(0, 0);
    }
    EXPECT_TRUE(cuts.isEmpty()) << cuts.join(QLatin1Char('\n')).toStdString();
}

// A clip whose name is far wider than the header: open, as a queue item and
// after its file vanished, the header shortens the name in its middle and
// keeps the marker after it, the placeholder shortens the name, and every
// other text shows whole.
TEST_F(MainWindowTextFit, ALongClipNameShortensButKeepsItsMarks)
{
    MainWindowUI& ui = A::ui(*window);
    const QString name = QStringLiteral("A001_C002_0917AB_Interview_Wide_Take_07_Backlit_Window_Left_Camera_B_"
                                        "Second_Unit_Rooftop_Golden_Hour_Spare_Battery_Check_Slate_Missing_Director_Notes_Keep_"
                                        "Reshoot_Tomorrow_If_Cloudy_4608x3072.krvc");
    const QString clip = mwtest::writeClip(QDir(dir.path()), name);
    importAndWait({clip});
    const int row = ui.listWidget_import->count() - 1;
    ExportItem item = queuedItems.front();
    item.filePath = clip.toStdString();
    item.fileName = name.toStdString();
    A::queueModel(*window)->AddItems({item});
    const int queueRow = ui.listWidget_queue->count() - 1;
    const auto headerShows = [&](const QString& tail) {
        auto* header = qobject_cast<korvane::app::ui::ElidedLabel*>(ui.label_filename);
        if (!header)
            return QStringLiteral(" the clip header does not shorten its text");
        const QString shown = header->shownText();
        if (!shown.contains(kEllipsis) || !shown.endsWith(tail) || !header->text().startsWith(name))
            return QStringLiteral(" header \"%1\" for \"%2\"").arg(shown, header->text());
        return QString();
    };
    const auto open = [&](int tab, int r) {
        ui.tabWidget->setCurrentIndex(tab);
        settle();
        if (tab == 0) {
            ui.listWidget_import->setCurrentRow(r);
        } else {
            // As a click on the queue panel's row does it.
            if (auto* panel = qobject_cast<QueuePanelWidget*>(A::queuePanel(*window))) {
                const QSignalBlocker block(panel->listWidget());
                panel->listWidget()->setCurrentRow(r);
            }
            A::activateQueuePanelRow(*window, r);
        }
        return QTest::qWaitFor([&] { return A::clipReady(*window); }, 3000);
    };

    QStringList cuts;
    const Size sizes[] = {{1366, 768, false}, {1920, 1080, false}, {1024, 723, true}};
    for (const bool dark : {false, true}) {
        A::chooseAppearance(*window, dark ? QStringLiteral("dark") : QStringLiteral("light"));
        for (const Size& size : sizes) {
            window->setMinimumSize(size.smallest ? QSize(size.width, size.height) : QSize(0, 0));
            window->resize(size.width, size.height);
            settle();
            const QString scenario =
                QStringLiteral("%1_%2x%3_long").arg(dark ? "dark" : "light").arg(size.width).arg(size.height);
            const auto check = [&](const QString& state, const QString& tail) {
                settle();
                grab(window.get(), scenario + QLatin1Char('_') + state);
                for (const QString& c : cutTexts(window.get()) + QStringList{headerShows(tail)})
                    if (!c.isEmpty())
                        cuts << scenario + QLatin1Char(' ') + state + QLatin1Char(' ') + c;
            };
            if (!open(0, row))
                cuts << scenario + QStringLiteral(" the clip did not open");
            check(QStringLiteral("open"), QStringLiteral(".krvc"));
            if (!open(1, queueRow))
                cuts << scenario + QStringLiteral(" the queue item did not open");
            check(QStringLiteral("queue"), QStringLiteral(" [Export Item]"));

            if (!open(0, row))
                cuts << scenario + QStringLiteral(" the clip did not open again");
            const QString moved = clip + QStringLiteral(".away");
            EXPECT_TRUE(QFile::rename(clip, moved));
            A::fileChanged(*window, clip);
            check(QStringLiteral("missing"), QStringLiteral(" [Missing]"));
            const QString placeholder = ui.label_video->text();
            if (!placeholder.startsWith(QStringLiteral("File Not Found:\n")) || !placeholder.contains(kEllipsis) ||
                ui.label_video->toolTip() != QStringLiteral("File Not Found:\n") + name)
                cuts << scenario + QStringLiteral(" placeholder \"%1\"").arg(placeholder);
            EXPECT_TRUE(QFile::rename(moved, clip));
            A::fileChanged(*window, clip);
            if (!QTest::qWaitFor([&] { return A::clipReady(*window); }, 3000))
                cuts << scenario + QStringLiteral(" the clip did not come back");
        }
    }
    window->setMinimumSize(0, 0);
    EXPECT_TRUE(cuts.isEmpty()) << cuts.join(QLatin1Char('\n')).toStdString();
}

// Select first, then a thousand more clips: the header's count grows past
// what the pane had room for when Select was pressed, and the pane widens
// with it, maximised without a window manager and restored, all checked.
TEST_F(MainWindowTextFit, TheClipCountShowsWholeAsTheListGrowsInSelectMode)
{
    MainWindowUI& ui = A::ui(*window);
    A::toggleMaximized(*window);
    settle();
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("pushButton_clip_select")), Qt::LeftButton);
    settle();
    // Links to the open clip, each under a name of its own.
    const QByteArray source = QFile::encodeName(dir.filePath(QStringLiteral("fit.krvc")));
    QStringList more;
    for (int i = 0; i < 1107; ++i) {
        more << dir.filePath(QStringLiteral("more_%1.krvc").arg(i, 4, 10, QLatin1Char('0')));
        ASSERT_EQ(::link(source.constData(), QFile::encodeName(more.back()).constData()), 0) << i;
    }
    window->importFiles(more);
    ASSERT_TRUE(mwtest::waitUntilIdle(*window, 60000));
    ASSERT_EQ(ui.label_import_name->text(), QStringLiteral("Clips 1108"));

    QStringList cuts;
    const auto check = [&](const QString& scenario) { cuts << windowCuts(scenario); };
    check(QStringLiteral("select_1108_maximised"));
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("pushButton_clip_select_all")), Qt::LeftButton);
    check(QStringLiteral("select_all_1108_maximised"));
    A::toggleMaximized(*window);
    check(QStringLiteral("select_all_1108_restored"));
    EXPECT_TRUE(cuts.isEmpty()) << cuts.join(QLatin1Char('\n')).toStdString();
}

// A full-size clip's frame resolutions, in a window short enough for the
// settings' scroll bar, at the smallest size, and through maximise and
// restore: the selector has room for each of its texts in its own font (the
// font fitting is the last resort, not the layout).
TEST_F(MainWindowTextFit, TheFrameResolutionsOfALargeClipShowWholeInTheirOwnFont)
{
    QComboBox* resolution = A::ui(*window).comboBox_frame_resolution;
    // The open clip's header as a camera's full-size clip gives it.
    A::setClip(*window, 4608, 3072, true);
    A::updateFrameResolutions(*window, false);
    ASSERT_EQ(resolution->currentText(), QStringLiteral("Original (4608x3072)"));
    const QFont base = resolution->property("baseDisplayFont").value<QFont>();
    QStringList cuts;
    const auto check = [&](const QString& scenario) {
        cuts << windowCuts(scenario);
        QStyleOptionComboBox option;
        option.initFrom(resolution);
        const int room =
            resolution->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, resolution).width();
        for (int i = 0; i < resolution->count(); ++i) {
            const int need = QFontMetrics(base).horizontalAdvance(resolution->itemText(i));
            if (need > room)
                cuts << scenario + QStringLiteral(" \"%1\" needs %2 px in its own font, has %3")
                                      .arg(resolution->itemText(i))
                                      .arg(need)
                                      .arg(room);
        }
        if (resolution->font().pointSizeF() != base.pointSizeF())
            cuts << scenario + QStringLiteral(" shown in %1 pt, not %2 pt")
                                  .arg(resolution->font().pointSizeF())
                                  .arg(base.pointSizeF());
    };
    const Size sizes[] = {{1366, 768, false}, {1024, 723, true}, {1920, 1080, false}};
    for (const bool dark : {false, true}) {
        A::chooseAppearance(*window, dark ? QStringLiteral("dark") : QStringLiteral("light"));
        for (const Size& size : sizes) {
            window->setMinimumSize(size.smallest ? QSize(size.width, size.height) : QSize(0, 0));
            window->resize(size.width, size.height);
            check(QStringLiteral("%1_%2x%3_4608x3072").arg(dark ? "dark" : "light").arg(size.width).arg(size.height));
        }
        window->setMinimumSize(0, 0);
        window->resize(1366, 768);
        settle();
        for (const char* state : {"maximised", "restored", "maximised_again", "restored_again"}) {
            A::toggleMaximized(*window);
            check(QStringLiteral("%1_%2_4608x3072").arg(dark ? "dark" : "light", QLatin1String(state)));
        }
    }
    EXPECT_TRUE(cuts.isEmpty()) << cuts.join(QLatin1Char('\n')).toStdString();
}

// What a start shows of the clip header and the workflow buttons is what
// every later refresh shows: a theme pass changes none of it.
TEST(MainWindowFirstLook, TheWindowAsFirstShownEqualsTheWindowAfterAThemePass)
{
    mwtest::useProgramFont();
    korvane::test::registerQtPlatformGL();
    QFile::remove(QDir(QString::fromStdString(korvane::app::fileInstancesConfigDir()))
                      .filePath(QStringLiteral("file_instances_v2.json")));
    // Shown before its first event-loop turn, as the program shows it.
    auto window = std::make_unique<MainWindow>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return A::initialPopulationDone(*window); }, 2000));
    QTest::qWait(200);
    const auto look = [&] {
        QStringList parts{A::ui(*window).label_import_name->text()};
        for (const char* name : {"pushButton_render_selected_import", "pushButton_exportone", "pushButton_delete_import"}) {
            auto* button = window->findChild<QPushButton*>(QLatin1String(name));
            parts << (button ? QStringLiteral("%1 %2pt %3px").arg(button->text()).arg(button->font().pointSizeF()).arg(button->width())
                             : QStringLiteral("no %1").arg(QLatin1String(name)));
        }
        return parts.join(QStringLiteral(" | "));
    };
    const QString first = look();
    const int passes = A::themePassCount(*window);
    A::scheduleApplyTheme(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return A::themePassCount(*window) > passes; }, 2000));
    QTest::qWait(200);
    EXPECT_EQ(first, look());
    EXPECT_EQ(A::ui(*window).label_import_name->text(), QStringLiteral("Clips 0"));
    window.reset();
    qApp->setProperty("appFontFamily", QVariant());
}
