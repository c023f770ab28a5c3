// A Motion JPEG movie, made by ffmpeg, whose one frame is damaged beyond
// decoding: the frame's chunk keeps its size but its bytes are garbage, as
// a bad sector or a cut download leaves them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace testmovies {

inline quint32 Le32At(const QByteArray& b, qsizetype at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

// count frames of 64x48 at 25 fps; the frame numbered bad has its JPEG
// bytes replaced.
inline void MakeMjpegWithABadFrame(const QString& path, int count, int bad)
{
    const auto r = testsupport::run(
        "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v",
                   QString::number(count), "-c:v", "mjpeg", "-q:v", "3", path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QByteArray bytes = testsupport::readFile(path);
    // The chunks of the movi list, in frame order.
    qsizetype at = bytes.indexOf("movi");
    ASSERT_GT(at, 0);
    at += 4;
    int frame = 0;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = Le32At(bytes, at + 4);
        if (id.endsWith("dc")) {
            if (frame == bad) {
                for (quint32 i = 0; i < size; ++i)
                    bytes[at + 8 + i] = char((i * 7 + 3) & 0x7F);
                testsupport::writeFile(path, bytes);
                return;
            }
            ++frame;
        }
        at += 8 + size + (size & 1);
    }
    FAIL() << "no frame " << bad << " in " << path.toStdString();
}

}  // namespace testmovies
