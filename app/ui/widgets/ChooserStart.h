#pragma once
// Where a file chooser opens, found without the GUI thread touching a share
// that may have stopped answering. The remembered folder and its ancestors
// are asked with a short bound (app/files/FolderAnswers.h); one that does not
// answer is passed over for the nearest folder above it that does, or the
// home folder, and a line of the chooser names it. Qt's own file dialog
// also looks, on the GUI thread as it opens, at its own last folder and at
// the places it keeps (DialogPlaces.h): they are asked in the same round,
// and those that do not answer are held back from it while the object lives
// and put back after. Construct it just before a chooser opens and keep it
// across the chooser's run. GUI thread only.

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <vector>

#include "app/ui/widgets/DialogPlaces.h"

namespace korvane::app::ui {

class ChooserStart {
public:
    explicit ChooserStart(const QString& remembered);
    ~ChooserStart();
    ChooserStart(const ChooserStart&) = delete;
    ChooserStart& operator=(const ChooserStart&) = delete;

    // The folder to open the chooser at.
    const QString& folder() const { return folder_; }
    // The folder that did not answer; empty when none.
    const QString& notAnswering() const { return notAnswering_; }
    // The chooser's line for `notAnswering` (also for tests).
    static QString noticeText(const QString& notAnswering, const QString& shown);
    // The line of the chooser opening now (while its ChooserStart lives);
    // empty when its folder answered.
    static QString openingNotice();

private:
    void logAnswers() const;

    const ChooserStart* outer_;
    QString folder_;
    QString notAnswering_;
    std::vector<DialogPlace> heldBack_;
    QString lastVisitedHeldBack_;
};

// Qt's own dialogs, drawn in the window's appearance, their detail columns
// fitted; their last folder is let go of as they end (DialogPlaces.h).
// Empty when cancelled.
QStringList chooseExistingFiles(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
QString chooseExistingFolder(QWidget* parent, const QString& caption, const QString& folder,
                             QFileDialog::Options options);

} // namespace korvane::app::ui
