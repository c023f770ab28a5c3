/*
 * Converts the soundtrack ending to and from its name and does the arithmetic that fits pictures
 * to sound and fades sound out. Both name lookups read one table, so a name written by one is
 * understood by the other. Nothing here keeps state between calls.
 */
#include "Soundtrack.h"

#include <algorithm>
#include <cmath>
#include <numeric>


namespace {

constexpr std::pair<TAudioEnd, const char*> kAudioEndNames[] = {
    {TAudioEnd::Trim, "trim"}, {TAudioEnd::Keep, "keep"}, {TAudioEnd::Fit, "fit"}};

}  // namespace

const char* AudioEndName(TAudioEnd end)
{
    for (const auto& [e, name] : kAudioEndNames)
        if (e == end)
            return name;
    return "trim";
}

std::optional<TAudioEnd> AudioEndOfName(const QString& name)
{
    for (const auto& [e, text] : kAudioEndNames)
        if (name == QLatin1String(text))
            return e;
    return std::nullopt;
}

std::vector<int> FitCounts(std::vector<int> counts, std::int64_t totalFrames)
{
    std::int64_t sum = 0;
    for (int c : counts)
        sum += std::max(c, 0);
    if (sum == 0)
        return counts;
    // Shares in exact integers: count * total = quotient * sum + remainder.
    std::vector<std::pair<std::int64_t, std::size_t>> remainders;
    std::int64_t given = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const std::int64_t c = std::max(counts[i], 0);
        // A count times totalFrames can pass the 64-bit range, hence the wider product.
        const __int128 product = __int128(c) * totalFrames;
        counts[i] = int(product / sum);
        given += counts[i];
        if (c > 0)
            remainders.emplace_back(std::int64_t(product % sum), i);
    }
    // Counts 1, 1, 1 for 5 frames: each gets 5 / 3 = 1, remainder 2; the 2 frames left go to the
    // first two, giving 2, 2, 1.
    std::stable_sort(remainders.begin(), remainders.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // Each remainder is below sum, so fewer frames are left over than there are entries: one pass
    // is enough.
    for (std::size_t k = 0; given < totalFrames && k < remainders.size(); ++k, ++given)
        ++counts[remainders[k].second];
    return counts;
}

void FadeOut(std::vector<std::int16_t>& samples, int channels, std::int64_t fadeFrames)
{
    if (channels < 1 || fadeFrames <= 0)
        return;
    const std::int64_t frames = std::int64_t(samples.size()) / channels;
    const std::int64_t first = std::max<std::int64_t>(0, frames - fadeFrames);
    // Taken from the fade asked for, even when the sound is shorter: with fadeFrames 3, two frames
    // get 2/4 and 1/4.
    const double steps = double(fadeFrames + 1);
    for (std::int64_t f = first; f < frames; ++f) {
        const double gain = double(frames - f) / steps;
        for (int c = 0; c < channels; ++c) {
            std::int16_t& v = samples[std::size_t(f * channels + c)];
            v = std::int16_t(std::clamp(std::lround(v * gain), -32768L, 32767L));
        }
    }
}

QStringList SplitSoundtracks(const QString& text)
{
    QStringList names;
    for (const QString& part : text.split(u';'))
        if (const QString name = part.trimmed(); !name.isEmpty())
            names.push_back(name);
    return names;
}
