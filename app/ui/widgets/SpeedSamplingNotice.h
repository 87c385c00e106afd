#pragma once
// The badge under the playback controls that holds the frame-sampling notice.
// It paints nothing of its own: the application style sheet's rules for
// "speedSamplingNotice" draw its background and border. GUI thread only.

#include <QWidget>

namespace korvane::app::ui {

class SpeedSamplingNotice : public QWidget {
    Q_OBJECT
public:
    explicit SpeedSamplingNotice(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace korvane::app::ui
