#pragma once

#include <QDialog>
#include <optional>

#include "AviWriterComp.h"
#include "Graphics.h"
#include "WinTypes.h"

class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QPushButton;
class QSpinBox;
class TForm1;

// The "AVI Parameters" dialog: picks the bit depth of the movie's frames
// and, for 24-bit frames, how they are compressed. OK stores the picks in
// the main window's ChosenPixelFormat, ChosenCompression and ChosenQuality,
// and where the pictures go in the frame in ChosenPlacement and
// ChosenBackground, the cross-fade and zoom in ChosenCrossfade and
// ChosenZoom. The depth's combo box opens empty every time; the
// compression, the placement, the background, the cross-fade and the zoom
// open at the ones in force, since they are kept for the session.
class TOKBottomDlg : public QDialog {
    Q_OBJECT
public:
    explicit TOKBottomDlg(TForm1* owner);

    QFrame* Bevel1 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* Choix = nullptr;
    QLabel* CompressionLabel = nullptr;
    // "Full frames (uncompressed)" and the codecs the system can encode;
    // each item's data is its fourcc.
    QComboBox* CompressionChoice = nullptr;
    QLabel* QualityLabel = nullptr;
    // The codec's own quality figure (H.264's CRF, Motion JPEG's scale);
    // disabled for codecs that take none.
    QSpinBox* QualityEdit = nullptr;
    QLabel* QualityHint = nullptr;
    QLabel* PlacementLabel = nullptr;
    // "Stretch", "Fit", "Fill" and "Top-left"; each item's data is its
    // TPlacement.
    QComboBox* PlacementChoice = nullptr;
    QLabel* BackgroundLabel = nullptr;
    // Shows the background colour; a click opens the colour dialog.
    QPushButton* BackgroundBtn = nullptr;
    QLabel* AudioEndLabel = nullptr;
    // How a soundtrack ends (ChosenAudioEnd): each item's data is its
    // TAudioEnd; kept for the session like the placement.
    QComboBox* AudioEndChoice = nullptr;
    // Seconds of cross-fade (0 to 60) and the zoom factor (1 to 10).
    QLabel* CrossfadeLabel = nullptr;
    QDoubleSpinBox* CrossfadeEdit = nullptr;
    QLabel* ZoomLabel = nullptr;
    QDoubleSpinBox* ZoomEdit = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    void OKBtnClick();
    // Asks for the background colour; it is stored with OK.
    void BackgroundBtnClick();
    // The background colour the dialog shows (0x00BBGGRR).
    TColor Background() const { return background_; }

    // The pixel format for an item index of Choix, or none when the item
    // (the empty fifth one, or none) changes nothing.
    static std::optional<TPixelFormat> FormatForItem(int index);

private:
    // The depth the movie will have if OK is pressed now.
    TPixelFormat DepthShown() const;
    // Enables the compression for 24-bit frames only, and the quality for
    // codecs that take one, with that codec's range.
    void UpdateCompression();
    // Shows background_ on its button.
    void ShowBackground();

    TForm1* owner_;
    DWORD qualityCodec_ = 0;  // the codec QualityEdit's range is set for
    TColor background_ = clBlack;
};

// A dialog of the same kind with its own caption; nothing shows it.
class TOKBottomDlg7 : public TOKBottomDlg {
    Q_OBJECT
public:
    explicit TOKBottomDlg7(TForm1* owner);
};
