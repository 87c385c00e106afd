// Activating a queue item prewarms its clip from where playback starts: the
// range start, or the range end when the item plays in reverse.
#include <gtest/gtest.h>

#include "MainWindowTestAccess.h"
#include "support/EnvScope.h"
#include "support/LogCheck.h"

using Access = MainWindowTestAccess;
using korvane::test::LogCapture;
using korvane::test::LogCheck;

namespace {

TEST(MainWindowQueuePrewarm, ActivatingAQueueItemReadsAheadFromWherePlaybackStarts)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A mapped clip has nothing to read ahead; the stream reader does.
    korvane::test::SwitchScope unmapped{{"KORVANE_REBUILT_ALLOW_MMAP", "0"}};
    const QString clip = mwtest::writeClip(QDir(folder.path()), QStringLiteral("queued.krvc"), 40);
    struct Case {
        int order;
        int startFrame;
        int reverse;
    };
    for (const Case& c : {Case{0, 10, 0}, Case{1, 19, 1}}) {
        auto window = mwtest::freshWindow();
        Access::setPrewarmPolicy(*window, true);
        ExportItem item;
        item.filePath = clip.toStdString();
        item.fileName = "queued.krvc";
        item.rangeStart = 10;
        item.rangeEnd = 20;
        item.rangeInitialized = true;
        item.sourceFrameCount = 40;
        item.uiParams.playbackOrder = c.order;
        Access::queueModel(*window)->AddItem(item);
        LogCheck log;
        Access::ui(*window).tabWidget->setCurrentIndex(1);
        QListWidget* list = Access::ui(*window).listWidget_queue;
        list->setCurrentRow(0);
        // The tab switch opens its item from the event loop.
        const std::string served = "[Prewarm] background_io_only=1 file=" + clip.toStdString() +
                                   " startFrame=" + std::to_string(c.startFrame) +
                                   " reverse=" + std::to_string(c.reverse);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !LogCapture::matching(served).empty(); }, 3000))
            << "order " << c.order;
    }
}

} // namespace
