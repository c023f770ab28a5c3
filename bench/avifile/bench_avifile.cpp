// The library's side of bench/avifile/run.sh. Each mode prints one line:
// what it did, the seconds it took, and the process's peak resident memory.
//
//   write RAW OUT W H        frames of W x H at 24 bits, read from a raw
//                            BGR24 file, written (as top-down DIBs) with
//                            AVIStreamWrite into a file opened 0x1011, as
//                            the movie writer does
//   save RAW TEMP OUT W H    the writer's whole road: as `write`, then an
//                            editable copy saved with AVISaveV into OUT
//   synth OUT W H N          N generated frames written as in `write`
//   read MOVIE               every frame through the frame getter
//   open MOVIE [REPEAT]      AVIFileOpen + AVIFileGetStream + frame getter
//                            open and close, the fastest of REPEAT runs
//   random MOVIE COUNT GOP   COUNT frames picked at random (a fixed seed)
//                            through one getter, against the time of
//                            decoding each from its key frame (key frames
//                            every GOP frames) at the rate of a front-to-back
//                            pass through a getter
#include "AviFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

long PeakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

[[noreturn]] void Die(const char* what, HRESULT hr = 0)
{
    std::fprintf(stderr, "bench_avifile: %s (0x%08X)\n", what, unsigned(hr));
    std::exit(1);
}

BITMAPINFOHEADER Header(int w, int h)
{
    BITMAPINFOHEADER b{};
    b.biSize = sizeof b;
    b.biWidth = w;
    b.biHeight = h;
    b.biPlanes = 1;
    b.biBitCount = 24;
    b.biSizeImage = DWORD(((w * 3 + 3) & ~3) * (h < 0 ? -h : h));
    return b;
}

// Opens `path` for writing as the movie writer does and creates its stream.
void OpenForWriting(const char* path, int w, int h, PAVIFILE& file, PAVISTREAM& stream)
{
    if (HRESULT hr = AVIFileOpen(&file, path, OF_WRITE | OF_SHARE_EXCLUSIVE | OF_CREATE, nullptr))
        Die("open for writing", hr);
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 40;
    info.dwRate = 1000;
    info.dwQuality = 5000;
    info.rcFrame = {0, 0, w, h};
    if (HRESULT hr = AVIFileCreateStream(file, &stream, &info))
        Die("create stream", hr);
    const BITMAPINFOHEADER b = Header(w, -h);  // top-down rows, as raw video has them
    if (HRESULT hr = AVIStreamSetFormat(stream, 0, &b, sizeof b))
        Die("set format", hr);
}

// Writes the raw file's frames; returns the frame count. Raw BGR24 rows of
// a width whose rows need no padding are a top-down DIB as they are, so the
// frames go to the library straight from the read buffer.
long WriteFrames(const char* raw, PAVISTREAM stream, int w, int h)
{
    const int fd = ::open(raw, O_RDONLY);
    if (fd < 0)
        Die("open raw input");
    const std::size_t row = std::size_t(w) * 3;
    if (row % 4 != 0)
        Die("the width must make rows of a multiple of 4 bytes");
    std::vector<char> frame(row * std::size_t(h));
    long n = 0;
    for (;; ++n) {
        std::size_t got = 0;
        while (got < frame.size()) {
            const ssize_t r = ::read(fd, frame.data() + got, frame.size() - got);
            if (r <= 0)
                break;
            got += std::size_t(r);
        }
        if (got < frame.size())
            break;
        if (HRESULT hr = AVIStreamWrite(stream, n, 1, frame.data(), LONG(frame.size()), AVIIF_KEYFRAME, nullptr,
                                        nullptr))
            Die("write", hr);
    }
    ::close(fd);
    return n;
}

int Write(const char* raw, const char* out, int w, int h)
{
    const auto t0 = Clock::now();
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    OpenForWriting(out, w, h, file, stream);
    const long n = WriteFrames(raw, stream, w, h);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    std::printf("write %ld frames: %.3f s, peak RSS %ld KiB\n", n, Seconds(t0), PeakRssKb());
    return 0;
}

int Save(const char* raw, const char* temp, const char* out, int w, int h)
{
    const auto t0 = Clock::now();
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr, copy = nullptr;
    OpenForWriting(temp, w, h, file, stream);
    const long n = WriteFrames(raw, stream, w, h);
    if (HRESULT hr = CreateEditableStream(&copy, stream))
        Die("editable copy", hr);
    AVIStreamRelease(stream);
    const double written = Seconds(t0);
    AVICOMPRESSOPTIONS opts{};
    opts.dwFlags = AVICOMPRESSF_DATARATE;
    AVICOMPRESSOPTIONS* list[1] = {&opts};
    if (HRESULT hr = AVISaveV(out, nullptr, nullptr, 1, &copy, list))
        Die("save", hr);
    AVIStreamRelease(copy);
    while (AVIFileRelease(file) > 0) {
    }
    ::unlink(temp);
    std::printf("save %ld frames: %.3f s (temporary file %.3f s), peak RSS %ld KiB\n", n, Seconds(t0), written,
                PeakRssKb());
    return 0;
}

int Synth(const char* out, int w, int h, long frames)
{
    const auto t0 = Clock::now();
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    OpenForWriting(out, w, h, file, stream);
    std::vector<char> frame(std::size_t((w * 3 + 3) & ~3) * std::size_t(h < 0 ? -h : h));
    for (long i = 0; i < frames; ++i) {
        std::memset(frame.data(), int(i & 0xFF), frame.size());
        if (HRESULT hr = AVIStreamWrite(stream, LONG(i), 1, frame.data(), LONG(frame.size()), AVIIF_KEYFRAME,
                                        nullptr, nullptr))
            Die("write", hr);
    }
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    std::printf("synth %ld frames of %dx%d: %.3f s, peak RSS %ld KiB\n", frames, w, h, Seconds(t0), PeakRssKb());
    return 0;
}

int Read(const char* movie)
{
    const auto t0 = Clock::now();
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    if (HRESULT hr = AVIFileOpen(&file, movie, OF_READ, nullptr))
        Die("open", hr);
    if (HRESULT hr = AVIFileGetStream(file, &stream, streamtypeVIDEO, 0))
        Die("get stream", hr);
    PGETFRAME g = AVIStreamGetFrameOpen(stream, nullptr);
    if (!g)
        Die("frame getter");
    const LONG start = AVIStreamStart(stream), length = AVIStreamLength(stream);
    unsigned long sum = 0;
    for (LONG n = start; n < start + length; ++n) {
        const auto* dib = static_cast<const unsigned char*>(AVIStreamGetFrame(g, n));
        if (!dib)
            Die("frame");
        sum += dib[40];
    }
    AVIStreamGetFrameClose(g);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    std::printf("read %d frames: %.3f s, peak RSS %ld KiB (checksum %lu)\n", int(length), Seconds(t0), PeakRssKb(),
                sum);
    return 0;
}

int Open(const char* movie, int repeat)
{
    double best = 1e9;
    LONG length = 0;
    for (int i = 0; i < repeat; ++i) {
        const auto t0 = Clock::now();
        PAVIFILE file = nullptr;
        PAVISTREAM stream = nullptr;
        if (HRESULT hr = AVIFileOpen(&file, movie, OF_READ, nullptr))
            Die("open", hr);
        if (HRESULT hr = AVIFileGetStream(file, &stream, streamtypeVIDEO, 0))
            Die("get stream", hr);
        PGETFRAME g = AVIStreamGetFrameOpen(stream, nullptr);
        length = AVIStreamLength(stream);
        AVIStreamGetFrameClose(g);
        AVIStreamRelease(stream);
        AVIFileRelease(file);
        best = std::min(best, Seconds(t0));
    }
    std::printf("open %d-frame movie: %.1f ms (best of %d), peak RSS %ld KiB\n", int(length), best * 1000, repeat,
                PeakRssKb());
    return 0;
}

struct Movie {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    explicit Movie(const char* path)
    {
        if (HRESULT hr = AVIFileOpen(&file, path, OF_READ, nullptr))
            Die("open", hr);
        if (HRESULT hr = AVIFileGetStream(file, &stream, streamtypeVIDEO, 0))
            Die("get stream", hr);
    }
    ~Movie()
    {
        AVIStreamRelease(stream);
        AVIFileRelease(file);
    }
};

int Random(const char* path, int count, int gop)
{
    Movie m(path);
    const LONG length = AVIStreamLength(m.stream);
    if (length <= 0 || gop <= 0)
        Die("empty movie");
    std::vector<LONG> picks;
    unsigned x = 2463534242u;
    for (int i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        picks.push_back(LONG(x % unsigned(length)));
    }
    PGETFRAME g = AVIStreamGetFrameOpen(m.stream, nullptr);
    if (!g)
        Die("frame getter");
    auto t0 = Clock::now();
    for (LONG n : picks)
        if (!AVIStreamGetFrame(g, n))
            Die("frame");
    const double random = Seconds(t0);
    AVIStreamGetFrameClose(g);

    // What decoding from each frame's key frame costs: that many frames at
    // the rate of a front-to-back pass through a getter.
    g = AVIStreamGetFrameOpen(m.stream, nullptr);
    if (!g)
        Die("frame getter");
    t0 = Clock::now();
    for (LONG n = 0; n < length; ++n)
        if (!AVIStreamGetFrame(g, n))
            Die("frame");
    const double perFrame = Seconds(t0) / double(length);
    AVIStreamGetFrameClose(g);
    long fromKey = 0;
    for (LONG n : picks)
        fromKey += n - n / gop * gop + 1;
    std::printf("random %d frames: %.3f s; decoding each from its key frame (%ld frames at %.2f ms, the "
                "rate of a front-to-back pass): %.3f s; ratio %.2f\n",
                count, random, fromKey, perFrame * 1000, double(fromKey) * perFrame,
                random / (double(fromKey) * perFrame));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    AVIFileInit();
    int rc = 2;
    if (mode == "write" && argc == 6)
        rc = Write(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    else if (mode == "save" && argc == 7)
        rc = Save(argv[2], argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]));
    else if (mode == "synth" && argc == 6)
        rc = Synth(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atol(argv[5]));
    else if (mode == "read" && argc == 3)
        rc = Read(argv[2]);
    else if (mode == "random" && argc == 5)
        rc = Random(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    else if (mode == "open" && (argc == 3 || argc == 4))
        rc = Open(argv[2], argc == 4 ? std::atoi(argv[3]) : 10);
    else
        std::fprintf(stderr, "usage: see the comment at the top of bench_avifile.cpp\n");
    AVIFileExit();
    return rc;
}
