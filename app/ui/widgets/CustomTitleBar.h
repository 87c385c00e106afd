#pragma once
// The caption of the frameless main window: application icon, menu bar,
// centred title and the minimise, maximise/restore and close buttons. It only
// draws and reports clicks; the window moves and resizes itself, asking
// isCaptionPoint, barHeight and resizeBorderWidth. GUI thread only.

#include <QPixmap>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QMenuBar;
class TitleBarButton;

class CustomTitleBar : public QWidget {
    Q_OBJECT
public:
    explicit CustomTitleBar(QWidget* parent = nullptr);

    // The default title alone for an empty name, else "default — name"; a
    // name too wide for the bar is shortened in its middle, keeping its
    // trailing " [...]" markers and " | ..." diagnostics whole.
    void setTitle(const QString& documentName);
    // A window with no document: "default [page]", the page after a blank
    // (no dash), shortened like a name when it must be.
    void setPageTitle(const QString& page);
    void setDarkTheme(bool dark);
    // Switches the middle button between maximise and restore.
    void setMaximized(bool maximized);
    // Caption drawn by the platform's own window controls: no buttons, a
    // transparent, lower bar and a larger title.
    void setNativeWindowControls(bool on);
    // Only the title: icon and menu bar hidden, the whole bar drags.
    void setTitleOnly(bool on);

    QMenuBar* menuBar() const { return menuBar_; }
    // Device-independent pixels.
    int barHeight() const;
    int resizeBorderWidth() const { return 8; }
    // p in the bar's own coordinates: true where a press should drag the window.
    bool isCaptionPoint(const QPoint& p) const;
    QHBoxLayout* trailingActionsLayout() const { return trailingLayout_; }
    // Smallest left edge of the visible title buttons, the bar's width when none.
    int buttonAreaLeft() const;

signals:
    void minimizeClicked();
    void maximizeClicked();
    void restoreClicked();
    void closeClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void loadIcon();
    void applyStyleSheets();
    void refreshLayout();
    void fitTitle();
    void onMiddleButtonClicked();

    QLabel* iconLabel_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QWidget* trailingActions_ = nullptr;
    QHBoxLayout* trailingLayout_ = nullptr;
    TitleBarButton* minimizeButton_ = nullptr;
    TitleBarButton* maximizeButton_ = nullptr;
    TitleBarButton* closeButton_ = nullptr;
    QHBoxLayout* layout_ = nullptr;
    bool maximized_ = false;
    bool dark_ = true;
    bool nativeWindowControls_ = false;
    bool titleOnly_ = false;
    QString defaultTitle_ = QStringLiteral("KORVANE Ruro");
    QString documentName_;
    // What stands between the default title and the name.
    QString separator_ = QStringLiteral(" \u2014 ");
    QPixmap iconPixmap_;
};
