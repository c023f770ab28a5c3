/*
 * Checks the conversion of text to integers, the error box, window messages carried as Qt events,
 * and the ownership of components. An exception that leaves a click handler or RunCommand becomes
 * a caption and a text. A sink set on the application object receives them; with no sink, a modal
 * QMessageBox opens and holds the caller until it is closed. Receiver stands at the far end of
 * PostMessage and SendMessage, noting what arrives and on which thread, and its answer travels
 * back in the event's Result.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTest>
#include <QTimer>
#include <thread>

#include "Forms.h"

namespace {

TEST(StrToInt, ConvertsLikeThePlatform)
{
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // Leading blanks, a sign and the hexadecimal prefixes $ and 0x are accepted: $1F is 16 + 15 =
    // 31. A trailing blank, a sign or prefix alone and values outside 32 bits are refused. The
    // lowest int is written as a subtraction because 2147483648 does not fit an int.
    const Case cases[] = {
        {"0", true, 0},          {"42", true, 42},
        {"  7", true, 7},        {"-3", true, -3},
        {"+5", true, 5},         {"$1F", true, 31},
        {"0x10", true, 16},      {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0}, {"", false, 0},
        {"abc", false, 0},       {"12 ", false, 0},
        {"1.5", false, 0},       {"-", false, 0},
        {"$", false, 0},         {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        if (c.ok) {
            EXPECT_EQ(StrToInt(text), c.value);
        } else {
            try {
                StrToInt(text);
                ADD_FAILURE() << "no error";
            } catch (const EConvertError& e) {
                // The message quotes the text exactly as it was given, blanks included.
                EXPECT_EQ(e.Message(),
                          QStringLiteral("'%1' n'est pas une valeur entière correcte").arg(text));
            }
        }
    }
}

// The error box's text and caption, seen through the application object as
// the user would see them: raised from a real button's click handler.
TEST(ErrorBox, AddsAFullStopOnlyAfterHigherCharacters)
{
    struct Case {
        const char* message;
        const char* shown;
    };
    // The last character decides. The letter c and the digit 2 (code 50) lie above the full stop
    // (46) and get one added; the blank (32), ! (33), the apostrophe (39) and ) (41) lie below it
    // and do not. An empty message stays empty.
    const Case cases[] = {
        {"abc", "abc."},  {"abc.", "abc."}, {"abc!", "abc!"},
        {"abc)", "abc)"}, {"abc ", "abc "}, {"", ""},
        {"n'est pas une valeur entière correcte'", "n'est pas une valeur entière correcte'"},
        {"12", "12."},
    };
    TApplication* app = Application();
    ASSERT_NE(app, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        QString caption, text;
        int shown = 0;
        // The sink refers to locals of this pass, so it is taken off again before they go out of
        // scope.
        app->SetErrorSink([&](const QString& cap, const QString& t) {
            caption = cap;
            text = t;
            ++shown;
        });
        QPushButton button;
        const QString message = QString::fromUtf8(c.message);
        QObject::connect(&button, &QPushButton::clicked, [&] { throw Exception(message); });
        button.show();
        QTest::mouseClick(&button, Qt::LeftButton);
        app->SetErrorSink({});
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(caption, QStringLiteral("Reelwright"));
        EXPECT_EQ(text, QString::fromUtf8(c.shown));
    }
}

TEST(ErrorBox, IsAStopBoxWithOneOkButton)
{
    QString title, text;
    // Starting values that a real box would not give, so a box that was never seen fails the
    // checks.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = -1;
    // Queued before RunCommand, which blocks in the box's own event loop; the timer fires inside
    // that loop. Clicking Ok comes last, as it ends the loop and lets RunCommand return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = int(box->buttons().size());
        box->button(QMessageBox::Ok)->click();
    });
    RunCommand([] { throw Exception(QStringLiteral("Invalid Image")); });
    EXPECT_EQ(title, QStringLiteral("Reelwright"));
    EXPECT_EQ(text, QStringLiteral("Invalid Image."));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
}

class Receiver : public QObject {
public:
    std::vector<std::tuple<UINT, WPARAM, LPARAM>> seen;
    Qt::HANDLE thread = nullptr;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == MessageEventType()) {
            auto* m = static_cast<TMessageEvent*>(e);
            seen.emplace_back(m->Msg, m->WParam, m->LParam);
            thread = QThread::currentThreadId();
            // One more than WParam, so that a returned result can be told from the argument and
            // from an unset zero.
            m->Result = LRESULT(m->WParam) + 1;
            return true;
        }
        return QObject::event(e);
    }
};

TEST(Messages, PostedFromAnotherThreadArriveInOrderOnTheOwnersThread)
{
    Receiver r;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            EXPECT_TRUE(PostMessage(&r, WM_USER + 1, WPARAM(i), LPARAM(-i)));
    });
    // All 100 messages are queued before any is delivered. They wait until this thread dispatches
    // them, so seen is touched by one thread alone.
    worker.join();
    QCoreApplication::sendPostedEvents(&r);
    ASSERT_EQ(r.seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(r.seen[i], std::make_tuple(UINT(WM_USER + 1), WPARAM(i), LPARAM(-i)));
    EXPECT_EQ(r.thread, QThread::currentThreadId());
    EXPECT_FALSE(PostMessage(nullptr, WM_USER, 0, 0));
}

TEST(Messages, SendDeliversAtOnceAndReturnsTheResult)
{
    Receiver r;
    // 41 + 1 = 42 is the Result set in event(). No event loop runs here, so the message must have
    // been handled inside the call.
    EXPECT_EQ(SendMessage(&r, WM_USER + 5, 41, 0), 42);
    EXPECT_EQ(r.seen.size(), 1u);
}

TEST(Components, AreDestroyedWithTheirOwner)
{
    auto* owner = new QObject;
    auto* c = new TComponent(owner);
    bool destroyed = false;
    QObject::connect(c, &QObject::destroyed, [&] { destroyed = true; });
    EXPECT_EQ(c->Owner(), owner);
    // The component goes with its owner and must not be deleted here as well. The lambda's flag is
    // still in scope when destroyed is emitted.
    delete owner;
    EXPECT_TRUE(destroyed);
}

}  // namespace
