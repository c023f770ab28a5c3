// Helpers for driving the real main window offscreen.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace apptest {

// Runs `answer` on the next modal window that opens (found by polling), as
// a person would answer it; rejects it after five seconds so that a failing
// test never hangs.
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(QWidget*)> answer) : answer_(std::move(answer))
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            if (!answered_) {
                answered_ = true;
                answer_(modal);
                return;
            }
            if (++ticksAfter_ > 500)
                if (auto* d = qobject_cast<QDialog*>(modal))
                    d->reject();
        });
        timer_.start();
    }
    bool Answered() const { return answered_; }

private:
    std::function<void(QWidget*)> answer_;
    QTimer timer_;
    bool answered_ = false;
    int ticksAfter_ = 0;
};

}  // namespace apptest

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "Forms.h"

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
        d->activateWindow();
        (void)QTest::qWaitForWindowActive(d, 2000);
        edit->setFocus();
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

}  // namespace apptest
