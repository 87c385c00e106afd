// The clip list's width through its selection mode: the list fills its pane
// before Select, in select mode and after Done (the rows' check boxes and the
// scroll bar add nothing). The pane itself widens to
// the selection mode's need (at least 360) and keeps that width after Done.
#include <gtest/gtest.h>

#include <algorithm>

#include <QPushButton>
#include <QSplitter>

#include "ShownWindowTest.h"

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

} // namespace
