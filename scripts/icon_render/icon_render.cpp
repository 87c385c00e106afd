// Build-time tool: renders an SVG drawing to a PNG of one size or to a
// Windows icon file holding several sizes. Runs on the build machine only.
//
//   icon_render <drawing.svg> <out.png|out.ico> <size>[,<size>...]
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>
#include <vector>

namespace {

// The drawing is stretched to fill a square of `size` pixels, whatever its own proportions.
// Painting uses the premultiplied format, which QPainter handles well, and the result is then
// converted to straight alpha.
QImage render(QSvgRenderer& renderer, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so without this fill the parts the drawing leaves
    // bare would show garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    // `bitmapEntry` reads the scan lines as raw QRgb values, so the colours have to be in
    // straight-alpha form by then.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Writes the low byte first whatever the byte order of the build machine, as the icon format
// demands.
void appendLE16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void appendLE32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// One icon image as a 32-bit device-independent bitmap: header, colour rows
// bottom-up, then the 1-bit transparency mask.
QByteArray bitmapEntry(const QImage& image)
{
    const int w = image.width();
    const int h = image.height();
    // Mask rows hold one bit per pixel and are padded to whole 32-bit words: a width of 16 gives 4
    // bytes, 48 gives 8 and 256 gives 32.
    const int maskStride = ((w + 31) / 32) * 4;
    QByteArray out;
    appendLE32(out, 40);
    appendLE32(out, quint32(w));
    // In an icon the header's height counts the colour rows and the mask rows together, so a
    // 16-pixel image states 32.
    appendLE32(out, quint32(h * 2));
    appendLE16(out, 1);
    appendLE16(out, 32);
    appendLE32(out, 0);
    // Size of the pixel data without the 40-byte header: for 16 pixels, 1024 bytes of colour plus
    // 64 of mask, 1088 in all.
    appendLE32(out, quint32(w * h * 4 + maskStride * h));
    for (int i = 0; i < 4; ++i)
        appendLE32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            out.append(char(qBlue(row[x])));
            out.append(char(qGreen(row[x])));
            out.append(char(qRed(row[x])));
            out.append(char(qAlpha(row[x])));
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray mask(maskStride, '\0');
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        // A set bit marks a fully transparent pixel, with the leftmost pixel in the highest bit: x
        // = 10 sets 0x20 in byte 1. Partly transparent pixels stay clear and rely on the alpha
        // byte.
        for (int x = 0; x < w; ++x)
            if (qAlpha(row[x]) == 0)
                mask[x / 8] = char(uchar(mask[x / 8]) | (0x80 >> (x % 8)));
        out.append(mask);
    }
    return out;
}

// Lays out the 6-byte header, one 16-byte directory record per image, then the bitmaps in the same
// order. The bitmaps are built first because each record states its bitmap's length and position.
QByteArray iconFile(const std::vector<QImage>& images)
{
    QByteArray out;
    appendLE16(out, 0);
    appendLE16(out, 1);
    appendLE16(out, quint16(images.size()));
    std::vector<QByteArray> entries;
    for (const QImage& image : images)
        entries.push_back(bitmapEntry(image));
    // The first bitmap starts right after the directory: with three images, at 6 + 48 = 54. A
    // 16-pixel bitmap takes 1128 bytes, so the next one would start at 1182.
    quint32 offset = quint32(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const int size = images[i].width();
        // Width and height have one byte each, and the format writes 256 as 0.
        out.append(char(size >= 256 ? 0 : size));
        out.append(char(size >= 256 ? 0 : size));
        out.append(char(0));
        out.append(char(0));
        appendLE16(out, 1);
        appendLE16(out, 32);
        appendLE32(out, quint32(entries[i].size()));
        appendLE32(out, offset);
        offset += quint32(entries[i].size());
    }
    for (const QByteArray& entry : entries)
        out.append(entry);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before the application object exists, since that is when Qt picks its platform
    // plugin; the tool then needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: icon_render <drawing.svg> <out.png|out.ico> <size>[,<size>...]\n");
        return 2;
    }
    QSvgRenderer renderer(args[1]);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "icon_render: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    std::vector<QImage> images;
    for (const QString& text : args[3].split(QLatin1Char(','))) {
        bool ok = false;
        const int size = text.toInt(&ok);
        // 256 is the largest size an icon record can state. An empty item, as in "16,", fails the
        // conversion and ends the run here too.
        if (!ok || size < 1 || size > 256) {
            std::fprintf(stderr, "icon_render: bad size %s\n", qPrintable(text));
            return 2;
        }
        images.push_back(render(renderer, size));
    }
    const QString& outPath = args[2];
    QByteArray bytes;
    // A name without ".ico" takes exactly one size. With several, `bytes` stays empty and the run
    // ends with the write error below.
    if (outPath.endsWith(QLatin1String(".ico"))) {
        bytes = iconFile(images);
    } else if (images.size() == 1) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        images.front().save(&buffer, "PNG");
    }
    // Written beside the target and renamed, so that a failed run never
    // leaves a truncated file that the build would take as up to date.
    const QString partPath = outPath + QLatin1String(".part");
    QFile out(partPath);
    // The flush brings out errors, such as a full disk, that buffered writing has not met yet.
    if (bytes.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()
        || !out.flush()) {
        out.remove();
        std::fprintf(stderr, "icon_render: cannot write %s\n", qPrintable(outPath));
        return 1;
    }
    out.close();
    // QFile::rename does not replace an existing file, so the old output has to go first.
    QFile::remove(outPath);
    if (!QFile::rename(partPath, outPath)) {
        QFile::remove(partPath);
        std::fprintf(stderr, "icon_render: cannot write %s\n", qPrintable(outPath));
        return 1;
    }
    return 0;
}
