#include "AudioPlay.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

// Buffers kept queued at the device while a range plays: at least eight,
// and as many as hold half a second of sound, so that a user-interface
// thread busy for a moment (the buffers are refilled from its messages)
// leaves no gap.
constexpr int kQueuedBuffers = 8;
constexpr int kMaxQueuedBuffers = 256;
// The least number of sound bytes in one buffer.
constexpr LONG kMinBufferSize = 2048;
constexpr UINT kHeaderSize = sizeof(WAVEHDR);
// The most sound bytes in one buffer of a stream whose samples vary in
// size (its suggested buffer size may be damaged).
constexpr LONG kMaxChunkBufferSize = 1 << 20;
// How much comes before a compressed range's first sample to be decoded
// and dropped: chunks of a stream whose samples vary in size (MP3's bit
// reservoir reaches back up to 511 bytes, five frames at 32 kbit/s), else
// a quarter of a second of bytes, at most kMaxPrerollBytes.
constexpr LONG kPrerollChunks = 8;
constexpr LONG kMaxPrerollBytes = 256 * 1024;

// The system's wave-out device.
class SystemWaveOut final : public TWaveOutDevice {
public:
    MMRESULT Open(LPHWAVEOUT phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                  DWORD_PTR dwInstance, DWORD fdwOpen) override
    {
        return waveOutOpen(phwo, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
    }
    MMRESULT PrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) override
    {
        return waveOutPrepareHeader(hwo, pwh, cbwh);
    }
    MMRESULT UnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) override
    {
        return waveOutUnprepareHeader(hwo, pwh, cbwh);
    }
    MMRESULT Write(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) override
    {
        return waveOutWrite(hwo, pwh, cbwh);
    }
    MMRESULT Pause(HWAVEOUT hwo) override { return waveOutPause(hwo); }
    MMRESULT Restart(HWAVEOUT hwo) override { return waveOutRestart(hwo); }
    MMRESULT Reset(HWAVEOUT hwo) override { return waveOutReset(hwo); }
    MMRESULT Close(HWAVEOUT hwo) override { return waveOutClose(hwo); }
    MMRESULT Message(HWAVEOUT hwo, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2) override
    {
        return waveOutMessage(hwo, msg, dw1, dw2);
    }
    MMRESULT GetPosition(HWAVEOUT hwo, LPMMTIME pmmt, UINT cbmmt) override
    {
        return waveOutGetPosition(hwo, pmmt, cbmmt);
    }
};

TWaveOutDevice*& ChosenDevice()
{
    static TWaveOutDevice* device = nullptr;
    return device;
}

TWaveOutDevice& CurrentDevice()
{
    static SystemWaveOut system;
    TWaveOutDevice* chosen = ChosenDevice();
    return chosen ? *chosen : system;
}

}  // namespace

TWaveOutDevice* SetWaveOutDevice(TWaveOutDevice* device)
{
    TWaveOutDevice* old = ChosenDevice();
    ChosenDevice() = device;
    return old;
}

TAudioPlay::TAudioPlay() : device_(CurrentDevice()) {}

TAudioPlay::~TAudioPlay()
{
    CloseDevice();
    // The blocks still held were given back by the reset; their messages,
    // if any are still on their way, find nothing here any more.
}

bool TAudioPlay::PlayRange(QObject* window, PAVISTREAM stream, LONG FromSample, LONG ToSample, LONG StartMs)
{
    if (FPlaying || FWaveOut)
        CloseDevice();
    if (FromSample < 0)
        FromSample = AVIStreamStart(stream);
    if (ToSample < 0) {
        const std::int64_t end = std::int64_t(AVIStreamStart(stream)) + AVIStreamLength(stream);
        ToSample = LONG(std::min<std::int64_t>(end, std::numeric_limits<LONG>::max()));
    }
    if (ToSample <= FromSample)
        return false;
    if (!OpenDevice(window, stream))
        return false;
    // Paused while the buffers go in, so that they start together.
    device_.Pause(FWaveOut);
    if (compressed_ && FromSample > AVIStreamStart(stream))
        Preroll(FromSample);
    if (compressed_ && StartMs >= 0)
        SkipTo(FromSample, StartMs);
    FNextSample = FromSample;
    FEndSample = ToSample;
    FPlaying = true;
    // Blocks of an earlier range may still be held, on their way back.
    const std::size_t held = buffers_.size();
    for (int i = 0; i < FQueued; ++i)
        QueueBuffer();
    // Not one buffer went to the device (the first read failed, or the
    // device refused it): nothing plays, and the device is closed again.
    if (buffers_.size() == held) {
        CloseDevice();
        return false;
    }
    device_.Restart(FWaveOut);
    return true;
}

void TAudioPlay::Preroll(LONG FromSample)
{
    const LONG start = AVIStreamStart(FStream);
    // Chunks go one by one, as the buffers after them will; a byte stream
    // goes as one piece.
    LONG count = 1;
    LONG pieces = kPrerollChunks;
    if (FSampleSize > 0) {
        const LONG bytes = LONG(std::min<DWORD>(avgBytesPerSec_ / 4, kMaxPrerollBytes));
        count = std::max<LONG>(1, bytes / FSampleSize);
        pieces = 1;
    }
    const std::int64_t before = std::int64_t(FromSample) - start;
    if (FSampleSize > 0)
        count = LONG(std::min<std::int64_t>(count, before));
    else
        pieces = LONG(std::min<std::int64_t>(pieces, before));
    std::vector<std::byte> data;
    for (LONG first = FromSample - count * pieces; first < FromSample; first += count) {
        LONG bytes = 0;
        LONG samples = 0;
        if (AVIStreamRead(FStream, first, count, nullptr, kMaxPrerollBytes, &bytes, &samples) != AVIERR_OK ||
            bytes <= 0 || samples != count)
            continue;
        data.resize(static_cast<std::size_t>(bytes));
        if (AVIStreamRead(FStream, first, count, data.data(), bytes, &bytes, &samples) != AVIERR_OK ||
            samples != count || bytes <= 0 || std::size_t(bytes) > data.size())
            continue;
        device_.Message(FWaveOut, WODM_PREROLL, reinterpret_cast<DWORD_PTR>(data.data()),
                        DWORD_PTR(bytes));
    }
}

void TAudioPlay::SkipTo(LONG FromSample, LONG StartMs)
{
    const LONG sampleMs = AVIStreamSampleToTime(FStream, FromSample);
    if (sampleMs < 0 || StartMs <= sampleMs)
        return;
    const std::uint64_t frames = std::uint64_t(StartMs - sampleMs) * samplesPerSec_ / 1000;
    if (frames > 0)
        device_.Message(FWaveOut, WODM_SKIP, DWORD_PTR(frames), 0);
}

bool TAudioPlay::OpenDevice(QObject* window, PAVISTREAM stream)
{
    FStream = stream;
    AVISTREAMINFO info{};
    AVIStreamInfo(stream, &info, sizeof info);
    FSampleSize = LONG(info.dwSampleSize);
    // Samples of varying size (dwSampleSize 0) are chunks: buffers take
    // one each, of the suggested size or the chunk's when that is larger.
    if (FSampleSize < 0)
        return false;
    FBufferSize = FSampleSize > 0
                      ? std::max(FSampleSize, kMinBufferSize)
                      : std::clamp(LONG(std::min<DWORD>(info.dwSuggestedBufferSize, kMaxChunkBufferSize)),
                                   kMinBufferSize, kMaxChunkBufferSize);
    // Half a second: of bytes at the stream's rate (samples of a size), or
    // of chunks at the stream's chunks a second.
    std::uint64_t halfSecond = 0;
    if (FSampleSize > 0 && info.dwScale > 0)
        halfSecond = (std::uint64_t(info.dwRate) * std::uint64_t(FSampleSize) / info.dwScale / 2 +
                      std::uint64_t(FBufferSize) - 1) /
                     std::uint64_t(FBufferSize);
    else if (info.dwScale > 0)
        halfSecond = (std::uint64_t(info.dwRate) + 2 * std::uint64_t(info.dwScale) - 1) / (2 * std::uint64_t(info.dwScale));
    FQueued = int(std::clamp<std::uint64_t>(halfSecond, kQueuedBuffers, kMaxQueuedBuffers));

    // The stream's wave format, read afresh at each opening, in a
    // zero-filled block of at least a whole WAVEFORMATEX: a 16-byte PCM
    // record then reads as one without extra bytes.
    LONG size = 0;
    AVIStreamReadFormat(stream, 0, nullptr, &size);
    std::vector<std::byte> format(std::max<std::size_t>(std::size_t(std::max<LONG>(size, 0)),
                                                        sizeof(WAVEFORMATEX)));
    if (size > 0)
        AVIStreamReadFormat(stream, 0, format.data(), &size);
    // The device reads cbSize bytes behind the record: never more than the
    // block holds.
    WAVEFORMATEX head;
    std::memcpy(&head, format.data(), sizeof head);
    const std::size_t extra = format.size() - sizeof(WAVEFORMATEX);
    if (head.cbSize > extra) {
        head.cbSize = WORD(extra);
        std::memcpy(format.data(), &head, sizeof head);
    }
    compressed_ = head.wFormatTag != WAVE_FORMAT_PCM && head.wFormatTag != WAVE_FORMAT_IEEE_FLOAT &&
                  head.wFormatTag != WAVE_FORMAT_EXTENSIBLE;
    avgBytesPerSec_ = head.nAvgBytesPerSec;
    samplesPerSec_ = head.nSamplesPerSec;

    // Any sound played through the system's play-a-sound call would be
    // stopped here; this program plays none, so there is nothing to stop.
    const MMRESULT opened =
        device_.Open(&FWaveOut, WAVE_MAPPER, reinterpret_cast<const WAVEFORMATEX*>(format.data()),
                     reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW);
    if (opened != MMSYSERR_NOERROR) {
        FWaveOut = nullptr;
        return false;
    }
    // Compressed sound stored a frame a chunk comes a chunk a buffer: the
    // device decodes each as a whole frame.
    if (compressed_ && FSampleSize == 0)
        device_.Message(FWaveOut, WODM_WHOLEFRAMES, 1, 0);
    return true;
}

bool TAudioPlay::QueueBuffer()
{
    LONG size = FBufferSize;
    if (FSampleSize == 0 && FNextSample < FEndSample) {
        LONG chunk = 0;
        if (AVIStreamRead(FStream, FNextSample, 1, nullptr, kMaxChunkBufferSize, &chunk, nullptr) == AVIERR_OK)
            size = std::max(size, chunk);
    }
    // One block: the header, then the sound data.
    std::unique_ptr<std::byte[]> block(new (std::nothrow)
                                           std::byte[sizeof(WAVEHDR) + std::size_t(size)]);
    if (!block)
        return false;
    auto* header = new (block.get()) WAVEHDR{};
    header->lpData = reinterpret_cast<char*>(block.get() + sizeof(WAVEHDR));
    header->dwBufferLength = DWORD(size);
    header->dwUser = reinterpret_cast<DWORD_PTR>(this);
    header->dwFlags = WHDR_DONE;
    if (device_.PrepareHeader(FWaveOut, header, kHeaderSize) != MMSYSERR_NOERROR)
        return false;

    const std::int64_t left = std::int64_t(FEndSample) - FNextSample;
    // Whole samples that fit; chunks of varying size: one, so that a
    // buffer of compressed sound is one frame, decoded on its own.
    const LONG count = LONG(std::min<std::int64_t>(left, FSampleSize > 0 ? FBufferSize / FSampleSize : 1));
    bool written = false;
    bool failed = false;
    if (count > 0) {
        LONG bytes = 0;
        LONG samples = 0;
        const HRESULT read =
            AVIStreamRead(FStream, FNextSample, count, header->lpData, size, &bytes, &samples);
        // Only a read that delivered every sample asked for, inside the
        // buffer, is played: the device plays exactly the bytes read (an
        // empty chunk, nothing). A shorter read (the stream's end, damage)
        // ends this buffer's chain.
        const bool whole = samples == count && (bytes > 0 || (FSampleSize == 0 && bytes == 0));
        if (read == AVIERR_OK && whole && bytes <= size) {
            header->dwBufferLength = DWORD(bytes);
            FNextSample += samples;
            buffers_.emplace(header, std::move(block));
            if (device_.Write(FWaveOut, header, kHeaderSize) == MMSYSERR_NOERROR) {
                written = true;
            } else {
                // Never queued: it will not come back.
                block = std::move(buffers_.at(header));
                buffers_.erase(header);
                failed = true;
            }
        } else {
            failed = true;
        }
    }
    if (!written)
        device_.UnprepareHeader(FWaveOut, header, kHeaderSize);  // the block goes with `block`
    return !failed;
}

void TAudioPlay::BufferDone(LPARAM lParam)
{
    auto* header = reinterpret_cast<WAVEHDR*>(lParam);
    const auto held = buffers_.find(header);
    if (held == buffers_.end())
        return;
    // A device closed meanwhile has nothing to unprepare on.
    if (FWaveOut)
        device_.UnprepareHeader(FWaveOut, header, kHeaderSize);
    buffers_.erase(held);
    if (FPlaying)
        QueueBuffer();
}

bool TAudioPlay::HeardMs(std::int64_t& ms)
{
    // Every buffer back and none to come: the range's sound is over, and
    // the device's position stands still at its end.
    if (!FPlaying || !FWaveOut || (buffers_.empty() && FNextSample >= FEndSample))
        return false;
    MMTIME time{};
    time.wType = TIME_MS;
    if (device_.GetPosition(FWaveOut, &time, sizeof time) != MMSYSERR_NOERROR)
        return false;
    if (time.wType == TIME_MS)
        ms = time.u.ms;
    else if (time.wType == TIME_SAMPLES && samplesPerSec_ > 0)
        ms = std::int64_t(time.u.sample) * 1000 / samplesPerSec_;
    else
        return false;
    return true;
}

void TAudioPlay::CloseDevice()
{
    if (!FWaveOut)
        return;
    FPlaying = false;
    // Every queued buffer comes back marked done, each with its own
    // message, before the reset returns; the device may then close.
    device_.Reset(FWaveOut);
    device_.Close(FWaveOut);
    FWaveOut = nullptr;
}
