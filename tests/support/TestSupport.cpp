#include "TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>

namespace testsupport {

namespace {

ProcessResult Spawn(const QString& program, const QStringList& args, const QByteArray& input,
                    int timeoutMs)
{
    ProcessResult r;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return r;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// What `ffmpeg -version` says: the program's version and each of its
// libraries' (libavcodec 59.37.100 and so on). An upgraded library makes
// other bytes from an unchanged binary, so this goes into the key of what is
// kept. Asked once a process for each binary (its path, size and time); empty
// when the binary does not answer.
QByteArray FfmpegVersions(const QFileInfo& binary)
{
    static QMutex mutex;
    static QHash<QString, QByteArray> known;
    const QString id = QStringLiteral("%1 %2 %3")
                           .arg(binary.absoluteFilePath())
                           .arg(binary.size())
                           .arg(binary.lastModified().toMSecsSinceEpoch());
    const QMutexLocker lock(&mutex);
    const auto at = known.constFind(id);
    if (at != known.cend())
        return *at;
    const ProcessResult r = Spawn(binary.absoluteFilePath(), {"-version"}, {}, 30000);
    const QByteArray versions = r.exitCode == 0 ? id.toUtf8() + '\n' + r.out : QByteArray();
    known.insert(id, versions);
    return versions;
}

// ffmpeg takes a sixth of a second to start (it binds some 200 libraries),
// far more than it takes to make a test's small movie. A command whose every
// input is one of ffmpeg's own generators (-f lavfi) makes the same bytes
// each time (as long as no -frames:v or -t cuts two inputs: each source must
// end by itself, duration=...), so the test command keeps what such commands
// make in the folder REELWRIGHT_TEST_FIXTURES names, keyed by the arguments
// and by the ffmpeg binary and libraries, and later runs copy it from there.
// A copy only reads the kept file, so its time stays when it was made, which
// scripts/test expires by. Judging a movie we wrote always runs ffmpeg.
class GeneratedFiles {
public:
    GeneratedFiles(const QString& program, const QStringList& args, const QByteArray& input)
    {
        const QString dir = qEnvironmentVariable("REELWRIGHT_TEST_FIXTURES");
        if (dir.isEmpty() || program != QLatin1String("ffmpeg") || args.isEmpty() ||
            !input.isEmpty())
            return;
        QString format;
        bool anyInput = false;
        for (qsizetype i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == QLatin1String("-f")) {
                format = args[i + 1];
            } else if (args[i] == QLatin1String("-i")) {
                if (format != QLatin1String("lavfi"))
                    return;
                anyInput = true;
                format.clear();
            }
        }
        output_ = args.last();
        if (!anyInput || output_.contains('%'))
            return;
        const QFileInfo binary(QStandardPaths::findExecutable(program));
        if (!binary.exists())
            return;
        const QByteArray versions = FfmpegVersions(binary);
        if (versions.isEmpty())
            return;
        QCryptographicHash key(QCryptographicHash::Sha256);
        key.addData(versions);
        for (qsizetype i = 0; i + 1 < args.size(); ++i)
            key.addData((args[i] + '\0').toUtf8());
        // The output's name is the test's temporary path; only its
        // extension, which picks the container, changes the bytes.
        key.addData(ToFile() ? ("file." + QFileInfo(output_).suffix()).toUtf8()
                             : QByteArray("stdout"));
        QDir().mkpath(dir);
        stem_ = dir + '/' + QString::fromLatin1(key.result().toHex());
    }

    bool Cached() const { return !stem_.isEmpty(); }
    bool ToFile() const { return output_ != QLatin1String("-"); }

    // Gives back what an earlier run made: the output file in place, and
    // what it wrote to standard output.
    bool Take(ProcessResult& r) const
    {
        if (!Cached() || !QFile::exists(stem_ + ".out"))
            return false;
        if (ToFile()) {
            QFile::remove(output_);
            if (!QFile::copy(stem_ + ".file", output_))
                return false;
        }
        r.exitCode = 0;
        r.out = readFile(stem_ + ".out");
        return true;
    }

    // Keeps what a successful run made. Each part lands by renaming a
    // finished copy, so a test beside this one never sees half a file; the
    // standard output goes last and marks the entry complete.
    void Keep(const ProcessResult& r) const
    {
        if (!Cached() || r.exitCode != 0)
            return;
        const QString temp = stem_ + '.' + QString::number(QCoreApplication::applicationPid());
        if (ToFile()) {
            QFile::remove(temp);
            if (!QFile::copy(output_, temp) || !Replace(temp, stem_ + ".file"))
                return;
        }
        writeFile(temp, r.out);
        Replace(temp, stem_ + ".out");
    }

    // Renames over an entry another test may have made meanwhile (QFile's
    // rename refuses to).
    static bool Replace(const QString& from, const QString& to)
    {
        return std::rename(QFile::encodeName(from).constData(),
                           QFile::encodeName(to).constData()) == 0;
    }

private:
    QString output_;
    QString stem_;
};

}  // namespace

ProcessResult run(const QString& program, const QStringList& args, const QByteArray& input,
                  int timeoutMs)
{
    const GeneratedFiles generated(program, args, input);
    ProcessResult r;
    if (generated.Take(r))
        return r;
    r = Spawn(program, args, input, timeoutMs);
    generated.Keep(r);
    return r;
}

::testing::AssertionResult ffmpegMakes(const QStringList& args)
{
    const auto r = run("ffmpeg", QStringList{"-v", "error", "-y"} + args);
    if (r.exitCode == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "ffmpeg " << args.join(' ').toStdString() << ": "
                                         << r.err.toStdString();
}

QJsonObject ffprobe(const QString& path)
{
    ProcessResult r = run("ffprobe", {"-v", "error", "-count_packets", "-show_entries",
                                      "stream=codec_type,codec_name,codec_tag_string,pix_fmt,"
                                      "width,height,r_frame_rate,time_base,nb_read_packets,"
                                      "sample_rate,channels,bits_per_sample:format=nb_streams",
                                      "-of", "json", path});
    if (r.exitCode != 0)
        return {};
    return QJsonDocument::fromJson(r.out).object();
}

QByteArray ffmpegVideoBgr24(const QString& path)
{
    ProcessResult r = run("ffmpeg", {"-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode",
                                     "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
    return r.exitCode == 0 ? r.out : QByteArray();
}

QByteArray ffmpegAudio(const QString& path, const QString& format)
{
    ProcessResult r =
        run("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a:0", "-f", format, "-"});
    return r.exitCode == 0 ? r.out : QByteArray();
}

namespace {

// One run of gst-launch: the empty string when it decoded to the end.
// gst-launch sees a stream no decoder takes only as a warning (and then
// waits for its sink's first buffer forever), so the run ends as soon as it
// says so. stalled tells whether it had not ended in time.
QString GstreamerDecodeOnce(const QStringList& pipeline, int timeoutMs, bool& stalled)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("gst-launch-1.0"), pipeline);
    if (!p.waitForStarted(10000))
        return QStringLiteral("gst-launch-1.0 did not start");
    QElapsedTimer clock;
    clock.start();
    QByteArray said;
    bool refused = false;
    stalled = false;
    while (p.state() != QProcess::NotRunning && !refused) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            stalled = true;
            break;
        }
        p.waitForReadyRead(int(std::min<qint64>(left, 1000)));
        said += p.readAll();
        refused = said.contains("Missing element") || said.contains("Delayed linking failed");
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    said += p.readAll();
    if (stalled)
        return QStringLiteral("gst-launch-1.0 had not ended after %1 s:\n%2")
            .arg(timeoutMs / 1000)
            .arg(QString::fromUtf8(said));
    if (refused || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString::fromUtf8(said);
    return {};
}

}  // namespace

QString gstreamerDecodeFailure(const QString& movie, bool withSound, int timeoutMs)
{
    // decodebin hands each stream it decodes to the first link that takes
    // it: a lone "decodebin ! fakesink" takes the first stream, often the
    // sound, and never asks for the pictures. Each link here takes one kind.
    QStringList pipeline{"filesrc", "location=" + movie, "!", "decodebin", "name=d",
                         "d.", "!", "video/x-raw", "!", "queue", "!", "fakesink"};
    if (withSound)
        pipeline << "d." << "!" << "audio/x-raw" << "!" << "queue" << "!" << "fakesink";
    bool stalled = false;
    QString failure = GstreamerDecodeOnce(pipeline, timeoutMs, stalled);
    if (stalled)
        failure = GstreamerDecodeOnce(pipeline, timeoutMs, stalled);
    return failure;
}

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
{
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (had_)
        qputenv(name_, old_);
    else
        qunsetenv(name_);
}

double MeanDifference(const QImage& a, const QImage& b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
}

}  // namespace testsupport
