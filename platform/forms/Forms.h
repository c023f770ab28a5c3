// The application framework the program's windows stand on: the
// application object with its error box, components owned by their owner,
// window messages that any thread may post, and the integer conversion
// with the platform's own message.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "WinTypes.h"

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr UINT WM_USER = 0x0400;

// An error raised by a command. The message is the exact text the user sees
// (before the error box's full-stop rule).
class Exception : public std::runtime_error {
public:
    explicit Exception(const QString& message);
    QString Message() const { return QString::fromUtf8(what()); }
};

// The integer conversion's error.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Converts text to a 32-bit integer the way the platform does: leading
// blanks, an optional sign, decimal digits or a hexadecimal number written
// "$1F" or "0x1F"; nothing may follow. Anything else, or a value outside
// the 32-bit range, raises EConvertError "'%s' n'est pas une valeur entière
// correcte" with the text in place of %s.
int StrToInt(const QString& text);

// The same conversion that reports failure instead of raising.
bool TryStrToInt(const QString& text, int& value);

// The text the error box shows for a message: a full stop is added when
// the last character's code is above that of the full stop, so messages
// that end in ".", "!", ")" or a space are shown unchanged.
QString ErrorBoxText(const QString& message);

// The application object. An exception that escapes a command (any event
// handler run from the event loop) ends in the error box: a stop icon, one
// OK button, the application's title as caption. The program goes on.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    QString Title() const { return title_; }
    void SetTitle(const QString& title);

    // Shows the error box for a message. Tests replace the box through
    // SetErrorSink to read what the user would see.
    void ShowException(const QString& message);

    using ErrorSink = std::function<void(const QString& caption, const QString& text)>;
    void SetErrorSink(ErrorSink sink) { errorSink_ = std::move(sink); }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    QString title_;
    ErrorSink errorSink_;
};

// The running application object, or null before one exists (for example
// in tests that make a plain QApplication).
TApplication* Application();

// Shows the error box for an exception caught outside the event loop
// (commands invoked directly, as tests do, go through here too).
void HandleException(const std::exception& e);

// Runs a command the way the event loop does: an exception it raises is
// shown in the error box and goes no further.
template <typename F>
void RunCommand(F&& command)
{
    try {
        command();
    } catch (const std::exception& e) {
        HandleException(e);
    }
}

// A non-visual component: owned by its owner (a QObject parent) and
// destroyed with it.
class TComponent : public QObject {
    Q_OBJECT
public:
    explicit TComponent(QObject* owner);
    QObject* Owner() const { return parent(); }
};

// A window message carried as an event: posted from any thread, handled on
// the thread that owns the receiver. The receiver's event() sees
// MessageEventType() and may store a result in Result.
class TMessageEvent : public QEvent {
public:
    TMessageEvent(UINT msg, WPARAM wParam, LPARAM lParam);
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result = 0;
};

QEvent::Type MessageEventType();

// Queues a message for the receiver. Safe to call from any thread; returns
// false when there is no receiver.
bool PostMessage(QObject* receiver, UINT msg, WPARAM wParam, LPARAM lParam);

// Delivers a message at once, on the caller's thread (the receiver's
// thread), and returns the receiver's result.
LRESULT SendMessage(QObject* receiver, UINT msg, WPARAM wParam, LPARAM lParam);
