// The frame extractor, the lower half of the main window: opening, playing,
// stepping and closing a movie in the player aaa, and saving a range of its
// frames as numbered BMP, JPEG or GIF files.
//
// The panel keeps no state of its own: the movie's state is the player's,
// the range is the text of Edit5 and Edit6, and which buttons are enabled
// says which commands are possible.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSlider>
#include <QStatusBar>
#include <algorithm>
#include <cstdint>

#include "CommandGuard.h"
#include "Unit1.h"

namespace {

// The client area's height when the window has the design's 720 pixels.
constexpr int kClosedClientHeight = 674;
// The player's height once the movie is closed.
constexpr int kClosedPlayerHeight = 128;
// Players up to this height fit the window as it is.
constexpr int kPlayerFitsHeight = 202;

enum class ExportFormat { Bitmap, Jpeg, Gif };

// Writes one picture in the chosen format; a file that cannot be created
// raises EFCreateError with its name.
void SavePicture(const TBitmap& bitmap, ExportFormat format, const QString& path)
{
    switch (format) {
    case ExportFormat::Bitmap:
        bitmap.SaveToFile(path);
        break;
    case ExportFormat::Jpeg: {
        TJPEGImage jpeg;  // quality 90, colour, baseline
        jpeg.Assign(bitmap);
        jpeg.SaveToFile(path);
        break;
    }
    case ExportFormat::Gif: {
        TGIFImage gif;  // the fixed 216 colours, nearest, no dithering
        gif.SetHeight(bitmap.Height());
        gif.SetWidth(bitmap.Width());
        gif.Assign(bitmap);
        gif.SaveToFile(path);
        break;
    }
    }
}

// "1 frame", "2 frames".
QString FrameCountText(std::int64_t n)
{
    return n == 1 ? QStringLiteral("1 frame") : QStringLiteral("%1 frames").arg(n);
}

}  // namespace

void TForm1::SetCounter(int frame)
{
    StaticText6->setText(QString::number(frame));
    StaticText6->adjustSize();
}

void TForm1::SetClientHeight(int height)
{
    resize(width(), height + menuBar()->sizeHint().height());
}

void TForm1::Open1Click()
{
    // A cancelled dialog sets the panel up all the same, around the movie
    // that is open, if any.
    if (Open2->Execute())
        OpenMovieFile(Open2->FileName);
    else
        SetUpMoviePanel();
}

void TForm1::OpenMovieFile(const QString& path)
{
    aaa->SetFileName(path);
    aaa->SetPosition(0);
    SetUpMoviePanel();
}

void TForm1::SetUpMoviePanel()
{
    Track->setEnabled(true);
    Track->resize(aaa->width(), Track->height());
    // Either assignment runs TrackChange when it moves the track bar.
    Track->setMaximum(aaa->FrameCount());
    Track->setValue(0);
    Button6->setEnabled(false);
    Button10->setEnabled(true);
    Button11->setEnabled(true);
    Button7->setEnabled(true);
    Button12->setEnabled(true);
    Edit5->setText(QStringLiteral("1"));
    Edit6->setText(QStringLiteral("1"));
    // A tall movie makes the window taller, so that all of the player shows
    // above the status bar; the client area never gets smaller than the
    // minimum that keeps every control on the window.
    if (aaa->height() > kPlayerFitsHeight)
        SetClientHeight(std::max(kClosedClientHeight, aaa->y() + aaa->height() + StatusBar1->height()));
}

void TForm1::Close1Click()
{
    aaa->SetFileName(QString());
    SetCounter(0);
    Edit5->setText(QString());
    Edit6->setText(QString());
    Track->setValue(0);
    Button6->setEnabled(false);
    Button10->setEnabled(false);
    Button11->setEnabled(false);
    Button7->setEnabled(false);
    Button12->setEnabled(false);
    aaa->resize(aaa->width(), kClosedPlayerHeight);
    SetClientHeight(kClosedClientHeight);
    Track->setEnabled(false);
}

void TForm1::Button10Click()
{
    // A play to the end leaves the position one past the last frame.
    if (aaa->Position() == aaa->FrameCount())
        aaa->SetPosition(0);
    aaa->Play(WORD(aaa->Position()), WORD(aaa->FrameCount() - 1), 1);
    Button10->setEnabled(false);
    Button6->setEnabled(true);
}

void TForm1::Button6Click()
{
    aaa->Stop();
    Track->setValue(aaa->Position());
    Button10->setEnabled(true);
}

void TForm1::Button7Click()
{
    aaa->SetPosition(aaa->Position() + 1);
    SetCounter(aaa->Position());
}

void TForm1::Button11Click()
{
    aaa->SetPosition(aaa->Position() - 1);
    SetCounter(aaa->Position());
}

void TForm1::TrackChange()
{
    aaa->SetPosition(Track->value());
    const int frame = aaa->Position();
    SetCounter(frame);
    Edit5->setText(QString::number(frame));
    Edit6->setText(QString::number(frame));
}

void TForm1::Button12Click()
{
    if (!SaveExtract->Execute())
        return;
    const QString base = SaveExtract->FileName;
    const int first = StrToInt(Edit5->text());
    const int last = StrToInt(Edit6->text());
    if (last < first)
        return;

    ExportFormat format = ExportFormat::Bitmap;
    QString extension = QStringLiteral(".bmp");
    if (RadioButton2->isChecked()) {
        format = ExportFormat::Jpeg;
        extension = QStringLiteral(".jpg");
    } else if (RadioButton3->isChecked()) {
        format = ExportFormat::Gif;
        extension = QStringLiteral(".gif");
    }

    // Only the movie's own frames are saved: for any other number (or with
    // no movie open) the player has nothing to draw, so nothing is written
    // and the number is counted as skipped.
    const std::int64_t asked = std::int64_t(last) - first + 1;
    const int from = std::max(first, 0);
    const int to = std::min(last, aaa->FrameCount() - 1);
    const std::int64_t inMovie = to >= from ? std::int64_t(to) - from + 1 : 0;

    // Every frame is played on its own; sound would only click at each one.
    const bool sound = aaa->PlaySound();
    aaa->SetPlaySound(false);
    const auto restore = qScopeGuard([this, sound] {
        aaa->SetPlaySound(sound);
        ProgressBar1->setValue(0);
    });
    ProgressBar1->setRange(0, int(std::max<std::int64_t>(inMovie, 1)));
    ProgressBar1->setValue(0);

    CommandGuard guard(this);
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    std::int64_t written = 0;
    QImage frame;
    for (int n = from; inMovie > 0 && n <= to; ++n) {
        if (n <= 0xFFFF) {
            // The one-frame play stops any play under way and sets the
            // position to n; stopping it before its tick draws frame n at
            // once, so no frame period is waited for.
            aaa->Play(WORD(n), WORD(n), 1);
            aaa->Stop();
        } else {
            // Play takes 16-bit frame numbers: later frames are reached
            // through the position instead of a wrapped number.
            aaa->SetPosition(n);
            aaa->DrawNow();
        }
        // The picture is the player's own drawing, rendered from the
        // widget, not read from the screen: nothing that covers the window
        // can end up in the file. The pixels are kept from frame to frame
        // (the bitmap only borrows them), so no frame allocates.
        if (frame.size() != aaa->size())
            frame = QImage(aaa->size(), QImage::Format_RGB32);
        if (!frame.isNull())
            aaa->render(&frame);
        {
            TBitmap bitmap;
            bitmap.SetPixelFormat(pf24bit);
            bitmap.SetImage(frame);
            SavePicture(bitmap, format, base + QString::number(n) + extension);
        }
        ++written;
        ProgressBar1->setValue(int(written));
        if (sinceEvents.elapsed() >= 50) {
            SetStatus(QStringLiteral("Extracting frame %1 (%2 of %3)...").arg(n).arg(written).arg(inMovie));
            QCoreApplication::processEvents();
            sinceEvents.restart();
            if (guard.CancelAsked()) {
                SetStatus(QStringLiteral("Extraction cancelled: %1 written").arg(FrameCountText(written)));
                return;
            }
        }
    }
    SetStatus(QStringLiteral("%1 written, %2 skipped as outside the movie")
                  .arg(FrameCountText(written))
                  .arg(asked - inMovie));
}
