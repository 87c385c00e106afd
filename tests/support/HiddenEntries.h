#pragma once
// The hidden entries below a folder, at any depth: what a run must not leave
// behind. Test threads only.

#include <QDir>
#include <QDirIterator>
#include <QString>
#include <QStringList>

namespace korvane::test {

// The paths, relative to `folder`, of the entries whose names start with a
// dot.
inline QStringList hiddenEntries(const QString& folder)
{
    QStringList hidden;
    for (QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        it.next();
        if (it.fileName().startsWith('.'))
            hidden << QDir(folder).relativeFilePath(it.filePath());
    }
    return hidden;
}

} // namespace korvane::test
