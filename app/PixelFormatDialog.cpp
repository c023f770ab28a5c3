/*
 * Builds the modal form for a movie's output settings and carries them to and from the owning
 * TForm1. The constructor lays out the controls at fixed positions, then fills them from the
 * owner's Chosen values, save the depth, which opens blank. While the form is open, changes stay
 * in the widgets and in background_; only OK copies them to the owner, so Cancel leaves it
 * untouched. A change of depth or compression goes through UpdateCompression, which keeps
 * compression to 24-bit colour and fits the quality box to the codec.
 */
#include "PixelFormatDialog.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>

#include "MovieMuxer.h"
#include "Unit1.h"
#include "VideoEncoder.h"

// The owner is both the Qt parent and the place settings are read from and written to. It may be
// null, so each use of owner_ is guarded. The child widgets are parented to the dialog, which
// deletes them.
TOKBottomDlg::TOKBottomDlg(TForm1* owner) : QDialog(owner), owner_(owner)
{
    setObjectName(QStringLiteral("OKBottomDlg"));
    setWindowTitle(QStringLiteral("AVI Parameters"));
    // Taller than the depth alone needed: the compression and its quality,
    // the placement, the background, the cross-fade, the zoom and the
    // music's end stand under the pixel format, inside the same frame.
    setFixedSize(313, 379);

    // Created first so that it lies beneath the controls placed inside it; a sibling created later
    // would be stacked on top and cover them. It ends at y 329, above the buttons at 341, so
    // another row means moving all of these down.
    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setGeometry(8, 8, 297, 321);

    Label1 = new QLabel(QStringLiteral("Pixel Format"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(16);
    Label1->setFont(f);
    Label1->setGeometry(24, 32, 87, 20);
    // Sized to its text in the font that is really installed.
    Label1->adjustSize();
    // The label of a row at height y, in the same font, sized likewise.
    const auto rowLabel = [this, &f](const char* name, const char* text, int y) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        label->setObjectName(QString::fromLatin1(name));
        label->setFont(f);
        label->setGeometry(24, y, 87, 20);
        label->adjustSize();
        return label;
    };

    Choix = new QComboBox(this);
    Choix->setObjectName(QStringLiteral("Choix"));
    Choix->setEditable(true);
    Choix->setInsertPolicy(QComboBox::NoInsert);
    Choix->addItems({QStringLiteral("1bit"), QStringLiteral("4bit"), QStringLiteral("8bit"),
                     QStringLiteral("24bit"), QString()});
    // No item is current at the start, so the depth reads as blank. FormatForItem gives nothing
    // for -1, and OK then keeps the owner's present format.
    Choix->setCurrentIndex(-1);
    Choix->setEditText(QString());
    Choix->setGeometry(136, 32, 145, 21);

    CompressionLabel = rowLabel("CompressionLabel", "Compression", 72);

    CompressionChoice = new QComboBox(this);
    CompressionChoice->setObjectName(QStringLiteral("CompressionChoice"));
    // Has to stay the first item, with data 0: UpdateCompression goes back to index 0 whenever the
    // depth rules out a codec, and an unlisted codec falls back to it as well.
    CompressionChoice->addItem(QStringLiteral("Full frames (uncompressed)"), 0u);
    const std::pair<const char*, DWORD> codecs[] = {{"Motion JPEG", avifile::kFourccMJPG},
                                                    {"H.264", avifile::kFourccH264},
                                                    {"FFV1 lossless", avifile::kFourccFFV1},
                                                    {"VP9 (WebM only)", kFourccVP90}};
    // VP9 comes from the WebM muxer, the others from the AVI encoders; a
    // codec the chosen movie type cannot hold is refused at Create.
    for (const auto& [name, fourcc] : codecs)
        if (fourcc == kFourccVP90 ? Vp9EncoderAvailable() : avifile::EncoderAvailable(fourcc))
            CompressionChoice->addItem(QString::fromLatin1(name), fourcc);
    CompressionChoice->setGeometry(136, 72, 145, 21);

    QualityLabel = rowLabel("QualityLabel", "Quality", 108);

    QualityEdit = new QSpinBox(this);
    QualityEdit->setObjectName(QStringLiteral("QualityEdit"));
    QualityEdit->setGeometry(136, 108, 50, 21);
    QualityHint = new QLabel(this);
    QualityHint->setObjectName(QStringLiteral("QualityHint"));
    QualityHint->setGeometry(192, 108, 105, 21);

    PlacementLabel = rowLabel("PlacementLabel", "Placement", 144);

    PlacementChoice = new QComboBox(this);
    PlacementChoice->setObjectName(QStringLiteral("PlacementChoice"));
    // The enum value travels as the item's data and is cast back in OKBtnClick, so the order shown
    // here need not match the enum. The first entry is also the fallback for a value not found.
    const std::pair<const char*, TPlacement> placements[] = {{"Stretch", TPlacement::Stretch},
                                                             {"Fit", TPlacement::Fit},
                                                             {"Fill", TPlacement::Fill},
                                                             {"Top-left", TPlacement::TopLeft}};
    for (const auto& [name, placement] : placements)
        PlacementChoice->addItem(QString::fromLatin1(name), int(placement));
    PlacementChoice->setGeometry(136, 144, 145, 21);

    BackgroundLabel = rowLabel("BackgroundLabel", "Background", 180);

    BackgroundBtn = new QPushButton(this);
    BackgroundBtn->setObjectName(QStringLiteral("BackgroundBtn"));
    BackgroundBtn->setGeometry(136, 180, 145, 23);
    connect(BackgroundBtn, &QPushButton::clicked, this, [this] { BackgroundBtnClick(); });

    // The slideshow's motion: seconds of cross-fade between pictures (0: a
    // cut) and the zoom over each picture's run (1: none).
    CrossfadeLabel = rowLabel("CrossfadeLabel", "Cross-fade", 216);
    CrossfadeEdit = new QDoubleSpinBox(this);
    CrossfadeEdit->setObjectName(QStringLiteral("CrossfadeEdit"));
    // Values set later are clamped to this range and rounded to the two decimals below. A stored
    // 0.333 shows as 0.33, and OK writes 0.33 back.
    CrossfadeEdit->setRange(0, 60);
    CrossfadeEdit->setDecimals(2);
    CrossfadeEdit->setSingleStep(0.25);
    CrossfadeEdit->setSuffix(QStringLiteral(" s"));
    CrossfadeEdit->setGeometry(136, 216, 145, 22);
    CrossfadeLabel->setBuddy(CrossfadeEdit);

    ZoomLabel = rowLabel("ZoomLabel", "Zoom", 252);
    ZoomEdit = new QDoubleSpinBox(this);
    ZoomEdit->setObjectName(QStringLiteral("ZoomEdit"));
    ZoomEdit->setRange(1, 10);
    ZoomEdit->setDecimals(2);
    ZoomEdit->setSingleStep(0.05);
    ZoomEdit->setPrefix(QStringLiteral("x "));
    ZoomEdit->setGeometry(136, 252, 145, 22);
    ZoomLabel->setBuddy(ZoomEdit);

    AudioEndLabel = rowLabel("AudioEndLabel", "Music end", 288);
    AudioEndChoice = new QComboBox(this);
    AudioEndChoice->setObjectName(QStringLiteral("AudioEndChoice"));
    AudioEndChoice->setToolTip(QStringLiteral("A soundtrack longer than the pictures: trim it at the last picture, "
                                              "fading out; keep all of it; or fit the pictures to its length"));
    const std::pair<const char*, TAudioEnd> ends[] = {
        {"Trim, fade out", TAudioEnd::Trim}, {"Keep whole", TAudioEnd::Keep}, {"Fit pictures", TAudioEnd::Fit}};
    for (const auto& [name, end] : ends)
        AudioEndChoice->addItem(QString::fromLatin1(name), int(end));
    AudioEndChoice->setGeometry(136, 288, 145, 21);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setGeometry(79, 341, 75, 25);
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });

    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setGeometry(159, 341, 75, 25);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    // Tab runs from OK to Cancel, then down the rows from the top. OK starts with the focus.
    setTabOrder(OKBtn, CancelBtn);
    setTabOrder(CancelBtn, Choix);
    setTabOrder(Choix, CompressionChoice);
    setTabOrder(CompressionChoice, QualityEdit);
    setTabOrder(QualityEdit, PlacementChoice);
    setTabOrder(PlacementChoice, BackgroundBtn);
    setTabOrder(BackgroundBtn, CrossfadeEdit);
    setTabOrder(CrossfadeEdit, ZoomEdit);
    setTabOrder(ZoomEdit, AudioEndChoice);
    OKBtn->setFocus();

    // The placement and background in force.
    if (owner_) {
        // findData gives -1 for a value that is not listed; std::max turns that into the first
        // item rather than an empty selection.
        PlacementChoice->setCurrentIndex(std::max(0, PlacementChoice->findData(int(owner_->ChosenPlacement))));
        background_ = owner_->ChosenBackground;
        AudioEndChoice->setCurrentIndex(std::max(0, AudioEndChoice->findData(int(owner_->ChosenAudioEnd))));
        CrossfadeEdit->setValue(owner_->ChosenCrossfade);
        ZoomEdit->setValue(owner_->ChosenZoom);
    }
    ShowBackground();

    // The compression in force, with its quality.
    const int kept = owner_ ? CompressionChoice->findData(owner_->ChosenCompression) : 0;
    CompressionChoice->setCurrentIndex(kept < 0 ? 0 : kept);
    UpdateCompression();
    // Must follow UpdateCompression, which sets the codec's range and puts in its default value.
    // Done earlier, the stored quality would be clamped to the wrong range and then overwritten.
    if (owner_ && kept > 0)
        QualityEdit->setValue(avifile::NativeQuality(owner_->ChosenCompression, owner_->ChosenQuality));
    // Connected only now, so that filling in the controls above does not set off the handler.
    connect(Choix, &QComboBox::currentIndexChanged, this, [this] { UpdateCompression(); });
    connect(CompressionChoice, &QComboBox::currentIndexChanged, this, [this] { UpdateCompression(); });

    // Centres by subtracting half the dialog from the screen's middle. On a 1920 by 1080 screen at
    // the origin that is (959, 539) less (156, 189), so the corner lands at (803, 350).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

// Maps a position in Choix to its format, so the cases must follow the order of its items. The
// blank last item and -1 both mean no choice.
std::optional<TPixelFormat> TOKBottomDlg::FormatForItem(int index)
{
    switch (index) {
    case 0:
        return pf1bit;
    case 1:
        return pf4bit;
    case 2:
        return pf8bit;
    case 3:
        return pf24bit;
    default:
        return std::nullopt;
    }
}

// The depth that OK would leave in force: the item picked, else the owner's format, else 24-bit
// when there is no owner.
TPixelFormat TOKBottomDlg::DepthShown() const
{
    return FormatForItem(Choix->currentIndex()).value_or(owner_ ? owner_->ChosenPixelFormat : pf24bit);
}

void TOKBottomDlg::UpdateCompression()
{
    const bool fullColour = DepthShown() == pf24bit;
    // Once the signal is connected, moving to index 0 from another item runs this method again
    // inside the call. The inner run finds index 0 already set, so it goes no deeper, and the
    // outer one then reads the same codec.
    if (!fullColour)
        CompressionChoice->setCurrentIndex(0);
    CompressionChoice->setEnabled(fullColour);
    const DWORD codec = CompressionChoice->currentData().toUInt();
    int lowest = 0, highest = 0, fallback = 0;
    const bool hasQuality = avifile::NativeQualityRange(codec, lowest, highest, fallback);
    // The default goes in only when the codec differs from the last one handled, so a change of
    // depth that keeps the codec also keeps the quality typed in. Passing through a choice without
    // a quality clears qualityCodec_, and coming back then starts from the default again.
    if (hasQuality && codec != qualityCodec_) {
        QualityEdit->setRange(lowest, highest);
        QualityEdit->setValue(fallback);
        QualityHint->setText(codec == avifile::kFourccH264 ? QStringLiteral("CRF, lower is better")
                                                          : QStringLiteral("scale, lower is better"));
    }
    if (!hasQuality) {
        // An empty range forces the value to 0, so no number from the previous codec lingers in
        // the disabled box.
        QualityEdit->setRange(0, 0);
        QualityHint->clear();
    }
    qualityCodec_ = hasQuality ? codec : 0;
    QualityEdit->setEnabled(hasQuality);
    QualityLabel->setEnabled(hasQuality);
}

// Copies the form to the owner before accept() closes it, so the caller finds the new values once
// the dialog returns.
void TOKBottomDlg::OKBtnClick()
{
    if (owner_) {
        if (const std::optional<TPixelFormat> format = FormatForItem(Choix->currentIndex()))
            owner_->ChosenPixelFormat = *format;
        // Reads the format just stored above, so the depth must be written first. Any depth but
        // 24-bit stores codec 0, whatever the list holds.
        const DWORD codec = owner_->ChosenPixelFormat == pf24bit ? CompressionChoice->currentData().toUInt() : 0;
        owner_->ChosenCompression = codec;
        owner_->ChosenQuality = avifile::QualityFromNative(codec, QualityEdit->value());
        owner_->ChosenPlacement = TPlacement(PlacementChoice->currentData().toInt());
        owner_->ChosenBackground = background_;
        owner_->ChosenAudioEnd = TAudioEnd(AudioEndChoice->currentData().toInt());
        owner_->ChosenCrossfade = CrossfadeEdit->value();
        owner_->ChosenZoom = ZoomEdit->value();
    }
    accept();
}

// Changes only the dialog's own background_; the owner sees the new colour on OK. Cancelling the
// picker keeps the previous one.
void TOKBottomDlg::BackgroundBtnClick()
{
    QColorDialog dialog(QColor(ColorToRgb(background_)), this);
    dialog.setObjectName(QStringLiteral("BackgroundColour"));
    dialog.setWindowTitle(QStringLiteral("Background colour"));
    // The same dialog everywhere, and one a test can work.
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QColor c = dialog.selectedColor();
    if (!c.isValid())
        return;
    background_ = RGBToColor(c.red(), c.green(), c.blue());
    ShowBackground();
}

// Repaints the button from background_, so it has to be called after each change to it. Red 255,
// green 128, blue 0 shows an orange swatch beside "#FF8000".
void TOKBottomDlg::ShowBackground()
{
    const QColor c(ColorToRgb(background_));
    QPixmap swatch(24, 12);
    swatch.fill(c);
    BackgroundBtn->setIcon(QIcon(swatch));
    BackgroundBtn->setText(c.name(QColor::HexRgb).toUpper());
}

// Behaves as the base dialog does in every respect; only the object name and title set by the base
// constructor are replaced.
TOKBottomDlg7::TOKBottomDlg7(TForm1* owner) : TOKBottomDlg(owner)
{
    setObjectName(QStringLiteral("OKBottomDlg7"));
    setWindowTitle(QStringLiteral("OKBottomDlg7"));
}
