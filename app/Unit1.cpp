/*
 * Builds the main window in code and runs its list, settings and title commands. The constructor
 * creates the controls, then the movie writer and file dialogs, then the menus, and FormCreate
 * sets the starting values. User actions go through RunCommand to a handler, and buttons and menu
 * items for the same job share one. The list lives in Movie, its file in ListFileName and its
 * unsaved state in modified_, while the Chosen values hold the dialog's settings until
 * ChosenToWriter hands them to the writer. Saving gathers controls and Chosen values with
 * ListSettings; opening a list spreads them back in the reverse direction.
 */
#include "Unit1.h"

#include "SoundFile.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRubberBand>
#include <QScrollArea>
#include <QSlider>
#include <QStatusBar>
#include <QUrl>

#include "AboutBox.h"
#include "DesignPlaces.h"
#include "HelpForm.h"
#include "PictureFormats.h"
#include "PixelFormatDialog.h"
#include "VideoEncoder.h"

// Set by the constructor and cleared by the destructor, so it is null whenever no main window
// exists.
TForm1* Form1 = nullptr;

namespace {

// The substitution table is keyed by this exact name, so the fonts set with it and
// InstallFontSubstitutes must use the same constant.
const char* const kDefaultFamily = "MS Sans Serif";

// The status text: white on a dark blue whose contrast with white is above
// 9:1, at most this many pixels high, smaller when a text would not fit.
constexpr int kStatusPixels = 19;
const QColor kStatusBackground(0x1F, 0x3A, 0x5F);
// Begins with "Swis721 Blk", the prefix PixelFont tests, so text in this family is bold without
// asking for it.
const char* const kDisplayFamily = "Swis721 BlkEx BT";
const char* const kCounterFamily = "Digital Readout ExpUpright";

// Sizes are in pixels because the controls are placed by pixel rectangles: a point size would
// change with the screen's resolution and spill out of them.
QFont PixelFont(const QString& family, int pixels, bool bold = false)
{
    QFont f(family);
    f.setPixelSize(pixels);
    // The display face is a black (extra-bold) cut; its stand-in is bold.
    f.setBold(bold || family.startsWith(QLatin1String("Swis721 Blk")));
    return f;
}

// Sets three roles because different widgets read different ones: labels use WindowText, edit
// boxes Text, buttons ButtonText. Without a colour group given, the colour holds for the active,
// inactive and disabled states alike.
void SetTextColour(QWidget* w, const QColor& colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    p.setColor(QPalette::ButtonText, colour);
    w->setPalette(p);
}

// Names and positions a new control and returns it with its own type, so creation, placing and
// assignment fit in one expression. The rectangle is relative to the control's parent, which may
// be Panel1 or the client area.
template <typename W>
W* Place(W* w, const char* name, const QRect& place)
{
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(place);
    return w;
}

template <typename W>
W* Place(W* w, const char* name, int left, int top, int width, int height)
{
    return Place(w, name, QRect(left, top, width, height));
}

// Labels and static texts size themselves to their text, as the
// platform's do, from the design's top-left corner.
QLabel* AutoSize(QLabel* label)
{
    // The size comes from the label's current font and text, so the font must be set first. It
    // replaces the width and height given to Place; the top-left corner stays.
    label->adjustSize();
    return label;
}

// Check boxes and radio buttons keep the design's width unless their
// caption needs more in the font that stands in for the design's.
template <typename W>
W* FitCaption(W* w)
{
    // Grows the width but never shrinks it, and leaves the height alone. Like AutoSize it measures
    // with the current font, so a control with its own font needs that set before.
    if (w->sizeHint().width() > w->width())
        w->resize(w->sizeHint().width(), w->height());
    return w;
}

// The design's fonts are those of another platform; these stand in for
// them where they are missing, chosen for similar widths.
void InstallFontSubstitutes()
{
    // Font substitutions belong to the whole process and not to a window, so filling the table
    // once is enough even if a second window is built.
    static bool done = false;
    if (done)
        return;
    done = true;
    QFont::insertSubstitutions(QString::fromLatin1(kDefaultFamily),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QString::fromLatin1(kDisplayFamily),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("Swis721 BlkCn BT"),
                               {QStringLiteral("Liberation Sans Narrow"),
                                QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QString::fromLatin1(kCounterFamily),
                               {QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
}

// The parent owns the panel. Panel1 holds further controls, whose coordinates then count from the
// panel's corner.
QFrame* RaisedPanel(QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

}  // namespace

// ---------------------------------------------------------------------------
// TForm1

TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
    // Assigned before anything else, so the global already points here while the controls are
    // being built.
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Reelwright " REELWRIGHT_VERSION));
    setWindowIcon(ProgramIcon());
    // Comes before the first font is used, since AutoSize and FitCaption measure text while the
    // controls are created and would otherwise measure it in some other fallback face.
    InstallFontSubstitutes();
    setFont(PixelFont(kDefaultFamily, 11));

    // The order of these calls matters: CreateMenus installs the application-wide event filter
    // once the controls exist, and FormCreate at the end uses the spin box and the writer that the
    // first two create.
    CreateControls();
    CreateComponents();
    CreateMenus();

    // The client area is the design's size; the window grows by the menu bar.
    resize(design::kClient.width(), design::kClient.height() + menuBar()->sizeHint().height());
    move(5, -2);
    FormCreate();
}

TForm1::~TForm1()
{
    // Clears the global only if it still points here, so destroying an older window does not cut
    // off a newer one.
    if (Form1 == this)
        Form1 = nullptr;
    DropPreviewFile();
}

// Creates the controls at the design's pixel positions and connects them. Qt takes the order of
// creation as the default tab order and as the stacking order among siblings, so moving a block of
// code changes both.
void TForm1::CreateControls()
{
    Client = new QWidget(this);
    Client->setObjectName(QStringLiteral("Client"));
    Client->setAutoFillBackground(true);
    // Every control of the design stays on the window: it is never made
    // smaller than the design's client area.
    Client->setMinimumSize(design::kClient);
    setCentralWidget(Client);
    // Resizes of Client are what drive LayoutForWidth and PlacePlayer in eventFilter; the controls
    // are placed by hand, so no Qt layout would move them.
    Client->installEventFilter(this);
    QWidget* c = Client;

    // Assembly half: the settings row.
    Panel1 = Place(RaisedPanel(c), "Panel1", design::kPanel1);
    // This button and the next four are children of the client area, not of Panel1, though they
    // appear on it. Their coordinates count from the client's corner, those of Edit1 and its
    // neighbours from the panel's.
    Button1 = Place(new QPushButton(QStringLiteral("Add Images"), c), "Button1", 8, 3, 86, 35);
    Button1->setToolTip(QStringLiteral("Add images to the list"));
    Button2 = Place(new QPushButton(QStringLiteral("Remove Images"), c), "Button2", 96, 3, 86, 35);
    Button2->setToolTip(QStringLiteral("Remove images from the list"));
    Button8 = Place(new QPushButton(QStringLiteral("Down"), c), "Button8", 184, 3, 86, 35);
    Button8->setToolTip(QStringLiteral("Move an image down"));
    Button9 = Place(new QPushButton(QStringLiteral("Up"), c), "Button9", 272, 3, 86, 35);
    Button9->setToolTip(QStringLiteral("Move an image up"));
    Button3 = Place(new QPushButton(QStringLiteral("Wave"), c), "Button3", 361, 3, 35, 35);
    Button3->setToolTip(QStringLiteral("Add a wave file"));

    Edit1 = Place(new QLineEdit(Panel1), "Edit1", 397, 10, 197, 21);
    Edit1->setToolTip(QStringLiteral("Add wave file to your avi file"));
    StaticText1 = Place(new QLabel(QStringLiteral("FPS"), Panel1), "StaticText1", 610, 13, 30, 20);
    StaticText1->setFont(PixelFont(kDefaultFamily, 13));
    AutoSize(StaticText1);
    SetTextColour(StaticText1, Qt::black);
    SpinEdit1 = Place(new TSpinEdit(Panel1), "SpinEdit1", 650, 10, 48, 22);
    SpinEdit1->setToolTip(QStringLiteral("Frames per second"));
    // Value() limits what it reads to this range, so typing 0 gives 1, typing 250 gives 100, and
    // text that is no number gives 1. The rate can therefore be divided by without a test for
    // zero.
    SpinEdit1->setRange(1, 100);
    StaticText2 = Place(new QLabel(QStringLiteral("Width"), Panel1), "StaticText2", 709, 13, 38, 20);
    StaticText2->setFont(PixelFont(kDefaultFamily, 13));
    AutoSize(StaticText2);
    SetTextColour(StaticText2, Qt::black);
    Edit2 = Place(new QLineEdit(Panel1), "Edit2", 749, 10, 41, 21);
    Edit2->setToolTip(QStringLiteral("Avi images width"));
    StaticText3 = Place(new QLabel(QStringLiteral("Height"), Panel1), "StaticText3", 798, 13, 43, 20);
    StaticText3->setFont(PixelFont(kDefaultFamily, 13));
    AutoSize(StaticText3);
    SetTextColour(StaticText3, Qt::black);
    Edit3 = Place(new QLineEdit(Panel1), "Edit3", 848, 10, 41, 21);
    Edit3->setToolTip(QStringLiteral("Avi images height"));
    Button5 = Place(new QPushButton(QStringLiteral("Create AVI"), Panel1), "Button5", 897, 8, 75, 25);
    Button5->setToolTip(QStringLiteral("Create the avi file"));
    SizeFromPicture = Place(new QPushButton(QStringLiteral("From\npicture"), Panel1), "SizeFromPicture", 975, 8, 42, 25);
    SizeFromPicture->setFont(PixelFont(kDefaultFamily, 9));
    SizeFromPicture->setToolTip(QStringLiteral("Take the frame size from the picture shown"));
    // The buttons of the row sit on the panel in the design's stacking order.
    for (QWidget* w : {Button1, Button2, Button8, Button9, Button3})
        w->raise();

    // The list's title row.
    Label1 = Place(new QLabel(QStringLiteral("Images List"), c), "Label1", 5, 51, 69, 19);
    Label1->setFont(PixelFont(kDisplayFamily, 16));
    AutoSize(Label1);
    SetTextColour(Label1, Qt::black);
    CheckBox1 = Place(new QCheckBox(QStringLiteral("Sort Files"), c), "CheckBox1", 164, 54, 97, 17);
    CheckBox1->setFont(PixelFont(kDefaultFamily, 16, true));
    SetTextColour(CheckBox1, Qt::black);
    FitCaption(CheckBox1);
    Label3 = Place(new QLabel(QStringLiteral("This frame will appear"), c), "Label3", 287, 52, 175, 20);
    Label3->setFont(PixelFont(kDefaultFamily, 16, true));
    AutoSize(Label3);
    SetTextColour(Label3, Qt::black);
    Edit4 = Place(new QLineEdit(c), "Edit4", 472, 54, 97, 21);
    Edit4->setToolTip(
        QStringLiteral("Images only appearing once in the list but many times in the avi file"));
    Label4 = Place(new QLabel(QStringLiteral("times"), c), "Label4", 575, 53, 44, 20);
    Label4->setFont(PixelFont(kDefaultFamily, 16, true));
    AutoSize(Label4);
    SetTextColour(Label4, Qt::black);
    Button4 = Place(new QPushButton(QStringLiteral("Input # times"), c), "Button4", 639, 52, 90, 25);
    Label2 = Place(new QLabel(c), "Label2", 737, 53, 0, 24);
    Label2->setFont(PixelFont(kDefaultFamily, kStatusPixels));
    AutoSize(Label2);
    // White text needs a dark ground to be read on the light window.
    SetTextColour(Label2, Qt::white);
    // A label normally paints no ground of its own, so without this the Window colour set below
    // would not show behind the white text.
    Label2->setAutoFillBackground(true);
    {
        QPalette p = Label2->palette();
        p.setColor(QPalette::Window, kStatusBackground);
        Label2->setPalette(p);
    }
    // The margins are part of the label's size hint, so FitStatus counts them when it tests
    // whether a text fits.
    Label2->setContentsMargins(3, 0, 3, 0);

    // The list, the preview and the progress bar.
    ListBox1 = Place(new QListWidget(c), "ListBox1", 0, 80, 150, 308);
    ListBox1->setToolTip(QStringLiteral("Images that will compose the avi file"));
    ListBox1->setFont(PixelFont(kDefaultFamily, 13));
    ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Holds because the style sheet below gives every row the same height; the view may then
    // measure one row instead of all of them, which matters in a long list.
    ListBox1->setUniformItemSizes(true);
    ListBox1->setStyleSheet(QStringLiteral("QListWidget::item { height: 16px; }"));
    ScrollBox1 = Place(new QScrollArea(c), "ScrollBox1", design::kScrollBox1);
    ScrollBox1->setBackgroundRole(QPalette::Button);
    // Image1 keeps the size it is given, and the scroll area offers scroll bars when that exceeds
    // the visible part.
    ScrollBox1->setWidgetResizable(false);
    // Created without a parent because setWidget below hands it to the scroll area, which owns it
    // from then on.
    Image1 = new TImage;
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, 169, 137);
    ScrollBox1->setWidget(Image1);
    Image1->setToolTip(QStringLiteral("Drag to set where the picture's view starts (green), Shift+drag where it "
                                      "ends (red); right-click to remove the path"));
    // With this policy a right-click shows the widget's own actions as a menu, so adding
    // RemovePath1 to Image1 is all its menu needs.
    Image1->setContextMenuPolicy(Qt::ActionsContextMenu);
    RemovePath1 = new QAction(QStringLiteral("Remove path"), Image1);
    RemovePath1->setObjectName(QStringLiteral("RemovePath1"));
    Image1->addAction(RemovePath1);
    connect(RemovePath1, &QAction::triggered, this, [this] { RunCommand([this] { RemovePath1Click(); }); });
    // A child of Image1, so its geometry is in the picture widget's coordinates and it scrolls
    // along with the picture.
    pathBand_ = new QRubberBand(QRubberBand::Rectangle, Image1);
    ProgressBar1 = Place(new QProgressBar(c), "ProgressBar1", design::kProgressBar1);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    Panel2 = Place(RaisedPanel(c), "Panel2", design::kPanel2);

    // Extractor half.
    StaticText4 = Place(new QLabel(QStringLiteral("Images Extractor"), c), "StaticText4", 9, 417, 107, 23);
    StaticText4->setFont(PixelFont(kDisplayFamily, 16));
    AutoSize(StaticText4);
    RadioButton1 = Place(new QRadioButton(QStringLiteral("Bitmap"), c), "RadioButton1", 254, 417, 75, 17);
    RadioButton1->setChecked(true);
    // Checked but disabled while the window is being built; FormCreate enables it again.
    RadioButton1->setEnabled(false);
    RadioButton2 = Place(new QRadioButton(QStringLiteral("Jpeg"), c), "RadioButton2", 352, 417, 65, 17);
    RadioButton3 = Place(new QRadioButton(QStringLiteral("Gif"), c), "RadioButton3", 456, 417, 89, 17);
    // Lossless, beside the three of the design.
    RadioButton4 = Place(new QRadioButton(QStringLiteral("Png"), c), "RadioButton4", 545, 417, 65, 17);
    // The picture format of the export: one of the four at a time.
    auto* formats = new QButtonGroup(this);
    for (QRadioButton* r : {RadioButton1, RadioButton2, RadioButton3, RadioButton4}) {
        formats->addButton(r);
        FitCaption(r);
    }
    OneToOne = Place(new QCheckBox(QStringLiteral("1:1"), c), "OneToOne", 615, 417, 45, 17);
    OneToOne->setToolTip(QStringLiteral("Show a large movie at its own size"));
    OneToOne->setEnabled(false);
    FitCaption(OneToOne);
    connect(OneToOne, &QCheckBox::toggled, this, [this] { PlacePlayer(); });
    Track = Place(new QSlider(Qt::Horizontal, c), "Track", design::kTrack);
    Track->setEnabled(false);
    Track->setTickPosition(QSlider::TicksBelow);
    Track->setTickInterval(1);
    Track->setRange(0, 10);
    Track->setValue(0);
    StaticText5 = Place(new QLabel(QStringLiteral("Frame"), c), "StaticText5", 89, 452, 43, 23);
    StaticText5->setFont(PixelFont(kDisplayFamily, 16));
    AutoSize(StaticText5);
    StaticText6 = Place(new QLabel(QStringLiteral("0"), c), "StaticText6", 177, 449, 18, 35);
    StaticText6->setFont(PixelFont(kCounterFamily, 27, true));
    AutoSize(StaticText6);
    SetTextColour(StaticText6, Qt::red);
    // The player, read as the design stores it: its range 0..154, opaque,
    // at position 0; every other property at its default.
    aaa = new TVkAVIPlayer(c);
    aaa->BeginLoading();
    Place(aaa, "aaa", design::kPlayer);
    aaa->SetStartFrame(0);
    aaa->SetStopFrame(154);
    aaa->SetTransparent(false);
    aaa->SetPosition(0);
    aaa->EndLoading();
    ConnectPlayer();
    Button6 = Place(new QPushButton(QStringLiteral("Stop"), c), "Button6", 0, 448, 65, 51);
    Button10 = Place(new QPushButton(QStringLiteral("Play"), c), "Button10", 0, 498, 65, 51);
    Button11 = Place(new QPushButton(QStringLiteral("<<"), c), "Button11", 0, 548, 65, 51);
    Button7 = Place(new QPushButton(QStringLiteral(">>"), c), "Button7", 0, 599, 65, 51);
    for (QWidget* w : {Button6, Button10, Button11, Button7})
        w->setEnabled(false);
    StaticText7 = Place(new QLabel(QStringLiteral("Extract frames"), c), "StaticText7", 89, 499, 78, 19);
    StaticText7->setFont(PixelFont(kDisplayFamily, 13));
    AutoSize(StaticText7);
    Edit5 = Place(new QLineEdit(c), "Edit5", 89, 534, 73, 21);
    StaticText8 = Place(new QLabel(QStringLiteral("to"), c), "StaticText8", 89, 561, 15, 19);
    StaticText8->setFont(PixelFont(kDisplayFamily, 13));
    AutoSize(StaticText8);
    Edit6 = Place(new QLineEdit(c), "Edit6", 89, 588, 73, 21);
    Button12 = Place(new QPushButton(QStringLiteral("Extract"), c), "Button12", 89, 616, 121, 34);
    Button12->setEnabled(false);
    PreviewButton = Place(new QPushButton(QStringLiteral("Preview"), c), "PreviewButton", design::kPreviewButton);
    PreviewButton->setToolTip(QStringLiteral("Play the show in the player before creating it (Ctrl+Shift+P)"));

    // A plain child of Client and not the main window's own status bar, so Qt does not keep it at
    // the bottom: LayoutForWidth has to place it after a resize.
    StatusBar1 = new QStatusBar(c);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    auto* panel = new QLabel(QStringLiteral("Reelwright"), StatusBar1);
    panel->setObjectName(QStringLiteral("StatusBar1Panel0"));
    // The design's panel is 50 pixels wide; it grows if its text needs more.
    panel->setFixedWidth(std::max(50, panel->sizeHint().width() + 4));
    StatusBar1->addWidget(panel);
    StatusBar1->setGeometry(0, design::kClient.height() - design::kStatusBarHeight, design::kClient.width(),
                            design::kStatusBarHeight);

    // Bindings: each control runs its handler; commands that fail show the
    // error box through the application object.
    auto bind = [this](QAbstractButton* b, void (TForm1::*handler)()) {
        // The handler is captured by value because the connection outlives this call of bind.
        // Going through RunCommand gives every bound button the same error handling, so a new
        // button should be added with bind and not connected directly.
        connect(b, &QAbstractButton::clicked, this,
                [this, handler] { RunCommand([&] { (this->*handler)(); }); });
    };
    bind(Button1, &TForm1::Button1Click);
    bind(Button2, &TForm1::Button2Click);
    bind(Button8, &TForm1::Button8Click);
    bind(Button9, &TForm1::Button9Click);
    bind(Button3, &TForm1::Button3Click);
    bind(Button4, &TForm1::Button4Click);
    bind(Button5, &TForm1::Create1Click);
    // The signal is clicked, which setChecked does not emit, so unticking the box from code, as
    // OpenListFile does, does not run the handler.
    bind(CheckBox1, &TForm1::CheckBox1Click);
    bind(Button10, &TForm1::Button10Click);
    bind(Button6, &TForm1::Button6Click);
    bind(Button11, &TForm1::Button11Click);
    bind(Button7, &TForm1::Button7Click);
    bind(Button12, &TForm1::Button12Click);
    bind(PreviewButton, &TForm1::PreviewClick);
    // The selection signal also comes when code changes the list, not just from the user. Code
    // that empties or rebuilds the list has to block ListBox1's signals, as ClearList does, or
    // ListBox1Click runs half way through.
    connect(ListBox1, &QListWidget::itemSelectionChanged, this,
            [this] { RunCommand([this] { ListBox1Click(); }); });
    // Connected after the slider got its range and value, so building the window does not run
    // TrackChange. A later setValue that changes the position does run it.
    connect(Track, &QSlider::valueChanged, this, [this] { RunCommand([this] { TrackChange(); }); });
    connect(SizeFromPicture, &QAbstractButton::clicked, this, [this] { RunCommand([this] { TakePictureSize(); }); });
    // Enter in the count box stores the count, as "Input # times" does.
    connect(Edit4, &QLineEdit::returnPressed, this, [this] { RunCommand([this] { Button4Click(); }); });
    // A size typed by the user stays when an entry is clicked.
    for (QLineEdit* e : {Edit2, Edit3})
        connect(e, &QLineEdit::textEdited, this, [this] {
            // The signal is textEdited, which reports typing and not setText. FormCreate and
            // ClearList can thus write sizes without setting this flag or marking the list as
            // changed, and OpenListFile has to set the flag itself for a list with its own size.
            sizeTyped_ = true;
            SetModified();
        });
    connect(Edit1, &QLineEdit::textEdited, this, [this] { SetModified(); });
    // This signal also follows setValue: FormCreate's starting rate arrives here while the list is
    // empty and passes without effect. ClearList and OpenListFile block it, so that loading a rate
    // is not taken for a change by the user.
    connect(SpinEdit1, &QSpinBox::textChanged, this, [this] {
        if (!Movie.entries.empty()) {
            SetModified();
            // Each entry shows its length in seconds at the rate.
            for (int p = 0; p < ListBox1->count(); ++p)
                ShowEntryCount(p);
            ShowMovieLength();
        }
    });
    // Files dropped from a file manager: pictures on the list, a movie on
    // the extractor's player.
    ListBox1->viewport()->setAcceptDrops(true);
    // These calls only let the widgets receive drops; eventFilter does the handling. For the list
    // it is the viewport that receives them, which is why the filter compares with
    // ListBox1->viewport() and not with ListBox1.
    aaa->setAcceptDrops(true);
}

// Creates the writer and the file dialogs but shows none of them. The writer's format,
// compression, placement and background are starting values, which ChosenToWriter overwrites when
// a list is opened or cleared and after the AVI Parameters dialog.
void TForm1::CreateComponents()
{
    AviWriters1 = new TAviWriterComp(this);
    AviWriters1->setObjectName(QStringLiteral("AviWriters1"));
    AviWriters1->SetWidth(102);
    AviWriters1->SetHeight(76);
    AviWriters1->SetFrameTime(1000);
    AviWriters1->SetPlacement(TPlacement::Stretch);
    AviWriters1->SetBackground(clBlack);
    AviWriters1->SetCompression(0);
    AviWriters1->SetPixelFormat(pf24bit);
    AviWriters1->SetBytesPerSecond(0);
    AviWriters1->SetdwInterleaveEvery(0);
    AviWriters1->SetdwKeyFrameEvery(0);
    AviWriters1->SetRate(1000);
    AviWriters1->SetCompFlag(TCompFlags::AVICOMPRESSF_DATARATE);

    Addimages = new TCustomOpenDialog(this);
    Addimages->setObjectName(QStringLiteral("Addimages"));
    Addimages->Title = QStringLiteral("Add images");
    // Every format of the picture table, then "All Images" with all of them.
    Addimages->Filter = PictureDialogFilter();
    Addimages->Options = {ofHideReadOnly, ofAllowMultiSelect, ofPathMustExist, ofFileMustExist,
                          ofEnableSizing};

    Open = new TCustomOpenDialog(this);
    Open->setObjectName(QStringLiteral("Open"));
    Open->Title = QStringLiteral("Choose a wave file");
    // A filter string alternates descriptions and patterns, separated by bars, with semicolons
    // between the patterns of one entry. A missing bar would shift every entry after it.
    Open->Filter = QStringLiteral("Sound files|") + QString::fromLatin1(SoundFilePatterns()) +
                   QStringLiteral("|Wave files|*.wav|All files|*.*");
    Open->Options = {ofHideReadOnly, ofEnableSizing, ofAllowMultiSelect};

    Save = new TCustomSaveDialog(this);
    Save->setObjectName(QStringLiteral("Save"));
    Save->Title = QStringLiteral("Save AVI file");
    // The type chosen gives the extension Create appends (CreateCommand.cpp).
    Save->Filter = QStringLiteral("AVI movie (*.avi)|*.avi|MP4 movie (*.mp4)|*.mp4|Matroska movie (*.mkv)|*.mkv|"
                                  "WebM movie (*.webm)|*.webm|All files|*.*");
    Save->Options = {ofHideReadOnly, ofEnableSizing};

    // The same pattern list is used twice in this filter: joined with spaces for the reader, with
    // semicolons for the dialog. Patterns *.avi and *.mp4 would give "Movies (*.avi
    // *.mp4)|*.avi;*.mp4".
    Open2 = new TCustomOpenDialog(this);
    Open2->setObjectName(QStringLiteral("Open2"));
    Open2->Title = QStringLiteral("Open an avi file");
    // The type box shows the descriptions only: the movies' says which
    // files it lists.
    Open2->Filter = QStringLiteral("Movies (%1)|%2|All files (*)|*.*")
                        .arg(MoviePatterns().join(u' '), MoviePatterns().join(u';'));
    Open2->Options = {ofHideReadOnly, ofEnableSizing};

    SaveExtract = new TCustomSaveDialog(this);
    SaveExtract->setObjectName(QStringLiteral("SaveExtract"));
    SaveExtract->Title = QStringLiteral("Save images");
    SaveExtract->Options = {ofOverwritePrompt, ofHideReadOnly, ofEnableSizing};

    OpenList = new TCustomOpenDialog(this);
    OpenList->setObjectName(QStringLiteral("OpenList"));
    OpenList->Title = QStringLiteral("Open a list");
    OpenList->Filter = QStringLiteral("Reelwright lists|*.rwlist|All files|*.*");
    OpenList->Options = {ofHideReadOnly, ofPathMustExist, ofFileMustExist, ofEnableSizing};

    SaveList = new TCustomSaveDialog(this);
    SaveList->setObjectName(QStringLiteral("SaveList"));
    SaveList->Title = QStringLiteral("Save the list");
    SaveList->Filter = QStringLiteral("Reelwright lists|*.rwlist|All files|*.*");
    SaveList->Options = {ofOverwritePrompt, ofHideReadOnly, ofEnableSizing};
}

// Builds the menus through one helper, which names the action, sets its key, connects it through
// RunCommand and records it in menuActions_.
void TForm1::CreateMenus()
{
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    auto item = [this](QMenu* menu, const char* name, const QString& caption,
                       const QKeySequence& shortcut, void (TForm1::*handler)()) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(shortcut);
        // The key works while this window is the active one, so a modal dialog opened over it does
        // not trigger menu commands.
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this,
                [this, handler] { RunCommand([&] { (this->*handler)(); }); });
        // eventFilter searches this list to give menu keys precedence over the focused control. An
        // action added to a menu without the helper would lose that: an edit box could take its
        // key first.
        menuActions_.append(a);
        return a;
    };

    File1 = MainMenu1->addMenu(QStringLiteral("File"));
    File1->setObjectName(QStringLiteral("File1"));
    Open1 = item(File1, "Open1", QStringLiteral("Open avi"), QKeySequence(Qt::CTRL | Qt::Key_O),
                 &TForm1::Open1Click);
    NewList1 = item(File1, "NewList1", QStringLiteral("New list"), QKeySequence(Qt::CTRL | Qt::Key_N),
                    &TForm1::NewList1Click);
    OpenList1 = item(File1, "OpenList1", QStringLiteral("Open list"), QKeySequence(Qt::CTRL | Qt::Key_L),
                     &TForm1::OpenList1Click);
    SaveList1 = item(File1, "SaveList1", QStringLiteral("Save list"), QKeySequence(Qt::CTRL | Qt::Key_S),
                     &TForm1::SaveList1Click);
    // An empty key sequence means no shortcut; eventFilter skips such actions when it compares
    // keys.
    SaveListAs1 = item(File1, "SaveListAs1", QStringLiteral("Save list as"), QKeySequence(),
                       &TForm1::SaveListAs1Click);
    File1->addSeparator();
    Close1 = item(File1, "Close1", QStringLiteral("Close avi"), QKeySequence(Qt::CTRL | Qt::Key_M),
                  &TForm1::Close1Click);
    Exit1 = item(File1, "Exit1", QStringLiteral("Exit"), QKeySequence(Qt::CTRL | Qt::Key_X),
                 &TForm1::Exit1Click);

    AVI1 = MainMenu1->addMenu(QStringLiteral("AVI Operations"));
    AVI1->setObjectName(QStringLiteral("AVI1"));
    Create1 = item(AVI1, "Create1", QStringLiteral("Create"), QKeySequence(Qt::CTRL | Qt::Key_C),
                   &TForm1::Create1Click);
    Preview1 = item(AVI1, "Preview1", QStringLiteral("Preview"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P),
                    &TForm1::PreviewClick);
    SelectWavefile1 = item(AVI1, "SelectWavefile1", QStringLiteral("Select Wave file"),
                           QKeySequence(Qt::CTRL | Qt::Key_W), &TForm1::SelectWavefile1Click);
    Addimage1 = item(AVI1, "Addimage1", QStringLiteral("Add image"),
                     QKeySequence(Qt::CTRL | Qt::Key_A), &TForm1::Addimage1Click);
    RemoveImage1 = item(AVI1, "RemoveImage1", QStringLiteral("Remove Image"),
                        QKeySequence(Qt::CTRL | Qt::Key_R), &TForm1::RemoveImage1Click);
    Removeallimages1 = item(AVI1, "Removeallimages1", QStringLiteral("Remove all images"),
                            QKeySequence(Qt::CTRL | Qt::Key_Z), &TForm1::Removeallimages1Click);
    Parameters1 = item(AVI1, "Parameters1", QStringLiteral("AVI Parameters"),
                       QKeySequence(Qt::CTRL | Qt::Key_P), &TForm1::Parameters1Click);

    About1 = MainMenu1->addMenu(QStringLiteral("About"));
    About1->setObjectName(QStringLiteral("About1"));
    Reelwright1 = item(About1, "Reelwright1", QStringLiteral("Reelwright"), QKeySequence(),
                       &TForm1::Reelwright1Click);
    Help1 = item(About1, "Help1", QStringLiteral("Help"), QKeySequence(Qt::Key_F1),
                 &TForm1::Help1Click);

    // Menu shortcuts come before the focused control's own use of a key
    // (Ctrl+C in an edit box creates the movie, as in the original window).
    qApp->installEventFilter(this);
}

// Installed on the application as well as on Client, so it sees events of objects throughout the
// program, dialogs included, and every branch must first check whose event it has. Returning true
// ends the event here; returning false, or falling through to the base class, lets the control
// handle it.
bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // The null tests here and below are for events that arrive during construction: Client has its
    // filter before the other controls are created.
    if (Image1 && watched == Image1 && PreviewPathEvent(event))
        return true;
    // Matches the plain Delete key on the list alone; Shift+Delete and other combinations go on to
    // the list, and Delete in an edit box still deletes text.
    if (event->type() == QEvent::KeyPress && ListBox1 && watched == ListBox1 &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        RunCommand([this] { Button2Click(); });
        return true;
    }
    if ((event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop) &&
        ListBox1 && aaa && (watched == ListBox1->viewport() || watched == aaa)) {
        // The cast holds for all three event types, since Qt derives the drag-enter and drag-move
        // events from QDropEvent.
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->mimeData()->hasUrls())
            return false;
        // Needed on entering and moving too, not just on the drop: Qt delivers no drop to a widget
        // that has not accepted the drag before it.
        drop->acceptProposedAction();
        if (event->type() == QEvent::Drop) {
            // Keeps the local files among the dropped URLs and leaves out the rest, such as web
            // addresses, so it can end up empty even though the drag carried URLs.
            QStringList files;
            for (const QUrl& url : drop->mimeData()->urls())
                if (url.isLocalFile())
                    files << url.toLocalFile();
            // The player shows one movie, so the first file is taken and any others are ignored.
            // The path is made absolute, as the file dialogs give it.
            if (watched == aaa) {
                if (!files.isEmpty())
                    RunCommand([&] { OpenMovieFile(QFileInfo(files.front()).absoluteFilePath()); });
            } else {
                RunCommand([&] { AddDroppedFiles(files); });
            }
        }
        return true;
    }
    if (watched == Client && event->type() == QEvent::Resize) {
        // The controls are laid out for the new width before the player is placed among them. The
        // branch returns false so that Client still handles its own resize.
        LayoutForWidth(Client->width());
        PlacePlayer();
        return false;
    }
    // Qt sends this event to the focused widget before it tries shortcuts; a widget that accepts
    // it gets the key as ordinary input. Stopping it here keeps an edit box from claiming Ctrl+C,
    // Ctrl+A or Ctrl+Z for itself.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* w = qobject_cast<QWidget*>(watched);
        // Limits this to widgets of the main window, so in a dialog Ctrl+C still copies text.
        if (w && w->window() == this) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Holds one key with its modifiers, so only shortcuts of a single combination can
            // match; a two-step shortcut would never be found here.
            const QKeySequence pressed(key->keyCombination());
            for (QAction* a : std::as_const(menuActions_)) {
                if (!a->shortcut().isEmpty() && a->shortcut() == pressed) {
                    // Leaving the override unaccepted lets the shortcut fire.
                    event->ignore();
                    return true;
                }
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::LayoutForWidth(int clientWidth)
{
    // The growth is measured from the design's width and applied to the design's rectangles, not
    // to the current ones, so repeated calls do not add up. A client area 100 pixels wider than
    // the design moves each right edge by 100. Client's minimum size keeps this from going below
    // zero.
    const int grow = clientWidth - design::kClient.width();
    Panel1->setGeometry(design::kPanel1.adjusted(0, 0, grow, 0));
    ScrollBox1->setGeometry(design::kScrollBox1.adjusted(0, 0, grow, 0));
    ProgressBar1->setGeometry(design::kProgressBar1.adjusted(0, 0, grow, 0));
    Panel2->setGeometry(design::kPanel2.adjusted(0, 0, grow, 0));
    // The status bar is the one control here that follows the height too: its top is the client's
    // height less its own.
    StatusBar1->setGeometry(0, Client->height() - design::kStatusBarHeight, clientWidth, design::kStatusBarHeight);
    // The room to the right of the status text has changed, so its font size must be chosen again.
    FitStatus();
}

void TForm1::FormCreate()
{
    AviWriters1->SelectPixelFormat(pf24bit);
    RadioButton1->setEnabled(true);
    // A size of 0 means none has been given; ListSettings stores it as 0 x 0.
    Edit2->setText(QStringLiteral("0"));
    Edit3->setText(QStringLiteral("0"));
    SpinEdit1->setValue(24);
    Movie = TMovieList();
    // Set directly and followed by ShowTitle because SetModified returns early when the flag does
    // not change, and the title would then not be written.
    modified_ = false;
    ShowTitle();
}

// Shows a message beside the list's title row. An empty text hides the label entirely.
void TForm1::SetStatus(const QString& text)
{
    Label2->setText(text);
    FitStatus();
}

void TForm1::FitStatus()
{
    // The whole text stays visible between the label's place and the
    // window's right edge: the font shrinks as far as needed.
    const int room = Client->width() - Label2->x() - 2;
    QFont f = Label2->font();
    // Tries 19, 18 and so on down to 8 pixels and stops at the first size that fits; a text still
    // too wide at 8 keeps that size. With the label at 737, a client 1024 wide leaves 1024 - 737 -
    // 2 = 285 pixels. Starting from the top each time lets the text grow again when the window
    // widens or a shorter message comes.
    for (int pixels = kStatusPixels; pixels >= 8; --pixels) {
        f.setPixelSize(pixels);
        Label2->setFont(f);
        Label2->adjustSize();
        if (Label2->width() <= room)
            break;
    }
    // Hidden when empty, since its dark ground would otherwise remain as a small bar.
    Label2->setVisible(!Label2->text().isEmpty());
}

// Uses TSpinEdit's Value() and not Qt's value(), so a rate typed but not yet confirmed already
// counts.
int TForm1::FramesPerSecond() const
{
    return SpinEdit1->Value();
}

// ---------------------------------------------------------------------------
// Commands

void TForm1::Exit1Click()
{
    // Leads to closeEvent, so leaving by the menu asks about unsaved changes just as the window's
    // close button does.
    close();
}

// True only when the user answers Yes. Esc and closing the box count as No, so callers can treat
// false as "leave everything as it is".
bool TForm1::ConfirmDiscard(const QString& question)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Reelwright"), question,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("ConfirmDiscard"));
    // The safe answer is the one Enter gives.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Closing throws unsaved changes away: a slip of the keyboard (Ctrl+X
    // in a text box is Exit) must not lose them without a question.
    if (!SaveChangesFirst()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// True when the caller may replace or drop the list: nothing needed saving, the save succeeded, or
// the user chose to discard. On false the caller must stop without touching anything.
bool TForm1::SaveChangesFirst()
{
    // An empty list that was never saved has nothing worth a question. An emptied list that came
    // from a file still asks, because that file still holds the old entries.
    if (!modified_ || (Movie.entries.empty() && ListFileName.isEmpty()))
        return true;
    const QString name = ListFileName.isEmpty() ? QStringLiteral("the image list") : QFileInfo(ListFileName).fileName();
    QMessageBox box(QMessageBox::Question, QStringLiteral("Reelwright"),
                    QStringLiteral("Save the changes to %1?").arg(name),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("SaveChanges"));
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Save: {
        // A save that fails or is cancelled keeps the window as it is.
        bool saved = false;
        // The flag is set by the last statement inside the command. An exception in the save skips
        // it, and a cancelled name dialog leaves modified_ true, so both end with saved as false.
        RunCommand([&] {
            SaveList1Click();
            saved = !modified_;
        });
        return saved;
    }
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}

// Typing calls this at each keystroke, so the title is rewritten only when the flag flips. The
// title also depends on ListFileName and on whether the list has entries; code that changes those
// must call ShowTitle itself.
void TForm1::SetModified(bool modified)
{
    if (modified_ == modified)
        return;
    modified_ = modified;
    ShowTitle();
}

void TForm1::ShowTitle()
{
    const QString program = QStringLiteral("Reelwright " REELWRIGHT_VERSION);
    // Without a file, the title shows a list name only if there are entries with unsaved changes.
    // A list file trip.rwlist with changes gives "trip.rwlist* - " and the program's name; a new
    // list with pictures gives "Untitled* - ".
    if (ListFileName.isEmpty() && !(modified_ && !Movie.entries.empty())) {
        setWindowTitle(program);
        return;
    }
    const QString name = ListFileName.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(ListFileName).fileName();
    setWindowTitle(name + (modified_ ? QStringLiteral("*") : QString()) + QStringLiteral(" - ") + program);
}

// Collects what a list file stores from the controls and the Chosen values. It changes nothing
// itself; SaveListFile puts the result into Movie.
TMovieSettings TForm1::ListSettings() const
{
    // Starts from the settings already in Movie, so that a field not set below keeps its value
    // through opening and saving.
    TMovieSettings s = Movie.settings;
    s.framesPerSecond = FramesPerSecond();
    int w = 0, h = 0;
    // The size counts only as a pair: both texts must be whole numbers above zero. A width of 640
    // with an empty height is stored as 0 x 0, which OpenListFile takes as no size given.
    if (TryStrToInt(Edit2->text(), w) && TryStrToInt(Edit3->text(), h) && w > 0 && h > 0) {
        s.width = w;
        s.height = h;
    } else {
        s.width = s.height = 0;
    }
    s.depth = DepthOfPixelFormat(ChosenPixelFormat);
    s.codec = movielist::CodecName(ChosenCompression);
    // Cleared first because the copy from Movie.settings may carry the quality of an earlier
    // codec. It is filled again only when both a codec and a quality are set, converted to the
    // codec's own scale; OpenListFile converts it back.
    s.quality.reset();
    if (ChosenQuality != 0 && ChosenCompression != 0)
        s.quality = avifile::NativeQuality(ChosenCompression, ChosenQuality);
    // Relative names are resolved now, so the list does not depend on the folder the program is
    // started from. They are joined with semicolons, the form OpenListFile puts into Edit1 and
    // splits again.
    QStringList soundtrack;
    for (const QString& file : SplitSoundtracks(Edit1->text()))
        soundtrack.push_back(QFileInfo(file).absoluteFilePath());
    s.soundtrack = soundtrack.join(u';');
    s.audioEnd = QString::fromLatin1(AudioEndName(ChosenAudioEnd));
    s.placement = QString::fromLatin1(PlacementName(ChosenPlacement));
    // Written as text in the form #rrggbb, so black is "#000000"; OpenListFile parses it with
    // QColor::fromString.
    s.background = QColor(ColorToRgb(ChosenBackground)).name();
    s.crossfade = ChosenCrossfade;
    s.zoom = ChosenZoom;
    return s;
}

void TForm1::SaveListFile(const QString& path)
{
    Movie.settings = ListSettings();
    // Comes before the file name, the flag and the title are updated. If it raises, the list still
    // counts as changed and keeps its former file name.
    movielist::Write(Movie, path);
    ListFileName = QFileInfo(path).absoluteFilePath();
    modified_ = false;
    ShowTitle();
    SetStatus(QStringLiteral("List saved to %1").arg(QFileInfo(path).fileName()));
}

void TForm1::SaveList1Click()
{
    if (ListFileName.isEmpty())
        SaveListAs1Click();
    else
        SaveListFile(ListFileName);
}

void TForm1::SaveListAs1Click()
{
    if (!ListFileName.isEmpty())
        SaveList->FileName = ListFileName;
    // Cancelling leaves modified_ untouched, which is how SaveChangesFirst learns that nothing was
    // saved.
    if (!SaveList->Execute())
        return;
    QString path = SaveList->FileName;
    // Adds the list extension only to a name that has no suffix at all: "trip" gets it, while
    // "trip.v2" already has the suffix v2 and stays.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".") + QLatin1String(movielist::kExtension);
    SaveListFile(path);
}

// Returns the list, the controls and the settings to their starting values and passes them to the
// writer. It asks no question and leaves modified_ and the sort box alone; the callers see to
// those and to the title.
void TForm1::ClearList()
{
    // Emptying the box changes its selection. Unblocked, ListBox1Click would run while the box is
    // already empty but Movie still holds the old entries.
    const QSignalBlocker quiet(ListBox1);
    ListBox1->clear();
    Movie = TMovieList();
    ListFileName.clear();
    ShowInPreview(nullptr);
    SetStatus(QString());
    Edit4->clear();
    Edit1->clear();
    AviWriters1->SetWavFileName(QString());
    Edit2->setText(QStringLiteral("0"));
    Edit3->setText(QStringLiteral("0"));
    sizeTyped_ = false;
    {
        const QSignalBlocker quietRate(SpinEdit1);
        SpinEdit1->setValue(24);
    }
    ChosenPixelFormat = pf24bit;
    ChosenCompression = 0;
    ChosenQuality = 0;
    ChosenPlacement = TPlacement::Stretch;
    ChosenBackground = clBlack;
    ChosenAudioEnd = TAudioEnd::Trim;
    ChosenCrossfade = 0;
    ChosenZoom = 1;
    // Comes last, once the values above are reset; earlier, the writer would keep the previous
    // list's settings.
    ChosenToWriter();
}

void TForm1::NewList1Click()
{
    if (!SaveChangesFirst())
        return;
    ClearList();
    // The fields were reset with calls that do not report typing, so nothing has marked the new
    // list as changed. ShowTitle is called outright because the file name has gone as well.
    modified_ = false;
    ShowTitle();
}

void TForm1::OpenList1Click()
{
    // Asked here because OpenListFile replaces the current list without a question; any other
    // caller has to ask first too, as OpenFiles does.
    if (!SaveChangesFirst())
        return;
    if (!OpenList->Execute())
        return;
    OpenListFile(OpenList->FileName);
}

// Reads the file completely, clears the window, restores the settings, adds the pictures through
// the same code as Add Images, and only then sets their counts, views and the frame size. The
// caller must have dealt with unsaved changes.
void TForm1::OpenListFile(const QString& path)
{
    // A list that cannot be read raises here, naming its line, and the list
    // open now stays.
    const TMovieList list = movielist::Read(path);
    ClearList();
    // The list's own order; sorting would change it.
    if (sorted_) {
        const QSignalBlocker quiet(CheckBox1);
        CheckBox1->setChecked(false);
        sorted_ = false;
    }
    const TMovieSettings& s = list.settings;
    {
        const QSignalBlocker quietRate(SpinEdit1);
        SpinEdit1->setValue(s.framesPerSecond);
    }
    ChosenPixelFormat = PixelFormatOfDepth(s.depth);
    // Starts as 0, the value for uncompressed frames, which remains if CodecFourcc sets nothing.
    DWORD fourcc = 0;
    movielist::CodecFourcc(s.codec, fourcc);
    ChosenCompression = fourcc;
    // The conversion depends on the codec, so the fourcc has to be known first. A list without a
    // quality gives 0, the value that ListSettings leaves out when saving.
    ChosenQuality = s.quality ? avifile::QualityFromNative(fourcc, *s.quality) : 0;
    // The list file's reader checked both: a placement's name, a colour.
    ChosenPlacement = PlacementOfName(s.placement).value_or(TPlacement::Stretch);
    const QColor background = QColor::fromString(s.background);
    ChosenBackground = background.isValid() ? RGBToColor(background.red(), background.green(), background.blue())
                                            : clBlack;
    ChosenCrossfade = s.crossfade;
    ChosenZoom = s.zoom;
    ChosenToWriter();
    ChosenAudioEnd = AudioEndOfName(s.audioEnd).value_or(TAudioEnd::Trim);
    Edit1->setText(s.soundtrack);
    AviWriters1->SetWavFileNames(SplitSoundtracks(s.soundtrack));
    // Keeps the settings as read, since ClearList has just reset them and ListSettings builds the
    // next save on top of them.
    Movie.settings = s;
    ListFileName = QFileInfo(path).absoluteFilePath();
    // A relative path of an old list is taken from the list's folder.
    const QDir folder = QFileInfo(path).absoluteDir();
    QStringList files;
    // Takes an absolute path as it is and resolves a relative one against the folder: from
    // /films/show, "../pics/a.png" becomes /films/pics/a.png.
    for (const TListEntry& e : list.entries)
        files << QDir::cleanPath(folder.absoluteFilePath(e.path));
    // Stopped part way (a picture missing, Esc), the list differs from its
    // file and counts as changed.
    modified_ = true;
    AddImageFiles(files);
    // Entries are matched by position, which works because sorting was switched off above, so the
    // pictures stand in the file's order. The loop ends at the shorter list: if 3 of 5 pictures
    // were added, those 3 get their counts and views, and the comparison of 3 with 5 below leaves
    // the list marked as changed.
    for (std::size_t i = 0; i < Movie.entries.size() && i < list.entries.size(); ++i) {
        Movie.entries[i].count = list.entries[i].count;
        Movie.entries[i].view = list.entries[i].view;
        ShowEntryCount(int(i));
    }
    // The list's size, or the first picture's as AddPicture gave it.
    if (s.width > 0 && s.height > 0) {
        Edit2->setText(QString::number(s.width));
        Edit3->setText(QString::number(s.height));
        // setText does not count as typing, so the flag is set by hand; without it, clicking an
        // entry could replace the list's size.
        sizeTyped_ = true;
    }
    // Replaces the cautious true set before the pictures were added. If adding them raises, this
    // line is not reached and the list stays marked as changed.
    modified_ = Movie.entries.size() != list.entries.size();
    ShowTitle();
    ShowMovieLength();
}

void TForm1::SelectWavefile1Click()
{
    Button3Click();
}

void TForm1::Addimage1Click()
{
    Button1Click();
}

void TForm1::RemoveImage1Click()
{
    Button2Click();
}

void TForm1::Reelwright1Click()
{
    TAboutBox box(this);
    box.exec();
}

void TForm1::Help1Click()
{
    TForm6 help(this);
    help.exec();
}

void TForm1::Parameters1Click()
{
    {
        // The dialog writes the Chosen values itself when OK is pressed, so its result is not
        // examined. After Cancel the call below merely hands the writer the values it already had.
        TOKBottomDlg dialog(this);
        dialog.exec();
    }
    ChosenToWriter();
}

// The one place where the Chosen values reach the writer; code that changes them must call it
// afterwards. Cross-fade, zoom and the soundtrack's ending are not passed on here.
void TForm1::ChosenToWriter()
{
    AviWriters1->SelectPixelFormat(ChosenPixelFormat);
    AviWriters1->SetCompression(ChosenCompression);
    AviWriters1->SetdwQuality(ChosenQuality);
    AviWriters1->SetPlacement(ChosenPlacement);
    AviWriters1->SetBackground(ChosenBackground);
}

