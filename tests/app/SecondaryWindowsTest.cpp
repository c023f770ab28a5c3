#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QTest>

#include "AboutBox.h"
#include "AppTestSupport.h"
#include "HelpForm.h"
#include "PixelFormatDialog.h"
#include "Unit1.h"

namespace {

QStringList MemoLines(QWidget* help, const char* memo)
{
    auto* edit = help->findChild<QPlainTextEdit*>(QString::fromLatin1(memo));
    return edit ? edit->toPlainText().split(u'\n') : QStringList();
}

TEST(HelpWindow, ShowsTheFixedTextsEachTimeItOpens)
{
    TForm1 form;
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        QStringList memo1, memo2, memo4;
        int scroll = -1, scrollMost = -1, blankBelow = -1;
        QString caption;
        apptest::ModalAnswer answer([&](QWidget* w) {
            caption = w->windowTitle();
            memo1 = MemoLines(w, "Memo1");
            memo2 = MemoLines(w, "Memo2");
            memo4 = MemoLines(w, "Memo4");
            scroll = static_cast<TForm6*>(w)->ScrollPosition();
            scrollMost = w->findChild<QScrollArea*>()->verticalScrollBar()->maximum();
            // What lies under the last text: the content's margin, no padding.
            QWidget* content = w->findChild<QWidget*>("Content");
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
    QString opened = QStringLiteral("<not opened>");
    apptest::ModalAnswer answer([&](QWidget* w) {
        auto* dialog = qobject_cast<TOKBottomDlg*>(w);
        ASSERT_NE(dialog, nullptr);
        opened = dialog->Choix->currentIndex() == -1 ? dialog->Choix->currentText()
                                                     : QStringLiteral("<selected>");
        act(dialog);
    });
    form.Parameters1Click();
    return opened;
}

TEST(PixelFormatDialog, StoresOnlyConfirmedDepths)
{
    TForm1 form;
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
        int chosen;
    };
    const Step steps[] = {
        {"cancel before any OK", pick(-2, false), 6},
        {"8bit and OK", pick(2, true), 3},
        {"cancel keeps 8bit", pick(-2, false), 3},
        {"1bit then Cancel", pick(0, false), 3},
        {"empty fifth item and OK", pick(4, true), 3},
        {"no item and OK", pick(-1, true), 3},
        {"Enter at once", [](TOKBottomDlg* d) { QTest::keyClick(d, Qt::Key_Return); }, 3},
        {"Esc", [](TOKBottomDlg* d) { QTest::keyClick(d, Qt::Key_Escape); }, 3},
        {"1bit and OK", pick(0, true), 1},
        {"4bit and OK", pick(1, true), 2},
        {"24bit and OK", pick(3, true), 6},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(RunParameters(form, s.act), QString());  // opens empty every time
        EXPECT_EQ(form.ChosenPixelFormat, s.chosen);
    }
}

TEST(PixelFormatDialog, HasTheDesignedLayout)
{
    TForm1 form;
    TOKBottomDlg dialog(&form);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("AVI Parameters"));
    // Its caption shows whole in the font that is installed.
    EXPECT_GE(dialog.Label1->width(), dialog.Label1->sizeHint().width());
    EXPECT_LE(dialog.Label1->geometry().right(), dialog.Choix->x());
    EXPECT_EQ(dialog.size(), QSize(313, 139));
    QStringList items;
    for (int i = 0; i < dialog.Choix->count(); ++i)
        items << dialog.Choix->itemText(i);
    EXPECT_EQ(items, (QStringList{"1bit", "4bit", "8bit", "24bit", ""}));
    EXPECT_TRUE(dialog.Choix->isEditable());
    EXPECT_TRUE(dialog.OKBtn->isDefault());
    TOKBottomDlg7 seven(&form);
    EXPECT_EQ(seven.windowTitle(), QStringLiteral("OKBottomDlg7"));
}

}  // namespace
