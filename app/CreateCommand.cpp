// The create command: hands the image list, the frame size, the frame rate
// and the soundtrack to the writer and saves the movie under a chosen name.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QScopeGuard>
#include <cmath>

#include "CommandGuard.h"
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
    // However the command ends, the bar goes back to 0 and Bitmaps is
    // emptied (the pictures stay with their entries).
    struct Reset {
        TForm1* form;
        ~Reset()
        {
            form->ProgressBar1->setValue(0);
            form->AviWriters1->Bitmaps.clear();
            form->AviWriters1->Paths.clear();
        }
    } reset{this};

    // A maximum of 0 would turn the bar into a busy indicator.
    ProgressBar1->setMaximum(std::max(1, int(Movie.entries.size())));
    ProgressBar1->setValue(0);

    AviWriters1->SetWidth(StrToInt(Edit2->text()));
    AviWriters1->SetHeight(StrToInt(Edit3->text()));
    AviWriters1->SetFrameTime(FrameTimeFor(AviWriters1->Rate(), FramesPerSecond()));
    AviWriters1->SetWavFileName(Edit1->text());
    // A fade longer than a run is cut to the run (the writer's rule).
    AviWriters1->SetCrossfadeFrames(int(std::floor(ChosenCrossfade * FramesPerSecond() + 0.5)));
    AviWriters1->SetZoom(ChosenZoom);

    // Counts typed by hand can ask for billions of frames: refuse them
    // before a single reference is made.
    CheckMovieFrameCount(Movie.FrameCount());

    for (int p = 0; p < int(Movie.entries.size()); ++p) {
        const std::int32_t n = EntryCount(p);
        for (std::int32_t k = 0; k < n; ++k) {
            AviWriters1->Bitmaps.push_back(EntryPicture(p));
            Advance(ProgressBar1);
        }
        // One path for each run of frames: an entry of no frames has none.
        if (n > 0)
            AviWriters1->Paths.push_back(Movie.entries[std::size_t(p)].view);
    }
    SetStatus(QStringLiteral("Images added in the buffer..."));

    if (!Save->Execute())
        return;
    // The save dialog asks nothing about a file of that name, and ".avi" is
    // appended after it: a movie of the final name is replaced only when
    // the user says so. Nothing is written otherwise.
    const QFileInfo movie(Save->FileName + QStringLiteral(".avi"));
    if ((movie.isSymLink() || movie.exists()) && !movie.isDir() &&
        !ConfirmDiscard(QStringLiteral("%1 already exists. Replace it?").arg(movie.fileName()))) {
        SetStatus(QStringLiteral("Nothing written: %1 already exists").arg(movie.fileName()));
        return;
    }
    AviWriters1->SetFileName(movie.filePath());
    SetStatus(QStringLiteral("Ready to create the avi file on your disk..."));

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
        SetStatus(QStringLiteral("Cancelled: no movie was created"));
        return;
    }
    ProgressBar1->setValue(100);
    SetStatus(QStringLiteral("AVI created..."));
}
