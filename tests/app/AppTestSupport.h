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
