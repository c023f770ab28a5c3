/*
 * Builds a scrolling help page out of fixed texts. The constructor puts headings and text boxes at
 * set pixel places on Content, which keeps its own size inside Scroller, while a layout without
 * margins makes Scroller follow the window. Each text comes from a static list that is joined into
 * one string for its box, so typing in a box does not reach the list. Showing the window sets the
 * scroll position, which ScrollPosition reads back.
 */
#include "HelpForm.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Unit1.h"

namespace {

constexpr int kOpeningScroll = 434;
// The info-background colour of the platform's classic scheme.
const QColor kInfoBk(255, 255, 225);

QFont HeadingFont(int pixels)
{
    QFont f(QStringLiteral("Swis721 BlkCn BT"));
    f.setPixelSize(pixels);
    f.setBold(true);
    return f;
}

QLabel* Heading(QWidget* parent, const char* name, const QString& text, int pixels, int x, int y)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(HeadingFont(pixels));
    label->move(x, y);
    // Measured only now that the font is set. No layout sizes the label, so without this its text
    // could be cut off.
    label->adjustSize();
    return label;
}

// Each element of lines becomes one line of the box. The box keeps the given place whatever its
// text: lines that are too many or too wide scroll inside it instead of pushing the next heading
// down.
QPlainTextEdit* Memo(QWidget* parent, const char* name, const QStringList& lines, int pixels,
                     const QRect& place)
{
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(QString::fromLatin1(name));
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(pixels);
    memo->setFont(f);
    memo->setFrameShape(QFrame::NoFrame);
    memo->setGeometry(place);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    QPalette p = memo->palette();
    // A text edit fills its background with Base, not Window, so the page colour has to go on this
    // role.
    p.setColor(QPalette::Base, kInfoBk);
    memo->setPalette(p);
    memo->setPlainText(lines.join(u'\n'));
    return memo;
}

}  // namespace

// The list is built on the first call and shared by later ones, as in the two functions below, so
// callers get a reference and copy nothing.
const QStringList& TForm6::ButtonLines()
{
    static const QStringList lines = {
        QStringLiteral("Add Images : Add images to the list (bitmap, jpeg or Gif)."),
        QStringLiteral("Remove images : Remove selected images from the list."),
        QStringLiteral("Down: Move the selected image in the list down."),
        QStringLiteral("Up: Move the selected image up."),
        QStringLiteral("Wave: Select the wave file that will create a audio part of your file"),
        QStringLiteral("FPS: number of fames per seconds when the video plays."),
        QStringLiteral("Width: Image width"),
        QStringLiteral("Height: Image height"),
        QStringLiteral("Create AVI: Create the avi files on your disk"),
        QStringLiteral("Sort Files: Sort the image list."),
        QStringLiteral("Input # Times: Suppose you want a frame to appear during 1 second at 24 fps,"),
        QStringLiteral("               you don't have to add 24 times the image to the list, add it once"),
        QStringLiteral("               and input 24 times in the edit box."),
    };
    return lines;
}

// An empty QString gives a blank line around a group title.
const QStringList& TForm6::MenuLines()
{
    static const QStringList lines = {
        QStringLiteral("FILE"),
        QString(),
        QStringLiteral("Open : Open an avi file into the image extractor"),
        QStringLiteral("Close : Close the avi file in the image extractor"),
        QStringLiteral("Exit : Close the application."),
        QString(),
        QStringLiteral("AVI OPERATIONS"),
        QString(),
        QStringLiteral("Create : Create the avi files."),
        QStringLiteral("Select Wave File : Select the wave file that will make the audio part of the file."),
        QStringLiteral("Add images : Add images to the list"),
        QStringLiteral("Remove images : Remove selected images from the list"),
        QStringLiteral("Remove All images : Remove all images and all \"# of times\" and create a now project"),
        QStringLiteral("AVI Parameters : Open a box that allows to select the bit per pixel parameters."),
        QStringLiteral("                 Default value is 24 bits."),
        QString(),
        QStringLiteral("ABOUT"),
        QString(),
        QStringLiteral("Reelwright : Open the about box."),
    };
    return lines;
}

const QStringList& TForm6::ExtractorLines()
{
    static const QStringList lines = {
        QStringLiteral("BUTTONS"),
        QString(),
        QStringLiteral("Play : Play the avi file"),
        QStringLiteral("Stop : Stop at the current frame"),
        QStringLiteral("<< >> : Move one frame back or froward"),
        QString(),
        QStringLiteral("Extract : Extract the frames identified in the edit box and save them into"),
        QStringLiteral("              the selected format."),
    };
    return lines;
}

TForm6::TForm6(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Form6"));
    setWindowTitle(QStringLiteral("Reelwright Help File"));
    setWindowIcon(ProgramIcon());
    // These flags replace the ones QDialog starts with, so each title bar button the window needs
    // is named here.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinMaxButtonsHint);
    setSizeGripEnabled(true);
    resize(673, 531);
    QPalette p = palette();
    p.setColor(QPalette::Window, kInfoBk);
    setPalette(p);
    setAutoFillBackground(true);

    Scroller = new QScrollArea(this);
    Scroller->setObjectName(QStringLiteral("Scroller"));
    Scroller->setFrameShape(QFrame::NoFrame);
    Scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Content has no layout to claim a minimum size. If it were resized to fit the view, the lower
    // texts could not be reached by scrolling.
    Scroller->setWidgetResizable(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Scroller);

    // It has no parent until setWidget, so the window's palette is given to it directly.
    Content = new QWidget;
    Content->setObjectName(QStringLiteral("Content"));
    Content->setAutoFillBackground(true);
    Content->setPalette(p);

    // The places depend on each other: Memo1 ends at 91 + 210 = 301, just above Label3 at 310, and
    // Memo2 at 350 + 282 = 632, above Label5 at 648. Making a box taller means moving what stands
    // below it.
    Label1 = Heading(Content, "Label1", QStringLiteral("Help file"), 24, 22, 6);
    Label2 = Heading(Content, "Label2", QStringLiteral("Buttons"), 21, 46, 54);
    Memo1 = Memo(Content, "Memo1", ButtonLines(), 13, QRect(46, 91, 585, 210));
    Label3 = Heading(Content, "Label3", QStringLiteral("Menus"), 21, 38, 310);
    Memo2 = Memo(Content, "Memo2", MenuLines(), 11, QRect(38, 350, 609, 282));
    Label5 = Heading(Content, "Label5", QStringLiteral("Images Extractor"), 21, 38, 648);
    Memo4 = Memo(Content, "Memo4", ExtractorLines(), 11, QRect(38, 688, 609, 129));
    // The content ends 8 pixels under its last text: the window opens
    // scrolled down as far as that allows, up to the opening amount.
    Content->resize(647 + 8, 817 + 8);
    // The size follows from Memo4, with its right edge at 38 + 609 = 647 and its bottom at 688 +
    // 129 = 817. A box reaching further would be clipped unless Content grows too. From here on
    // Scroller owns Content.
    Scroller->setWidget(Content);
}

int TForm6::ScrollPosition() const
{
    return Scroller->verticalScrollBar()->value();
}

// This runs at each show, so a window that was hidden and is shown again returns to the opening
// position.
void TForm6::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The scroll range is known once the window has its size.
    QScrollBar* bar = Scroller->verticalScrollBar();
    // At the opening height of 531, with no horizontal bar, the range ends at 825 - 531 = 294, so
    // 434 is cut to 294 and the page opens at its very end. The full 434 is reached only when the
    // view is 391 pixels high or less.
    bar->setValue(std::min(kOpeningScroll, bar->maximum()));
}
