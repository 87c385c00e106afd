/*
 * Builds a small window in which a real list controller drives two real list widgets, so that
 * tests can act on rows as a user would. A test creates a ListsWindow, adds rows through addClip()
 * or addQueued(), which make the item and let the controller set it up, and then calls show().
 * Rows can be added after show() too. Since rows finish part of their work in later event loop
 * turns, settle() belongs between an action and the checks that depend on it.
 */
#pragma once
// Shared ground of the list tests: a shown window with the clip list and the
// queue list side by side under one controller, queue entries, and waiting
// for the deferred work of the rows.

#include <memory>
#include <string>

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QListWidget>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/export/model/ExportItem.h"
#include "app/ui/lists/CheckNameItemWidget.h"
#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/lists/QueueItemWidget.h"
#include "support/FakeColorScheme.h"

namespace korvane::test {

// Runs the event loop for `ms` milliseconds (the rows restore scroll values
// after 0 and 16 ms and re-check hover one turn later).
inline void settle(int ms = 40)
{
    QElapsedTimer timer;
    timer.start();
    // The loop body runs at least once, so even settle(0) handles pending events. The default of
    // 40 ms leaves room beyond the 16 ms timer of the rows.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(1);
    } while (timer.elapsed() < ms);
}

inline ExportItem queueEntry(const std::string& id, const std::string& name = "take.krvc")
{
    ExportItem entry;
    entry.id = id;
    entry.fileName = name;
    // The path is meant not to exist, so tests with these entries do not depend on a media file.
    // The range 0 to 99 gives an entry a set range; a test that wants none changes rangeEnd
    // itself.
    entry.filePath = "/nonexistent/" + name;
    entry.formatId = 1;
    entry.outputWidth = 1920;
    entry.outputHeight = 1080;
    entry.sourceWidth = 64;
    entry.sourceHeight = 32;
    entry.sourceFps = 24.0f;
    entry.rangeStart = 0;
    entry.rangeEnd = 99;
    return entry;
}

// A light window holding both lists and their select-all boxes.
struct ListsWindow {
    // Members are destroyed in reverse order, so the order here matters: the colour scheme
    // outlives the widgets, and the controller, declared last, goes before the window deletes the
    // lists and boxes it was given.
    FakeColorScheme scheme{app::ui::theme::ColorScheme::Light};
    QWidget window;
    QListWidget* importList = nullptr;
    QListWidget* queueList = nullptr;
    QCheckBox* importAll = nullptr;
    QCheckBox* queueAll = nullptr;
    std::unique_ptr<app::ui::ImportQueuePanelController> controller;

    ListsWindow()
    {
        auto* layout = new QHBoxLayout(&window);
        importAll = new QCheckBox(&window);
        importAll->setObjectName(QStringLiteral("checkBox_import_all"));
        queueAll = new QCheckBox(&window);
        queueAll->setObjectName(QStringLiteral("checkBox_queue_all"));
        importList = new QListWidget(&window);
        importList->setObjectName(QStringLiteral("listWidget_import"));
        queueList = new QListWidget(&window);
        queueList->setObjectName(QStringLiteral("listWidget_queue"));
        layout->addWidget(importAll);
        layout->addWidget(importList);
        layout->addWidget(queueAll);
        layout->addWidget(queueList);
        controller = std::make_unique<app::ui::ImportQueuePanelController>(importList, queueList, importAll,
                                                                           queueAll);
        // The controller's constructor does not stand in for this step; each list is decorated by
        // its own call, here before any row exists.
        controller->installListDecorations(importList);
        controller->installListDecorations(queueList);
        window.resize(760, 240);
        window.move(40, 40);
    }

    void show()
    {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
    }

    QListWidgetItem* addClip(const QString& name, const QString& detail = QString())
    {
        auto* item = new QListWidgetItem(name, importList);
        // The detail text has to be on the item before setupImportItem() runs, so that the set-up
        // finds it. addQueued() stores the entry's id first for the same reason.
        item->setData(Qt::UserRole + 10, detail);
        controller->setupImportItem(item);
        return item;
    }

    QListWidgetItem* addQueued(const ExportItem& entry)
    {
        auto* item = new QListWidgetItem(QString::fromStdString(entry.fileName), queueList);
        item->setData(Qt::UserRole, QString::fromStdString(entry.id));
        controller->setupQueueItem(item, &entry);
        return item;
    }

    app::ui::CheckNameItemWidget* clipRow(int row) const
    {
        // The cast gives null when the row holds a widget of another class, so a test that uses
        // the result also relies on the controller having put the right kind of row there.
        return qobject_cast<app::ui::CheckNameItemWidget*>(importList->itemWidget(importList->item(row)));
    }
    app::ui::QueueItemWidget* queueRow(int row) const
    {
        return qobject_cast<app::ui::QueueItemWidget*>(queueList->itemWidget(queueList->item(row)));
    }
};

} // namespace korvane::test
