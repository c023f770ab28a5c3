// The main window: the assembly half (image list, preview, movie settings,
// create command) above the separator, the frame extractor below it.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "AviWriterComp.h"
#include "CustomOpenDialog.h"
#include "Forms.h"
#include "Graphics.h"
#include "MovieList.h"
#include "ProgramIcon.h"
#include "SpinEdit.h"
#include "vkAVI.h"

class QAction;
class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QRubberBand;
class QScrollArea;
class QSlider;
class QStatusBar;

// An image control: shows a picture and sizes itself to it; emptied, it
// keeps the size of the last picture shown.
class TImage : public QLabel {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);
    TPicture Picture;
    // Shows what Picture now holds.
    void PictureChanged();
};

// The file name patterns of the movies the extractor opens ("*.avi",
// "*.mp4", ...), the first of File > Open avi's filters, and whether a
// file named on the command line is one of them (by its extension,
// whatever its letter case).
QStringList MoviePatterns();
bool IsMovieFileName(const QString& path);

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The client area: every control's place is relative to it.
    QWidget* Client = nullptr;

    // Assembly half.
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button8 = nullptr;
    QPushButton* Button9 = nullptr;
    QPushButton* Button3 = nullptr;
    QFrame* Panel1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* StaticText1 = nullptr;
    TSpinEdit* SpinEdit1 = nullptr;
    QLabel* StaticText2 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLabel* StaticText3 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QPushButton* Button5 = nullptr;
    // "From picture": the frame size boxes take the current picture's size.
    QPushButton* SizeFromPicture = nullptr;
    QLabel* Label1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Edit4 = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* Button4 = nullptr;
    QLabel* Label2 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    TImage* Image1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QFrame* Panel2 = nullptr;
    QStatusBar* StatusBar1 = nullptr;

    // Extractor half.
    QLabel* StaticText4 = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QRadioButton* RadioButton3 = nullptr;
    QRadioButton* RadioButton4 = nullptr;
    QSlider* Track = nullptr;  // picks a frame: 0 .. FrameCount - 1
    QLabel* StaticText5 = nullptr;
    QLabel* StaticText6 = nullptr;  // frame counter
    TVkAVIPlayer* aaa = nullptr;  // the extractor's movie player
    // Holds aaa while its movie is larger than the window can show and
    // OneToOne asks for its own size; made when first needed.
    QScrollArea* PlayerBox = nullptr;
    // "1:1": a movie larger than the player's place shows at its own size
    // in PlayerBox instead of scaled to fit; enabled only for such movies.
    QCheckBox* OneToOne = nullptr;
    QPushButton* Button6 = nullptr;  // "Stop"
    QPushButton* Button10 = nullptr;  // "Play"
    QPushButton* Button11 = nullptr;  // "<<": one frame back
    QPushButton* Button7 = nullptr;  // ">>": one frame forward
    QLabel* StaticText7 = nullptr;
    QLineEdit* Edit5 = nullptr;  // first frame to export
    QLabel* StaticText8 = nullptr;
    QLineEdit* Edit6 = nullptr;  // last frame to export
    QPushButton* Button12 = nullptr;  // "Extract": saves the range as pictures
    // "Preview": plays the show in the player before it is written.
    QPushButton* PreviewButton = nullptr;

    // Main menu.
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* Open1 = nullptr;
    QAction* NewList1 = nullptr;
    QAction* OpenList1 = nullptr;
    QAction* SaveList1 = nullptr;
    QAction* SaveListAs1 = nullptr;
    QAction* Close1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* AVI1 = nullptr;
    QAction* Create1 = nullptr;
    QAction* Preview1 = nullptr;
    QAction* SelectWavefile1 = nullptr;
    QAction* Addimage1 = nullptr;
    QAction* RemoveImage1 = nullptr;
    QAction* Removeallimages1 = nullptr;
    // The preview's context menu: clears the previewed entry's path.
    QAction* RemovePath1 = nullptr;
    QAction* Parameters1 = nullptr;
    QMenu* About1 = nullptr;
    QAction* Reelwright1 = nullptr;
    QAction* Help1 = nullptr;

    // Non-visual components.
    TAviWriterComp* AviWriters1 = nullptr;
    TCustomOpenDialog* Addimages = nullptr;
    TCustomOpenDialog* Open = nullptr;
    TCustomSaveDialog* Save = nullptr;
    TCustomOpenDialog* Open2 = nullptr;
    TCustomSaveDialog* SaveExtract = nullptr;
    TCustomOpenDialog* OpenList = nullptr;
    TCustomSaveDialog* SaveList = nullptr;

    // The image list's entries (path, repeat count, picture), in the order
    // ListBox1 shows them, and the movie's settings as the list file last
    // gave them (the boxes hold the current ones; ListSettings reads them).
    TMovieList Movie;
    // The list file the list was last saved to or opened from; empty: none.
    QString ListFileName;
    // The pixel format last confirmed in the pixel-format dialog: pf1bit,
    // pf4bit, pf8bit or pf24bit.
    TPixelFormat ChosenPixelFormat = pf24bit;
    // The compression confirmed there (a fourcc, 0: uncompressed) and its
    // quality as the writer takes it (0: the codec's default). Kept for the
    // session; always 0 unless the pixel format is pf24bit.
    DWORD ChosenCompression = 0;
    DWORD ChosenQuality = 0;
    // Where the pictures go in the frame, and the colour around a fitted
    // one, as confirmed there; kept for the session.
    TPlacement ChosenPlacement = TPlacement::Stretch;
    TColor ChosenBackground = clBlack;
    TAudioEnd ChosenAudioEnd = TAudioEnd::Trim;
    // Seconds of cross-fade between pictures and the zoom over each run.
    double ChosenCrossfade = 0;
    double ChosenZoom = 1;

    // Commands. Each may raise an Exception; the event loop shows it.
    void FormCreate();
    void Button1Click();
    // Adds picture files to the list as Add Images does with the files picked.
    void AddImageFiles(const QStringList& paths);
    // Adds files and folders dropped on the list: a file as Add Images
    // does, a folder's pictures in name order.
    void AddDroppedFiles(const QStringList& paths);
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button8Click();
    void Button9Click();
    void CheckBox1Click();
    void ListBox1Click();
    void Create1Click();
    // Writes the show as Create does, as Motion JPEG to a temporary movie
    // (smaller when the frame is larger than the player's place), with the
    // progress bar (Esc stops it), and plays it in the extractor's player.
    // The movie is deleted when another one opens, on Close avi and when
    // the window goes.
    void PreviewClick();
    // The preview movie the player shows; empty: none.
    QString PreviewFile() const { return previewFile_; }
    void Open1Click();
    // Opens a movie in the extractor as File > Open avi does with the file
    // picked; a movie that cannot be read leaves the player closed.
    void OpenMovieFile(const QString& path);
    // Opens files named on the command line: an AVI (any letter case) in
    // the extractor, anything else in the image list. Each file is a command
    // of its own, so one that fails shows the error box and the rest still open.
    void OpenFiles(const QStringList& paths);
    void Close1Click();
    void Exit1Click();
    void SelectWavefile1Click();
    void Addimage1Click();
    void RemoveImage1Click();
    void RemovePath1Click();
    void Removeallimages1Click();
    void Parameters1Click();
    void Reelwright1Click();
    void Help1Click();
    void NewList1Click();
    void OpenList1Click();
    void SaveList1Click();
    void SaveListAs1Click();
    // Opens a list file as File > Open list does with the file picked.
    void OpenListFile(const QString& path);
    // Saves the list to a file; raises when it cannot be written.
    void SaveListFile(const QString& path);
    // The movie's settings as the window's boxes and dialogs now hold them.
    TMovieSettings ListSettings() const;
    // Whether the list or its settings changed since it was last saved or
    // opened.
    bool Modified() const { return modified_; }
    // The repeat count of the entry at a position.
    std::int32_t EntryCount(int position) const;
    void Button6Click();
    void Button7Click();
    void Button10Click();
    void Button11Click();
    void Button12Click();
    void TrackChange();

    // The picture of the entry at a position, owned by the entry.
    const TStoredPicture* EntryPicture(int position) const;
    // The list's focused entry, or -1.
    int CurrentEntry() const;
    // The frames per second SpinEdit1 stands for: its text as an integer
    // (1 when it is not one), limited to 1..100.
    int FramesPerSecond() const;

    // The places that the four stretching controls take at a given client
    // width (the design's places at the design width, DesignPlaces.h).
    void LayoutForWidth(int clientWidth);
    // Shows a text in the status label (Label2), sized so all of it shows.
    void SetStatus(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Also: Delete in the list removes the selected entries; pictures and
    // folders dropped on the list are added, a movie dropped on the
    // extractor's player opens there.

    // Asks before a non-empty image list is thrown away by closing.
    void closeEvent(QCloseEvent* event) override;

private:
    // Asks a yes/no question whose default answer is No; true for Yes.
    bool ConfirmDiscard(const QString& question);
    // With unsaved changes, asks whether to save them first (Save, Discard,
    // Cancel); false when the user cancels or the save fails.
    bool SaveChangesFirst();
    // Marks the list as changed (or saved) and shows it in the title.
    void SetModified(bool modified = true);
    void ShowTitle();
    // The entry's text: its name and its repeat count.
    void ShowEntryCount(int position);
    // The status line: the movie's frames and length at the frame rate.
    void ShowMovieLength();
    // The size boxes take the size of the picture in the preview.
    void TakePictureSize();
    // The writer takes the frame size, the rate, the soundtrack and the
    // entries' frames.
    void FillWriter();
    // Writes the movie with the bar following it; false when Esc cancelled.
    bool WriteWithProgress();
    // The size the player shows without scrolling.
    QSize PlayerRoom() const;
    // Deletes the preview movie, if there is one.
    void DropPreviewFile();
    QString previewFile_;
    int previews_ = 0;
    // Empties the list and its settings, as at start-up.
    void ClearList();
    // The writer takes the chosen pixel format, compression, quality,
    // placement and background.
    void ChosenToWriter();
    bool modified_ = false;
    // The user typed a frame size: a click on an entry no longer replaces it.
    bool sizeTyped_ = false;
    // Sizes the status text so that all of it shows.
    void FitStatus();
    void CreateControls();
    void CreateComponents();
    // Shows a graphic in the preview (none for null), standing for a
    // picture of the size given (the graphic's own when none is given).
    void ShowInPreview(const TGraphic* graphic, QSize pictureSize = QSize());
    // Shows the picture of the entry at a position; none for -1.
    void ShowEntryInPreview(int position);
    // Shows an entry's picture by its preview.
    void ShowEntryPicture(const TStoredPicture& picture);
    // Adds a file of an extension the list's readers do not pick by.
    void AddOtherPictureFile(const QString& path);
    // Lists a picture read from a file, giving the frame size if it has none.
    void AddPicture(const QString& path, std::shared_ptr<const TStoredPicture> picture);
    void AddEntry(const QString& path, std::shared_ptr<const TStoredPicture> picture);
    void RemoveEntry(int position);
    // A drag on the preview sets the previewed entry's path: the preview's
    // mouse events; the rectangle a drag between two preview points makes,
    // in the picture's pixels (empty for a click); storing it as the
    // path's start or end.
    bool PreviewPathEvent(QEvent* event);
    int PreviewedEntry() const;
    QRectF PathRectOfDrag(QPoint start, QPoint end) const;
    void SetPathRect(bool end, const QRectF& rect);
    void MoveEntry(int from, int to);
    bool sorted_ = false;
    void CreateMenus();
    // The extractor's frame counter: the number as text, sized to it.
    void SetCounter(int frame);
    // The extractor's controls around the movie now in the player, stopped
    // on its first frame.
    void SetUpMoviePanel();
    // The extractor's controls with no movie open: disabled and emptied.
    void ShowNoMovie();
    // The frame the player's picture shows.
    int ShownFrame() const;
    // The counter and the track bar (and, with range, the export range)
    // show the frame the picture shows.
    void FollowPlayer(bool range);
    // Play and Stop enabled as playing or stopped.
    void ShowPlaying(bool playing);
    // The panel follows the player's events.
    void ConnectPlayer();
    // The window as tall as the player needs, within the screen; then
    // PlacePlayer.
    void FitWindowToPlayer();
    // The player in the room the client area leaves it (right of its
    // corner, above the status bar): a movie that fits at its own size; a
    // larger one scaled to fit, keeping its shape, or with OneToOne at its
    // own size in a scrolling box. Runs again whenever the window's size
    // changes, so a larger window shows a larger picture.
    void PlacePlayer();
    // The player back in its place on the client area, out of the box.
    void PlayerInClient();

    // The track bar is being moved to follow the picture.
    bool followingPlayer_ = false;
    // A panel command is running: it shows the player's state itself once done.
    int panelCommands_ = 0;
    // Resizes the window so that its client area is this high.
    void SetClientHeight(int height);
    QList<QAction*> menuActions_;
    // The size of the picture the preview last showed (at first the
    // preview's own), which a click on an entry gives the frame size boxes.
    QSize previewedSize_{169, 137};
    // The entry the preview shows (-1 for none or another picture), and a
    // drag on it in progress: where it started, and its outline.
    int previewedEntry_ = -1;
    const TStoredPicture* previewedPicture_ = nullptr;
    bool pathDrag_ = false;
    QPoint pathDragStart_;
    QRubberBand* pathBand_ = nullptr;
};

extern TForm1* Form1;
