// The create command through the real window, judged by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

#include "AppTestSupport.h"
#include "MovieMuxer.h"
#include "PixelFormatDialog.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "VideoEncoder.h"

namespace {

using apptest::ErrorBoxes;
using apptest::ModalAnswer;
using apptest::TypeNames;

using apptest::MonoWav;

class CreateCommand : public apptest::WindowTest {
protected:
    void SetCount(int row, int count) { WindowTest::SetCount(row, QString::number(count)); }
    // Runs the create command with the save dialog answered by `name`
    // (empty: cancelled); `during` runs while the dialog shows. A question
    // about replacing an existing movie is answered Yes.
    QStringList Create(const QString& name, std::function<void()> during = {})
    {
        ErrorBoxes errors;
        apptest::ModalAnswers answers({[&](QWidget* w) {
                                           if (during)
                                               during();
                                           TypeNames(name.isEmpty() ? QStringList() : QStringList{name})(w);
                                       },
                                       apptest::PressButton(QMessageBox::Yes)});
        form->Button5->click();
        return errors.shown;
    }
    int cancelAt = -1;  // the bar's value at which Esc is pressed, -1: never
    void ExpectIdle()
    {
        EXPECT_TRUE(form->AviWriters1->Runs.empty());
        EXPECT_EQ(form->ProgressBar1->value(), 0);
    }
};

TEST_F(CreateCommand, RepeatsEachImageByItsCount)
{
    MakeBmp("red.bmp", qRgb(255, 0, 0));
    MakeBmp("green.bmp", qRgb(0, 255, 0));
    MakeBmp("blue.bmp", qRgb(0, 0, 255));
    Add({"red.bmp", "green.bmp", "blue.bmp"});
    SetCount(0, 2);
    SetCount(1, 0);
    SetCount(2, 3);
    form->ListBox1->setCurrentRow(0);  // the size fields take the first image's size

    int barDuringSave = -1, framesDuringSave = -1;
    EXPECT_EQ(Create("clip", [&] {
                  barDuringSave = form->ProgressBar1->value();
                  framesDuringSave = int(form->AviWriters1->FrameCount());
              }),
              QStringList());
    EXPECT_EQ(framesDuringSave, 5);
    EXPECT_EQ(barDuringSave, 3);  // the bar's maximum is the number of entries
    EXPECT_EQ(form->Label2->text(), "AVI created...");
    ExpectIdle();

    const QJsonObject probe = testsupport::ffprobe(Path("clip.avi"));
    const QJsonObject v = probe.value("streams").toArray().at(0).toObject();
    EXPECT_EQ(v.value("nb_read_packets").toString(), "5");
    EXPECT_EQ(v.value("r_frame_rate").toString(), "24/1");  // the exact rate, not 1000 / 42
    EXPECT_EQ(v.value("width").toInt(), 8);
    EXPECT_EQ(v.value("height").toInt(), 6);
    const QByteArray frames = testsupport::ffmpegVideoBgr24(Path("clip.avi"));
    ASSERT_EQ(frames.size(), 5 * 8 * 6 * 3);
    const char* firstPixel[] = {"\x00\x00\xff", "\x00\x00\xff", "\xff\x00\x00", "\xff\x00\x00", "\xff\x00\x00"};
    for (int f = 0; f < 5; ++f)
        EXPECT_EQ(frames.mid(f * 144, 3), QByteArray(firstPixel[f], 3)) << f;
}

// The file's modification time, to the nanosecond.
timespec ModifiedAt(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mtim;
}

void SetModifiedAt(const QString& path, timespec when)
{
    const timespec times[2] = {{0, UTIME_OMIT}, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

TEST_F(CreateCommand, MakesTheMovieFromTheFilesAsTheyAreNow)
{
    // The list keeps no copy of a file: another picture of the same size
    // put in its place, with the modification time put back, is the one
    // the movie shows.
    MakeBmp("red.bmp", qRgb(255, 0, 0));
    MakeBmp("blue.bmp", qRgb(0, 0, 255));
    Add({"red.bmp", "blue.bmp"});
    SetCount(1, 2);
    const timespec added = ModifiedAt(Path("blue.bmp"));
    MakeBmp("blue.bmp", qRgb(0, 255, 0));
    SetModifiedAt(Path("blue.bmp"), added);
    EXPECT_EQ(Create("clip"), QStringList());
    const QByteArray frames = testsupport::ffmpegVideoBgr24(Path("clip.avi"));
    ASSERT_EQ(frames.size(), 3 * 8 * 6 * 3);
    const char* firstPixel[] = {"\x00\x00\xff", "\x00\xff\x00", "\x00\xff\x00"};
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(frames.mid(f * 144, 3), QByteArray(firstPixel[f], 3)) << f;
}

TEST_F(CreateCommand, RefusesPicturesWhoseFilesChangedSinceTheyWereAdded)
{
    // Before the save dialog, or while it shows (then the writer finds
    // it): the command stops naming the file, the movie of that name is
    // kept and nothing else is written.
    struct Case {
        const char* what;
        std::function<void(const QString& file, const QString& elsewhere)> change;
        bool duringSave;
        const char* message;
    };
    const char* changed = "b.bmp changed after it was added: add it again.";  // the window ends a message with a full stop
    const char* gone = "b.bmp was moved or deleted after it was added: add it again.";
    const Case cases[] = {
        {"touched a nanosecond later",
         [](const QString& file, const QString&) {
             timespec when = ModifiedAt(file);
             when.tv_nsec = (when.tv_nsec + 1) % 1000000000;
             SetModifiedAt(file, when);
         },
         false, changed},
        {"rewritten at another size, its time put back",
         [](const QString& file, const QString&) {
             const timespec when = ModifiedAt(file);
             QImage other(9, 6, QImage::Format_RGB32);
             other.fill(qRgb(9, 9, 9));
             apptest::SavePicture(file, other);
             SetModifiedAt(file, when);
         },
         true, changed},
        {"moved", [](const QString& file, const QString& elsewhere) { QFile::rename(file, elsewhere); }, false, gone},
        {"deleted", [](const QString& file, const QString&) { QFile::remove(file); }, true, gone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form = std::make_unique<TForm1>();
        form->Addimages->InitialDir = form->Save->InitialDir = dir.path();
        form->show();
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
            QFile::remove(Path(name));
        MakeBmp("a.bmp", qRgb(255, 0, 0));
        MakeBmp("b.bmp", qRgb(0, 0, 255));
        Add({"a.bmp", "b.bmp"});
        ASSERT_EQ(form->ListBox1->count(), 2);
        {
            QFile old(Path("clip.avi"));
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("the movie made before");
        }
        const QStringList before = QDir(dir.path()).entryList(QDir::Files);
        const auto change = [&] { c.change(Path("b.bmp"), Path("moved.bmp")); };
        if (!c.duringSave)
            change();
        const QStringList errors = Create("clip", [&] { if (c.duringSave) change(); });
        EXPECT_EQ(errors, QStringList{c.message}) << errors.join('|').toStdString();
        QFile kept(Path("clip.avi"));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("the movie made before"));
        QStringList after = QDir(dir.path()).entryList(QDir::Files);
        after.removeAll("moved.bmp");
        if (!after.contains("b.bmp"))
            after << "b.bmp";
        after.sort();
        EXPECT_EQ(after, before);
        QDirIterator scratch(tmp.path(), QDir::Files, QDirIterator::Subdirectories);
        EXPECT_FALSE(scratch.hasNext()) << scratch.next().toStdString();
        ExpectIdle();
    }
}

TEST_F(CreateCommand, AppendsTheExtensionAlways)
{
    MakeBmp("a.bmp", qRgb(1, 2, 3));
    Add({"a.bmp"});
    form->ListBox1->setCurrentRow(0);
    EXPECT_EQ(Create("clip"), QStringList());
    EXPECT_TRUE(QFileInfo::exists(Path("clip.avi")));
    EXPECT_EQ(Create("clip.avi"), QStringList());
    EXPECT_TRUE(QFileInfo::exists(Path("clip.avi.avi")));
}

// The save dialog's type gives the extension appended, and with it the
// container; the codec picked in AVI Parameters goes in, with the
// soundtrack in the container's own sound codec. A codec the container
// cannot hold is refused, nothing written.
TEST_F(CreateCommand, TheChosenTypeGivesTheExtensionAndTheContainer)
{
    MakeBmp("a.bmp", qRgb(1, 2, 3), 32, 24);
    Add({"a.bmp"});
    SetCount(0, 8);
    form->ListBox1->setCurrentRow(0);
    std::vector<std::int16_t> tone(4000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::int16_t(std::lround(6000 * std::sin(double(i) * 0.3)));
    testsupport::writeFile(Path("tone.wav"), MonoWav(tone));
    form->Edit1->setText(Path("tone.wav"));
    struct Case {
        int type;  // the dialog's filter, from 1
        DWORD compression;
        const char* movie;
        const char* format;   // ffprobe's format_name; "" when refused
        const char* streams;  // ffprobe's codec names, video first
        const char* error;
    };
    const Case cases[] = {
        {1, 0, "clip.avi", "avi", "rawvideo pcm_s16le", ""},
        {2, avifile::kFourccH264, "clip.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264 aac", ""},
        {3, avifile::kFourccFFV1, "clip.mkv", "matroska,webm", "ffv1 flac", ""},
        {4, kFourccVP90, "clip.webm", "matroska,webm", "vp9 opus", ""},
        {5, 0, "clip.avi", "avi", "rawvideo pcm_s16le", ""},
        {2, 0, "clip.mp4", "", "",
         "MP4 movies hold H.264 video, not uncompressed: choose H.264, or save as .avi or .mkv."},
        {1, kFourccVP90, "clip.avi", "", "", "AVI movies do not hold VP9 video: save as .webm."},
        {4, avifile::kFourccH264, "clip.webm", "", "",
         "WebM movies hold VP9 video, not H.264: choose VP9, or save as .mp4 or .mkv."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.movie + (" " + std::to_string(c.compression)));
        QFile::remove(Path(c.movie));
        // The codec as a user picks it: in AVI Parameters, which must offer it.
        bool offered = false;
        {
            ModalAnswer answer([&](QWidget* w) {
                auto* d = qobject_cast<TOKBottomDlg*>(w);
                const int item = d->CompressionChoice->findData(c.compression);
                offered = item >= 0;
                d->CompressionChoice->setCurrentIndex(item);
                d->OKBtn->click();
            });
            form->Parameters1->trigger();
        }
        ASSERT_TRUE(offered);
        ASSERT_EQ(form->AviWriters1->Compression(), c.compression);
        form->Save->FilterIndex = c.type;
        const QStringList errors = Create("clip");
        EXPECT_EQ(errors, *c.error ? QStringList{QString::fromUtf8(c.error)} : QStringList()) << errors.join('|').toStdString();
        EXPECT_EQ(QFileInfo::exists(Path(c.movie)), *c.format != 0);
        if (*c.format) {
            const auto r = testsupport::run("ffprobe", {"-v", "error", "-show_entries", "format=format_name", "-of",
                                                        "default=nw=1:nk=1", Path(c.movie)});
            EXPECT_EQ(QString::fromUtf8(r.out).trimmed(), QString::fromUtf8(c.format));
            const auto streams = testsupport::run(
                "ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", Path(c.movie)});
            EXPECT_EQ(QString::fromUtf8(streams.out).simplified(), QString::fromUtf8(c.streams));
            // Matroska and WebM share ffprobe's name: the EBML header's
            // DocType tells them apart.
            const QByteArray head = testsupport::readFile(Path(c.movie)).left(64);
            if (QString::fromUtf8(c.movie).endsWith(".webm")) {
                EXPECT_TRUE(head.contains("webm") && !head.contains("matroska"));
            }
            if (QString::fromUtf8(c.movie).endsWith(".mkv")) {
                EXPECT_TRUE(head.contains("matroska"));
            }
        }
    }
    form->Edit1->clear();
    form->AviWriters1->SetCompression(0);
}

TEST_F(CreateCommand, EveryEndingEmptiesBitmapsAndResetsTheBar)
{
    MakeBmp("a.bmp", qRgb(9, 9, 9));
    Add({"a.bmp"});
    Add({"a.bmp"});
    SetCount(0, 5);
    SetCount(1, 5);
    form->ListBox1->setCurrentRow(0);

    // Cancelled: nothing written, the stage text stays.
    int barDuringSave = -1;
    EXPECT_EQ(Create("", [&] { barDuringSave = form->ProgressBar1->value(); }), QStringList());
    EXPECT_EQ(barDuringSave, 2);  // full after the second append, and it stays full
    EXPECT_EQ(form->Label2->text(), "Images added in the buffer...");
    ExpectIdle();
    EXPECT_EQ(QDir(dir.path()).entryList({"*.avi"}), QStringList());

    // A bad size fails before anything is appended.
    form->Edit3->setText("tall");
    EXPECT_EQ(Create("never"), QStringList{"'tall' n'est pas une valeur entière correcte."});
    ExpectIdle();

    // Counts whose sum no movie can hold are refused before a frame
    // reference is made or the name is asked for.
    SetCount(0, 2000000000);
    bool asked = false;
    EXPECT_EQ(Create("huge", [&] { asked = true; }),
              QStringList{"The movie would have 2000000005 frames; at most 10000000 are possible."});
    EXPECT_FALSE(asked);
    ExpectIdle();
    SetCount(0, 5);

    // A write failure: a zero height is named as the frame size it is.
    form->Edit3->setText("0");
    EXPECT_EQ(Create("bad"), QStringList{"The frame size 8 x 0 is not valid: Width and Height must be at least 1."});
    EXPECT_EQ(form->Label2->text(), "Ready to create the avi file on your disk...");
    ExpectIdle();
    EXPECT_FALSE(QFileInfo::exists(Path("bad.avi")));

    // The next attempt writes each frame once, not twice.
    form->Edit3->setText("6");
    EXPECT_EQ(Create("good"), QStringList());
    const QJsonObject v = testsupport::ffprobe(Path("good.avi")).value("streams").toArray().at(0).toObject();
    EXPECT_EQ(v.value("nb_read_packets").toString(), "10");
}

TEST_F(CreateCommand, TheBarMovesWhileWritingAndEscCancels)
{
    // 300 frames of 320 x 240: long enough to watch and to cancel.
    MakeBmp("a.bmp", qRgb(200, 10, 10), 320, 240);
    MakeBmp("b.bmp", qRgb(10, 200, 10), 320, 240);
    Add({"a.bmp", "b.bmp"});
    SetCount(0, 150);
    SetCount(1, 150);
    QList<int> seen;
    bool escSent = false;
    auto watch = QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
        seen << value;
        // Esc pressed half-way through the frames, as a person would.
        if (cancelAt >= 0 && value >= cancelAt && !escSent) {
            escSent = true;
            QTest::keyClick(form.get(), Qt::Key_Escape);
        }
    });

    // Written to the end: the bar went through many values on the way.
    cancelAt = -1;
    EXPECT_EQ(Create("whole"), QStringList());
    EXPECT_EQ(form->Label2->text(), "AVI created...");
    std::set<int> distinct;
    for (int v : seen)
        if (v > 0 && v < 100)
            distinct.insert(v);
    EXPECT_GE(distinct.size(), 10u);

    // Cancelled during the frames (the first half of the bar) or the save
    // (the second): nothing is written, the old movie stays, the temporary
    // movie is gone, and the status says so.
    testsupport::writeFile(Path("old.avi"), "the movie made yesterday");
    for (const int at : {25, 75}) {
        SCOPED_TRACE(at);
        escSent = false;
        cancelAt = at;
        EXPECT_EQ(Create("old"), QStringList());
        EXPECT_TRUE(escSent);
        EXPECT_EQ(form->Label2->text(), "Cancelled: no movie was created");
        EXPECT_EQ(testsupport::readFile(Path("old.avi")), QByteArray("the movie made yesterday"));
        EXPECT_FALSE(QFileInfo::exists(form->AviWriters1->TempFileName()));
        ExpectIdle();
    }
    QObject::disconnect(watch);
}

TEST_F(CreateCommand, HTwoSixFourPickedInAviParametersCompressesAndEscStillCancels)
{
    if (!avifile::EncoderAvailable(avifile::kFourccH264))
        GTEST_SKIP() << "the system has no H.264 encoder";
    MakeBmp("a.bmp", qRgb(200, 10, 10), 320, 240);
    MakeBmp("b.bmp", qRgb(10, 200, 10), 320, 240);
    Add({"a.bmp", "b.bmp"});
    SetCount(0, 100);
    SetCount(1, 100);
    {
        ModalAnswer answer([](QWidget* w) {
            auto* d = qobject_cast<TOKBottomDlg*>(w);
            d->CompressionChoice->setCurrentIndex(d->CompressionChoice->findText("H.264"));
            d->OKBtn->click();
        });
        form->Parameters1->trigger();
    }
    EXPECT_EQ(form->AviWriters1->Compression(), avifile::kFourccH264);
    EXPECT_EQ(Create("small"), QStringList());
    EXPECT_EQ(form->Label2->text(), "AVI created...");
    const QJsonObject v = testsupport::ffprobe(Path("small.avi")).value("streams").toArray().at(0).toObject();
    EXPECT_EQ(v.value("codec_name").toString(), "h264");
    EXPECT_EQ(v.value("nb_read_packets").toString(), "200");
    EXPECT_LT(QFileInfo(Path("small.avi")).size(), 200 * 320 * 240 * 3 / 100);

    // Esc during the encoded frames: nothing is written, the old movie stays.
    testsupport::writeFile(Path("old.avi"), "the movie made yesterday");
    bool escSent = false;
    auto watch = QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
        if (value >= 25 && !escSent) {
            escSent = true;
            QTest::keyClick(form.get(), Qt::Key_Escape);
        }
    });
    EXPECT_EQ(Create("old"), QStringList());
    QObject::disconnect(watch);
    EXPECT_TRUE(escSent);
    EXPECT_EQ(form->Label2->text(), "Cancelled: no movie was created");
    EXPECT_EQ(testsupport::readFile(Path("old.avi")), QByteArray("the movie made yesterday"));
    EXPECT_FALSE(QFileInfo::exists(form->AviWriters1->TempFileName()));
    ExpectIdle();
}

TEST_F(CreateCommand, AnEmptyListStillAsksForTheNameThenFails)
{
    bool dialogShown = false;
    EXPECT_EQ(Create("empty", [&] { dialogShown = true; }),
              QStringList{"You must have at least 1 image in the Images List."});
    EXPECT_TRUE(dialogShown);
    ExpectIdle();
}

TEST_F(CreateCommand, AddThenCreateMakesAMovieAtOnce)
{
    // Right after start-up the size is 0 x 0: the first picture added gives
    // the frame size, the ones after leave it.
    MakeBmp("a.bmp", qRgb(1, 1, 1), 10, 7);
    MakeBmp("b.bmp", qRgb(2, 2, 2), 4, 4);
    Add({"a.bmp", "b.bmp"});
    EXPECT_EQ(form->Edit2->text(), "10");
    EXPECT_EQ(form->Edit3->text(), "7");
    EXPECT_EQ(Create("first"), QStringList());
    const QJsonObject v = testsupport::ffprobe(Path("first.avi")).value("streams").toArray().at(0).toObject();
    EXPECT_EQ(v.value("width").toInt(), 10);
    EXPECT_EQ(v.value("nb_read_packets").toString(), "2");
    // A size typed by the user is kept when more pictures come.
    form->Edit2->setText("32");
    Add({"b.bmp"});
    EXPECT_EQ(form->Edit2->text(), "32");
    EXPECT_EQ(form->Edit3->text(), "7");
}

TEST_F(CreateCommand, AnEmptiedWaveBoxMeansNoSoundtrack)
{
    MakeBmp("a.bmp", qRgb(1, 1, 1));
    Add({"a.bmp"});
    testsupport::writeFile(Path("tune.wav"), MonoWav(std::vector<std::int16_t>(800, 100)));
    form->Edit1->setText(Path("tune.wav"));
    EXPECT_EQ(Create("with"), QStringList());
    form->Edit1->clear();
    EXPECT_EQ(Create("without"), QStringList());
    const auto streams = [&](const char* name) {
        return testsupport::ffprobe(Path(name)).value("streams").toArray().size();
    };
    EXPECT_EQ(streams("with.avi"), 2);
    EXPECT_EQ(streams("without.avi"), 1);
}

TEST_F(CreateCommand, FrameRateTextCountsWithinItsRange)
{
    MakeBmp("a.bmp", qRgb(1, 1, 1));
    Add({"a.bmp"});
    form->ListBox1->setCurrentRow(0);
    struct Case {
        const char* typed;
        int frameTime;
    };
    const Case cases[] = {{"0", 1000}, {"250", 10}, {"16", 62}, {"80", 12}, {"24", 42}, {"-", 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        QLineEdit* spinText = form->SpinEdit1->findChild<QLineEdit*>();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        spinText->setFocus();
        spinText->setText(QString::fromLatin1(c.typed));
        // Ctrl+C while the field still has the focus.
        ErrorBoxes errors;
        ModalAnswer answer(TypeNames({}));
        QTest::keyClick(spinText, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(form->AviWriters1->FrameTime(), c.frameTime);
    }
}

TEST_F(CreateCommand, EightBitChoiceGivesAPalettedMovieWithSound)
{
    MakeBmp("a.bmp", qRgb(0, 51, 102));
    Add({"a.bmp"});
    form->ListBox1->setCurrentRow(0);
    {
        ModalAnswer answer([](QWidget* w) {
            auto* d = qobject_cast<TOKBottomDlg*>(w);
            d->Choix->setCurrentIndex(2);
            // The whole soundtrack, though it outlasts the one frame.
            d->AudioEndChoice->setCurrentIndex(d->AudioEndChoice->findData(int(TAudioEnd::Keep)));
            d->OKBtn->click();
        });
        form->Parameters1->trigger();
    }
    EXPECT_EQ(form->AviWriters1->PixelFormat(), pf8bit);
    EXPECT_EQ(form->ChosenAudioEnd, TAudioEnd::Keep);
    std::vector<std::int16_t> samples(8000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t(i * 7);
    testsupport::writeFile(Path("voice.wav"), MonoWav(samples));
    form->Edit1->setText(Path("voice.wav"));
    EXPECT_EQ(Create("paletted"), QStringList());

    const QJsonArray streams = testsupport::ffprobe(Path("paletted.avi")).value("streams").toArray();
    ASSERT_EQ(streams.size(), 2);
    EXPECT_EQ(streams.at(0).toObject().value("pix_fmt").toString(), "pal8");
    EXPECT_EQ(streams.at(1).toObject().value("codec_type").toString(), "audio");
    const QByteArray pcm = testsupport::ffmpegAudio(Path("paletted.avi"), "s16le");
    EXPECT_TRUE(pcm == QByteArray(reinterpret_cast<const char*>(samples.data()), 16000));
    // (0, 51, 102) is on the 8-bit table: the frame keeps it exactly.
    EXPECT_EQ(testsupport::ffmpegVideoBgr24(Path("paletted.avi")).left(3), QByteArray("\x66\x33\x00", 3));
}

}  // namespace
