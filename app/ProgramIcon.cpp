/*
 * Draws the icon with QPainter at any requested size and bundles five sizes into one QIcon.
 */
#include "ProgramIcon.h"

#include <QPainter>
#include <QPixmap>

QImage ProgramIconImage(int size)
{
    // A strip of film with three frames, in the 16 standard colours.
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The floating-point divisor matters: size 48 scales by 1.5, where integer division would give
    // 1.
    p.scale(size / 32.0, size / 32.0);
    p.setPen(Qt::NoPen);
    p.fillRect(QRectF(2, 4, 28, 24), QColor(0, 0, 0));
    for (int x = 4; x < 30; x += 5) {
        p.fillRect(QRectF(x, 5, 3, 2), QColor(255, 255, 255));
        p.fillRect(QRectF(x, 25, 3, 2), QColor(255, 255, 255));
    }
    const QColor frames[] = {QColor(255, 0, 0), QColor(255, 255, 0), QColor(0, 128, 255)};
    // The frames start at x = 4, 13 and 22, each 7 wide with a gap of 2.
    for (int i = 0; i < 3; ++i)
        p.fillRect(QRectF(4 + i * 9, 9, 7, 14), frames[i]);
    p.end();
    return image;
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128})
        icon.addPixmap(QPixmap::fromImage(ProgramIconImage(size)));
    return icon;
}
