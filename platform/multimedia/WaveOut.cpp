// The wave-out API of WaveOut.h: argument checks, the choice between
// playing a format as it is and decoding it first, and the table that
// turns handles into open devices (WaveOutPulse).
#include "WaveOut.h"

#include "AudioDecoder.h"
#include "WaveFormat.h"
#include "Forms.h"
#include "WaveOutPulse.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace {

using waveout::WaveOutPulse;

// Handles: a number per device, never given twice, so that a handle kept
// after its device was closed is recognised as stale instead of reaching
// freed memory.
class DeviceTable {
public:
    // Counts up before handing out, so the first handle is 1 and a null handle matches no device.
    // The number is drawn before the device exists because its constructor takes it; an open that
    // then fails uses the number up.
    HWAVEOUT NewHandle()
    {
        std::lock_guard lock(mutex_);
        return reinterpret_cast<HWAVEOUT>(++last_);
    }
    void Add(HWAVEOUT handle, std::shared_ptr<WaveOutPulse> device)
    {
        std::lock_guard lock(mutex_);
        devices_.emplace(reinterpret_cast<std::uintptr_t>(handle), std::move(device));
    }
    // Gives the caller a share in the device, so a Remove on another thread can't destroy it while
    // a call is still using it. Null for a handle not in the table.
    std::shared_ptr<WaveOutPulse> Find(HWAVEOUT handle)
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(reinterpret_cast<std::uintptr_t>(handle));
        return it == devices_.end() ? nullptr : it->second;
    }
    void Remove(HWAVEOUT handle)
    {
        // Declared before the lock guard, so it is destroyed after it: if this was the last
        // reference, the device's destructor runs with mutex_ already released.
        std::shared_ptr<WaveOutPulse> last;  // freed outside the lock
        std::lock_guard lock(mutex_);
        auto it = devices_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it != devices_.end()) {
            last = std::move(it->second);
            devices_.erase(it);
        }
    }

private:
    std::mutex mutex_;
    std::uintptr_t last_ = 0;
    std::unordered_map<std::uintptr_t, std::shared_ptr<WaveOutPulse>> devices_;
};

DeviceTable& Devices()
{
    static DeviceTable table;
    return table;
}

// A larger cbwh passes, unlike the size in waveOutGetPosition, which must match exactly.
bool HeaderArgsValid(const WAVEHDR* header, UINT cbwh)
{
    return header && cbwh >= sizeof(WAVEHDR);
}

}  // namespace

MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx,
                     DWORD_PTR dwCallback, DWORD_PTR, DWORD fdwOpen)
{
    if (!phwo || !pwfx)
        return MMSYSERR_INVALPARAM;
    *phwo = nullptr;
    // Device 0 and the mapper lead to the same output: the number isn't used after this check.
    if (uDeviceID != WAVE_MAPPER && uDeviceID != 0)
        return MMSYSERR_BADDEVICEID;
    // Compared as a whole value, so a callback type combined with any other flag is refused.
    if (fdwOpen != CALLBACK_NULL && fdwOpen != CALLBACK_WINDOW)
        return MMSYSERR_INVALFLAG;
    QObject* window = fdwOpen == CALLBACK_WINDOW ? reinterpret_cast<QObject*>(dwCallback) : nullptr;
    if (fdwOpen == CALLBACK_WINDOW && !window)
        return MMSYSERR_INVALPARAM;
    // PCM and float play as they are; anything else goes through a
    // decoder when there is one, and plays as the PCM it gives.
    std::optional<DeviceFormat> format = ParseFormat(*pwfx);
    std::unique_ptr<AudioDecoder> decoder;
    if (!format) {
        // Create gives null for PCM and float, so 12-bit PCM, which ParseFormat refuses, isn't
        // decoded and ends as WAVERR_BADFORMAT.
        decoder = AudioDecoder::Create(*pwfx);
        if (decoder)
            format = ParseFormat(decoder->Output());
    }
    if (!format)
        return WAVERR_BADFORMAT;

    HWAVEOUT handle = Devices().NewHandle();
    // For PCM and float the decoder passed here is null.
    auto device = std::make_shared<WaveOutPulse>(handle, window, *format, std::move(decoder));
    // Opened before it enters the table: on failure no handle leads to the device and *phwo stays
    // null.
    MMRESULT result = device->Open();
    if (result != MMSYSERR_NOERROR)
        return result;
    // Must precede the MM_WOM_OPEN message, whose receiver may use the handle at once.
    Devices().Add(handle, std::move(device));
    *phwo = handle;
    if (window)
        PostMessage(window, MM_WOM_OPEN, WPARAM(handle), 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh)
{
    auto device = Devices().Find(hwo);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    // The handle is checked first, so a stale handle with a bad header reports
    // MMSYSERR_INVALHANDLE.
    return HeaderArgsValid(pwh, cbwh) ? device->Prepare(pwh, true) : MMSYSERR_INVALPARAM;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh)
{
    auto device = Devices().Find(hwo);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    return HeaderArgsValid(pwh, cbwh) ? device->Prepare(pwh, false) : MMSYSERR_INVALPARAM;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh)
{
    auto device = Devices().Find(hwo);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    return HeaderArgsValid(pwh, cbwh) ? device->Write(pwh) : MMSYSERR_INVALPARAM;
}

MMRESULT waveOutPause(HWAVEOUT hwo)
{
    auto device = Devices().Find(hwo);
    return device ? device->Pause() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutRestart(HWAVEOUT hwo)
{
    auto device = Devices().Find(hwo);
    return device ? device->Restart() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutReset(HWAVEOUT hwo)
{
    auto device = Devices().Find(hwo);
    return device ? device->Reset() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutMessage(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2)
{
    auto device = Devices().Find(hwo);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    return device->Message(uMsg, dw1, dw2);
}

MMRESULT waveOutGetPosition(HWAVEOUT hwo, LPMMTIME pmmt, UINT cbmmt)
{
    auto device = Devices().Find(hwo);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    if (!pmmt || cbmmt != sizeof(MMTIME))
        return MMSYSERR_INVALPARAM;
    return device->GetPosition(*pmmt);
}

MMRESULT waveOutClose(HWAVEOUT hwo)
{
    auto device = Devices().Find(hwo);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    // The table entry goes only when Close succeeds; after a refusal the handle stays valid and
    // the caller can try again. Once removed, the handle gives MMSYSERR_INVALHANDLE everywhere.
    MMRESULT result = device->Close();
    if (result == MMSYSERR_NOERROR)
        Devices().Remove(hwo);
    return result;
}
