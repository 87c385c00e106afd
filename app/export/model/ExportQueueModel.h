#pragma once
// The export queue: an ordered list of items behind one mutex. Every stored
// item has an id; signals are emitted after the mutex is released, so that
// receivers may call back into the model from their slots.

#include <mutex>
#include <string>
#include <vector>

#include <QObject>

#include "app/export/model/ExportItem.h"

class ExportQueueModel : public QObject {
    Q_OBJECT
public:
    explicit ExportQueueModel(QObject* parent = nullptr);
    ~ExportQueueModel() override;

    void AddItem(const ExportItem& item);
    void AddItems(const std::vector<ExportItem>& items);
    [[nodiscard]] bool GetItem(int index, ExportItem* out) const;
    std::vector<ExportItem> Items() const;
    // The entries' ids in order (what a view checks its rows against).
    std::vector<std::string> Ids() const;
    int Count() const;
    void UpdateItem(int index, const ExportItem& item);
    void RemoveAt(int index);
    void RemoveItemById(const std::string& id);
    int RemoveRows(const std::vector<int>& rows);
    int RemoveItemsByIds(const std::vector<std::string>& ids);
    void ReplaceAll(const std::vector<ExportItem>& items);
    void Clear();

    // A copy of the item; an empty id is replaced by a new UUID (with a
    // warning naming the operation and index).
    static ExportItem EnsureItemId(const ExportItem& item, const char* operation, int index);

signals:
    void ItemAdded(int index);
    void ItemsAdded(int firstIndex, int count);
    void ItemRemoved(int index);
    void ItemUpdated(int index);
    void ModelReset();

private:
    mutable std::mutex mutex_;
    std::vector<ExportItem> items_;
};
