// The navigator of the preview window: a thumbnail of the whole frame with
// the visible part outlined and the zoom factor, drawn in a corner of the
// image while the user is zoomed in and hovering it.

#include "app/ui/view/GLViewWindow.h"

#include "core/playback/PlayerEngine.h"

#include <QCursor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>

#include <cmath>

namespace korvane::app::ui {

// Draws two layers through the same quad and program: the frame in a small viewport, then a
// CPU-painted image with the outline and label. The position comes from navigator_, which is
// advanced once per call, so a move progresses only as the window paints.
void GLViewWindow::drawOverlay(GLuint texture)
{
    const int fbW = static_cast<int>(std::ceil(width() * devicePixelRatio()));
    const int fbH = static_cast<int>(std::ceil(height() * devicePixelRatio()));
    // Without an image rectangle the thumbnail is placed against the whole framebuffer.
    const QRect box = imageRect_.isEmpty() ? QRect(0, 0, fbW, fbH) : imageRect_;
    if (box.width() <= 0 || box.height() <= 0)
        return;
    const double r = devicePixelRatio();
    const NavigatorLayout layout = navigatorLayout(box.width(), box.height(), r, navigatorNominal_, navigatorMargin_);
    const QSize size = layout.size;

    // Near home: the cursor inside the home place grown by half the extra
    // zone on every side.
    const QPoint home = clampIntoBox(NavigatorMotion::homePlace(box, size, layout.margin), size, box, layout.margin);
    // The zone surrounds the home place, not the current position. Otherwise the thumbnail would
    // leave the cursor by moving away, and be sent straight back.
    QRectF zone = logicalRect(QRect(home, size), r, height());
    // With factor 2 each side grows by half the size, so a 200 pixel wide thumbnail gets a 400
    // pixel wide zone.
    const double growX = (NavigatorMotion::kHoverZoneFactor - 1.0) / 2.0 * zone.width();
    const double growY = (NavigatorMotion::kHoverZoneFactor - 1.0) / 2.0 * zone.height();
    zone.adjust(-growX, -growY, growX, growY);
    const bool nearHome = zone.contains(mapFromGlobal(QCursor::pos()));
    const QPoint at = navigator_.update(box, size, layout.margin, nearHome, QSize(fbW, fbH));

    // The frame itself, on black.
    glViewport(at.x(), at.y(), size.width(), size.height());
    // glClear ignores the viewport; without the scissor it would wipe the whole window, including
    // the image already drawn.
    glEnable(GL_SCISSOR_TEST);
    glScissor(at.x(), at.y(), size.width(), size.height());
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST); // the next paint clears the whole window
    program_.bind();
    // The identity matrix shows the whole frame whatever the current zoom and pan are.
    program_.setUniformValue("u_transform", QMatrix4x4());
    program_.setUniformValue("u_false_color", falseColor_ ? 1 : 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    quadArray_.bind();
    glDrawArrays(GL_TRIANGLES, 0, 6);

    // The outline and the label, painted on the CPU and blended on top.
    glViewport(imageRect_.x(), imageRect_.y(), imageRect_.width(), imageRect_.height());
    // Same size as the viewport in device pixels, so each painted pixel lands on one screen pixel.
    QImage overlay(size, QImage::Format_ARGB32_Premultiplied);
    overlay.fill(Qt::transparent);
    paintNavigatorImage(overlay, layout.visualScale, r);
    uploadNavigatorTexture(overlay);

    glViewport(at.x(), at.y(), size.width(), size.height());
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    program_.setUniformValue("u_texture", 0);
    // False colour has to be off for this layer, or it would recolour the outline and the label.
    program_.setUniformValue("u_false_color", 0);
    glBindTexture(GL_TEXTURE_2D, navigatorTexture_);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisable(GL_BLEND);
    quadArray_.release();
    program_.setUniformValue("u_false_color", falseColor_ ? 1 : 0);
    program_.release();
    // u_transform now holds the identity matrix, so the record that the view's matrix is uploaded
    // no longer holds.
    transformUploaded_ = false;
}

// Paints in device pixels: q is the layout's visual scale and r the device pixel ratio, so line
// widths and font size are multiplied by both. Without a frame size or image rectangle it draws
// only a plain border and the label.
void GLViewWindow::paintNavigatorImage(QImage& image, double q, double r) const
{
    const int w = image.width();
    const int h = image.height();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    if (m_engine && m_engine->videoWidth() > 0 && m_engine->videoHeight() > 0 && !imageRect_.isEmpty()) {
        const QRectF part = visibleImagePart(ViewTransform{zoomScale_, panOffset_});
        // At scale 2 without pan the visible part is 0.25 to 0.75 on both axes, which on a 200 x
        // 128 thumbnail is a 100 x 64 rectangle at (50, 32). At least one pixel is kept per side
        // so the outline doesn't vanish.
        const QRectF visible(w * part.left(), h * part.top(), std::max(1.0, w * part.width()),
                             std::max(1.0, h * part.height()));
        const QColor shade(0, 0, 0, 160);
        // Four bands darken what is out of view. The side bands span only the visible height, so
        // they don't overlap the top and bottom bands and shade the corners twice.
        p.fillRect(QRectF(0, 0, w, visible.top()), shade);
        p.fillRect(QRectF(0, visible.bottom(), w, h - visible.bottom()), shade);
        p.fillRect(QRectF(0, visible.top(), visible.left(), visible.height()), shade);
        p.fillRect(QRectF(visible.right(), visible.top(), w - visible.right(), visible.height()), shade);
        p.setPen(QPen(QColor(0, 200, 0, 255), std::max(1.0, 2.0 * q * r), Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRect(visible);
    } else {
        p.setPen(QPen(QColor(255, 255, 255, 180), std::max(1.0, q * r)));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(0, 0, w, h));
    }

    QFont font = p.font();
    font.setPointSizeF(std::max(1.0, 10.0 * q * r));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    p.setFont(font);
    p.setPen(Qt::white);
    // Scale 2.5 reads "2.50x".
    p.drawText(QRectF(10 * r, 10 * r, w - 20 * r, h - 20 * r), Qt::AlignLeft | Qt::AlignTop,
               QString::asprintf("%2.2fx", static_cast<double>(zoomScale_)));
}

// Needs the window's context current. The texture name is created at first use and kept; its
// storage is specified anew each time, since the thumbnail's size can change.
void GLViewWindow::uploadNavigatorTexture(const QImage& image)
{
    // The conversion also turns premultiplied colour into straight alpha, which the GL_SRC_ALPHA
    // blending in drawOverlay expects.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    if (!navigatorTexture_)
        glGenTextures(1, &navigatorTexture_);
    glBindTexture(GL_TEXTURE_2D, navigatorTexture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, rgba.width(), rgba.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.constBits());
}

} // namespace korvane::app::ui
