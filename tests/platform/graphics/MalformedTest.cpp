// Replays every input that ever crashed or hung a reader, or that was made
// to reach a reader's limits (kept in malformed/, named after the reader),
// exactly as the fuzz targets run them (ExerciseReaders.h): each must load
// or be refused with a graphics error, and nothing may read or write out of
// bounds (the sanitizer build sees that).
#include <gtest/gtest.h>

#include <QDir>

#include "ExerciseReaders.h"
#include "Graphics.h"
#include "TestSupport.h"

TEST(PictureMalformed, EveryKeptInputIsLoadedOrRefused)
{
    SetMaxImagePixels(graphicstest::kFuzzMaxImagePixels);
    const QDir dir(QStringLiteral(RW_GRAPHICS_MALFORMED_DIR));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    int replayed = 0;
    for (const QString& name : files) {
        if (name.startsWith('.') || name.endsWith(".md"))
            continue;
        SCOPED_TRACE(name.toStdString());
        const QByteArray data = testsupport::readFile(dir.filePath(name));
        const QString ext = name.section('.', -1).toLower();
        if (ext == "bmp")
            graphicstest::ExerciseBmp(data);
        else if (ext == "jpg")
            graphicstest::ExerciseJpeg(data);
        else if (ext == "gif")
            graphicstest::ExerciseGif(data);
        else if (ext == "exif")
            graphicstest::ExerciseExif(data);
        else if (ext == "picture")
            graphicstest::ExercisePicture(data);
        else
            ADD_FAILURE() << "unknown reader for " << name.toStdString();
        ++replayed;
    }
    SetMaxImagePixels(0);
    EXPECT_GT(replayed, 0) << "no kept inputs in " << RW_GRAPHICS_MALFORMED_DIR;
    RecordProperty("replayed", replayed);
}
