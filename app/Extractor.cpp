// The frame extractor, the lower half of the main window: opening, playing,
// stepping and closing a movie in the player aaa, and saving a range of its
// frames as numbered BMP, JPEG, GIF or PNG files.
//
// The movie's state is the player's, the range is the text of Edit5 and
// Edit6, and which buttons are enabled says which commands are possible.
// The counter, the track bar and the buttons follow the player through its
// events, so that they always say which frame the picture shows and
// whether it plays.
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <algorithm>
#include <cstdint>
#include <limits>

#include "CommandGuard.h"
#include "DesignPlaces.h"
#include "FramePicture.h"
#include "Unit1.h"

namespace {

// Room kept free right of the track bar and between the counter and it.
constexpr int kTrackMargin = 8;
// The counter's size when its number fits.
constexpr int kCounterPixels = 27;
// The player's place in the client area.
constexpr int kPlayerLeft = design::kPlayer.left();
constexpr int kPlayerTop = design::kPlayer.top();
// With no movie the window has its design height.
constexpr int kClosedClientHeight = design::kClient.height();
// Players up to this height (202 pixels) fit the window as it is.
constexpr int kPlayerFitsHeight = kClosedClientHeight - kPlayerTop;

// "1 frame", "2 frames".
QString FrameCountText(std::int64_t n)
{
    return n == 1 ? QStringLiteral("1 frame") : QStringLiteral("%1 frames").arg(n);
}

// Why a movie could not be opened, for the player's OpenError.
QString OpenFailureText(HRESULT hr)
{
    if (hr == REGDB_E_CLASSNOTREG)
        return QStringLiteral("not an AVI movie");
    if (hr == AVIERR_FILEOPEN)
        return QStringLiteral("the file is missing or cannot be read");
    if (hr == AVIERR_BADFORMAT)
        return QStringLiteral("the movie is damaged or its format cannot be read");
    if (hr == AVIERR_FILEREAD)
        return QStringLiteral("a read error occurred");
    if (hr == AVIERR_MEMORY)
        return QStringLiteral("not enough memory");
    if (hr == AVIERR_NODATA)
        return QStringLiteral("it has no video stream");
    if (hr == AVIERR_NOCOMPRESSOR)
        return QStringLiteral("its video cannot be decoded");
    return QStringLiteral("error 0x%1").arg(quint32(hr), 8, 16, QLatin1Char('0'));
}

}  // namespace

void TForm1::SetCounter(int frame)
{
    const QString text = QString::number(frame);
    const bool sameWidth = text.size() == StaticText6->text().size();
    StaticText6->setText(text);
    if (sameWidth) {
        // The font fitted to the last number fits one of as many digits.
        StaticText6->adjustSize();
        return;
    }
    // The counter keeps clear of the track bar: a number too wide for the
    // room left of it is shown in a smaller size.
    QFont f = StaticText6->font();
    const int room = Track->x() - kTrackMargin / 2 - StaticText6->x();
    for (int pixels = kCounterPixels; pixels >= 10; --pixels) {
        f.setPixelSize(pixels);
        StaticText6->setFont(f);
        StaticText6->adjustSize();
        if (StaticText6->width() <= room)
            break;
    }
}

void TForm1::SetClientHeight(int height)
{
    resize(width(), height + menuBar()->sizeHint().height());
}

int TForm1::ShownFrame() const
{
    // A play to its end leaves the position one past the last frame, which
    // the picture still shows.
    if (!aaa->Opened() || aaa->FrameCount() <= 0)
        return 0;
    return std::clamp(aaa->Position(), 0, aaa->FrameCount() - 1);
}

void TForm1::FollowPlayer(bool range)
{
    const int frame = ShownFrame();
    {
        // Moving the track bar to the picture must not move the picture.
        const bool was = followingPlayer_;
        followingPlayer_ = true;
        Track->setValue(frame);
        followingPlayer_ = was;
    }
    SetCounter(frame);
    if (range) {
        Edit5->setText(QString::number(frame));
        Edit6->setText(QString::number(frame));
    }
}

void TForm1::ShowPlaying(bool playing)
{
    Button10->setEnabled(!playing);
    Button6->setEnabled(playing);
}

void TForm1::ConnectPlayer()
{
    aaa->OnStart = [this](QObject*) { ShowPlaying(true); };
    aaa->OnStop = [this](QObject*) {
        ShowPlaying(false);
        // A handler that stops the player shows the outcome itself.
        if (panelCommands_ == 0)
            FollowPlayer(true);
    };
    aaa->OnFrame = [this](QObject*) {
        if (panelCommands_ == 0)
            FollowPlayer(false);
    };
}

void TForm1::Open1Click()
{
    // A cancelled dialog sets the panel up all the same around the movie
    // that is open; with none open the panel stays disabled.
    if (Open2->Execute())
        OpenMovieFile(Open2->FileName);
    else if (aaa->Opened())
        SetUpMoviePanel();
}

QStringList MoviePatterns()
{
    return {QStringLiteral("*.avi"), QStringLiteral("*.mp4"), QStringLiteral("*.m4v"), QStringLiteral("*.mov"),
            QStringLiteral("*.mkv"), QStringLiteral("*.webm"), QStringLiteral("*.ts"),  QStringLiteral("*.flv"),
            QStringLiteral("*.3gp"), QStringLiteral("*.ogv")};
}

bool IsMovieFileName(const QString& path)
{
    for (const QString& pattern : MoviePatterns())
        if (path.endsWith(pattern.mid(1), Qt::CaseInsensitive))
            return true;
    return false;
}

void TForm1::OpenMovieFile(const QString& path)
{
    ++panelCommands_;
    const auto done = qScopeGuard([this] { --panelCommands_; });
    // What plays stops: the new movie is shown stopped on its first frame.
    aaa->Stop();
    aaa->SetFileName(path);
    if (path != previewFile_)
        DropPreviewFile();
    if (!aaa->Opened()) {
        // The player stays closed; the window says why.
        SetStatus(QStringLiteral("Cannot open %1: %2")
                      .arg(QFileInfo(path).fileName(), OpenFailureText(aaa->OpenError())));
        ShowNoMovie();
        return;
    }
    // A failure to open an earlier file is no longer news.
    if (Label2->text().startsWith(QLatin1String("Cannot open ")))
        SetStatus(QString());
    aaa->SetPosition(0);
    SetUpMoviePanel();
}

void TForm1::SetUpMoviePanel()
{
    ++panelCommands_;
    const auto done = qScopeGuard([this] { --panelCommands_; });
    aaa->Stop();
    aaa->SetPosition(0);
    Track->setEnabled(true);
    {
        // A shorter movie than the last one pulls the track bar's value
        // down to the new end: that must not move the player off frame 0.
        const bool was = followingPlayer_;
        followingPlayer_ = true;
        Track->setMaximum(std::max(0, aaa->FrameCount() - 1));
        followingPlayer_ = was;
    }
    ShowPlaying(false);
    Button11->setEnabled(true);
    Button7->setEnabled(true);
    Button12->setEnabled(true);
    FollowPlayer(true);
    FitWindowToPlayer();
}

void TForm1::FitWindowToPlayer()
{
    // The client area is as tall as the player needs to show whole above
    // the status bar, never smaller than the design's, and never taller
    // than the screen leaves room for.
    int room = std::numeric_limits<int>::max();
    if (const QScreen* s = screen()) {
        const int frame = frameGeometry().height() - geometry().height();
        room = std::max(kClosedClientHeight,
                        s->availableGeometry().height() - frame - menuBar()->sizeHint().height());
    }
    const QSize movie = aaa->FrameSize();
    const int below = StatusBar1->height();
    // A player up to 202 pixels high leaves the design's height.
    const int wanted = movie.height() > kPlayerFitsHeight
                           ? std::max(kClosedClientHeight, kPlayerTop + movie.height() + below)
                           : kClosedClientHeight;
    SetClientHeight(std::min(wanted, room));
    PlacePlayer();
}

void TForm1::PlacePlayer()
{
    if (!aaa || !aaa->Opened())
        return;
    const QSize movie = aaa->FrameSize();
    // The design's window holds a player of up to 202 pixels, down over
    // the status bar's place; a taller window holds one above it.
    const QSize place(Client->width() - kPlayerLeft,
                      std::max(kPlayerFitsHeight, Client->height() - kPlayerTop - StatusBar1->height()));
    // The track bar takes the panel's width whatever the movie's size.
    Track->resize(Client->width() - Track->x() - kTrackMargin, Track->height());
    const bool fits = movie.width() <= place.width() && movie.height() <= place.height();
    OneToOne->setEnabled(!fits);
    if (fits || !OneToOne->isChecked()) {
        PlayerInClient();
        if (fits) {
            aaa->SetStretch(false);
            aaa->SetAutoSize(true);
            return;
        }
        // Larger than its place: scaled to fit, keeping its shape. Every
        // pixel shown is no longer the frame's own; the export still saves
        // whole frames at their own size.
        aaa->SetAutoSize(false);
        aaa->SetKeepAspect(true);
        aaa->SetStretch(true);
        const QSize fitted = movie.scaled(place.expandedTo(QSize(1, 1)), Qt::KeepAspectRatio);
        aaa->resize(fitted.expandedTo(QSize(1, 1)));
        return;
    }
    // At its own size in a scrolling box that fills the room there is:
    // every pixel is the frame's own.
    aaa->SetStretch(false);
    aaa->SetAutoSize(true);
    if (!PlayerBox) {
        PlayerBox = new QScrollArea(Client);
        PlayerBox->setObjectName(QStringLiteral("PlayerBox"));
        PlayerBox->setFrameShape(QFrame::NoFrame);
        PlayerBox->setWidgetResizable(false);
    }
    if (PlayerBox->widget() != aaa) {
        PlayerBox->setWidget(aaa);
        PlayerBox->stackUnder(StatusBar1);
    }
    PlayerBox->setGeometry(kPlayerLeft, kPlayerTop,
                           std::min(movie.width() + PlayerBox->verticalScrollBar()->sizeHint().width(), place.width()),
                           place.height());
    PlayerBox->show();
}

void TForm1::PlayerInClient()
{
    if (!PlayerBox || PlayerBox->widget() != aaa)
        return;
    PlayerBox->takeWidget();
    PlayerBox->hide();
    aaa->setParent(Client);
    aaa->move(kPlayerLeft, kPlayerTop);
    // Back in its place among the controls: under the buttons after it.
    aaa->stackUnder(Button6);
    aaa->show();
}

void TForm1::ShowNoMovie()
{
    ++panelCommands_;
    const auto done = qScopeGuard([this] { --panelCommands_; });
    {
        const bool was = followingPlayer_;
        followingPlayer_ = true;
        Track->setValue(0);
        followingPlayer_ = was;
    }
    SetCounter(0);
    Edit5->setText(QString());
    Edit6->setText(QString());
    Button6->setEnabled(false);
    Button10->setEnabled(false);
    Button11->setEnabled(false);
    Button7->setEnabled(false);
    Button12->setEnabled(false);
    PlayerInClient();
    OneToOne->setEnabled(false);
    aaa->SetStretch(false);
    aaa->SetAutoSize(true);
    aaa->resize(aaa->width(), design::kPlayer.height());
    Track->resize(design::kTrack.width(), Track->height());
    SetClientHeight(kClosedClientHeight);
    Track->setEnabled(false);
}

void TForm1::Close1Click()
{
    ++panelCommands_;
    const auto done = qScopeGuard([this] { --panelCommands_; });
    aaa->SetFileName(QString());
    DropPreviewFile();
    ShowNoMovie();
}

void TForm1::DropPreviewFile()
{
    if (!previewFile_.isEmpty())
        QFile::remove(previewFile_);
    previewFile_.clear();
}

QSize TForm1::PlayerRoom() const
{
    // As FitWindowToPlayer measures it: right of the player's left edge,
    // and down to the status bar of a window as tall as the screen allows.
    int height = kPlayerFitsHeight - StatusBar1->height();
    if (const QScreen* s = screen()) {
        const int frame = frameGeometry().height() - geometry().height();
        height = std::max(height, s->availableGeometry().height() - frame - menuBar()->sizeHint().height() -
                                      kPlayerTop - StatusBar1->height());
    }
    return QSize(Client->width() - kPlayerLeft, height);
}

void TForm1::Button10Click()
{
    // A play to the end leaves the position one past the last frame.
    if (aaa->Position() == aaa->FrameCount())
        aaa->SetPosition(0);
    // Any frame of any movie: the frame numbers are not cut to 16 bits.
    aaa->PlayFrames(aaa->Position(), aaa->FrameCount() - 1, 1);
    // Play and Stop follow the player's OnStart and OnStop.
}

void TForm1::Button6Click()
{
    ++panelCommands_;
    const auto done = qScopeGuard([this] { --panelCommands_; });
    aaa->Stop();
    ShowPlaying(false);
    FollowPlayer(true);
}

void TForm1::Button7Click()
{
    ++panelCommands_;
    const auto done = qScopeGuard([this] { --panelCommands_; });
    aaa->SetPosition(ShownFrame() + 1);
    FollowPlayer(true);
}

void TForm1::Button11Click()
{
    ++panelCommands_;
    const auto done = qScopeGuard([this] { --panelCommands_; });
    aaa->SetPosition(ShownFrame() - 1);
    FollowPlayer(true);
}

void TForm1::TrackChange()
{
    // The track bar moved to follow the picture: nothing to do.
    if (followingPlayer_)
        return;
    ++panelCommands_;
    const auto done = qScopeGuard([this] { --panelCommands_; });
    aaa->SetPosition(Track->value());
    const int frame = ShownFrame();
    SetCounter(frame);
    Edit5->setText(QString::number(frame));
    Edit6->setText(QString::number(frame));
}

void TForm1::Button12Click()
{
    if (!SaveExtract->Execute())
        return;
    QString base = SaveExtract->FileName;
    const int first = StrToInt(Edit5->text());
    const int last = StrToInt(Edit6->text());
    if (last < first)
        return;

    TFramePictureFormat format = TFramePictureFormat::Bitmap;
    if (RadioButton2->isChecked())
        format = TFramePictureFormat::Jpeg;
    else if (RadioButton3->isChecked())
        format = TFramePictureFormat::Gif;
    else if (RadioButton4->isChecked())
        format = TFramePictureFormat::Png;
    const QString extension = u'.' + QString::fromLatin1(FramePictureExtension(format));
    // A base name typed with the format's extension ("shot.jpg") means the
    // name before it; the numbers go before the extension.
    if (base.endsWith(extension, Qt::CaseInsensitive) && base.size() > extension.size())
        base.chop(extension.size());

    // Only the movie's own frames are saved: for any other number (or with
    // no movie open) the player has nothing to draw, so nothing is written
    // and the number is counted as skipped.
    const std::int64_t asked = std::int64_t(last) - first + 1;
    const int from = std::max(first, 0);
    const int to = std::min(last, aaa->FrameCount() - 1);
    const std::int64_t inMovie = to >= from ? std::int64_t(to) - from + 1 : 0;
    // Numbers padded to the digits of the range's last frame, so that the
    // files sort in frame order.
    const int digits = int(QString::number(std::max(last, 0)).size());
    auto name = [&](int n) {
        return base + QStringLiteral("%1").arg(n, digits, 10, QLatin1Char('0')) + extension;
    };

    // Files of the same names are replaced only when the user says so.
    std::int64_t existing = 0;
    QString example;
    for (int n = from; inMovie > 0 && n <= to; ++n)
        if (QFileInfo(name(n)).isFile() && existing++ == 0)
            example = name(n);
    if (existing > 0) {
        const QString question =
            existing == 1 && inMovie == 1
                ? QStringLiteral("%1 already exists. Replace it?").arg(QFileInfo(example).fileName())
                : existing == 1
                      ? QStringLiteral("1 of the %1 files already exists. Replace it?").arg(inMovie)
                      : QStringLiteral("%1 of the %2 files already exist. Replace them?").arg(existing).arg(inMovie);
        if (!ConfirmDiscard(question)) {
            SetStatus(QStringLiteral("Nothing written: %1 of the files already %2")
                          .arg(existing)
                          .arg(existing == 1 ? QStringLiteral("exists") : QStringLiteral("exist")));
            return;
        }
    }

    // Every frame is drawn on its own; sound would only click at each one.
    ++panelCommands_;
    const bool sound = aaa->PlaySound();
    aaa->Stop();
    aaa->SetPlaySound(false);
    const auto restore = qScopeGuard([this, sound] {
        aaa->SetPlaySound(sound);
        ProgressBar1->setValue(0);
        --panelCommands_;
        // The counter and the track bar show the frame the player was left
        // on; the range keeps what was exported.
        if (aaa->Opened())
            FollowPlayer(false);
    });
    ProgressBar1->setRange(0, int(std::max<std::int64_t>(inMovie, 1)));
    ProgressBar1->setValue(0);

    CommandGuard guard(this);
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    std::int64_t written = 0;
    std::int64_t undecodable = 0;
    std::int64_t done = 0;
    QImage frame;
    for (int n = from; inMovie > 0 && n <= to; ++n) {
        // The file gets the frame getter's own frame at the movie's size,
        // not what the player shows of it (scaled to fit, or a part in the
        // scroll box); the player follows to the frame being written. The
        // pixels are kept from frame to frame, so no frame allocates.
        aaa->SetPosition(n);
        if (aaa->FrameImage(n, frame)) {
            SaveFramePicture(frame, format, name(n));
            ++written;
        } else {
            // No file under this number: any picture would pass for a
            // frame that could not be decoded.
            ++undecodable;
        }
        ProgressBar1->setValue(int(++done));
        if (sinceEvents.elapsed() >= 50) {
            SetStatus(QStringLiteral("Extracting frame %1 (%2 of %3)...").arg(n).arg(done).arg(inMovie));
            QCoreApplication::processEvents();
            sinceEvents.restart();
            if (guard.CancelAsked()) {
                SetStatus(QStringLiteral("Extraction cancelled: %1 written").arg(FrameCountText(written)));
                return;
            }
        }
    }
    QString status = QStringLiteral("%1 written").arg(FrameCountText(written));
    if (undecodable > 0)
        status += QStringLiteral(", %1 could not be decoded").arg(undecodable);
    if (undecodable == 0 || asked > inMovie)
        status += QStringLiteral(", %1 skipped as outside the movie").arg(asked - inMovie);
    SetStatus(status);
}
