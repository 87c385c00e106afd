// The clip list's width through its selection mode: the list fills its pane
// before Select, in select mode and after Done (the rows' check boxes and the
// scroll bar add nothing). The pane itself widens to
// the selection mode's need (at least 360) and keeps that width after Done.
// Its height: with the footer's buttons stacked, also after a visit to the
// other tab, the list takes all the room the footer leaves.
#include <gtest/gtest.h>

#include <algorithm>

#include <QPushButton>
#include <QSplitter>

#include "ShownWindowTest.h"
#include "app/ui/widgets/WorkflowButtonFont.h"

namespace {

class MainWindowSelectWidth : public mwtest::ShownWindowTest {};

void settle()
{
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
}

TEST_F(MainWindowSelectWidth, TheListFillsItsPaneThroughSelectAndDone)
{
    importAndWait({mwtest::writeClip(QDir(dir.path()), "a.krvc"), mwtest::writeClip(QDir(dir.path()), "b.krvc")});
    settle();
    QListWidget* list = MainWindowTestAccess::ui(*window).listWidget_import;
    auto* select = window->findChild<QPushButton*>(QStringLiteral("pushButton_clip_select"));
    auto* done = window->findChild<QPushButton*>(QStringLiteral("pushButton_clip_done"));
    ASSERT_TRUE(list && select && done);
    auto* splitter = window->findChild<QSplitter*>(QStringLiteral("splitter_left_center"));
    ASSERT_NE(splitter, nullptr);
    auto pane = [&] { return splitter->sizes().value(0); };
    // The list and its viewport span the pane, whatever the pane's width.
    auto expectListFillsPane = [&](const char* when) {
        EXPECT_EQ(list->width(), pane()) << when;
        EXPECT_EQ(list->viewport()->width(), list->width()) << when;
    };
    const int before = pane();
    expectListFillsPane("before Select");

    QTest::mouseClick(select, Qt::LeftButton);
    settle();
    ASSERT_TRUE(done->isVisible());
    const int selecting = pane();
    EXPECT_EQ(selecting, std::max(before, 360));
    expectListFillsPane("in select mode");

    QTest::mouseClick(done, Qt::LeftButton);
    settle();
    ASSERT_TRUE(select->isVisible());
    EXPECT_EQ(pane(), selecting) << "leaving the selection mode does not shrink the pane back";
    expectListFillsPane("after Done");
}


class MainWindowStackedFooter : public mwtest::ShownWindowTest {
protected:
    // A larger font, so that a three-digit count already needs the stacked
    // row at the selection mode's width.
    void SetUp() override
    {
        mwtest::useProgramFont();
        QFont font = QApplication::font();
        font.setPointSize(12);
        QApplication::setFont(font);
        mwtest::ShownWindowTest::SetUp();
    }
    void TearDown() override
    {
        window.reset();
        qApp->setProperty("appFontFamily", QVariant());
        QFont font = QApplication::font();
        font.setPointSize(10);
        QApplication::setFont(font);
    }
};

TEST_F(MainWindowStackedFooter, TheListFillsTheRoomTheStackedFooterLeaves)
{
    // Enough clips for counts that do not fit beside each other.
    QStringList clips;
    for (int i = 0; i < 120; ++i)
        clips << mwtest::writeClip(QDir(dir.path()), QStringLiteral("clip_%1.krvc").arg(i));
    importAndWait(clips);
    settle();
    MainWindowUI& ui = MainWindowTestAccess::ui(*window);
    QListWidget* list = ui.listWidget_import;
    auto* footer = window->findChild<QWidget*>(QStringLiteral("clipsFooterContainer"));
    auto* remove = window->findChild<QPushButton*>(QStringLiteral("pushButton_delete_import"));
    auto* render = window->findChild<QPushButton*>(QStringLiteral("pushButton_render_selected_import"));
    ASSERT_TRUE(list && footer && remove && render);
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("pushButton_clip_select")), Qt::LeftButton);
    settle();
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("pushButton_clip_select_all")), Qt::LeftButton);
    settle();
    ASSERT_TRUE(render->text().contains(QStringLiteral("(120)"))) << render->text().toStdString();

    const auto expectFilled = [&](const char* when) {
        EXPECT_GT(render->y(), remove->y()) << when << ": the buttons are stacked";
        EXPECT_EQ(footer->height(), footer->sizeHint().height()) << when;
        EXPECT_EQ(list->geometry().bottom() + 1, footer->y()) << when;
        EXPECT_EQ(footer->geometry().bottom() + 1, ui.tab_import->height()) << when;
        EXPECT_GE(render->width(), korvane::app::ui::workflowButtonFullWidth(render)) << when;
    };
    expectFilled("after Select All");
    ui.tabWidget->setCurrentIndex(1);
    settle();
    ui.tabWidget->setCurrentIndex(0);
    settle();
    expectFilled("back from the queue tab");
}

} // namespace
