/*
 * Opens the help window, the about box and the parameters dialog through the main form's own click
 * handlers, and checks what they show and what they leave in the form and its movie writer. A
 * handler returns only when its modal window has closed, so a test first sets up an
 * apptest::ModalAnswer, whose callback reads and works the window meanwhile; the values it copies
 * out are checked afterwards. The parameters tests go through RunParameters and open the dialog
 * several times on one form, so each opening starts from what the earlier ones confirmed. The
 * layout test builds its dialogs directly instead.
 */
#include <gtest/gtest.h>

#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QPushButton>
#include <QTest>

#include "AboutBox.h"
#include "AppTestSupport.h"
#include "HelpForm.h"
#include "MovieMuxer.h"
#include "PixelFormatDialog.h"
#include "VideoEncoder.h"
#include "Unit1.h"

namespace {

// A box that is not found gives an empty list rather than a crash, and the callers' checks on the
// number of lines then fail. An empty box that exists gives one empty line.
QStringList MemoLines(QWidget* help, const char* memo)
{
    auto* edit = help->findChild<QPlainTextEdit*>(QString::fromLatin1(memo));
    return edit ? edit->toPlainText().split(u'\n') : QStringList();
}

// Opens the window twice on the same form, because only a second opening can show whether text
// typed into the first one comes back.
TEST(HelpWindow, ShowsTheFixedTextsEachTimeItOpens)
{
    TForm1 form;
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        QStringList memo1, memo2, memo4;
        int scroll = -1, scrollMost = -1, blankBelow = -1;
        QString caption;
        // Everything is read before the typing and copied into locals of the test, since the
        // window may no longer exist once Help1Click returns.
        apptest::ModalAnswer answer([&](QWidget* w) {
            caption = w->windowTitle();
            memo1 = MemoLines(w, "Memo1");
            memo2 = MemoLines(w, "Memo2");
            memo4 = MemoLines(w, "Memo4");
            scroll = static_cast<TForm6*>(w)->ScrollPosition();
            scrollMost = w->findChild<QScrollArea*>()->verticalScrollBar()->maximum();
            // What lies under the last text: the content's margin, no padding.
            QWidget* content = w->findChild<QWidget*>("Content");
            // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the first
            // row below it: a child at y 10 with height 20 has bottom 29 and ends at 30. Only
            // direct children count, as deeper ones have positions relative to their own parent.
            int lastBottom = 0;
            for (QWidget* child : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                lastBottom = std::max(lastBottom, child->geometry().bottom() + 1);
            blankBelow = content->height() - lastBottom;
            // The user types into every box; nothing of it may come back.
            for (auto* edit : w->findChildren<QPlainTextEdit*>()) {
                edit->setFocus();
                QTest::keyClicks(edit, "typed by the user");
            }
            w->close();
        });
        form.Help1Click();
        ASSERT_TRUE(answer.Answered());
        EXPECT_EQ(caption, QStringLiteral("Reelwright Help File"));
        // Scrolled down 434 pixels, or as far as the content allows.
        EXPECT_EQ(scroll, std::min(434, scrollMost));
        EXPECT_GT(scroll, 0);
        EXPECT_LE(blankBelow, 8);
        // An assertion, not an expectation, because the lines are then read by index and a shorter
        // text would be read past its end.
        ASSERT_EQ(memo1.size(), 13);
        EXPECT_EQ(memo1[0], QStringLiteral("Add Images : Add images to the list (bitmap, jpeg or Gif)."));
        EXPECT_EQ(memo1[5], QStringLiteral("FPS: number of fames per seconds when the video plays."));
        EXPECT_EQ(memo1[11], QStringLiteral("               you don't have to add 24 times the image to the list, add it once"));
        EXPECT_EQ(memo1[12], QStringLiteral("               and input 24 times in the edit box."));
        ASSERT_EQ(memo2.size(), 19);
        for (int empty : {1, 5, 7, 15, 17})
            EXPECT_TRUE(memo2[empty].isEmpty()) << empty;
        EXPECT_EQ(memo2[0], QStringLiteral("FILE"));
        EXPECT_EQ(memo2[12], QStringLiteral("Remove All images : Remove all images and all \"# of times\" and create a now project"));
        EXPECT_EQ(memo2[14], QStringLiteral("                 Default value is 24 bits."));
        EXPECT_EQ(memo2[18], QStringLiteral("Reelwright : Open the about box."));
        ASSERT_EQ(memo4.size(), 8);
        EXPECT_TRUE(memo4[1].isEmpty());
        EXPECT_TRUE(memo4[5].isEmpty());
        EXPECT_EQ(memo4[4], QStringLiteral("<< >> : Move one frame back or froward"));
        EXPECT_EQ(memo4[7], QStringLiteral("              the selected format."));
    }
}

TEST(AboutBox, ShowsTheNameAndClosesOnEnter)
{
    TForm1 form;
    QString caption, name;
    QSize size;
    // The texts and the size are taken before the key press, as Enter is expected to close the
    // window.
    apptest::ModalAnswer answer([&](QWidget* w) {
        caption = w->windowTitle();
        size = w->size();
        name = w->findChild<QLabel*>(QStringLiteral("Label1"))->text();
        QTest::keyClick(w, Qt::Key_Return);
    });
    form.Reelwright1Click();
    ASSERT_TRUE(answer.Answered());
    EXPECT_EQ(caption, QStringLiteral("About Reelwright 1.2"));
    EXPECT_EQ(name, QStringLiteral("Reelwright 1.2"));
    EXPECT_EQ(size, QSize(298, 182));
}

// Opens the pixel-format dialog, lets `act` work it like a person, and
// returns what the combo box showed when it opened.
QString RunParameters(TForm1& form, const std::function<void(TOKBottomDlg*)>& act)
{
    // The two marked texts keep other outcomes apart from an empty box: "<not opened>" stays if no
    // dialog came up, and "<selected>" means an item was already chosen. An empty result therefore
    // says the dialog opened with neither an item nor text.
    QString opened = QStringLiteral("<not opened>");
    apptest::ModalAnswer answer([&](QWidget* w) {
        auto* dialog = qobject_cast<TOKBottomDlg*>(w);
        // A failed assertion leaves only this callback, not the test, so the caller then sees
        // "<not opened>".
        ASSERT_NE(dialog, nullptr);
        opened = dialog->Choix->currentIndex() == -1 ? dialog->Choix->currentText()
                                                     : QStringLiteral("<selected>");
        act(dialog);
    });
    form.Parameters1Click();
    return opened;
}

// Runs all steps on one form, so the depth expected after a step is the last one confirmed with
// OK, not something the step sets by itself.
TEST(PixelFormatDialog, StoresOnlyConfirmedDepths)
{
    TForm1 form;
    // An index of -2 leaves the box untouched, -1 clears the selection and 0 or more picks that
    // item, so pick(2, true) confirms 8bit. The returned function holds copies, as it runs after
    // these arguments are gone.
    auto pick = [](int index, bool ok) {
        return [index, ok](TOKBottomDlg* d) {
            if (index >= -1)
                d->Choix->setCurrentIndex(index);
            (ok ? d->OKBtn : d->CancelBtn)->click();
        };
    };
    struct Step {
        const char* what;
        std::function<void(TOKBottomDlg*)> act;
        TPixelFormat chosen;
    };
    // 8bit is confirmed early, so the steps that must change nothing, such as the empty item or OK
    // without an item, are told apart from a fall back to the initial 24bit.
    const Step steps[] = {
        {"cancel before any OK", pick(-2, false), pf24bit},
        {"8bit and OK", pick(2, true), pf8bit},
        {"cancel keeps 8bit", pick(-2, false), pf8bit},
        {"1bit then Cancel", pick(0, false), pf8bit},
        {"empty fifth item and OK", pick(4, true), pf8bit},
        {"no item and OK", pick(-1, true), pf8bit},
        {"Enter at once", [](TOKBottomDlg* d) { QTest::keyClick(d, Qt::Key_Return); }, pf8bit},
        {"Esc", [](TOKBottomDlg* d) { QTest::keyClick(d, Qt::Key_Escape); }, pf8bit},
        {"1bit and OK", pick(0, true), pf1bit},
        {"4bit and OK", pick(1, true), pf4bit},
        {"24bit and OK", pick(3, true), pf24bit},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(RunParameters(form, s.act), QString());  // opens empty every time
        EXPECT_EQ(form.ChosenPixelFormat, s.chosen);
    }
}

TEST(PixelFormatDialog, OffersCompressionForFullColourAndKeepsItForTheSession)
{
    TForm1 form;
    // What the dialog showed before `act` touched it. The values returned from one opening thus
    // reflect the choices confirmed in earlier openings, while the effect of `act` is read from
    // the form.
    struct Seen {
        QStringList items;
        QString compression;
        bool compressionEnabled = false;
        bool qualityEnabled = false;
        int quality = 0;
    };
    // Opens the dialog, notes what it shows, then lets `act` work it.
    const auto open = [&](const std::function<void(TOKBottomDlg*)>& act) {
        Seen seen;
        RunParameters(form, [&](TOKBottomDlg* d) {
            for (int i = 0; i < d->CompressionChoice->count(); ++i)
                seen.items << d->CompressionChoice->itemText(i);
            seen.compression = d->CompressionChoice->currentText();
            seen.compressionEnabled = d->CompressionChoice->isEnabled();
            seen.qualityEnabled = d->QualityEdit->isEnabled();
            seen.quality = d->QualityEdit->value();
            act(d);
        });
        return seen;
    };
    // A quality of 0 leaves the quality box alone. If the codec is not in the list, findText gives
    // -1, which clears the selection, and OK is pressed all the same.
    const auto pick = [](const char* codec, int quality) {
        return [codec, quality](TOKBottomDlg* d) {
            d->CompressionChoice->setCurrentIndex(d->CompressionChoice->findText(codec));
            if (quality)
                d->QualityEdit->setValue(quality);
            d->OKBtn->click();
        };
    };

    // Uncompressed by default; only the codecs the system has are offered.
    Seen seen = open(pick("H.264", 30));
    // Built in the order of the dialog's entries, because the lists are compared as a whole: a
    // codec out of place fails as well as one that is missing or offered without an encoder.
    QStringList expected{"Full frames (uncompressed)"};
    for (const auto& [name, fourcc] : {std::pair{"Motion JPEG", avifile::kFourccMJPG},
                                       {"H.264", avifile::kFourccH264}, {"FFV1 lossless", avifile::kFourccFFV1}})
        if (avifile::EncoderAvailable(fourcc))
            expected << name;
    if (Vp9EncoderAvailable())
        expected << "VP9 (WebM only)";
    EXPECT_EQ(seen.items, expected);
    EXPECT_EQ(seen.compression, "Full frames (uncompressed)");
    EXPECT_TRUE(seen.compressionEnabled);
    EXPECT_FALSE(seen.qualityEnabled);
    // Comes after the checks on the list and the defaults, which hold on a system without the
    // encoder too. The rest depends on H.264 having been chosen, and the skip leaves the test
    // here.
    if (!expected.contains("H.264"))
        GTEST_SKIP() << "the system has no H.264 encoder";
    EXPECT_EQ(form.AviWriters1->Compression(), avifile::kFourccH264);
    // The writer's quality goes through the conversion to the codec's own scale and must come out
    // as the 30 typed in the dialog.
    EXPECT_EQ(avifile::NativeQuality(avifile::kFourccH264, form.AviWriters1->dwQuality()), 30);

    // The choice opens again as it was; Cancel keeps it.
    seen = open([](TOKBottomDlg* d) { d->CancelBtn->click(); });
    EXPECT_EQ(seen.compression, "H.264");
    EXPECT_TRUE(seen.qualityEnabled);
    EXPECT_EQ(seen.quality, 30);
    EXPECT_EQ(form.AviWriters1->Compression(), avifile::kFourccH264);

    // FFV1 and VP9 take no quality; 8 bits takes no compression at all.
    seen = open([](TOKBottomDlg* d) {
        // Where VP9 or FFV1 is not offered, findText gives -1, so the quality box has to be off
        // for an empty selection as well.
        d->CompressionChoice->setCurrentIndex(d->CompressionChoice->findText("VP9 (WebM only)"));
        EXPECT_FALSE(d->QualityEdit->isEnabled());
        d->CompressionChoice->setCurrentIndex(d->CompressionChoice->findText("FFV1 lossless"));
        EXPECT_FALSE(d->QualityEdit->isEnabled());
        // The compression box must react at once, before OK: it is switched off and goes back to
        // entry 0, the uncompressed one. Confirming then stores a compression of 0 in place of the
        // earlier H.264.
        d->Choix->setCurrentIndex(2);  // 8bit
        EXPECT_FALSE(d->CompressionChoice->isEnabled());
        EXPECT_EQ(d->CompressionChoice->currentIndex(), 0);
        d->OKBtn->click();
    });
    EXPECT_EQ(form.AviWriters1->PixelFormat(), pf8bit);
    EXPECT_EQ(form.AviWriters1->Compression(), 0u);
    seen = open([](TOKBottomDlg* d) {
        d->Choix->setCurrentIndex(3);  // 24bit makes it available again
        EXPECT_TRUE(d->CompressionChoice->isEnabled());
        d->CancelBtn->click();
    });
    // Read before `act` picked 24bit, so this is the state that the confirmed 8bit left behind,
    // even though the depth box itself opens empty.
    EXPECT_FALSE(seen.compressionEnabled);
}

// Follows four settings through openings that are confirmed, cancelled, and confirmed with only
// another setting changed, and ends with a second window that must not share them.
TEST(PixelFormatDialog, KeepsThePlacementAndBackgroundForTheSession)
{
    TForm1 form;
    struct Seen {
        QStringList items;
        QString placement;
        QString background;
        // The -1 is neither default, so a value that was never read cannot pass for a crossfade of
        // 0 or a zoom of 1.
        double crossfade = -1;
        double zoom = -1;
    };
    const auto open = [&](const std::function<void(TOKBottomDlg*)>& act) {
        Seen seen;
        RunParameters(form, [&](TOKBottomDlg* d) {
            for (int i = 0; i < d->PlacementChoice->count(); ++i)
                seen.items << d->PlacementChoice->itemText(i);
            seen.placement = d->PlacementChoice->currentText();
            seen.background = d->BackgroundBtn->text();
            seen.crossfade = d->CrossfadeEdit->value();
            seen.zoom = d->ZoomEdit->value();
            act(d);
        });
        return seen;
    };
    // Picks a colour in the colour dialog the background button opens.
    const auto pickColour = [](TOKBottomDlg* d, QColor colour, bool ok) {
        // A modal window inside another: this runs in the callback that works the parameters
        // dialog, and the second ModalAnswer must be in place before the click that opens the
        // colour dialog.
        apptest::ModalAnswer answer([&](QWidget* w) {
            auto* colours = qobject_cast<QColorDialog*>(w);
            ASSERT_NE(colours, nullptr);
            // Set even when the dialog is about to be rejected, so that a cancel has a changed
            // colour to discard.
            colours->setCurrentColor(colour);
            ok ? colours->accept() : colours->reject();
        });
        d->BackgroundBtn->click();
        EXPECT_TRUE(answer.Answered());
    };

    // Stretched on black by default.
    Seen seen = open([&](TOKBottomDlg* d) {
        d->PlacementChoice->setCurrentIndex(d->PlacementChoice->findText("Fit"));
        pickColour(d, QColor(250, 240, 10), true);
        // The button shows the colour in hexadecimal as soon as it is picked: 250 is FA, 240 is F0
        // and 10 is 0A.
        EXPECT_EQ(d->BackgroundBtn->text(), "#FAF00A");
        d->CrossfadeEdit->setValue(1.5);
        d->ZoomEdit->setValue(1.2);
        d->OKBtn->click();
    });
    // `seen` holds the defaults from before the changes, while the form's fields checked next hold
    // what OK stored.
    EXPECT_EQ(seen.crossfade, 0);
    EXPECT_EQ(seen.zoom, 1);
    EXPECT_EQ(form.ChosenCrossfade, 1.5);
    EXPECT_EQ(form.ChosenZoom, 1.2);
    EXPECT_EQ(seen.items, (QStringList{"Stretch", "Fit", "Fill", "Top-left"}));
    EXPECT_EQ(seen.placement, "Stretch");
    EXPECT_EQ(seen.background, "#000000");
    EXPECT_EQ(form.ChosenPlacement, TPlacement::Fit);
    EXPECT_EQ(form.AviWriters1->Placement(), TPlacement::Fit);
    EXPECT_EQ(form.AviWriters1->Background(), RGBToColor(250, 240, 10));

    // It opens as confirmed; a colour dialog cancelled and then the
    // parameters cancelled change nothing.
    seen = open([&](TOKBottomDlg* d) {
        pickColour(d, QColor(1, 2, 3), false);
        EXPECT_EQ(d->BackgroundBtn->text(), "#FAF00A");
        // The colour is accepted here, but only within the parameters dialog. Cancelling that must
        // drop it along with the placement, the crossfade and the zoom.
        pickColour(d, QColor(1, 2, 3), true);
        d->PlacementChoice->setCurrentIndex(d->PlacementChoice->findText("Fill"));
        d->CrossfadeEdit->setValue(3);
        d->ZoomEdit->setValue(2);
        d->CancelBtn->click();
    });
    EXPECT_EQ(seen.crossfade, 1.5);
    EXPECT_EQ(seen.zoom, 1.2);
    EXPECT_EQ(form.ChosenCrossfade, 1.5);
    EXPECT_EQ(form.ChosenZoom, 1.2);
    EXPECT_EQ(seen.placement, "Fit");
    EXPECT_EQ(seen.background, "#FAF00A");
    EXPECT_EQ(form.AviWriters1->Placement(), TPlacement::Fit);
    EXPECT_EQ(form.AviWriters1->Background(), RGBToColor(250, 240, 10));

    // A depth confirmed alone keeps them too.
    seen = open([](TOKBottomDlg* d) {
        d->Choix->setCurrentIndex(2);
        d->OKBtn->click();
    });
    // This opening overwrites `seen`, so the checks below show what was left after the depth alone
    // was confirmed. Its own OK changes the placement with the depth box empty, and 8bit must
    // survive that.
    seen = open([](TOKBottomDlg* d) {
        d->PlacementChoice->setCurrentIndex(d->PlacementChoice->findText("Top-left"));
        d->OKBtn->click();
    });
    EXPECT_EQ(seen.placement, "Fit");
    EXPECT_EQ(seen.background, "#FAF00A");
    EXPECT_EQ(form.AviWriters1->Placement(), TPlacement::TopLeft);
    EXPECT_EQ(form.AviWriters1->PixelFormat(), pf8bit);

    // A window of its own starts again at the defaults.
    TForm1 other;
    EXPECT_EQ(other.ChosenPlacement, TPlacement::Stretch);
    EXPECT_EQ(other.ChosenBackground, clBlack);
    EXPECT_EQ(other.ChosenCrossfade, 0);
    EXPECT_EQ(other.ChosenZoom, 1);
}

TEST(PixelFormatDialog, HasTheDesignedLayout)
{
    TForm1 form;
    // Built directly and not shown, so the sizes checked are those it has after construction.
    TOKBottomDlg dialog(&form);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("AVI Parameters"));
    // Its caption shows whole in the font that is installed.
    EXPECT_GE(dialog.Label1->width(), dialog.Label1->sizeHint().width());
    EXPECT_LE(dialog.Label1->geometry().right(), dialog.Choix->x());
    EXPECT_EQ(dialog.size(), QSize(313, 379));
    QStringList items;
    for (int i = 0; i < dialog.Choix->count(); ++i)
        items << dialog.Choix->itemText(i);
    // The other tests pick depths by index and rely on this order: 0 is 1bit, 2 is 8bit, 3 is
    // 24bit, and 4 is the empty item that stores nothing.
    EXPECT_EQ(items, (QStringList{"1bit", "4bit", "8bit", "24bit", ""}));
    EXPECT_TRUE(dialog.Choix->isEditable());
    EXPECT_TRUE(dialog.OKBtn->isDefault());
    TOKBottomDlg7 seven(&form);
    EXPECT_EQ(seven.windowTitle(), QStringLiteral("OKBottomDlg7"));
}

}  // namespace
