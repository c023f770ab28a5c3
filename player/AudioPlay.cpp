#include "AudioPlay.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

// Buffers kept queued at the device while a range plays.
constexpr int kQueuedBuffers = 8;
// The least number of sound bytes in one buffer.
constexpr LONG kMinBufferSize = 2048;
constexpr UINT kHeaderSize = sizeof(WAVEHDR);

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

bool TAudioPlay::PlayRange(QObject* window, PAVISTREAM stream, LONG FromSample, LONG ToSample)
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
    FNextSample = FromSample;
    FEndSample = ToSample;
    FPlaying = true;
    for (int i = 0; i < kQueuedBuffers; ++i)
        QueueBuffer();
    device_.Restart(FWaveOut);
    return true;
}

bool TAudioPlay::OpenDevice(QObject* window, PAVISTREAM stream)
{
    FStream = stream;
    AVISTREAMINFO info{};
    AVIStreamInfo(stream, &info, sizeof info);
    FSampleSize = LONG(info.dwSampleSize);
    // Samples of varying size cannot be cut into buffers of whole samples.
    if (FSampleSize <= 0)
        return false;
    FBufferSize = std::max(FSampleSize, kMinBufferSize);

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

    // Any sound played through the system's play-a-sound call would be
    // stopped here; this program plays none, so there is nothing to stop.
    const MMRESULT opened =
        device_.Open(&FWaveOut, WAVE_MAPPER, reinterpret_cast<const WAVEFORMATEX*>(format.data()),
                     reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW);
    if (opened != MMSYSERR_NOERROR) {
        FWaveOut = nullptr;
        return false;
    }
    return true;
}

bool TAudioPlay::QueueBuffer()
{
    // One block: the header, then the sound data.
    std::unique_ptr<std::byte[]> block(new (std::nothrow)
                                           std::byte[sizeof(WAVEHDR) + std::size_t(FBufferSize)]);
    if (!block)
        return false;
    auto* header = new (block.get()) WAVEHDR{};
    header->lpData = reinterpret_cast<char*>(block.get() + sizeof(WAVEHDR));
    header->dwBufferLength = DWORD(FBufferSize);
    header->dwUser = reinterpret_cast<DWORD_PTR>(this);
    header->dwFlags = WHDR_DONE;
    if (device_.PrepareHeader(FWaveOut, header, kHeaderSize) != MMSYSERR_NOERROR)
        return false;

    const std::int64_t left = std::int64_t(FEndSample) - FNextSample;
    const LONG count = LONG(std::min<std::int64_t>(left, FBufferSize / FSampleSize));
    bool written = false;
    if (count > 0) {
        LONG bytes = 0;
        LONG samples = 0;
        const HRESULT read =
            AVIStreamRead(FStream, FNextSample, count, header->lpData, FBufferSize, &bytes, &samples);
        // Only a read that delivered every sample asked for, inside the
        // buffer, is played: the device plays exactly the bytes read. A
        // shorter read (the stream's end, damage) ends this buffer's chain.
        if (read == AVIERR_OK && samples == count && bytes > 0 && bytes <= FBufferSize) {
            header->dwBufferLength = DWORD(bytes);
            FNextSample += count;
            buffers_.emplace(header, std::move(block));
            if (device_.Write(FWaveOut, header, kHeaderSize) == MMSYSERR_NOERROR) {
                written = true;
            } else {
                // Never queued: it will not come back.
                block = std::move(buffers_.at(header));
                buffers_.erase(header);
            }
        }
    }
    if (!written)
        device_.UnprepareHeader(FWaveOut, header, kHeaderSize);  // the block goes with `block`
    FPlaying = true;
    return true;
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
