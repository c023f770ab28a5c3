// Helpers for driving the real main window offscreen.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QAbstractButton>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

namespace apptest {

// Answers a question box with one of its buttons (any other window is
// closed).
inline std::function<void(QWidget*)> PressButton(QMessageBox::StandardButton which)
{
    return [which](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->button(which)) {
            w->close();
            return;
        }
        box->button(which)->click();
    };
}

// Answers the modal windows that open one after another (a file dialog,
// then a question), each with the next answer, found by polling; a window
// left open rejects after five seconds so that a failing test never hangs.
// Answers that no window came for stay unused.
class ModalAnswers {
public:
    explicit ModalAnswers(std::vector<std::function<void(QWidget*)>> answers) : answers_(std::move(answers))
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            if (modal != last_ && used_ < answers_.size()) {
                last_ = modal;
                ticksAfter_ = 0;
                answers_[used_++](modal);
                return;
            }
            if (++ticksAfter_ > 500)
                if (auto* d = qobject_cast<QDialog*>(modal))
                    d->reject();
        });
        timer_.start();
    }
    std::size_t Used() const { return used_; }

private:
    std::vector<std::function<void(QWidget*)>> answers_;
    QTimer timer_;
    QPointer<QWidget> last_;
    std::size_t used_ = 0;
    int ticksAfter_ = 0;
};

// Runs `answer` on the next modal window that opens (found by polling), as
// a person would answer it; rejects it after five seconds so that a failing
// test never hangs.
class ModalAnswer : public ModalAnswers {
public:
    explicit ModalAnswer(std::function<void(QWidget*)> answer) : ModalAnswers({std::move(answer)}) {}
    bool Answered() const { return Used() > 0; }
};

}  // namespace apptest

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <QFileInfo>
#include <QListWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "Forms.h"
#include "TestSupport.h"
#include "Unit1.h"

namespace apptest {

// Answers the next file dialog as a person would: types the names (several
// in quotes) into the file-name field and presses the accept button; an
// empty list cancels it.
inline std::function<void(QWidget*)> TypeNames(const QStringList& names)
{
    return [names](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        if (!d) {
            w->close();
            return;
        }
        if (names.isEmpty()) {
            d->reject();
            return;
        }
        auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // Typed over what the field proposes, with no empty text between
        // (Qt selects the folder itself in its list for an empty name).
        // The field must have the focus: Qt writes the list's selection
        // over a field that has not, and its own completion selects the
        // first typed name as soon as the text is set (a busy machine may
        // take seconds to activate the dialog).
        d->activateWindow();
        (void)QTest::qWaitForWindowActive(d, 10000);
        edit->setFocus();
        (void)QTest::qWaitFor([edit] { return edit->hasFocus(); }, 10000);
        // Typing replaces whatever the list had selected (the name the
        // dialog proposed).
        for (auto* view : d->findChildren<QAbstractItemView*>())
            if (view->selectionModel())
                view->selectionModel()->clearSelection();
        QString text;
        if (names.size() == 1) {
            text = names.front();
        } else {
            for (const QString& n : names)
                text += u'"' + n + QStringLiteral("\" ");
        }
        edit->setText(text);
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        auto* box = d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        for (QAbstractButton* b : box->buttons()) {
            if (box->buttonRole(b) != QDialogButtonBox::AcceptRole)
                continue;
            // The dialog enables its button once it has read the folder.
            if (!QTest::qWaitFor([b] { return b->isEnabled(); }, 3000)) {
                qWarning("accept button stays disabled: text '%s' selected '%s' dir '%s' visible %d",
                         qPrintable(edit->text()), qPrintable(d->selectedFiles().join(",")),
                         qPrintable(d->directory().path()), int(d->isVisible()));
                return;
            }
            b->click();
        }
    };
}

// Calls `seen` whenever an object receives an event of one type, while it
// lives.
class EventSpy : public QObject {
public:
    EventSpy(QObject* watched, QEvent::Type type, std::function<void()> seen)
        : watched_(watched), type_(type), seen_(std::move(seen))
    {
        watched_->installEventFilter(this);
    }
    ~EventSpy() override { watched_->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == watched_ && event->type() == type_)
            seen_();
        return false;
    }

private:
    QObject* watched_;
    QEvent::Type type_;
    std::function<void()> seen_;
};

// Collects what the error box would show while it lives.
class ErrorBoxes {
public:
    ErrorBoxes()
    {
        Application()->SetErrorSink([this](const QString&, const QString& text) { shown << text; });
    }
    ~ErrorBoxes() { Application()->SetErrorSink({}); }
    QStringList shown;
};

// Saves a picture in the format its extension names (BMP, JPEG or GIF).
inline void SavePicture(const QString& path, const QImage& image)
{
    TBitmap bitmap;
    bitmap.SetImage(image);
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == "jpg" || ext == "jpeg") {
        TJPEGImage jpeg;
        jpeg.Assign(bitmap);
        jpeg.SaveToFile(path);
    } else if (ext == "gif") {
        TGIFImage gif;
        gif.Assign(bitmap);
        gif.SaveToFile(path);
    } else {
        bitmap.SaveToFile(path);
    }
}

// A WAV file of 16-bit mono samples at 8000 Hz.
inline QByteArray MonoWav(const std::vector<std::int16_t>& samples)
{
    const std::uint32_t bytes = std::uint32_t(samples.size() * 2);
    QByteArray wav("RIFF");
    auto u32 = [&](std::uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    u32(36 + bytes);
    wav.append("WAVEfmt ");
    u32(16); u16(1); u16(1); u32(8000); u32(16000); u16(2); u16(16);
    wav.append("data");
    u32(bytes);
    wav.append(reinterpret_cast<const char*>(samples.data()), qsizetype(bytes));
    return wav;
}

// The main window with its dialogs pointed at a folder of the test's own,
// and the writer's temporary movie in another.
class WindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        tmpdir = std::make_unique<testsupport::ScopedEnv>("TMPDIR", tmp.path().toLocal8Bit());
        form = std::make_unique<TForm1>();
        for (TOpenDialog* d : {static_cast<TOpenDialog*>(form->Addimages),
                               static_cast<TOpenDialog*>(form->Open),
                               static_cast<TOpenDialog*>(form->Save),
                               static_cast<TOpenDialog*>(form->Open2),
                               static_cast<TOpenDialog*>(form->SaveExtract)})
            d->InitialDir = dir.path();
        form->show();
    }
    QString Path(const QString& name) const { return dir.path() + u'/' + name; }
    // A flat-coloured BMP of the given size in the test's folder.
    void MakeBmp(const QString& name, QRgb colour, int w = 8, int h = 6)
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(colour);
        SavePicture(Path(name), image);
    }
    // The entries' repeat counts, in list order.
    std::vector<int> Counts() const
    {
        std::vector<int> counts;
        for (const TListEntry& e : form->Movie.entries)
            counts.push_back(e.count);
        return counts;
    }
    // Runs "Add Images" with the names typed into the dialog.
    void Add(const QStringList& names)
    {
        ModalAnswer answer(TypeNames(names));
        form->Button1->click();
    }
    void Select(int row)
    {
        form->ListBox1->clearSelection();
        form->ListBox1->setCurrentRow(row);
    }
    // Clicks the entry, types the count and presses "Input # times".
    void SetCount(int row, const QString& text)
    {
        Select(row);
        form->Edit4->setText(text);
        form->Button4->click();
    }

    QTemporaryDir tmp;
    QTemporaryDir dir;
    std::unique_ptr<testsupport::ScopedEnv> tmpdir;
    std::unique_ptr<TForm1> form;
};

}  // namespace apptest
