// TAudioPlay: plays a range of samples of an AVI audio stream through the
// wave-out device. It reads the stream in buffers of max(sample size, 2048)
// bytes, keeps eight of them queued at the device (more when eight hold
// less than half a second of sound) and, as each one comes
// back in an MM_WOM_DONE message to the player's window, frees it and
// queues the next, until the range runs out. Sound that cannot be played
// (no device, a format the device refuses) leaves the video silent;
// nothing is reported.
//
// Compressed sound goes to the device as it is stored; the device decodes
// it. A stream whose samples vary in size (dwSampleSize 0: one chunk a
// sample, as MP3 is stored a frame a chunk) is read a chunk a buffer, and
// the device is told that each buffer is a whole frame. A range of compressed sound that starts after the
// stream's start hands the device the few samples before it to decode
// first, so that its first frames sound whole.
//
// Everything here runs on the user-interface thread: the device's
// completions reach it only as window messages.
#pragma once

#include "AviFile.h"
#include "Controls.h"
#include "WaveOut.h"

#include <cstddef>
#include <memory>
#include <unordered_map>

// The wave-out calls TAudioPlay makes, one for one with the device's
// functions (WaveOut.h). The system's device serves unless a test has put
// another in its place with SetWaveOutDevice.
class TWaveOutDevice {
public:
    virtual ~TWaveOutDevice() = default;
    virtual MMRESULT Open(LPHWAVEOUT phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx,
                          DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen) = 0;
    virtual MMRESULT PrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) = 0;
    virtual MMRESULT UnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) = 0;
    virtual MMRESULT Write(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) = 0;
    virtual MMRESULT Pause(HWAVEOUT hwo) = 0;
    virtual MMRESULT Restart(HWAVEOUT hwo) = 0;
    virtual MMRESULT Reset(HWAVEOUT hwo) = 0;
    virtual MMRESULT Close(HWAVEOUT hwo) = 0;
    virtual MMRESULT Message(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR) { return MMSYSERR_NOTSUPPORTED; }
    virtual MMRESULT GetPosition(HWAVEOUT, LPMMTIME, UINT) { return MMSYSERR_NOTSUPPORTED; }
};

// Puts a device in place of the system's for every TAudioPlay made from
// now on (null: the system's device again); returns the one it replaces.
TWaveOutDevice* SetWaveOutDevice(TWaveOutDevice* device);

class TAudioPlay {
public:
    TAudioPlay();
    ~TAudioPlay();
    TAudioPlay(const TAudioPlay&) = delete;
    TAudioPlay& operator=(const TAudioPlay&) = delete;

    // Plays samples FromSample .. ToSample - 1 of the stream (a negative
    // FromSample means the stream's start, a negative ToSample its end),
    // reporting finished buffers to window. True when playing started:
    // the device opened and took at least one buffer.
    // StartMs (when not negative) is the moment, in the stream's
    // milliseconds, at which the sound should start: a sample of
    // compressed sound is a whole block (an ADPCM block lasts some 46 ms),
    // so the device is told to drop the block's sound before that moment.
    // PCM samples are exact already and ignore it.
    bool PlayRange(QObject* window, PAVISTREAM stream, LONG FromSample, LONG ToSample, LONG StartMs = -1);
    // A finished buffer, given by the MM_WOM_DONE message's lParam: freed,
    // and replaced by the next one while playing. A header that is not one
    // of this helper's buffers (any more) is left alone.
    void BufferDone(LPARAM header);
    // Stops at once and closes the device. The buffers the device gives
    // back come home later through BufferDone.
    void CloseDevice();

    // How far into the range the sound being heard now lies, in
    // milliseconds from the range's first sound (the device's position,
    // its latency included); false when the device cannot tell, nothing
    // plays, or the range's sound has all been heard.
    bool HeardMs(std::int64_t& ms);

    bool Playing() const { return FPlaying; }
    bool DeviceOpen() const { return FWaveOut != nullptr; }

private:
    bool OpenDevice(QObject* window, PAVISTREAM stream);
    // Reads the next buffer and writes it to the device. True when it was
    // written, or when the range has no samples left (the chain of buffers
    // ends there); false when the buffer could not be allocated or
    // prepared, the read failed or fell short, or the device refused it.
    bool QueueBuffer();
    // Compressed sound only: hands the device the samples just before
    // FromSample to decode without playing them.
    void Preroll(LONG FromSample);
    // Compressed sound only: tells the device to drop the sound of
    // FromSample that comes before StartMs.
    void SkipTo(LONG FromSample, LONG StartMs);

    LONG FBufferSize = 0;
    int FQueued = 8;  // buffers kept queued: at least half a second
    PAVISTREAM FStream = nullptr;  // not owned: the player holds the stream
    LONG FSampleSize = 0;
    LONG FEndSample = 0;
    bool FPlaying = false;
    HWAVEOUT FWaveOut = nullptr;
    LONG FNextSample = 0;

    TWaveOutDevice& device_;
    bool compressed_ = false;        // the format is neither PCM nor float
    DWORD avgBytesPerSec_ = 0;
    DWORD samplesPerSec_ = 0;         // the decoded sound's rate
    // Every buffer block held, by the address of its header (which starts
    // the block): written to the device and not yet back. A completion
    // message is acted on only for a block found here, so a message that
    // comes twice, or for a block freed with its helper, frees nothing.
    std::unordered_map<const WAVEHDR*, std::unique_ptr<std::byte[]>> buffers_;
};
