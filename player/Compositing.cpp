/*
 * Cuts rectangles, copies pixels around a key colour and fills areas; QRect's right() and bottom()
 * name the last column and row inside, hence the one-pixel steps at each cut.
 */
#include "Compositing.h"

#include <QPainter>

QRect SubtractRect(const QRect& a, const QRect& b)
{
    if (b.contains(a))
        return QRect();
    if (b.left() <= a.left() && b.right() >= a.right()) {
        // With a on rows 0 to 99 and b on rows 0 to 39, rows 40 to 99 are left.
        if (b.top() <= a.top() && b.bottom() >= a.top())
            return QRect(QPoint(a.left(), b.bottom() + 1), a.bottomRight());
        if (b.bottom() >= a.bottom() && b.top() <= a.bottom())
            return QRect(a.topLeft(), QPoint(a.right(), b.top() - 1));
    }
    if (b.top() <= a.top() && b.bottom() >= a.bottom()) {
        if (b.left() <= a.left() && b.right() >= a.left())
            return QRect(QPoint(b.right() + 1, a.top()), a.bottomRight());
        if (b.right() >= a.right() && b.left() <= a.right())
            return QRect(a.topLeft(), QPoint(b.left() - 1, a.bottom()));
    }
    return a;
}

void KeyColourCopy(const QImage& src, QImage& dst, const QRect& source, int dx, int dy, QRgb key)
{
    const QRect from = source & src.rect();
    // What src's edge cuts off the left or top shifts the target equally, so the remaining pixels
    // keep their places.
    const QRect to = QRect(dx + (from.left() - source.left()), dy + (from.top() - source.top()),
                           from.width(), from.height()) &
                     dst.rect();
    if (to.isEmpty())
        return;
    // Skips what dst's edge cut off: for a source starting at 0, dx = -3 gives to.left() 0 and sx0
    // 3.
    const int sx0 = from.left() + (to.left() - dx - (from.left() - source.left()));
    const int sy0 = from.top() + (to.top() - dy - (from.top() - source.top()));
    key &= 0xFFFFFF;
    for (int y = 0; y < to.height(); ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(src.constScanLine(sy0 + y)) + sx0;
        auto* d = reinterpret_cast<QRgb*>(dst.scanLine(to.top() + y)) + to.left();
        for (int x = 0; x < to.width(); ++x)
            if ((s[x] & 0xFFFFFF) != key)
                d[x] = s[x];
    }
}

void FillRectLTRB(QImage& image, int left, int top, int right, int bottom, const QColor& colour)
{
    if (right <= left || bottom <= top || image.isNull())
        return;
    QPainter p(&image);
    // Built from width and height, so the exclusive edges need no minus one.
    p.fillRect(QRect(left, top, right - left, bottom - top), colour);
}
