// Helpers for the file dialogs' tests: the real Qt file dialog run by
// Execute and answered from a timer, as a person at it would answer.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <ostream>

#include "CustomOpenDialog.h"

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace dialogtest {

// Qt's file dialog keeps its own memory (last folder, view mode) in the
// user's settings; the tests keep theirs in a folder of their own.
class PrivateSettings : public testing::Environment {
public:
    void SetUp() override
    {
        // The offscreen platform's complaints about window features it
        // lacks say nothing about the dialogs.
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
                if (!message.startsWith(QLatin1String("This plugin does not support")))
                    previous(type, context, message);
            });
        FDir = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, FDir->path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, FDir->path());
    }
    void TearDown() override { FDir.reset(); }

private:
    std::unique_ptr<QTemporaryDir> FDir;
};

inline QWidget* part(QFileDialog* d, const char* name)
{
    return d->findChild<QWidget*>(QLatin1String(name));
}

inline QPushButton* buttonOf(QFileDialog* d, QDialogButtonBox::ButtonRole role)
{
    auto* box = d->findChild<QDialogButtonBox*>("buttonBox");
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == role)
            return qobject_cast<QPushButton*>(b);
    return nullptr;
}

inline QPushButton* acceptButton(QFileDialog* d) { return buttonOf(d, QDialogButtonBox::AcceptRole); }

inline QString captionOf(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    return {};
}

inline void typeName(QFileDialog* d, const QString& name)
{
    auto* edit = qobject_cast<QLineEdit*>(part(d, "fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    // As a person types: into the focused field (the dialog writes its
    // list selection into the field only while the field has no focus).
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, name);
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();  // the completer's list
}

// Waits, letting the dialog work, until `done` holds or about 3 s pass.
inline bool waitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 150 && !done(); ++i)
        QTest::qWait(20);
    return done();
}

// The names the dialog's file list shows, sorted.
inline QStringList listedNames(QFileDialog* d)
{
    auto* view = d->findChild<QListView*>("listView");
    QStringList names;
    if (!view)
        return names;
    const QModelIndex root = view->rootIndex();
    for (int r = 0; r < view->model()->rowCount(root); ++r)
        names << view->model()->index(r, 0, root).data().toString();
    names.sort();
    return names;
}

// Closes every modal window, innermost first.
inline void rejectAllModal()
{
    for (int i = 0; i < 10; ++i) {
        QWidget* w = QApplication::activeModalWidget();
        if (!w)
            return;
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
        else
            w->close();
    }
}

// Runs dialog.Execute() with `answer` playing the person at the dialog as
// soon as it is shown. A dialog still open after `limitMs` (5 s) is
// cancelled and the test fails.
inline bool executeAnswered(TOpenDialog& dialog, std::function<void(QFileDialog*)> answer, int limitMs = 5000)
{
    bool timedOut = false;
    bool answered = false;
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [&] {
        timedOut = true;
        rejectAllModal();
    });
    safety.start(limitMs);
    QTimer::singleShot(0, &safety, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        answered = true;
        if (!d) {
            ADD_FAILURE() << "no file dialog is showing";
            return;
        }
        d->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(d, 2000));
        answer(d);
    });
    const bool result = dialog.Execute();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(timedOut) << "the dialog had to be cancelled by the safety timer";
    return result;
}

// While alive, answers every message box that comes up with Yes (or its
// only button) and counts them.
class MessageBoxAnswerer {
public:
    MessageBoxAnswerer()
    {
        QObject::connect(&FPoll, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            ++shown;
            texts << box->text();
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->accept();
        });
        FPoll.start(10);
    }
    int shown = 0;
    QStringList texts;

private:
    QTimer FPoll;
};

class RealDialog : public testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    void touch(const QString& name) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
};

}  // namespace dialogtest
