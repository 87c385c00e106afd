/*
 * Stores export items in a vector and tells listeners what changed. A write prepares its data
 * before locking, edits items_ under mutex_, and emits last, working from results noted in local
 * variables. Additions, updates and single removals are announced by index, while bulk removals
 * and whole replacements are announced as a reset. Readers receive copies, so an index or a copy
 * may be out of date as soon as the call returns, and an id is the steadier way to name an entry.
 */
#include "app/export/model/ExportQueueModel.h"

#include <algorithm>
#include <unordered_set>

#include <QUuid>

#include "common/Logging.h"

// Makes the item type known to Qt's meta-object system under its name. Repeating the registration
// is harmless, which is why each constructor can call it.
void registerExportItemMetaType()
{
    qRegisterMetaType<ExportItem>("ExportItem");
}

ExportQueueModel::ExportQueueModel(QObject* parent) : QObject(parent)
{
    registerExportItemMetaType();
}

ExportQueueModel::~ExportQueueModel() = default;

// The caller's item stays untouched because the id is filled in on a copy. An id that is already
// present is kept as it is and is not compared with those in the queue, so uniqueness rests on the
// callers.
ExportItem ExportQueueModel::EnsureItemId(const ExportItem& item, const char* operation, int index)
{
    ExportItem copy = item;
    if (copy.id.empty()) {
        copy.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        LogStream(LogLevel::Warn) << "ExportQueueModel::" << operation
                                  << " detected empty id, generated fallback id=" << copy.id
                                  << " idx=" << index << " filePath=" << copy.filePath;
    }
    return copy;
}

void ExportQueueModel::AddItem(const ExportItem& item)
{
    // The position is not known before the lock is taken, so -1 stands in for it in the warning.
    ExportItem q = EnsureItemId(item, "AddItem", -1);
    int idx;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(q);
        // Read under the same lock as the insertion; a size taken later could already count
        // another thread's item.
        idx = static_cast<int>(items_.size()) - 1;
    }
    LogStream(LogLevel::Info) << "ExportQueueModel::AddItem idx=" << idx << " id=" << q.id;
    LogStream(LogLevel::Info) << "ExportQueueModel::AddItem filePath=" << q.filePath
                              << " fileName=" << q.fileName << " range=[" << q.rangeStart << ","
                              << q.rangeEnd << "]";
    emit ItemAdded(idx);
}

void ExportQueueModel::AddItems(const std::vector<ExportItem>& items)
{
    // An empty batch emits nothing, so receivers of ItemsAdded can rely on a count of at least 1.
    if (items.empty())
        return;
    std::vector<ExportItem> prepared;
    prepared.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        prepared.push_back(EnsureItemId(items[i], "AddItems", static_cast<int>(i)));
    int firstIdx;
    int n;
    {
        // One lock spans the whole batch, so its entries sit side by side. Adding 3 items to a
        // queue of 5 gives firstIdx 5 and n 3, that is rows 5 to 7.
        std::lock_guard<std::mutex> lock(mutex_);
        firstIdx = static_cast<int>(items_.size());
        items_.reserve(items_.size() + prepared.size());
        for (ExportItem& p : prepared)
            items_.push_back(std::move(p));
        n = static_cast<int>(prepared.size());
    }
    LogStream(LogLevel::Info) << "ExportQueueModel::AddItems firstIdx=" << firstIdx << " count=" << n;
    emit ItemsAdded(firstIdx, n);
}

// Returns false and leaves `out` untouched for an index outside the queue. A null `out` turns the
// call into a plain range check.
bool ExportQueueModel::GetItem(int index, ExportItem* out) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= static_cast<int>(items_.size()))
        return false;
    if (out)
        *out = items_[static_cast<size_t>(index)];
    return true;
}

std::vector<ExportItem> ExportQueueModel::Items() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made before the lock guard is destroyed, so the caller gets one consistent state
    // of the queue.
    return items_;
}

std::vector<std::string> ExportQueueModel::Ids() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> ids;
    ids.reserve(items_.size());
    for (const ExportItem& item : items_)
        ids.push_back(item.id);
    return ids;
}

int ExportQueueModel::Count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(items_.size());
}

void ExportQueueModel::UpdateItem(int index, const ExportItem& item)
{
    // An item without an id gets a new one here rather than taking over the id of the entry it
    // replaces.
    ExportItem q = EnsureItemId(item, "UpdateItem", index);
    bool replaced = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index >= 0 && index < static_cast<int>(items_.size())) {
            items_[static_cast<size_t>(index)] = std::move(q);
            replaced = true;
        }
    }
    // Receivers hear only of real changes; an index out of range is ignored without a signal.
    if (replaced)
        emit ItemUpdated(index);
}

void ExportQueueModel::RemoveAt(int index)
{
    bool erased = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index >= 0 && index < static_cast<int>(items_.size())) {
            items_.erase(items_.begin() + index);
            erased = true;
        }
    }
    // The index is the row the entry had before removal; later entries have already moved down by
    // one when receivers run.
    if (erased)
        emit ItemRemoved(index);
}

void ExportQueueModel::RemoveItemById(const std::string& id)
{
    if (id.empty()) {
        LogStream(LogLevel::Warn) << "ExportQueueModel::RemoveItemById called with empty id";
        return;
    }
    int removedIdx = -1;
    std::string remaining;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].id == id) {
                items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
                removedIdx = static_cast<int>(i);
                // Only the first match is removed. Leaving the loop here also matters because the
                // erase has shifted the entries behind i.
                break;
            }
        }
        // The ids are joined while the list cannot change, so that the log lines can be written
        // after unlocking.
        for (const ExportItem& it : items_) {
            remaining += it.id;
            remaining += ",";
        }
    }
    if (removedIdx < 0)
        return;
    LogStream(LogLevel::Info) << "ExportQueueModel::RemoveItemById id=" << id
                              << " removedIdx=" << removedIdx;
    LogStream(LogLevel::Info) << "ExportQueueModel::RemoveItemById remaining_ids=" << remaining;
    emit ItemRemoved(removedIdx);
}

// Accepts rows in any order, with duplicates or out of range, and returns how many entries were
// really removed. With 4 entries, rows {3, 1, 3, 9} sort to {1, 3, 9}, 9 is dropped, and the
// result is 2.
int ExportQueueModel::RemoveRows(const std::vector<int>& rows)
{
    if (rows.empty())
        return 0;
    std::vector<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    // std::unique drops only neighbouring duplicates, so the sort has to come first. A row left in
    // twice would erase a second, unrelated entry.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    int erased = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int count = static_cast<int>(items_.size());
        std::vector<int> kept;
        for (int r : sorted) {
            if (r >= 0 && r < count)
                kept.push_back(r);
        }
        if (kept.empty())
            return 0;
        // Erasing from the highest row down keeps the lower row numbers valid; going upwards, each
        // erase would shift the rows still to come.
        for (auto it = kept.rbegin(); it != kept.rend(); ++it)
            items_.erase(items_.begin() + *it);
        erased = static_cast<int>(kept.size());
    }
    emit ModelReset();
    return erased;
}

// Removes every entry whose id is in the list, unlike RemoveItemById, which stops at the first.
// Unknown ids are ignored, and a reset is emitted only if something was removed.
int ExportQueueModel::RemoveItemsByIds(const std::vector<std::string>& ids)
{
    if (ids.empty())
        return 0;
    std::unordered_set<std::string> wanted;
    for (const std::string& id : ids) {
        if (!id.empty())
            wanted.insert(id);
    }
    if (wanted.empty())
        return 0;
    size_t removed = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t before = items_.size();
        items_.erase(std::remove_if(items_.begin(), items_.end(),
                                    [&](const ExportItem& it) {
                                        return !it.id.empty() && wanted.count(it.id) != 0;
                                    }),
                     items_.end());
        removed = before - items_.size();
    }
    if (removed > 0) {
        LogStream(LogLevel::Info) << "ExportQueueModel::RemoveItemsByIds removed=" << removed;
        emit ModelReset();
    }
    return static_cast<int>(removed);
}

void ExportQueueModel::ReplaceAll(const std::vector<ExportItem>& items)
{
    std::vector<ExportItem> prepared;
    prepared.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        prepared.push_back(EnsureItemId(items[i], "ReplaceAll", static_cast<int>(i)));
    // Declared outside the locked block so that the previous items are destroyed after the mutex
    // is released, which keeps the lock short.
    std::vector<ExportItem> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old.swap(items_);
        items_ = std::move(prepared);
    }
    // Sent even when the new list is empty or equal to the old one.
    emit ModelReset();
}

void ExportQueueModel::Clear()
{
    std::vector<ExportItem> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old.swap(items_);
    }
    emit ModelReset();
}
