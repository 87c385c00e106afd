#pragma once
// What Qt's own file dialog keeps in the settings every Qt program of the
// user shares (QtProject.conf, group FileDialog) and visits on the GUI thread
// while it is constructed, before it goes to the folder it is given: its last
// folder (the process-wide one it set last, else `lastVisited` of the file),
// its sidebar's places, the history of its "Look in" list. A chooser holds
// back those that do not answer; Qt reads them in the dialog's constructor,
// so they are taken out of the shared file itself while the chooser is open.
// What is taken out is recorded in the program's own settings first, and
// flushed, so that a start after a crash or a kill puts it back.
// GUI thread only.

#include <QString>
#include <QStringList>

#include <vector>

class QFileDialog;

namespace korvane::app::ui {

// A place of Qt's dialog: its list ("shortcuts" or "history"), where in the
// list, its URL.
struct DialogPlace {
    QString key;
    qsizetype index = 0;
    QString url;
};

struct StoredDialogState {
    std::vector<DialogPlace> places; // the local places, in the order the file keeps them
    QString lastVisited;             // the local folder of `lastVisited`; empty when none
};

StoredDialogState storedDialogState();

// Records `places` and, when `lastVisited`, the stored last folder, then
// takes them out of the shared file. Nothing happens for nothing to hold.
void holdBackDialogState(const std::vector<DialogPlace>& places, bool lastVisited);

// What the dialog would have written of its history and last folder.
struct DialogEnd {
    QStringList history;
    QString lastVisited;
    bool ran = false;
};
// Before a dialog that ran is destroyed: records what it would write, then
// lets go of its last folder, so that the next dialog of this process does
// not visit that folder (which may have stopped answering by then) before it
// goes to its start folder.
DialogEnd letGoOfLastFolder(QFileDialog& dialog);
// After that dialog wrote its state: its history and last folder as it would
// have written them.
void settleDialogEnd(const DialogEnd& end);

// Puts what the record holds back into the shared file where it is missing
// (a place at its index, the last folder where the file has none); with
// `clearRecord` the record is then cleared. At a chooser's end, and at the
// start of the window (after a crash or kill while a chooser was open).
void putBackRecordedDialogState(bool clearRecord);

} // namespace korvane::app::ui
