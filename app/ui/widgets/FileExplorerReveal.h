#pragma once
// Shows a file or folder in the desktop's file manager, selected: through the
// freedesktop FileManager1 service on the session bus, else by opening the
// folder that holds it. Silent on every failure. GUI thread only.

#include <QString>
#include <QUrl>

namespace korvane::app::ui {

// The two desktop calls, replaceable so that tests see them.
class FileRevealBackend {
public:
    virtual ~FileRevealBackend() = default;
    // org.freedesktop.FileManager1.ShowItems for one item; false when the
    // service is missing or the call fails.
    virtual bool showItems(const QUrl& item) = 0;
    // Opens a folder with the desktop's handler.
    virtual void openFolder(const QUrl& folder) = 0;
};

// Installs a backend in place of the desktop's; null restores the desktop's.
// The caller keeps ownership.
void setFileRevealBackend(FileRevealBackend* backend);

// Whether the reveal looks at the disk first, or takes the caller's word that
// the path is there (a caller that must not wait on a share that does not
// answer, and has asked off its thread).
enum class RevealCheck { AskDisk, AlreadyChecked };

// For an existing file or folder: ShowItems with its absolute file URL, else
// its containing folder opened. An empty or missing path does nothing. The
// path only ever travels as a URL argument, never through a command line.
void revealInFileExplorer(const QString& path, RevealCheck check = RevealCheck::AskDisk);

} // namespace korvane::app::ui
