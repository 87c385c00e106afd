#include "app/ui/widgets/ChooserStart.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSettings>
#include <QTreeView>
#include <QUrl>

#include "app/files/FolderAnswers.h"
#include "app/ui/widgets/Toast.h"
#include "common/Logging.h"
#include "common/QtFormat.h"

namespace korvane::app::ui {

// A place of Qt's own dialog: its list ("shortcuts" or "history"), where in
// the list, its URL.
struct ChooserStart::DialogPlace {
    QString key;
    qsizetype index = 0;
    QString url;
};

namespace {

using DialogPlace = ChooserStart::DialogPlace;

constexpr int kNoticeMs = 4000;
// Each path of the notice line is shortened in its middle to this width.
constexpr int kNoticePathWidth = 330;
// The ChooserStart of the chooser about to open (the innermost one alive).
const ChooserStart* innermostStart = nullptr;
// Where Qt's own file dialog keeps its places.
const char* const kPlaceKeys[] = {"shortcuts", "history"};

QSettings qtDialogSettings()
{
    return QSettings(QSettings::UserScope, QStringLiteral("QtProject"));
}

// Qt's own dialog (where the platform has none) sizes its size, type and
// date columns for the font of its header, not for that of the rows the
// style sheet gives them: those columns follow their contents, and the
// dialog opens wide enough for them beside a readable name column.
void fitDetailColumns(QFileDialog& dialog)
{
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!details)
        return;
    QHeaderView* header = details->header();
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    dialog.resize(dialog.size().expandedTo(QSize(820, 500)));
}

// The application's palette, which follows the appearance, whatever palette
// the window the dialog opens from carries of its own.
void takeAppearance(QFileDialog& dialog)
{
    dialog.setPalette(QApplication::palette());
}

// The line under the dialog's buttons naming the folder that did not
// answer; where the platform draws the dialog itself, a notice over the
// window it opens from.
void addNoticeLine(QFileDialog& dialog)
{
    const ChooserStart* start = innermostStart;
    if (!start || start->notAnswering().isEmpty())
        return;
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid) {
        Toast::showMessage(dialog.parentWidget(), ChooserStart::noticeText(start->notAnswering(), start->folder()),
                           kNoticeMs);
        return;
    }
    auto* line = new QLabel(&dialog);
    line->setObjectName(QStringLiteral("chooserNotice"));
    const QFontMetrics metrics = line->fontMetrics();
    const auto shortened = [&](const QString& path) {
        return metrics.elidedText(path, Qt::ElideMiddle, kNoticePathWidth);
    };
    line->setText(ChooserStart::noticeText(shortened(start->notAnswering()), shortened(start->folder())));
    line->setToolTip(ChooserStart::noticeText(start->notAnswering(), start->folder()));
    grid->addWidget(line, grid->rowCount(), 0, 1, grid->columnCount());
}

// The local places Qt's own dialog keeps, in the order it keeps them.
std::vector<DialogPlace> storedDialogPlaces()
{
    QSettings settings = qtDialogSettings();
    settings.beginGroup(QStringLiteral("FileDialog"));
    std::vector<DialogPlace> places;
    for (const char* key : kPlaceKeys) {
        const QStringList urls = settings.value(QLatin1String(key)).toStringList();
        for (qsizetype i = 0; i < urls.size(); ++i) {
            const QUrl url(urls[i]);
            if (url.isLocalFile() && !url.toLocalFile().isEmpty())
                places.push_back({QLatin1String(key), i, urls[i]});
        }
    }
    return places;
}

enum class PlaceChange { HoldBack, PutBack };

// Takes `places` out of the dialog's stored lists, or puts those missing
// back at their places.
void rewriteDialogPlaces(const std::vector<DialogPlace>& places, PlaceChange change)
{
    if (places.empty())
        return;
    QSettings settings = qtDialogSettings();
    settings.beginGroup(QStringLiteral("FileDialog"));
    for (const char* key : kPlaceKeys) {
        QStringList urls = settings.value(QLatin1String(key)).toStringList();
        const QStringList before = urls;
        for (const DialogPlace& place : places) {
            if (place.key != QLatin1String(key))
                continue;
            if (change == PlaceChange::HoldBack)
                urls.removeOne(place.url);
            else if (!urls.contains(place.url))
                urls.insert(std::min(place.index, urls.size()), place.url);
        }
        if (urls != before)
            settings.setValue(QLatin1String(key), urls);
    }
}

int runDialog(QFileDialog& dialog)
{
    takeAppearance(dialog);
    addNoticeLine(dialog);
    fitDetailColumns(dialog);
    return dialog.exec();
}

} // namespace

ChooserStart::ChooserStart(const QString& remembered) : outer_(innermostStart)
{
    innermostStart = this;
    const QStringList chain = folderAndAncestors(remembered);
    const QString home = QDir::homePath();
    QStringList asked = chain;
    asked << home;
    // The dialog's places go in the same round: one bound for all.
    const std::vector<DialogPlace> places = storedDialogPlaces();
    for (const DialogPlace& place : places)
        asked << QUrl(place.url).toLocalFile();
    const std::vector<std::optional<bool>> answers = askFolders(asked);
    const AnsweringFolder found = answeringFolder(chain, home, answers);
    folder_ = found.folder;
    notAnswering_ = found.notAnswering;
    const size_t firstPlace = static_cast<size_t>(chain.size()) + 1;
    for (size_t i = 0; i < places.size(); ++i) {
        if (!answers[firstPlace + i])
            heldBack_.push_back(places[i]);
    }
    rewriteDialogPlaces(heldBack_, PlaceChange::HoldBack);
    logAnswers();
}

ChooserStart::~ChooserStart()
{
    innermostStart = outer_;
    // The dialog saved its places as it closed: the ones held back go back
    // where they stood.
    rewriteDialogPlaces(heldBack_, PlaceChange::PutBack);
}

void ChooserStart::logAnswers() const
{
    if (!heldBack_.empty())
        LogStream(LogLevel::Warn) << "[Chooser] " << heldBack_.size()
                                  << " place(s) of the file dialog do not answer; left out while it is open";
    if (!notAnswering_.isEmpty())
        LogStream(LogLevel::Warn) << "[Chooser] The folder does not answer: " << notAnswering_
                                  << "; the chooser opens at " << folder_;
}

QString ChooserStart::noticeText(const QString& notAnswering, const QString& shown)
{
    return QApplication::translate("ChooserStart", "%1 is not responding; showing %2")
        .arg(QDir::toNativeSeparators(notAnswering), QDir::toNativeSeparators(shown));
}

QString ChooserStart::openingNotice()
{
    const ChooserStart* start = innermostStart;
    return start && !start->notAnswering_.isEmpty() ? noticeText(start->notAnswering_, start->folder_) : QString();
}

QStringList chooseExistingFiles(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    QFileDialog dialog(parent, caption, folder, filter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (runDialog(dialog) != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QString chooseExistingFolder(QWidget* parent, const QString& caption, const QString& folder,
                             QFileDialog::Options options)
{
    QFileDialog dialog(parent, caption, folder);
    dialog.setOptions(options);
    dialog.setFileMode(QFileDialog::Directory);
    if (runDialog(dialog) != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

} // namespace korvane::app::ui
