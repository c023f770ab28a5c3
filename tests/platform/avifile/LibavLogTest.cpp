// FFmpeg's log as the program routes it: what reaches Qt's message log
// from av_log calls made the way FFmpeg's code makes them.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <mutex>
#include <thread>

#include "Libav.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Guards the list below: Qt calls the handler on whichever thread logs, and the tests log from
// threads of their own.
std::mutex routedMutex;
QStringList routed;

// Puts the severity in front of the text, so that one string comparison checks both; a type other
// than warning or critical shows up as "other: ".
void Collect(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    std::lock_guard lock(routedMutex);
    routed << QString(type == QtCriticalMsg ? "critical: " : type == QtWarningMsg ? "warning: " : "other: ") + text;
}

// A log context as FFmpeg's objects have one: its name is the prefix.
AVClass TesterClass()
{
    AVClass c{};
    c.class_name = "tester";
    c.item_name = av_default_item_name;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
}
const AVClass kClass = TesterClass();
// av_log reads the start of a context as a pointer to its AVClass, so this pointer must stay the
// first member.
struct Object {
    const AVClass* cls = &kClass;
};

// Runs the calls with Collect installed and returns the lines they gave. It takes a plain function
// pointer, so the lambdas passed in can't capture; the context comes as their argument.
QStringList Routed(void (*calls)(void*))
{
    libav::RouteLog();
    {
        std::lock_guard lock(routedMutex);
        routed.clear();
    }
    const QtMessageHandler before = qInstallMessageHandler(Collect);
    Object o;
    // On a thread of its own, which ends before the handler goes back:
    // a count of repeats is written as the thread ends.
    std::thread t(calls, &o);
    t.join();
    qInstallMessageHandler(before);
    std::lock_guard lock(routedMutex);
    return routed;
}

TEST(LibavLog, WarningsAndErrorsBecomeOneLineEachTheRestIsDropped)
{
    const QStringList lines = Routed([](void* o) {
        av_log(o, AV_LOG_INFO, "stream info\n");
        av_log(o, AV_LOG_WARNING, "error while decoding MB %d %d", 3, 2);
        av_log(o, AV_LOG_WARNING, ", bytestream %d\n", 65);
        av_log(o, AV_LOG_DEBUG, "debug\n");
        av_log(o, AV_LOG_ERROR, "no frame!\n");
        // Three equal messages give one line and a count of 2, which comes out before the next
        // different message.
        for (int i = 0; i < 3; ++i)
            av_log(o, AV_LOG_WARNING, "concealing errors\n");
        av_log(nullptr, AV_LOG_WARNING, "without a context\n");
        // Nothing follows these two, so their count of 1 appears only through the thread's end.
        for (int i = 0; i < 2; ++i)
            av_log(o, AV_LOG_WARNING, "at the end\n");
    });
    // The object's address follows and changes between runs, so the prefixed lines are compared by
    // their start and end.
    const QString p = QString("[tester @ 0x");
    ASSERT_EQ(lines.size(), 7) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("warning: " + p)) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("] error while decoding MB 3 2, bytestream 65")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("critical: " + p) && lines[1].endsWith("] no frame!"));
    EXPECT_TRUE(lines[2].endsWith("] concealing errors"));
    EXPECT_EQ(lines[3], "warning:     Last message repeated 2 times");
    EXPECT_EQ(lines[4], "warning: without a context");
    EXPECT_TRUE(lines[5].endsWith("] at the end"));
    EXPECT_EQ(lines[6], "warning:     Last message repeated 1 time");
}

TEST(LibavLog, AQuietScopeSilencesItsOwnThreadOnly)
{
    const QStringList lines = Routed([](void* o) {
        {
            const libav::QuietScope quiet;
            av_log(o, AV_LOG_WARNING, "expected here\n");
            // Joined inside the scope, so this message is logged while the outer thread is still
            // quiet, and the order of the two lines is fixed.
            std::thread other([o] { av_log(o, AV_LOG_WARNING, "from another thread\n"); });
            other.join();
        }
        av_log(o, AV_LOG_WARNING, "after the scope\n");
    });
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].endsWith("] from another thread"));
    EXPECT_TRUE(lines[1].endsWith("] after the scope"));
}

}  // namespace
