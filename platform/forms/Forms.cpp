/*
 * Provides the application object and its error box, the last stop for exceptions. One that
 * escapes an event handler is caught in notify, and one caught elsewhere comes through
 * HandleException; both end in ShowException, which uses the error sink if one is set and a modal
 * box otherwise.
 */
#include "Forms.h"

#include <QMessageBox>

namespace {
TApplication* gApplication = nullptr;
}

Exception::Exception(const QString& message) : std::runtime_error(message.toStdString()) {}

QString ErrorBoxText(const QString& message)
{
    // Digits lie above the full stop too, so "Error 5" becomes "Error 5.".
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    gApplication = this;
}

void TApplication::SetTitle(const QString& title)
{
    // Not the application's display name: Qt would append it to every
    // window's title in the title bar ("AVI Parameters — Reelwright").
    title_ = title;
}

void TApplication::ShowException(const QString& message)
{
    const QString text = ErrorBoxText(message);
    if (errorSink_) {
        errorSink_(title_, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title_, text, QMessageBox::Ok, activeWindow());
    box.exec();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown error"));
    }
    // After an exception the event counts as handled, and the event loop goes on.
    return true;
}

TApplication* Application()
{
    return gApplication;
}

void HandleException(const std::exception& e)
{
    if (gApplication)
        gApplication->ShowException(QString::fromUtf8(e.what()));
}

TComponent::TComponent(QObject* owner) : QObject(owner) {}
