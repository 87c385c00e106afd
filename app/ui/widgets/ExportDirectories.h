#pragma once
// The default export folder and the remembered one ("lastExportDir" in the
// settings store), and the output folder's check at a commit. Everything that
// reaches the output folder's file system (its ask, the write probe, the
// making of the default folder) runs on a look thread with a bound
// (common/BoundedLook.h): a share that stops answering is waited on by no
// caller past the bound. GUI thread only; only the default folder is ever
// created here, and only on request.

#include <QStandardPaths>
#include <QString>

#include "app/files/FolderAnswers.h"

class QSettings;

namespace korvane::app::ui {

// `name` joined to the writable standard location (the home folder when the
// platform has none); not cleaned.
QString standardLocationFolder(QStandardPaths::StandardLocation location, const QString& name);
// "KORVANE-Export" under the Movies folder, or under Downloads when the Movies
// location is the home folder itself.
QString defaultExportDirectory();
// Creates `folder`, with any missing folder above it, when it is the default
// export folder and is missing, so that the suggested folder works on the
// first export; true when it was made. Any other folder is left to the
// callers' checks. Made on a look thread: false, the folder perhaps made
// later, when its file system did not answer within `boundMs`.
bool createDefaultExportDirectory(const QString& folder, int boundMs = kFolderAnswerMs);
// "KORVANE-Export" under the Downloads folder.
QString downloadsExportDirectory();
// The stored folder; the default when none is stored, or when a folder that
// the user did not choose is the home or the Downloads export folder.
// `accessExpired` (may be null) is set to false: this platform never loses
// access to a folder.
QString lastExportDirectory(QSettings& settings, bool* accessExpired = nullptr);
// Stores `folder` as chosen by the user; true when the store synced cleanly.
bool saveLastExportDirectory(QSettings& settings, const QString& folder);

enum class OutputFolderAnswer { Folder, NotFolder, NotAnswering };
// Whether `folder` is a folder (links followed), asked by askFolders: a
// folder on a share that stopped answering is not waited on past the bound.
// An empty path is NotFolder.
OutputFolderAnswer askOutputFolder(const QString& folder, int boundMs = kFolderAnswerMs);
enum class OutputFolderCheck {
    Writable,     // a folder (made when it is the missing default one) that took the write probe
    NotFolder,    // missing or not a folder, and not the default folder to be made
    NotWritable,  // a folder that refused the probe (testExportFolderWritable)
    NotAnswering, // its file system did not answer the ask, the making or the probe within the bound
};
// How long a commit's folder check may take: it writes and removes a file,
// so a share that works but is slow gets longer than a folder's ask, while
// the window is still held less than half a second.
constexpr int kOutputFolderCheckMs = 400;
// The output folder's whole check at a commit, as one look of `boundMs`:
// whether it is a folder (links followed), the default folder made when it
// is missing, and the write probe in it (testExportFolderWritable). A share
// that stops between the ask and the probe is not waited on either.
OutputFolderCheck checkOutputFolder(const QString& folder, int boundMs = kOutputFolderCheckMs);
// "FOLDER is not responding", the folder as the user's system writes paths.
QString folderNotRespondingText(const QString& folder);

} // namespace korvane::app::ui
