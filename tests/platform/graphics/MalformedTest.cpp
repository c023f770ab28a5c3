// Replays every input that ever crashed or hung a reader (kept in
// malformed/, named after the reader): each must now load or be refused
// with a graphics error.
#include <gtest/gtest.h>

#include <QDir>

#include "Graphics.h"
#include "TestSupport.h"

TEST(Malformed, EveryKeptInputIsLoadedOrRefused)
{
    const QDir dir(QStringLiteral(RW_GRAPHICS_MALFORMED_DIR));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    int replayed = 0;
    for (const QString& name : files) {
        if (name.startsWith('.') || name.endsWith(".md"))
            continue;
        SCOPED_TRACE(name.toStdString());
        const QByteArray data = testsupport::readFile(dir.filePath(name));
        const QString ext = name.section('.', -1).toLower();
        try {
            if (ext == "bmp") {
                DecodeBmp(data);
            } else if (ext == "jpg") {
                TJPEGImage jpeg;
                jpeg.LoadFromData(data);
            } else if (ext == "gif") {
                TGIFImage gif;
                gif.LoadFromData(data);
            } else {
                ADD_FAILURE() << "unknown reader for " << name.toStdString();
                continue;
            }
        } catch (const EGraphicsError&) {
        }
        ++replayed;
    }
    RecordProperty("replayed", replayed);
}
