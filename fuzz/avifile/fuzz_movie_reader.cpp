// libFuzzer target for movies read through libavformat: our part of that
// road, the frame index and the mapping of the movie's streams onto the
// facade (libavformat's own parsing is fuzzed upstream). Input layout:
//   byte 0 even  the rest is a movie file, opened through the facade: its
//                facts, frames asked for in an order that continues runs,
//                steps back and jumps, and audio reads from the start and
//                from the middle; every frame given must be a whole DIB of
//                the stream's size
//   byte 0 odd   the rest is a list of packets for FrameIndex, 9 bytes each
//                (pts, 64-bit little-endian; flags: bit 0 key, bit 1
//                discarded, bit 2 no time), checked for a consistent table
// Seeds: make-movie-seeds.sh.
#include "AviFile.h"
#include "FrameIndex.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

int InputFd()
{
    static const int fd = memfd_create("fuzz-movie-input", MFD_CLOEXEC);
    return fd;
}

void CheckIndex(const std::uint8_t* p, std::size_t n)
{
    avifile::FrameIndex index(std::uint64_t(1) << 20);
    for (; n >= 9; p += 9, n -= 9) {
        avifile::FrameIndex::Packet e;
        std::int64_t t;
        std::memcpy(&t, p, 8);
        e.pts = (p[8] & 4) ? avifile::FrameIndex::kNoTime : t;
        e.pos = std::int64_t(index.Packets()) * 16;
        e.key = p[8] & 1;
        e.discard = p[8] & 2;
        if (!index.Add(e))
            break;
    }
    if (!index.Finish())
        return;
    for (std::size_t f = 0; f < index.Frames(); ++f) {
        const std::size_t packet = index.FramePacket(f);
        if (packet >= index.Packets() || index.StartFor(f) > packet)
            __builtin_trap();
        if (f > 0 && index.FramePts(f - 1) > index.FramePts(f))
            __builtin_trap();
        const std::int64_t at = index.FrameAt(index.FramePts(f));
        if (at < 0 || index.FramePts(std::size_t(at)) != index.FramePts(f))
            __builtin_trap();
        if (index.FramePts(index.FrameAtOrBefore(index.FramePts(f))) != index.FramePts(f))
            __builtin_trap();
        if (index.PacketAtPos(index.PacketPos(packet)) != std::int64_t(packet))
            __builtin_trap();
    }
    (void)index.VariableRate();
}

void CheckMovie(const std::string& path)
{
    PAVIFILE file = nullptr;
    if (AVIFileOpen(&file, path.c_str(), OF_READ, nullptr) != S_OK)
        return;
    PAVISTREAM video = nullptr, audio = nullptr;
    if (AVIFileGetStream(file, &video, streamtypeVIDEO, 0) == S_OK) {
        AVISTREAMINFOA info{};
        AVIStreamInfo(video, &info, sizeof info);
        AVISTREAMFACTS facts{};
        AviStreamGetFacts(video, &facts);
        const LONG length = AVIStreamLength(video);
        for (LONG n = 0; n <= length && n < 64; ++n)
            if (AVIStreamTimeToSample(video, AVIStreamSampleToTime(video, n)) < 0)
                __builtin_trap();
        BITMAPINFOHEADER want{};
        want.biSize = sizeof want;
        want.biBitCount = 24;
        if (PGETFRAME g = AVIStreamGetFrameOpen(video, &want)) {
            const LONG order[] = {0, 1, 2, 3, length - 1, 1, length / 2, length / 2 + 1, 0, length};
            for (LONG n : order) {
                const auto* dib = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(g, n));
                if (!dib)
                    continue;
                if (dib->biWidth != info.rcFrame.right || dib->biHeight != info.rcFrame.bottom ||
                    dib->biBitCount != 24 ||
                    dib->biSizeImage != DWORD((dib->biWidth * 3 + 3) / 4 * 4 * dib->biHeight))
                    __builtin_trap();
                // Touch the last byte: the whole image must be there.
                volatile std::uint8_t last = reinterpret_cast<const std::uint8_t*>(dib)[40 + dib->biSizeImage - 1];
                (void)last;
            }
            AVIStreamGetFrameClose(g);
        }
        AVIStreamRelease(video);
    }
    if (AVIFileGetStream(file, &audio, streamtypeAUDIO, 0) == S_OK) {
        std::vector<std::uint8_t> buf(1 << 14);
        LONG bytes = 0, samples = 0;
        const LONG length = AVIStreamLength(audio);
        for (LONG at : {LONG(0), length / 2, length - 1})
            if (AVIStreamRead(audio, at, 1000, buf.data(), LONG(buf.size()), &bytes, &samples) == S_OK &&
                std::size_t(bytes) > buf.size())
                __builtin_trap();
        AVIStreamRelease(audio);
    }
    AVIFileRelease(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] & 1) {
        CheckIndex(data + 1, size - 1);
        return 0;
    }
    const int fd = InputFd();
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data + 1, size - 1, 0) != ssize_t(size - 1))
        return 0;
    CheckMovie("/proc/self/fd/" + std::to_string(fd));
    return 0;
}
