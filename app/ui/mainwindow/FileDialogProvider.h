#pragma once
// The file dialogs the main window asks for paths, behind one replaceable
// object so that tests answer them without a modal loop. GUI thread only.

#include <QFileDialog>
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
        return QFileDialog::getOpenFileNames(parent, caption, folder, filter);
    }

    // One existing folder; empty when canceled.
    virtual QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& folder,
                                         QFileDialog::Options options)
    {
        return QFileDialog::getExistingDirectory(parent, caption, folder, options);
    }
};

} // namespace korvane::app::ui
