#include "Forms.h"

#include <QCoreApplication>
#include <QPointer>

QEvent::Type MessageEventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

TMessageEvent::TMessageEvent(UINT msg, WPARAM wParam, LPARAM lParam)
    : QEvent(MessageEventType()), Msg(msg), WParam(wParam), LParam(lParam)
{
}

// May be called from any thread: postEvent is thread-safe and hands the
// event to the receiver's thread.
bool PostMessage(QObject* receiver, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!receiver)
        return false;
    QCoreApplication::postEvent(receiver, new TMessageEvent(msg, wParam, lParam));
    return true;
}

LRESULT SendMessage(QObject* receiver, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!receiver)
        return 0;
    TMessageEvent event(msg, wParam, lParam);
    QCoreApplication::sendEvent(receiver, &event);
    return event.Result;
}
