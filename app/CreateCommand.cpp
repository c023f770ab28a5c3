// The create command: hands the image list, the frame size, the frame rate
// and the soundtrack to the writer and saves the movie under a chosen name.
// Preview writes the same show to a temporary movie and plays it.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QScopeGuard>

#include "CommandGuard.h"
#include "SavePaths.h"
#include "VideoEncoder.h"
#include "Unit1.h"

namespace {

// Moves the bar on by one; it stays at its maximum once there.
void Advance(QProgressBar* bar)
{
    bar->setValue(std::min(bar->value() + 1, bar->maximum()));
}

}  // namespace

void TForm1::Create1Click()
{
    // However the command ends, the bar goes back to 0 and the writer's runs are
    // emptied (the pictures stay with their entries).
    struct Reset {
        TForm1* form;
        ~Reset()
        {
            form->ProgressBar1->setValue(0);
            form->AviWriters1->Runs.clear();
        }
    } reset{this};

    FillWriter();
    SetStatus(QStringLiteral("Images added in the buffer..."));

    if (!Save->Execute())
        return;
    // The save dialog asks nothing about a file of that name, and the
    // chosen type's extension (".avi" for AVI and for all files) is
    // appended after it: a movie of the final name is replaced only when
    // the user says so. Nothing is written otherwise.
    const QString extension = Save->FilterIndex == 2   ? QStringLiteral(".mp4")
                              : Save->FilterIndex == 3 ? QStringLiteral(".mkv")
                              : Save->FilterIndex == 4 ? QStringLiteral(".webm")
                                                       : QStringLiteral(".avi");
    const QFileInfo movie(Save->FileName + extension);
    if ((movie.isSymLink() || movie.exists()) && !movie.isDir() &&
        !ConfirmDiscard(QStringLiteral("%1 already exists. Replace it?").arg(movie.fileName()))) {
        SetStatus(QStringLiteral("Nothing written: %1 already exists").arg(movie.fileName()));
        return;
    }
    AviWriters1->SetFileName(movie.filePath());
    SetStatus(QStringLiteral("Ready to create the avi file on your disk..."));

    if (!WriteWithProgress()) {
        SetStatus(QStringLiteral("Cancelled: no movie was created"));
        return;
    }
    ProgressBar1->setValue(100);
    SetStatus(QStringLiteral("AVI created..."));
}

void TForm1::FillWriter()
{
    // A maximum of 0 would turn the bar into a busy indicator.
    ProgressBar1->setMaximum(std::max(1, int(Movie.entries.size())));
    ProgressBar1->setValue(0);

    AviWriters1->SetWidth(StrToInt(Edit2->text()));
    AviWriters1->SetHeight(StrToInt(Edit3->text()));
    AviWriters1->SetFrameTime(FrameTimeFor(AviWriters1->Rate(), FramesPerSecond()));
    AviWriters1->SetFrameRate(DWORD(FramesPerSecond()));
    const QStringList soundtrack = SplitSoundtracks(Edit1->text());
    AviWriters1->SetWavFileNames(soundtrack);
    AviWriters1->SetAudioEnd(ChosenAudioEnd);
    AviWriters1->SetAudioFade(Movie.settings.audioFade);
    // A fade longer than a run is cut to the run (the writer's rule).
    AviWriters1->SetCrossfadeFrames(CrossfadeFramesFor(ChosenCrossfade, FramesPerSecond()));
    AviWriters1->SetZoom(ChosenZoom);

    // Counts typed by hand can ask for billions of frames: refuse them
    // before a single reference is made.
    CheckMovieFrameCount(Movie.FrameCount());

    // Fit: every count scaled by one factor so that the pictures last as
    // long as the soundtrack.
    std::vector<int> counts;
    for (int p = 0; p < int(Movie.entries.size()); ++p)
        counts.push_back(EntryCount(p));
    if (ChosenAudioEnd == TAudioEnd::Fit && !soundtrack.isEmpty())
        counts = FitCountsToSoundtrack(counts, soundtrack, FramesPerSecond());
    // One run for each entry: a still of millions of frames is one entry.
    for (int p = 0; p < int(Movie.entries.size()); ++p) {
        if (const std::int32_t n = counts[std::size_t(p)]; n > 0)
            AviWriters1->Runs.push_back({EntryPicture(p), n, Movie.entries[std::size_t(p)].view});
        Advance(ProgressBar1);
    }
    // A picture whose file changed, moved or went since it was added stops
    // the command, named, before a movie name is asked for; the writer
    // checks them all again before it writes anything.
    for (const auto& entry : Movie.entries)
        entry.picture->CheckUnchanged();
}

bool TForm1::WriteWithProgress()
{
    // The bar follows the writing in percent, and the window repaints as
    // it goes (a long movie takes minutes); Esc cancels.
    CommandGuard guard(this);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    AviWriters1->OnProgress = [&](int percent) {
        if (percent != ProgressBar1->value() || sinceEvents.elapsed() >= 50) {
            ProgressBar1->setValue(percent);
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
        return !guard.CancelAsked();
    };
    const auto noProgress = qScopeGuard([this] { AviWriters1->OnProgress = nullptr; });
    try {
        AviWriters1->WriteAVI();
    } catch (const EWriteCancelled&) {
        return false;
    }
    return true;
}

void TForm1::PreviewClick()
{
    if (Movie.entries.empty()) {
        SetStatus(QStringLiteral("Nothing to preview: the image list is empty"));
        return;
    }
    // The show as Create writes it, as Motion JPEG in the user's temporary
    // folder, at most as large as the player can show whole. The writer's
    // own settings are as they were afterwards, whatever happens.
    const QString fileName = AviWriters1->FileName();
    const DWORD compression = AviWriters1->Compression();
    const DWORD quality = AviWriters1->dwQuality();
    const TPixelFormat format = AviWriters1->PixelFormat();
    struct Reset {
        TForm1* form;
        QString fileName;
        DWORD compression, quality;
        TPixelFormat format;
        ~Reset()
        {
            form->ProgressBar1->setValue(0);
            TAviWriterComp* w = form->AviWriters1;
            w->Runs.clear();
            w->SetFileName(fileName);
            w->SetCompression(compression);
            w->SetdwQuality(quality);
            w->SetPixelFormat(format);
        }
    } reset{this, fileName, compression, quality, format};

    FillWriter();
    const QSize frame(AviWriters1->Width(), AviWriters1->Height());
    const QSize shown = frame.scaled(PlayerRoom().boundedTo(frame), Qt::KeepAspectRatio);
    AviWriters1->SetWidth(std::max(1, shown.width()));
    AviWriters1->SetHeight(std::max(1, shown.height()));
    AviWriters1->SelectPixelFormat(pf24bit);
    AviWriters1->SetCompression(avifile::kFourccMJPG);
    AviWriters1->SetdwQuality(0);
    const QString preview = QDir(UserTempDir())
                                .filePath(QStringLiteral("preview-%1-%2.avi")
                                              .arg(QCoreApplication::applicationPid())
                                              .arg(++previews_));
    AviWriters1->SetFileName(preview);
    SetStatus(QStringLiteral("Making the preview..."));
    if (!WriteWithProgress()) {
        SetStatus(QStringLiteral("Cancelled: no preview was made"));
        return;
    }
    // The player takes it; the preview it showed before is deleted as it goes.
    OpenMovieFile(preview);
    if (!aaa->Opened()) {
        QFile::remove(preview);
        return;
    }
    previewFile_ = preview;
    SetStatus(QStringLiteral("Preview: %1 frames at %2 fps").arg(aaa->FrameCount()).arg(FramesPerSecond()));
    Button10Click();
}
