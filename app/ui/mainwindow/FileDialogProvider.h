#pragma once
// The file dialogs the main window asks for paths, behind one replaceable
// object so that tests answer them without a modal loop. The folder given is
// where the dialog opens: the caller finds it first (ChooserStart.h). GUI
// thread only.

#include <QString>
#include <QStringList>

#include "app/ui/widgets/ChooserStart.h"

namespace korvane::app::ui {

class FileDialogProvider {
public:
    virtual ~FileDialogProvider() = default;

    // Several existing files; empty when canceled.
    virtual QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& folder,
                                         const QString& filter)
    {
        return chooseExistingFiles(parent, caption, folder, filter);
    }

    // One existing folder; empty when canceled.
    virtual QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& folder,
                                         QFileDialog::Options options)
    {
        return chooseExistingFolder(parent, caption, folder, options);
    }
};

} // namespace korvane::app::ui
