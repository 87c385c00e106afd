/*
 * Moves file-dialog places between Qt's shared settings and a private record, so that they can be
 * missing while a dialog is built and return later. storedDialogState lists the candidates and
 * holdBackDialogState records the chosen ones before removing them. When a dialog has run,
 * letGoOfLastFolder captures its final state, and settleDialogEnd writes that state once the
 * dialog has saved its own. putBackRecordedDialogState merges the record into the shared lists.
 * The record is flushed before each removal it covers, and that order is what makes an interrupted
 * run recoverable.
 */
#include "app/ui/widgets/DialogPlaces.h"

#include <QDataStream>
#include <QFileDialog>
#include <QSettings>
#include <QUrl>

#include <algorithm>

#include "common/Logging.h"
#include "common/QtFormat.h"

namespace korvane::app::ui {

namespace {

// Where Qt's own file dialog keeps its places.
const char* const kPlaceKeys[] = {"shortcuts", "history"};
// A key of Qt's shared file; the record's key of the same spelling lives in the program's own
// settings.
const QString kLastVisitedKey = QStringLiteral("lastVisited");
// The record in the program's own settings.
const QString kRecordGroup = QStringLiteral("heldBackDialogState");
const QString kRecordPlaces = QStringLiteral("places");
const QString kRecordLastVisited = QStringLiteral("lastVisited");

// The group of the shared file Qt's dialog reads and writes.
class SharedDialogSettings {
public:
    // The group stays open for the object's life, so callers use bare key names. Unsaved changes
    // are written when the object is destroyed.
    SharedDialogSettings() : settings_(QSettings::UserScope, QStringLiteral("QtProject"))
    {
        settings_.beginGroup(QStringLiteral("FileDialog"));
    }
    QSettings& operator*() { return settings_; }
    QSettings* operator->() { return &settings_; }

private:
    QSettings settings_;
};

// hasLastVisited tells a last folder that was held back but empty from one that was not held back
// at all.
struct Record {
    std::vector<DialogPlace> places;
    bool hasLastVisited = false;
    QString lastVisited;
    bool empty() const { return places.empty() && !hasLastVisited; }
};

Record readRecord()
{
    QSettings settings;
    settings.beginGroup(kRecordGroup);
    Record record;
    for (const QString& line : settings.value(kRecordPlaces).toStringList()) {
        const QStringList parts = line.split(QLatin1Char('\t'));
        // Lines without exactly three parts or with an empty URL are skipped; an index that is not
        // a number reads as 0.
        if (parts.size() == 3 && !parts[2].isEmpty())
            record.places.push_back({parts[0], parts[1].toLongLong(), parts[2]});
    }
    record.hasLastVisited = settings.contains(kRecordLastVisited);
    record.lastVisited = settings.value(kRecordLastVisited).toString();
    return record;
}

// Written and flushed: what it holds survives a crash or kill right after.
void writeRecord(const Record& record)
{
    QSettings settings;
    if (record.empty()) {
        // With no record stored there is nothing to remove, so the settings are neither changed
        // nor synced.
        if (!settings.childGroups().contains(kRecordGroup))
            return;
        settings.remove(kRecordGroup);
    } else {
        QStringList lines;
        for (const DialogPlace& place : record.places)
            lines << place.key + QLatin1Char('\t') + QString::number(place.index) + QLatin1Char('\t') + place.url;
        settings.beginGroup(kRecordGroup);
        settings.setValue(kRecordPlaces, lines);
        if (record.hasLastVisited)
            settings.setValue(kRecordLastVisited, record.lastVisited);
        else
            settings.remove(kRecordLastVisited);
        settings.endGroup();
    }
    // sync writes to disk now and updates the status tested next; without it the record could
    // still be in memory when the shared file changes.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        LogStream(LogLevel::Warn) << "[Chooser] The places held back from the file dialog could not be recorded";
}

// The same URL in the same list is recorded once and keeps its first index.
void addToRecord(Record& record, const DialogPlace& place)
{
    const bool known = std::any_of(record.places.begin(), record.places.end(), [&](const DialogPlace& held) {
        return held.key == place.key && held.url == place.url;
    });
    if (!known)
        record.places.push_back(place);
}

// Qt's own process-wide last folder, as the dialog would write it.
QString lastFolderOf(const QFileDialog& dialog)
{
    QByteArray state = dialog.saveState();
    QDataStream stream(&state, QIODevice::ReadOnly);
    qint32 marker = 0;
    qint32 version = 0;
    QByteArray splitter;
    QList<QUrl> sidebar;
    QStringList history;
    QUrl lastVisited;
    // The stream has to be read in the order Qt writes it, so the earlier fields are read only to
    // reach the last folder. A failed read gives an empty string.
    stream >> marker >> version >> splitter >> sidebar >> history >> lastVisited;
    return stream.status() == QDataStream::Ok ? lastVisited.toString() : QString();
}

} // namespace

StoredDialogState storedDialogState()
{
    SharedDialogSettings settings;
    StoredDialogState stored;
    for (const char* key : kPlaceKeys) {
        const QStringList urls = settings->value(QLatin1String(key)).toStringList();
        for (qsizetype i = 0; i < urls.size(); ++i) {
            const QUrl url(urls[i]);
            // Other URLs are skipped, but i still counts them: a web URL followed by two local
            // ones gives the indexes 1 and 2.
            if (url.isLocalFile() && !url.toLocalFile().isEmpty())
                stored.places.push_back({QLatin1String(key), i, urls[i]});
        }
    }
    const QUrl lastVisited(settings->value(kLastVisitedKey).toString());
    if (lastVisited.isLocalFile())
        stored.lastVisited = lastVisited.toLocalFile();
    return stored;
}

void holdBackDialogState(const std::vector<DialogPlace>& places, bool lastVisited)
{
    if (places.empty() && !lastVisited)
        return;
    SharedDialogSettings settings;
    Record record = readRecord();
    for (const DialogPlace& place : places)
        addToRecord(record, place);
    // A last folder already on record is kept. On a second call the shared key may already be
    // gone, and reading it would replace the real folder with an empty string.
    if (lastVisited && !record.hasLastVisited) {
        record.hasLastVisited = true;
        record.lastVisited = settings->value(kLastVisitedKey).toString();
    }
    writeRecord(record);

    for (const char* key : kPlaceKeys) {
        QStringList urls = settings->value(QLatin1String(key)).toStringList();
        const QStringList before = urls;
        for (const DialogPlace& place : places) {
            if (place.key == QLatin1String(key))
                urls.removeOne(place.url);
        }
        if (urls != before)
            settings->setValue(QLatin1String(key), urls);
    }
    if (lastVisited)
        settings->remove(kLastVisitedKey);
}

// The state must be read before setDirectory clears the last folder. The record is written in
// between, so the folder is on disk before the dialog loses it.
DialogEnd letGoOfLastFolder(QFileDialog& dialog)
{
    DialogEnd end;
    end.ran = true;
    for (const QString& path : dialog.history())
        end.history << QUrl::fromLocalFile(path).toString();
    end.lastVisited = lastFolderOf(dialog);
    Record record = readRecord();
    for (qsizetype i = 0; i < end.history.size(); ++i)
        addToRecord(record, {QStringLiteral("history"), i, end.history[i]});
    // Unlike holdBackDialogState, this replaces a recorded folder, because the dialog's final
    // folder is the newer one.
    record.hasLastVisited = true;
    record.lastVisited = end.lastVisited;
    writeRecord(record);
    // An empty folder is the dialog's "My Computer": no file is looked at,
    // and the process-wide last folder is cleared.
    dialog.setDirectory(QString());
    return end;
}

// Overwrites what the dialog saved after its folder was cleared. A default DialogEnd has ran
// false, so a dialog that never ran does not wipe the stored history.
void settleDialogEnd(const DialogEnd& end)
{
    if (!end.ran)
        return;
    SharedDialogSettings settings;
    settings->setValue(QStringLiteral("history"), end.history);
    settings->setValue(kLastVisitedKey, end.lastVisited);
}

void putBackRecordedDialogState(bool clearRecord)
{
    const Record record = readRecord();
    if (record.empty())
        return;
    {
        SharedDialogSettings settings;
        for (const char* key : kPlaceKeys) {
            QStringList urls = settings->value(QLatin1String(key)).toStringList();
            const QStringList before = urls;
            for (const DialogPlace& place : record.places) {
                // Places go in by record order: b at 1 and c at 2 turn a, d into a, b, d and then
                // a, b, c, d. An index past the end appends, and a URL already listed is not
                // doubled, so the call can be repeated.
                if (place.key == QLatin1String(key) && !urls.contains(place.url))
                    urls.insert(std::clamp<qsizetype>(place.index, 0, urls.size()), place.url);
            }
            if (urls != before)
                settings->setValue(QLatin1String(key), urls);
        }
        // A folder the file already has wins over the recorded one.
        if (record.hasLastVisited && !record.lastVisited.isEmpty()
            && settings->value(kLastVisitedKey).toString().isEmpty())
            settings->setValue(kLastVisitedKey, record.lastVisited);
        settings->sync();
        if (settings->status() != QSettings::NoError) {
            LogStream(LogLevel::Warn) << "[Chooser] The file dialog's places could not be put back";
            // Returning here keeps the record, so a later call can try again.
            return;
        }
    }
    // Reached only after the shared file was synced without error.
    if (clearRecord)
        writeRecord({});
}

} // namespace korvane::app::ui
