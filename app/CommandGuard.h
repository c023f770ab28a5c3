// Long commands (Create, Extract) keep the window repainting by handing
// the event loop a turn now and then; this guard keeps input out meanwhile.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>

// While it lives the window keeps repainting, but takes no input: a click
// or key could start another command in the middle of this one. Esc asks
// to cancel; closing the window waits.
class CommandGuard : public QObject {
public:
    explicit CommandGuard(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~CommandGuard() override { qApp->removeEventFilter(this); }
    CommandGuard(const CommandGuard&) = delete;
    CommandGuard& operator=(const CommandGuard&) = delete;
    bool CancelAsked() const { return cancel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
                cancel_ = true;
            return true;
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            return true;
        case QEvent::Close:
            if (watched == window_) {
                event->ignore();
                return true;
            }
            return false;
        default:
            return false;
        }
    }

private:
    QWidget* window_;
    bool cancel_ = false;
};
