// reelwright-icons OUTDIR SIZE...: writes the program's icon as
// OUTDIR/SIZExSIZE/apps/NAME.png for each size, in the layout of the
// hicolor icon theme, from the drawing the window uses.
#include <QDir>
#include <cstdio>
#include <cstdlib>

#include "ProgramIcon.h"

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "Usage: reelwright-icons OUTDIR NAME SIZE...\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0 || size > 1024) {
            std::fprintf(stderr, "reelwright-icons: bad size '%s'\n", argv[i]);
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        if (!QDir().mkpath(dir) || !ProgramIconImage(size).save(dir + u'/' + name + QStringLiteral(".png"))) {
            std::fprintf(stderr, "reelwright-icons: cannot write into '%s'\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
