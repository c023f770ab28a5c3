#include "TestSupport.h"

#include <cstdlib>

#include <QFile>
#include <QJsonDocument>
#include <QProcess>

namespace testsupport {

ProcessResult run(const QString& program, const QStringList& args, const QByteArray& input,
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
