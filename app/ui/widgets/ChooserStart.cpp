#include "app/ui/widgets/ChooserStart.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeView>
#include <QUrl>

#include "app/files/FolderAnswers.h"
#include "app/ui/widgets/Toast.h"
#include "common/Logging.h"
#include "common/QtFormat.h"

namespace korvane::app::ui {

namespace {

constexpr int kNoticeMs = 4000;
// Each path of the notice line is shortened in its middle to this width.
constexpr int kNoticePathWidth = 330;
// The ChooserStart of the chooser about to open (the innermost one alive).
const ChooserStart* innermostStart = nullptr;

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
    // The chooser opens and lists one of the chain or home; Qt's dialog
    // lists its own last folder before it, and reads the attributes of its
    // places: all asked in one round, one bound for all.
    std::vector<FolderAsk> asked;
    for (const QString& folder : chain)
        asked.push_back({folder, FolderUse::Listed});
    asked.push_back({home, FolderUse::Listed});
    const StoredDialogState stored = storedDialogState();
    const size_t firstPlace = asked.size();
    for (const DialogPlace& place : stored.places)
        asked.push_back({QUrl(place.url).toLocalFile(), FolderUse::Looked});
    if (!stored.lastVisited.isEmpty())
        asked.push_back({stored.lastVisited, FolderUse::Listed});
    const std::vector<std::optional<bool>> answers = askFolders(asked);
    const AnsweringFolder found = answeringFolder(chain, home, answers);
    folder_ = found.folder;
    notAnswering_ = found.notAnswering;
    for (size_t i = 0; i < stored.places.size(); ++i) {
        if (!answers[firstPlace + i])
            heldBack_.push_back(stored.places[i]);
    }
    if (!stored.lastVisited.isEmpty() && !answers.back())
        lastVisitedHeldBack_ = stored.lastVisited;
    holdBackDialogState(heldBack_, !lastVisitedHeldBack_.isEmpty());
    logAnswers();
}

ChooserStart::~ChooserStart()
{
    innermostStart = outer_;
    // The dialog saved its places as it closed: the ones held back go back
    // where they stood.
    putBackRecordedDialogState(!outer_);
}

void ChooserStart::logAnswers() const
{
    if (!heldBack_.empty())
        LogStream(LogLevel::Warn) << "[Chooser] " << heldBack_.size()
                                  << " place(s) of the file dialog do not answer; left out while it is open";
    if (!lastVisitedHeldBack_.isEmpty())
        LogStream(LogLevel::Warn) << "[Chooser] The file dialog's own last folder does not answer: "
                                  << lastVisitedHeldBack_ << "; left out while it is open";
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
    QStringList chosen;
    DialogEnd end;
    {
        QFileDialog dialog(parent, caption, folder, filter);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        if (runDialog(dialog) == QDialog::Accepted)
            chosen = dialog.selectedFiles();
        end = letGoOfLastFolder(dialog);
    }
    settleDialogEnd(end);
    return chosen;
}

QString chooseExistingFolder(QWidget* parent, const QString& caption, const QString& folder,
                             QFileDialog::Options options)
{
    QStringList chosen;
    DialogEnd end;
    {
        QFileDialog dialog(parent, caption, folder);
        dialog.setOptions(options);
        dialog.setFileMode(QFileDialog::Directory);
        if (runDialog(dialog) == QDialog::Accepted)
            chosen = dialog.selectedFiles();
        end = letGoOfLastFolder(dialog);
    }
    settleDialogEnd(end);
    return chosen.isEmpty() ? QString() : chosen.first();
}

} // namespace korvane::app::ui
