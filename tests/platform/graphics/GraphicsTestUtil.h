// Helpers for the graphics tests: byte builders for hand-made fixtures,
// ImageMagick as the outside judge, and test pictures.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <initializer_list>

namespace gfxtest {

// Appends little-endian fields; each fixture comments its fields.
class Bytes {
public:
    Bytes& u8(int v);
    Bytes& u16(int v);
    Bytes& u32(std::int64_t v);
    Bytes& raw(std::initializer_list<int> bytes);
    Bytes& text(const char* s);
    QByteArray data;
};

// ImageMagick's command-line converter ("convert" is not ImageMagick on
// every machine).
QString ImageMagick();
QString Identify();
// Runs ImageMagick's converter; true on success.
bool Convert(const QStringList& args);
// ImageMagick's decoding of a file (the first frame for animations), as
// Format_RGB32; null when it fails.
QImage ImageMagickDecode(const QString& path);

// A deterministic picture with many colours (more than 216).
QImage Pattern(int width, int height);

// The largest difference of any channel between two pictures of the same
// size; -1 when the sizes differ.
int MaxChannelDifference(const QImage& a, const QImage& b);

}  // namespace gfxtest
