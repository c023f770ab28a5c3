// Records what the test sound server's null sink plays, through its
// monitor, as 16-bit mono samples at the sink's rate (what was played comes
// back bit for bit when the stream's rate and format equal the sink's).
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace testsupport {

class SinkMonitor {
public:
    // rate: the sink's rate; patienceMs: how long a wait may take before
    // it counts as a hang.
    SinkMonitor(int rate, int patienceMs) : rate_(rate), patienceMs_(patienceMs) {}
    ~SinkMonitor()
    {
        if (parec_.state() != QProcess::NotRunning) {
            parec_.kill();
            parec_.waitForFinished(5000);
        }
    }
    SinkMonitor(const SinkMonitor&) = delete;
    SinkMonitor& operator=(const SinkMonitor&) = delete;

    // Starts recording and waits until the sink has left its idle pace: an
    // idle null sink moves sound in 2-second blocks, a sink serving this
    // low-latency recording in blocks of a few tens of milliseconds. Three
    // such small blocks in a row show the new pace.
    bool Start(const QString& sink)
    {
        parec_.start("parec", {"-d", sink + ".monitor", "--raw", "--format=s16le",
                               "--rate=" + QString::number(rate_), "--channels=1", "--latency-msec=20"});
        if (!parec_.waitForStarted(5000))
            return false;
        const std::size_t smallBlock = std::size_t(rate_) / 5;  // 200 ms
        std::size_t seen = 0;
        int smallInARow = 0;
        return QTest::qWaitFor(
            [&] {
                const std::size_t now = Samples().size();
                if (now == seen)
                    return false;
                smallInARow = seen > 0 && now - seen <= smallBlock ? smallInARow + 1 : 0;
                seen = now;
                return smallInARow >= 3;
            },
            patienceMs_);
    }

    // Waits until `count` samples in all have been recorded: time measured
    // by the sink's own clock. False after the patience given.
    bool WaitForSamples(std::size_t count)
    {
        return QTest::qWaitFor([&] { return Samples().size() >= count; }, patienceMs_);
    }

    // Everything recorded so far.
    const std::vector<std::int16_t>& Samples()
    {
        raw_ += parec_.readAllStandardOutput();
        const std::size_t n = std::size_t(raw_.size()) / 2;
        if (samples_.size() < n) {
            const std::size_t old = samples_.size();
            samples_.resize(n);
            std::memcpy(samples_.data() + old, raw_.constData() + old * 2, (n - old) * 2);
        }
        return samples_;
    }

private:
    int rate_;
    int patienceMs_;
    QProcess parec_;
    QByteArray raw_;
    std::vector<std::int16_t> samples_;
};

// The first sample from `from` on that is not silence (s.size() if none).
inline std::size_t FirstSound(const std::vector<std::int16_t>& s, std::size_t from = 0)
{
    for (std::size_t i = from; i < s.size(); ++i)
        if (s[i] != 0)
            return i;
    return s.size();
}

// A stretch [from, to) of recorded sound judged as a tone: its peak and how
// often it crosses zero (a tone of f Hz crosses 2f times a second).
struct Tone {
    int peak = 0;
    int crossings = 0;
};
inline Tone ToneOf(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to)
{
    Tone t;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to && i < s.size(); ++i) {
        t.peak = std::max(t.peak, std::abs(int(s[i])));
        t.crossings += (s[i - 1] < 0) != (s[i] < 0);
    }
    return t;
}

}  // namespace testsupport
