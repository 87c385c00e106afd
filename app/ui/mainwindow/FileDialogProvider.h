#pragma once
// The file dialogs the main window asks for paths, behind one replaceable
// object so that tests answer them without a modal loop. GUI thread only.

#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QString>
#include <QStringList>

namespace korvane::app::ui {

class FileDialogProvider {
public:
    virtual ~FileDialogProvider() = default;

    // Several existing files; empty when canceled.
    virtual QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& folder,
                                         const QString& filter)
    {
        QFileDialog dialog(parent, caption, folder, filter);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        fitDetailColumns(dialog);
        if (dialog.exec() != QDialog::Accepted)
            return {};
        return dialog.selectedFiles();
    }

    // Qt's own dialog (where the platform has none) sizes its size, type and
    // date columns for the font of its header, not for that of the rows the
    // style sheet gives them: those columns follow their contents, and the
    // dialog opens wide enough for them beside a readable name column.
    static void fitDetailColumns(QFileDialog& dialog)
    {
        auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!details)
            return;
        QHeaderView* header = details->header();
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        dialog.resize(dialog.size().expandedTo(QSize(820, 500)));
    }

    // One existing folder; empty when canceled.
    virtual QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& folder,
                                         QFileDialog::Options options)
    {
        return QFileDialog::getExistingDirectory(parent, caption, folder, options);
    }
};

} // namespace korvane::app::ui
