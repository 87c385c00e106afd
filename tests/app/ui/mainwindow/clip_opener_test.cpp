// Opening clips off the GUI thread: an open that hangs leaves the caller
// after its wait and is announced when it answers, a path is never opened
// twice at once, a missing file asks no decoder, and the opener goes away
// while an open still hangs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>

#include "app/ui/mainwindow/ClipOpener.h"
#include "core/decode/Decoder.h"
#include "support/GatedProbe.h"

using korvane::app::ui::ClipAvailability;
using korvane::app::ui::ClipOpener;
using korvane::app::ui::ClipOpenResult;

namespace {

// A probe that also counts the decoders the opener asks for.
struct GatedOpenProbe : korvane::test::GatedProbe {
    std::atomic<int> factoryCalls{0};
    ClipAvailability check(const QString& path) { return (*this)(path); }
};

struct Opener {
    std::shared_ptr<GatedOpenProbe> gate = std::make_shared<GatedOpenProbe>();
    ClipOpener::Factory factory = [gate = gate](const std::string&) -> std::shared_ptr<korvane::core::Decoder> {
        ++gate->factoryCalls;
        return nullptr;
    };
    ClipOpener::Probe probe() const
    {
        return [gate = gate](const QString& path) { return gate->check(path); };
    }
};

} // namespace

TEST(ClipOpener, AHungOpenIsLeftAfterTheWaitJoinedAndAnnouncedWhenItAnswers)
{
    Opener setup;
    ClipOpener opener(setup.probe());
    QStringList heard;
    QObject::connect(&opener, &ClipOpener::answered, [&](const QString& path) { heard << path; });

    const QString hung = QStringLiteral("/proc/share/a.krvc");
    opener.open(hung, nullptr, setup.factory);
    EXPECT_FALSE(opener.waitFor(hung, 100).has_value());
    EXPECT_TRUE(opener.isOpening(hung));
    // Picked again while its open hangs: the open under way is joined.
    opener.open(hung, nullptr, setup.factory);
    EXPECT_FALSE(opener.waitFor(hung, 50).has_value());

    // Other files answer meanwhile; a missing one asks for no decoder.
    opener.open("/tmp/here.krvc", nullptr, setup.factory);
    const std::optional<ClipOpenResult> here = opener.waitFor("/tmp/here.krvc", 2000);
    ASSERT_TRUE(here.has_value());
    EXPECT_TRUE(here->availability.exists);
    EXPECT_FALSE(opener.isOpening("/tmp/here.krvc")) << "taken by the wait";
    opener.open("/tmp/gone.krvc", nullptr, setup.factory);
    const std::optional<ClipOpenResult> gone = opener.waitFor("/tmp/gone.krvc", 2000);
    ASSERT_TRUE(gone.has_value());
    EXPECT_FALSE(gone->availability.exists);
    EXPECT_EQ(gone->availability.reason, "File not found");
    EXPECT_EQ(setup.gate->factoryCalls, 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(heard.isEmpty()) << "answers taken by a wait are not announced";

    setup.gate->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.isEmpty(); }, 2000));
    EXPECT_EQ(heard, QStringList{hung});
    const std::optional<ClipOpenResult> late = opener.take(hung);
    ASSERT_TRUE(late.has_value());
    EXPECT_TRUE(late->availability.exists);
    EXPECT_FALSE(opener.isOpening(hung));
    EXPECT_EQ(setup.gate->hungCalls, 1) << "the hung path was opened once";
    EXPECT_EQ(setup.gate->factoryCalls, 2);
    EXPECT_TRUE(setup.gate->offGuiThread);
}

TEST(ClipOpener, GoesAwayWhileAnOpenStillHangs)
{
    Opener setup;
    {
        ClipOpener opener(setup.probe());
        opener.open("/proc/share/a.krvc", nullptr, setup.factory);
        ASSERT_TRUE(QTest::qWaitFor([&] { return setup.gate->hungCalls == 1; }, 2000));
    }
    // The open ends after the opener is gone; nothing is delivered anywhere.
    setup.gate->release();
    QTest::qWait(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(setup.gate->factoryCalls, 1);
}
