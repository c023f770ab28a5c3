/*
 * Makes fixture bytes and pictures, and runs ImageMagick as a separate process through
 * testsupport::run. Bytes methods return the object, so fields chain in file order, and the wider
 * ones are built from u8. Decoded files and compared pictures are brought to Format_RGB32, so
 * alpha plays no part.
 */
#include "GraphicsTestUtil.h"

#include <QFileInfo>
#include <QStandardPaths>

#include "TestSupport.h"

namespace gfxtest {

Bytes& Bytes::u8(int v)
{
    data.append(char(v & 0xFF));
    return *this;
}
Bytes& Bytes::u16(int v)
{
    // Low byte first: 0x1234 is stored as 34 12.
    return u8(v).u8(v >> 8);
}
Bytes& Bytes::u32(std::int64_t v)
{
    return u16(int(v & 0xFFFF)).u16(int((v >> 16) & 0xFFFF));
}
Bytes& Bytes::raw(std::initializer_list<int> bytes)
{
    for (int b : bytes)
        u8(b);
    return *this;
}
Bytes& Bytes::text(const char* s)
{
    data.append(s);
    return *this;
}

QString ImageMagick()
{
    // Prefers the versioned name and otherwise leaves the plain one to be looked up when run.
    const QString im6 = QStandardPaths::findExecutable("convert-im6.q16");
    return im6.isEmpty() ? QStringLiteral("convert") : im6;
}

QString Identify()
{
    const QString im6 = QStandardPaths::findExecutable("identify-im6.q16");
    return im6.isEmpty() ? QStringLiteral("identify") : im6;
}

bool Convert(const QStringList& args)
{
    return testsupport::run(ImageMagick(), args).exitCode == 0;
}

QImage ImageMagickDecode(const QString& path)
{
    // PPM carries the size with the pixels; Qt reads it without a plugin.
    const auto r = testsupport::run(ImageMagick(), {path + "[0]", "-depth", "8", "ppm:-"});
    if (r.exitCode != 0)
        return {};
    return QImage::fromData(r.out, "PPM").convertToFormat(QImage::Format_RGB32);
}

QImage Pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The divisor is at least 1, so a picture one pixel wide does not divide by zero.
            const int r = (x * 255) / std::max(width - 1, 1);
            const int g = (y * 255) / std::max(height - 1, 1);
            // Wraps at 256, so blue jumps between neighbours while red and green rise smoothly.
            const int b = (x * 37 + y * 91) & 0xFF;
            image.setPixel(x, y, qRgb(r, g, b));
        }
    }
    return image;
}

int MaxChannelDifference(const QImage& a, const QImage& b)
{
    // A null image from a failed decode also ends here when compared with a real picture.
    if (a.size() != b.size())
        return -1;
    const QImage ca = a.convertToFormat(QImage::Format_RGB32);
    const QImage cb = b.convertToFormat(QImage::Format_RGB32);
    int worst = 0;
    for (int y = 0; y < ca.height(); ++y) {
        for (int x = 0; x < ca.width(); ++x) {
            const QRgb p = ca.pixel(x, y), q = cb.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return worst;
}

}  // namespace gfxtest
