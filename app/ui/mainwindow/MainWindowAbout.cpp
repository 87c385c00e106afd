// The about box of the Help menu.
#include "app/ui/mainwindow/MainWindow.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QUrl>

#include "app/AppPaths.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/widgets/ConfirmDialog.h"

namespace {

// A build-time label of internal builds; empty in release builds, which
// leave out its line.
constexpr const char* kInternalBuildLabel = "";

constexpr int kAboutWidth = 540;
constexpr int kOkButtonWidth = 120;

// Label and text are HTML-escaped by makerParagraph, but the url goes into the href as it stands,
// so it must hold no single quote. The text is read as UTF-8, while label and url are read as
// Latin-1 and have to stay plain ASCII.
struct MakerEntry {
    const char* label;
    const char* text;
    const char* url; // null: plain text
};

constexpr MakerEntry kMakerEntries[] = {
    {"Company:", "Korvane", nullptr},
    {"Copyright:", "\u00a9 2026 Korvane. All rights reserved.", nullptr},
    {"Website:", "www.korvane.com", "https://www.korvane.com"},
    {"Support & Contact:", "www.korvane.com/support", "https://www.korvane.com/support"},
    {"Privacy Policy:", "www.korvane.com/privacy", "https://www.korvane.com/privacy"},
};

// The licence notices installed with the program, in its data folder.
QString noticeUrl(const QString& fileName)
{
    // The encoded form keeps spaces out of the link: a folder named "My Apps" appears as
    // "My%20Apps" in the href.
    return QUrl::fromLocalFile(legalNoticeFolder(QCoreApplication::applicationDirPath()) + QLatin1Char('/') + fileName)
        .toString(QUrl::FullyEncoded);
}

QString makerParagraph()
{
    // $BRAND_LINK is only a marker at this point. handleAboutAction puts the colour in once the
    // whole page is joined, because it depends on the light or dark appearance.
    const QString linkStyle = QStringLiteral("color: $BRAND_LINK; text-decoration: none;");
    QStringList lines;
    for (const MakerEntry& entry : kMakerEntries) {
        QString value = QString::fromUtf8(entry.text).toHtmlEscaped();
        // The text is escaped before it is wrapped; the other way round, the link's own tags would
        // show as text. The three values go through one arg call, so a percent sign inside one of
        // them is not taken for the next marker.
        if (entry.url)
            value = QStringLiteral("<a href='%1' style='%2'>%3</a>").arg(QString::fromLatin1(entry.url), linkStyle, value);
        lines << QStringLiteral("<b>%1</b> %2").arg(QString::fromLatin1(entry.label).toHtmlEscaped(), value);
    }
    return QStringLiteral("<p style='font-size: 13px; margin: 4px 0;'>") + lines.join(QStringLiteral("<br/>")) +
           QStringLiteral("</p>");
}

// Returns a paragraph left open after "Built with Qt ". The caller has to append the version and
// the closing tag.
QString noticesParagraphStart()
{
    const QString linkStyle = QStringLiteral("color: $BRAND_LINK; text-decoration: none;");
    return QStringLiteral("<p style='font-size: 12px; opacity: 0.7; margin: 16px 0 0 0;'>"
                          "<b>Third-Party Notices</b><br/>"
                          "Qt runtime (dynamic frameworks): <a href='$QT_LICENSE_URL' style='%1'>Open bundled Qt "
                          "license notice</a><br/>"
                          "FFmpeg shared libraries (minimal LGPL bundle): <a href='$FFMPEG_LICENSE_URL' "
                          "style='%1'>Open bundled FFmpeg license notice</a><br/>"
                          "Built with Qt ")
        .arg(linkStyle);
}

} // namespace

void MainWindow::handleAboutAction(bool /*checked*/)
{
    // Trimming makes a label of blanks count as empty, so it adds no paragraph.
    const QString label = QString::fromUtf8(kInternalBuildLabel).trimmed();
    const QString internalBuild =
        label.isEmpty()
            ? QString()
            : QStringLiteral("<p style='margin: 4px 0; font-size: 12px; font-weight: 600; color: #D97706;'>") +
                  tr("Internal Build: ") + label.toHtmlEscaped() + QStringLiteral("</p>");

    // The div, table, row, cell and heading opened here are closed by the pieces appended further
    // down, so those must keep their order.
    QString page = QString::fromUtf8(
        "<div style='line-height: 1.4;'><table border='0' cellpadding='0' cellspacing='0' width='100%'><tr>"
        "<td width='72' valign='top' style='padding-right: 16px;'><img src=':/KORVANE/icon/logo.ico' width='64' "
        "height='64' /></td><td valign='top'><h2 style='margin: 0; color: $BRAND_LINK; font-size: 20px; "
        "font-weight: 700;'>");
    page += QCoreApplication::applicationName() + QStringLiteral("</h2>");
    page += QStringLiteral("<p style='margin: 8px 0; font-size: 14px; font-weight: 500;'>Version: ") +
            QCoreApplication::applicationVersion() + QStringLiteral("</p>");
    page += internalBuild;
    page += QStringLiteral("</td></tr></table>"
                           "<hr style='border: 0; border-top: 1px solid rgba(128,128,128,0.2); margin: 12px 0;' />");
    page += makerParagraph();
    page += noticesParagraphStart();
    page += QString::fromLatin1(qVersion()) + QStringLiteral(".</p></div>");

    const QString linkColour = korvane::app::ui::theme::cssColor(
        korvane::app::ui::theme::currentPalette(darkAppearance).ACTIVE_FOREGROUND);
    // Replaced after all parts are joined, so a single pass colours the heading and the links of
    // both paragraphs.
    page.replace(QStringLiteral("$BRAND_LINK"), linkColour);
    page.replace(QStringLiteral("$QT_LICENSE_URL"), noticeUrl(QStringLiteral("QT_OPEN_SOURCE_LICENSES.txt")));
    page.replace(QStringLiteral("$FFMPEG_LICENSE_URL"), noticeUrl(QStringLiteral("FFMPEG_COPYING.LGPLv2.1.txt")));

    korvane::app::ui::ConfirmDialog dialog(this, darkAppearance);
    dialog.setTitle(tr("About KORVANE Ruro"));
    dialog.setMessage(page, false);
    // The buttons are looked up by object name. If a name no longer matches, the step is skipped
    // and the dialog keeps its default button.
    if (auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("pushButton_cancel")))
        cancel->hide();
    if (auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("pushButton_confirm"))) {
        ok->setText(tr("OK"));
        ok->setFixedWidth(kOkButtonWidth);
    }
    // Only the width is fixed; the height is read after the message is set and kept.
    dialog.resize(kAboutWidth, dialog.height());
    runModalDialog(dialog);
}
