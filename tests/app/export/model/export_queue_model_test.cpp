/*
 * Exercises the list of export items behind the queue: adding, updating, removing and replacing
 * rows, the ids it hands out, the signals it sends and the lines it logs. Signal spies are
 * attached after the rows a test starts with, so they count just the signals of the calls under
 * test. Single additions, updates and removals by id report a row, a batch reports its first row
 * and size, and bulk removal or replacement reports one reset. Requests that match nothing stay
 * silent, while replacing and clearing send their reset even when the list is already empty.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/export/model/ExportQueueModel.h"
#include "common/Logging.h"
#include "support/LogCapture.h"

using korvane::test::LogCapture;

namespace {

// Leaving the id empty is how the tests ask the model to generate one.
ExportItem itemWithId(const std::string& id, const std::string& path = "/clips/a.krvc")
{
    ExportItem item;
    item.id = id;
    item.filePath = path;
    item.fileName = "a.krvc";
    return item;
}

std::vector<std::string> idsOf(const ExportQueueModel& model)
{
    std::vector<std::string> ids;
    for (const ExportItem& it : model.Items())
        ids.push_back(it.id);
    return ids;
}

// Accepts 36 characters in groups of 8, 4, 4, 4 and 12 with dashes at positions 8, 13, 18 and 23.
// Capital hex digits and surrounding braces are refused, so the text form of generated ids is
// fixed too.
bool isUuidText(const std::string& s)
{
    if (s.size() != 36)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace

TEST(ExportQueueModel, AddItemGivesAnEmptyIdAFreshOneAndLogs)
{
    ExportQueueModel model;
    QSignalSpy added(&model, &ExportQueueModel::ItemAdded);
    // Clears what earlier tests logged, because the lines are counted below.
    LogCapture::reset();

    ExportItem item = itemWithId("", "/clips/no-id.krvc");
    item.rangeStart = 3;
    item.rangeEnd = 9;
    model.AddItem(item);

    EXPECT_TRUE(item.id.empty()); // the caller's object is untouched
    ExportItem stored;
    // The generated id can only be learned from the stored copy, as the caller's item keeps its
    // empty one. The expected log texts are built from it.
    ASSERT_TRUE(model.GetItem(0, &stored));
    EXPECT_TRUE(isUuidText(stored.id)) << stored.id;
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.at(0).at(0).toInt(), 0);

    const auto lines = LogCapture::drain();
    std::vector<std::string> texts;
    for (const auto& l : lines) {
        // Searching backwards from position 0 is a "starts with" test. It keeps lines of other
        // parts of the program out of the count.
        if (l.text.rfind("ExportQueueModel::", 0) == 0)
            texts.push_back(l.text);
    }
    ASSERT_EQ(texts.size(), 3u);
    // The warning carries idx=-1 and comes before the line with the real row 0, so the order of
    // the log lines is checked along with their text.
    EXPECT_EQ(texts[0], "ExportQueueModel::AddItem detected empty id, generated fallback id=" +
                            stored.id + " idx=-1 filePath=/clips/no-id.krvc");
    EXPECT_EQ(texts[1], "ExportQueueModel::AddItem idx=0 id=" + stored.id);
    EXPECT_EQ(texts[2],
              "ExportQueueModel::AddItem filePath=/clips/no-id.krvc fileName=a.krvc range=[3,9]");
    // The level is looked up separately, since the texts collected above do not hold it.
    const auto warnings = LogCapture::matching("detected empty id");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, LogLevel::Warn);

    // A second item without an id gets a different one.
    model.AddItem(itemWithId(""));
    ExportItem second;
    ASSERT_TRUE(model.GetItem(1, &second));
    EXPECT_NE(second.id, stored.id);
}

TEST(ExportQueueModel, AddItemsSignalsTheFirstIndexAndCount)
{
    ExportQueueModel model;
    model.AddItems({itemWithId("a"), itemWithId("b")});
    // The spy comes after the first batch, so the next one is the single signal counted: it starts
    // at row 2, after "a" and "b", and has 3 items.
    QSignalSpy batch(&model, &ExportQueueModel::ItemsAdded);

    model.AddItems({itemWithId("c"), itemWithId(""), itemWithId("e")});
    ASSERT_EQ(batch.count(), 1);
    EXPECT_EQ(batch.at(0).at(0).toInt(), 2);
    EXPECT_EQ(batch.at(0).at(1).toInt(), 3);
    EXPECT_EQ(model.Count(), 5);
    EXPECT_EQ(idsOf(model)[2], "c");
    // The empty id in the middle of the batch is filled in at its own place, row 3, without moving
    // its neighbours.
    EXPECT_TRUE(isUuidText(idsOf(model)[3]));

    // An empty batch has no first row to report, so it must send nothing.
    model.AddItems({});
    EXPECT_EQ(batch.count(), 1);
}

TEST(ExportQueueModel, UpdateReplacesOnlyRowsInsideTheList)
{
    ExportQueueModel model;
    model.AddItems({itemWithId("a"), itemWithId("b"), itemWithId("c")});
    QSignalSpy updated(&model, &ExportQueueModel::ItemUpdated);

    // The list has rows 0 to 2. An index past the end or below zero is ignored, with no signal and
    // no change.
    model.UpdateItem(5, itemWithId("z"));
    model.UpdateItem(-1, itemWithId("z"));
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(idsOf(model), (std::vector<std::string>{"a", "b", "c"}));

    model.UpdateItem(1, itemWithId("other")); // the caller picks the row, ids are not compared
    ASSERT_EQ(updated.count(), 1);
    EXPECT_EQ(updated.at(0).at(0).toInt(), 1);
    EXPECT_EQ(idsOf(model), (std::vector<std::string>{"a", "other", "c"}));

    ExportItem out;
    // Row 3 is one past the end, the closest index that must be refused.
    EXPECT_FALSE(model.GetItem(3, &out));
    EXPECT_FALSE(model.GetItem(-1, &out));
}

TEST(ExportQueueModel, RemoveRowsSortsDeduplicatesAndResetsOnce)
{
    ExportQueueModel model;
    model.AddItems({itemWithId("a"), itemWithId("b"), itemWithId("c")});
    QSignalSpy reset(&model, &ExportQueueModel::ModelReset);

    EXPECT_EQ(model.RemoveRows({7}), 0);
    EXPECT_EQ(model.RemoveRows({}), 0);
    EXPECT_EQ(reset.count(), 0);

    // The rows refer to the list as it was before the call. The doubled 2 counts once and 7 is
    // outside, which leaves rows 0 and 2, so the result is 2 and "b" remains. Taking out row 0
    // first without allowing for the shift would make row 2 miss "c".
    EXPECT_EQ(model.RemoveRows({2, 0, 2, 7}), 2);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(idsOf(model), (std::vector<std::string>{"b"}));
}

TEST(ExportQueueModel, RemoveById)
{
    ExportQueueModel model;
    // Ids given by the caller are not made unique by the model, so two rows may share "dup".
    model.AddItems({itemWithId("a"), itemWithId("dup"), itemWithId("dup"), itemWithId("d")});
    QSignalSpy removed(&model, &ExportQueueModel::ItemRemoved);
    LogCapture::reset();

    model.RemoveItemById("missing");
    model.RemoveItemById("");
    EXPECT_EQ(removed.count(), 0);

    // Just the first match goes, at row 1; the second "dup" moves up into its place.
    model.RemoveItemById("dup");
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).toInt(), 1);
    EXPECT_EQ(idsOf(model), (std::vector<std::string>{"a", "dup", "d"}));

    const auto lines = LogCapture::drain();
    std::vector<std::string> texts;
    for (const auto& l : lines) {
        if (l.text.rfind("ExportQueueModel::RemoveItemById", 0) == 0)
            texts.push_back(l.text);
    }
    ASSERT_EQ(texts.size(), 3u); // the empty-id warning, then the two lines of the removal
    EXPECT_EQ(texts[0], "ExportQueueModel::RemoveItemById called with empty id");
    EXPECT_EQ(texts[1], "ExportQueueModel::RemoveItemById id=dup removedIdx=1");
    // Each remaining id is followed by a comma, the last one included.
    EXPECT_EQ(texts[2], "ExportQueueModel::RemoveItemById remaining_ids=a,dup,d,");
}

TEST(ExportQueueModel, RemoveItemsByIdsNeverRemovesItemsWithoutId)
{
    ExportQueueModel model;
    model.AddItems({itemWithId("a"), itemWithId("b"), itemWithId("a")});
    QSignalSpy reset(&model, &ExportQueueModel::ModelReset);

    EXPECT_EQ(model.RemoveItemsByIds({"", ""}), 0);
    EXPECT_EQ(model.RemoveItemsByIds({}), 0);
    EXPECT_EQ(model.RemoveItemsByIds({"zzz"}), 0);
    EXPECT_EQ(reset.count(), 0);

    // The result counts removed items and not matched ids: the single id "a" takes out two rows.
    // The empty string beside it is skipped and does not spoil the rest of the request.
    EXPECT_EQ(model.RemoveItemsByIds({"", "a"}), 2);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(idsOf(model), (std::vector<std::string>{"b"}));
}

TEST(ExportQueueModel, ReplaceAllAndClearAlwaysReset)
{
    ExportQueueModel model;
    model.AddItems({itemWithId("a"), itemWithId("b")});
    QSignalSpy reset(&model, &ExportQueueModel::ModelReset);

    model.ReplaceAll({itemWithId("x"), itemWithId("")});
    EXPECT_EQ(reset.count(), 1);
    ASSERT_EQ(model.Count(), 2);
    EXPECT_EQ(idsOf(model)[0], "x");
    EXPECT_TRUE(isUuidText(idsOf(model)[1]));

    model.ReplaceAll({});
    EXPECT_EQ(reset.count(), 2);
    EXPECT_EQ(model.Count(), 0);

    // The list is already empty here, and the reset is still sent. Removal calls differ, as they
    // stay silent when nothing goes.
    model.Clear();
    EXPECT_EQ(reset.count(), 3);
}

TEST(ExportQueueModel, SlotsMayCallBackIntoTheModel)
{
    // Signals come after the lock is released: a direct slot that reads the
    // model on the same thread must not deadlock.
    ExportQueueModel model;
    std::string seenId;
    int seenCount = -1;
    // Connected without a receiver object, the lambda runs directly inside the emitting call,
    // which is what makes a lock held during the signal show up as a deadlock.
    QObject::connect(&model, &ExportQueueModel::ItemAdded, [&](int index) {
        ExportItem item;
        if (model.GetItem(index, &item))
            seenId = item.id;
        seenCount = model.Count();
    });
    QObject::connect(&model, &ExportQueueModel::ModelReset, [&] { seenCount = model.Count(); });
    QObject::connect(&model, &ExportQueueModel::ItemRemoved, [&](int) { model.Items(); });
    // The nested update aims 100 rows further, outside the list, so it enters the model again but
    // sends no signal. Aiming at the same row would call this slot without end.
    QObject::connect(&model, &ExportQueueModel::ItemUpdated,
                     [&](int index) { model.UpdateItem(index + 100, itemWithId("nested")); });

    model.AddItem(itemWithId("first"));
    // The slot found the item and a count of 1, so the row is already in the list when its signal
    // arrives.
    EXPECT_EQ(seenId, "first");
    EXPECT_EQ(seenCount, 1);
    model.UpdateItem(0, itemWithId("second"));
    model.RemoveItemById("second");
    model.ReplaceAll({itemWithId("r1"), itemWithId("r2")});
    EXPECT_EQ(seenCount, 2);
}

TEST(ExportQueueModel, ItemTravelsThroughQueuedSignals)
{
    // Queued connections copy their arguments by way of Qt's type system, so the type has to be
    // registered and found under the name "ExportItem". The QVariant below makes the same kind of
    // copy.
    registerExportItemMetaType();
    EXPECT_EQ(QMetaType::fromName("ExportItem"), QMetaType::fromType<ExportItem>());
    ExportItem item = itemWithId("abc");
    const QVariant v = QVariant::fromValue(item);
    EXPECT_EQ(v.value<ExportItem>().id, "abc");
}
