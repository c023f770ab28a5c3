// Files named on the command line (`reelwright FILE...`, a file manager's
// "Open with") open as the menu commands open the same files after their
// dialogs: a movie in the extractor, pictures in the image list, and a
// file that cannot be opened gets the menus' treatment.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "AppTestSupport.h"

namespace {

using apptest::ErrorBoxes;
using apptest::ModalAnswer;
using apptest::TypeNames;

// What a person sees of the window after files were opened.
struct Seen {
    QStringList errors;
    QStringList entries;
    QString frameSize;
    QString movie;
    int frames = 0;
    int position = 0;
    std::vector<bool> enabled;  // Stop, Play, <<, >>, Extract, track bar
    int trackMaximum = 0;
    QStringList texts;  // the counter and the range
    int height = 0;

    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s)
{
    os << "errors " << s.errors.join('|').toStdString() << "; entries " << s.entries.join(',').toStdString()
       << "; size " << s.frameSize.toStdString() << "; movie '" << s.movie.toStdString() << "' "
       << s.frames << " frames at " << s.position << "; enabled";
    for (bool e : s.enabled)
        os << ' ' << e;
    return os << "; track to " << s.trackMaximum << "; texts " << s.texts.join(',').toStdString()
              << "; height " << s.height;
}

class StartupFiles : public apptest::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QImage red(20, 10, QImage::Format_RGB32);
        red.fill(qRgb(255, 0, 0));
        apptest::SavePicture(Path("red.bmp"), red);
        QImage blue(8, 6, QImage::Format_RGB32);
        blue.fill(qRgb(0, 0, 255));
        apptest::SavePicture(Path("blue.JPG"), blue);
        testsupport::writeFile(Path("broken.bmp"), "BMnot really");
        testsupport::writeFile(Path("photo.png"), "png");
        testsupport::writeFile(Path("damaged.avi"), QByteArray("RIFF\x10\0\0\0AVI LIST", 16));
        MakeMovie("Tall.AVI", 64, 240, 5);
        MakeMovie("movie.avi", 160, 120, 12);
        // Named as a phone's movie: the reader goes by the content.
        MakeMovie("clip.MP4", 48, 32, 3);
        testsupport::writeFile(Path("phone.webm"), "not a movie at all");
    }
    void MakeMovie(const QString& name, int width, int height, int count)
    {
        const auto r = testsupport::run(
            "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                       QStringLiteral("testsrc=size=%1x%2:rate=25").arg(width).arg(height),
                       "-frames:v", QString::number(count), "-c:v", "rawvideo", "-pix_fmt", "bgr24", "-f", "avi",
                       Path(name)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    Seen Look(const QStringList& errors) const
    {
        Seen s;
        s.errors = errors;
        for (int i = 0; i < form->ListBox1->count(); ++i)
            s.entries << QFileInfo(form->Movie.entries[std::size_t(i)].path).fileName();
        s.frameSize = form->Edit2->text() + u'x' + form->Edit3->text();
        s.movie = form->aaa->FileName();
        s.frames = form->aaa->FrameCount();
        s.position = form->aaa->Position();
        s.enabled = {form->Button6->isEnabled(), form->Button10->isEnabled(), form->Button11->isEnabled(),
                     form->Button7->isEnabled(), form->Button12->isEnabled(), form->Track->isEnabled()};
        s.trackMaximum = form->Track->maximum();
        s.texts = QStringList{form->StaticText6->text(), form->Edit5->text(), form->Edit6->text()};
        s.height = form->height();
        return s;
    }
    // The window as the command line leaves it.
    Seen ThroughCommandLine(const QStringList& names)
    {
        ErrorBoxes errors;
        QStringList paths;
        for (const QString& n : names)
            paths << Path(n);
        form->OpenFiles(paths);
        return Look(errors.shown);
    }
    // The window as the menus leave it: File > Open avi for each movie,
    // one Add Images for the pictures between them, all picked at once.
    Seen ThroughMenus(const QStringList& names)
    {
        ErrorBoxes errors;
        QStringList pictures;
        auto addPictures = [&] {
            if (pictures.isEmpty())
                return;
            ModalAnswer answer(TypeNames(pictures));
            form->Button1->click();
            pictures.clear();
        };
        for (const QString& n : names) {
            if (IsMovieFileName(n)) {
                addPictures();
                ModalAnswer answer(TypeNames({n}));
                form->Open1->trigger();
            } else {
                pictures << n;
            }
        }
        addPictures();
        return Look(errors.shown);
    }
    // A fresh window, as at start-up.
    void Restart()
    {
        form.reset();
        form = std::make_unique<TForm1>();
        for (TOpenDialog* d : {static_cast<TOpenDialog*>(form->Addimages), static_cast<TOpenDialog*>(form->Open2)})
            d->InitialDir = dir.path();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
};

TEST_F(StartupFiles, OpenAsTheMenusDo)
{
    const QStringList cases[] = {
        {"movie.avi"},
        {"Tall.AVI"},                                        // any letter case; the window grows
        {"red.bmp", "blue.JPG"},                             // the first picture gives the frame size
        {"red.bmp", "broken.bmp", "blue.JPG"},               // the error box; those before it stay
        {"photo.png"},                                       // not a picture kind the list reads
        {"damaged.avi"},                                     // the player stays closed
        {"clip.MP4"},                                        // a movie of another kind's name
        {"phone.webm"},                                      // a movie's name, not its content
        {"red.bmp", "movie.avi", "blue.JPG", "Tall.AVI"},    // the last movie is the one open
    };
    for (const QStringList& names : cases) {
        SCOPED_TRACE(names.join(' ').toStdString());
        Restart();
        const Seen menus = ThroughMenus(names);
        Restart();
        const Seen commandLine = ThroughCommandLine(names);
        EXPECT_EQ(commandLine, menus);
    }
}

TEST_F(StartupFiles, AMovieOpensReadyToPlayAndExtract)
{
    const Seen s = ThroughCommandLine({"movie.avi"});
    EXPECT_EQ(s.movie, Path("movie.avi"));
    EXPECT_EQ(s.frames, 12);
    EXPECT_EQ(s.enabled, (std::vector<bool>{false, true, true, true, true, true}));
    EXPECT_EQ(s.trackMaximum, 11);
    EXPECT_EQ(s.texts, (QStringList{"0", "0", "0"}));
    EXPECT_TRUE(s.errors.isEmpty());
}

// Every kind of movie the open dialog lists is a movie on the command line
// too; anything else is a picture.
TEST_F(StartupFiles, MovieNamesAreTheOpenDialogsKinds)
{
    for (const char* name : {"a.avi", "b.MP4", "c.m4v", "d.mov", "e.mkv", "f.webm", "g.ts", "h.flv", "i.3GP",
                             "j.ogv", "/x.mov/k.mkv"})
        EXPECT_TRUE(IsMovieFileName(QString::fromUtf8(name))) << name;
    for (const char* name : {"a.png", "b.jpg", "mp4", "c.mp4.bmp", "/x.mov/photo", "d.avif", "e.tsx"})
        EXPECT_FALSE(IsMovieFileName(QString::fromUtf8(name))) << name;
}

TEST_F(StartupFiles, APictureThatCannotBeReadShowsTheErrorBox)
{
    // Adding stops at it, as Add Images does, and the message names it.
    const Seen s = ThroughCommandLine({"red.bmp", "broken.bmp", "blue.JPG"});
    EXPECT_EQ(s.errors, QStringList{"broken.bmp: Image bitmap incorrecte."});
    EXPECT_EQ(s.entries, QStringList{"red.bmp"});
}

}  // namespace
