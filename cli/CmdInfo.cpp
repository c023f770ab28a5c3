// reelwright-cli info [--json] MOVIE: every stream's type, handler, timing,
// extent, frame rectangle and bit depth or audio format.
#include "Commands.h"

#include "AudioDecoder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstring>
#include <string>

namespace cli {

namespace {

// RunInfo fills one per stream and prints after the last, because the text output opens with the
// stream count. format holds the raw format bytes and stays empty when there are none to read;
// VideoFormat and AudioFormat check its size before use.
struct StreamFacts {
    AVISTREAMINFOA info{};
    std::vector<std::uint8_t> format;
    bool movie = false;  // read through libavformat: `facts` holds
    AVISTREAMFACTS facts{};
};

// Empty when the picture is neither turned nor mirrored, which PrintText takes as a sign to leave
// the line out. Both together give "turned 90 degrees clockwise, mirrored".
std::string RotationText(const AVISTREAMFACTS& f)
{
    std::string text = f.rotation ? "turned " + std::to_string(f.rotation) + " degrees clockwise" : "";
    if (f.mirrored)
        text += text.empty() ? "mirrored" : ", mirrored";
    return text;
}

// These words are also the JSON "type" values, so changing one changes the output that scripts
// read.
const char* TypeName(DWORD fccType)
{
    if (fccType == streamtypeVIDEO)
        return "video";
    if (fccType == streamtypeAUDIO)
        return "audio";
    return "other";
}

// The BI_ values are small numbers, not four characters: FourccText would give an empty string for
// BI_RGB, which is 0, and 0x00000001 for BI_RLE8.
std::string CompressionName(DWORD c)
{
    switch (c) {
    case BI_RGB: return "BI_RGB";
    case BI_RLE8: return "BI_RLE8";
    case BI_RLE4: return "BI_RLE4";
    case BI_BITFIELDS: return "BI_BITFIELDS";
    default: return FourccText(c);
    }
}

// The JSON output uses this name alone and gives the codec in a key of its own; the text output
// goes through AudioFormatText, which joins the two.
std::string AudioTagName(WORD tag)
{
    switch (tag) {
    case WAVE_FORMAT_PCM: return "PCM";
    case WAVE_FORMAT_IEEE_FLOAT: return "IEEE float";
    case WAVE_FORMAT_EXTENSIBLE: return "extensible";
    default: {
        char b[16];
        std::snprintf(b, sizeof b, "0x%04X", tag);
        return b;
    }
    }
}

// A compressed format's tag with its codec, as the video's fourcc is
// shown: "0x0055 (MP3)".
std::string AudioFormatText(WORD tag)
{
    std::string text = AudioTagName(tag);
    // These three already read as words, so no codec is looked up for them.
    if (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT || tag == WAVE_FORMAT_EXTENSIBLE)
        return text;
    bool decodable = false;
    const char* name = AudioCodecName(tag, &decodable);
    if (!name)
        return text + " (unknown codec)";
    return text + " (" + name + (decodable ? ")" : ", no decoder on this system)");
}

// Fills bih only when it returns true. Anything after the header, such as a palette, is ignored.
// The bytes are copied out instead of being read through a cast pointer, which would break the
// aliasing rules.
bool VideoFormat(const StreamFacts& s, BITMAPINFOHEADER& bih)
{
    if (s.info.fccType != streamtypeVIDEO || s.format.size() < sizeof bih)
        return false;
    std::memcpy(&bih, s.format.data(), sizeof bih);
    return true;
}

// The first 14 bytes of a wave format run up to and including nBlockAlign; wBitsPerSample and
// cbSize may be absent. Clearing wf first makes absent fields read as 0, and the smaller of the
// two sizes keeps a longer format, such as an extensible one, from overrunning wf.
bool AudioFormat(const StreamFacts& s, WAVEFORMATEX& wf)
{
    if (s.info.fccType != streamtypeAUDIO || s.format.size() < 14)
        return false;
    wf = {};
    std::memcpy(&wf, s.format.data(), std::min(s.format.size(), sizeof wf));
    return true;
}

void PrintText(const std::string& path, const std::vector<StreamFacts>& streams)
{
    std::printf("%s: %zu stream%s\n", path.c_str(), streams.size(), streams.size() == 1 ? "" : "s");
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const AVISTREAMINFOA& info = streams[i].info;
        std::printf("stream %zu: %s ('%s')\n", i, TypeName(info.fccType), FourccText(info.fccType).c_str());
        std::printf("  fourcc:  '%s'\n", FourccText(info.fccHandler).c_str());
        std::printf("  scale:   %u\n  rate:    %u", info.dwScale, info.dwRate);
        // A zero scale would divide by zero, so the rate then stands alone. Rate 30000 with scale
        // 1001 prints 29.970. The line is left open until the next printf ends it.
        if (info.dwScale)
            std::printf("  (%.3f per second)", double(info.dwRate) / info.dwScale);
        std::printf("\n  start:   %u\n  length:  %u\n", info.dwStart, info.dwLength);
        const StreamFacts& s = streams[i];
        if (s.movie) {
            std::printf("  container: %s\n  codec:   %s\n", s.facts.container, s.facts.codec);
            if (info.fccType == streamtypeVIDEO) {
                std::printf("  timing:  %s, %.3f frames per second on average\n",
                            s.facts.variableRate ? "the rate varies" : "constant rate",
                            info.dwScale ? double(info.dwRate) / info.dwScale : 0.0);
                const std::string turned = RotationText(s.facts);
                if (!turned.empty())
                    std::printf("  rotated: %s (frames are given upright)\n", turned.c_str());
            }
        }
        // frame and extract count a video's frames from its first one,
        // whatever sample the stream starts at.
        if (info.fccType == streamtypeVIDEO && info.dwLength > 0)
            std::printf("  frames:  0 to %u\n", info.dwLength - 1);
        std::printf("  frame:   %d,%d - %d,%d\n", info.rcFrame.left, info.rcFrame.top,
                    info.rcFrame.right, info.rcFrame.bottom);
        BITMAPINFOHEADER bih;
        WAVEFORMATEX wf;
        // Neither branch runs for other stream types or for a format too short to read, and the
        // stream then has no format line.
        if (VideoFormat(s, bih)) {
            // For a movie read through libavformat the header describes the decoded frames, so its
            // compression is not shown as the codec; that was printed above from the facts.
            if (s.movie) {
                std::printf("  format:  %dx%d, decoded to %u bits\n", bih.biWidth, bih.biHeight, bih.biBitCount);
            } else {
                const std::string codec = VideoCodecText(bih.biCompression, info.fccHandler);
                // An empty codec text means a plain DIB format, shown by its own name. The
                // temporary string behind c_str() lives until the printf call is over.
                std::printf("  format:  %dx%d, %u bits, %s\n", bih.biWidth, bih.biHeight, bih.biBitCount,
                            codec.empty() ? CompressionName(bih.biCompression).c_str() : codec.c_str());
            }
        } else if (AudioFormat(s, wf))
            std::printf("  format:  %s, %u channel%s, %u Hz, %u bits, block %u\n",
                        AudioFormatText(wf.wFormatTag).c_str(), wf.nChannels, wf.nChannels == 1 ? "" : "s",
                        wf.nSamplesPerSec, wf.wBitsPerSample, wf.nBlockAlign);
    }
}

// Builds one object per stream. Several keys are present only when they apply, so a reader of the
// output must allow for their absence: "container" and "rotation" need a libavformat movie,
// "width" a readable video format, "audio" a readable audio format.
void PrintJson(const std::string& path, const std::vector<StreamFacts>& streams)
{
    QJsonArray list;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const AVISTREAMINFOA& info = streams[i].info;
        QJsonObject o;
        o["index"] = qint64(i);
        o["type"] = TypeName(info.fccType);
        o["fccType"] = QString::fromStdString(FourccText(info.fccType));
        o["fourcc"] = QString::fromStdString(FourccText(info.fccHandler));
        // QJsonValue has no constructor for unsigned integers. qint64 holds the full DWORD range,
        // where an int would turn 0xFFFFFFFF into -1.
        o["scale"] = qint64(info.dwScale);
        o["rate"] = qint64(info.dwRate);
        o["start"] = qint64(info.dwStart);
        o["length"] = qint64(info.dwLength);
        // An empty video has no last frame; the key is left out, as it would otherwise say -1.
        if (info.fccType == streamtypeVIDEO && info.dwLength > 0)
            o["frames"] = QJsonObject{{"first", 0}, {"last", qint64(info.dwLength) - 1}};
        o["sampleSize"] = qint64(info.dwSampleSize);
        o["frame"] = QJsonObject{{"left", info.rcFrame.left}, {"top", info.rcFrame.top},
                                 {"right", info.rcFrame.right}, {"bottom", info.rcFrame.bottom}};
        BITMAPINFOHEADER bih;
        WAVEFORMATEX wf;
        const StreamFacts& s = streams[i];
        if (s.movie) {
            o["container"] = s.facts.container;
            o["codec"] = s.facts.codec;
            o["decodable"] = true;
            if (info.fccType == streamtypeVIDEO) {
                o["frameCount"] = qint64(info.dwLength);
                // A zero scale gives 0.0, since JSON has no way to write infinity or NaN.
                o["averageRate"] = info.dwScale ? double(info.dwRate) / info.dwScale : 0.0;
                o["variableRate"] = bool(s.facts.variableRate);
                o["rotation"] = qint64(s.facts.rotation);
                o["mirrored"] = bool(s.facts.mirrored);
            }
        }
        if (VideoFormat(streams[i], bih)) {
            o["width"] = bih.biWidth;
            o["height"] = bih.biHeight;
            o["bitCount"] = bih.biBitCount;
            o["compression"] = QString::fromStdString(CompressionName(bih.biCompression));
            BOOL decodable = 0;
            // Skipped for a movie, whose "codec" and "decodable" were set from the facts above and
            // must not be overwritten. When no name is found, both keys are left out.
            if (const char* codec = s.movie ? nullptr : AviVideoCodecName(bih.biCompression, info.fccHandler, &decodable)) {
                o["codec"] = codec;
                o["decodable"] = bool(decodable);
            }
        } else if (AudioFormat(streams[i], wf)) {
            QJsonObject audio{{"formatTag", wf.wFormatTag},
                              {"format", QString::fromStdString(AudioTagName(wf.wFormatTag))},
                              {"channels", wf.nChannels},
                              {"samplesPerSec", qint64(wf.nSamplesPerSec)},
                              {"bitsPerSample", wf.wBitsPerSample},
                              {"blockAlign", wf.nBlockAlign}};
            bool decodable = false;
            // A codec found by its tag goes inside "audio", whereas a libavformat movie has its
            // codec on the stream object itself.
            if (const char* codec = s.movie ? nullptr : AudioCodecName(wf.wFormatTag, &decodable)) {
                audio["codec"] = codec;
                audio["decodable"] = decodable;
            }
            o["audio"] = audio;
        }
        list.append(o);
    }
    QJsonObject root{{"file", QString::fromStdString(path)}, {"streams", list}};
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Indented);
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
}

}  // namespace

// Options and the path may come in either order. A second path or an unknown option is a usage
// error, while a single dash counts as a path.
int RunInfo(const Args& args)
{
    bool json = false;
    std::string path;
    for (const std::string& a : args) {
        if (a == "--json")
            json = true;
        else if (path.empty() && !(a.size() > 1 && a[0] == '-'))
            path = a;
        else
            return UsageError("info");
    }
    if (path.empty())
        return UsageError("info");

    FileRef file;
    if (const int failed = OpenMovie(path, file))
        return failed;
    std::vector<StreamFacts> streams;
    // Type 0 asks for streams of any kind, so i is the stream's number in the file. The first
    // index that yields no stream ends the loop; a file with none still prints its heading or an
    // empty list, and the result is 0.
    for (LONG i = 0;; ++i) {
        StreamRef s;
        if (AVIFileGetStream(file.p, &s.p, 0, i) != S_OK)
            break;
        StreamFacts f;
        AVIStreamInfo(s.p, &f.info, sizeof f.info);
        // The result decides which way both printers go: facts is read only when movie is true.
        f.movie = AviStreamGetFacts(s.p, &f.facts) == S_OK;
        LONG size = 0;
        // The first call passes no buffer and only asks for the size, the second fetches that many
        // bytes. When the size cannot be had, format stays empty and the stream is still listed.
        if (AVIStreamReadFormat(s.p, 0, nullptr, &size) == S_OK && size > 0) {
            f.format.resize(std::size_t(size));
            AVIStreamReadFormat(s.p, 0, f.format.data(), &size);
        }
        streams.push_back(std::move(f));
    }
    if (json)
        PrintJson(path, streams);
    else
        PrintText(path, streams);
    return 0;
}

}  // namespace cli
