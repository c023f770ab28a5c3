// A wave-out device that plays nothing: it keeps the queue as the real one
// does, copies what each buffer holds when it is written, and gives buffers
// back (one posted MM_WOM_DONE each) only when the test says they have
// been heard, or at a reset. It stands in for the system's device for
// every TAudioPlay made while it lives.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "AudioPlay.h"
#include "Forms.h"

namespace playertest {

class FakeWaveOut : public TWaveOutDevice {
public:
    struct Written {
        WAVEHDR* header;
        QByteArray data;  // the dwBufferLength bytes, as written
        DWORD_PTR user;
        int device;       // which opening (1 for the first)
    };

    FakeWaveOut() : replaced_(SetWaveOutDevice(this)) {}
    ~FakeWaveOut() override { SetWaveOutDevice(replaced_); }
    FakeWaveOut(const FakeWaveOut&) = delete;
    FakeWaveOut& operator=(const FakeWaveOut&) = delete;

    // What Open answers.
    MMRESULT openResult = MMSYSERR_NOERROR;
    // What Write answers; a refused buffer is not queued.
    MMRESULT writeResult = MMSYSERR_NOERROR;
    // The device messages sent: the message, dw1, and for WODM_PREROLL the
    // bytes dw1 points at.
    struct Sent {
        UINT msg;
        DWORD_PTR dw1;
        QByteArray data;
    };
    std::vector<Sent> messages;

    // The sample frames heard since the opening or the last reset, as
    // GetPosition tells them; none (the device cannot tell) when empty.
    std::optional<DWORD> heard;

    int opens = 0;
    int closes = 0;
    int prepared = 0;
    int unprepared = 0;
    bool open = false;
    bool paused = false;
    QByteArray format;       // the last format opened: the record and its cbSize bytes
    QObject* window = nullptr;
    std::vector<std::string> calls;  // "open", "pause", "write", "restart", "reset", "close"
    std::vector<Written> written;
    std::deque<WAVEHDR*> queue;
    std::vector<std::string> faults;  // misuse seen: the tests expect none

    // The first n queued buffers have been heard: each goes back.
    void Finish(std::size_t n)
    {
        for (; n > 0 && !queue.empty(); --n) {
            WAVEHDR* h = queue.front();
            queue.pop_front();
            GiveBack(h);
        }
    }

    MMRESULT Open(LPHWAVEOUT phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                  DWORD_PTR, DWORD fdwOpen) override
    {
        calls.push_back("open");
        *phwo = nullptr;
        if (uDeviceID != WAVE_MAPPER || fdwOpen != CALLBACK_WINDOW)
            faults.push_back("open: device or mode");
        if (open)
            faults.push_back("open: a device is open already");
        if (openResult != MMSYSERR_NOERROR)
            return openResult;
        // The record and the extra bytes it claims: reading them checks
        // that they are there.
        format = QByteArray(reinterpret_cast<const char*>(pwfx), qsizetype(sizeof(WAVEFORMATEX)) + pwfx->cbSize);
        window = reinterpret_cast<QObject*>(dwCallback);
        ++opens;
        open = true;
        paused = false;
        *phwo = Handle();
        return MMSYSERR_NOERROR;
    }
    MMRESULT PrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) override
    {
        if (!Check(hwo, cbwh, "prepare"))
            return MMSYSERR_INVALHANDLE;
        pwh->dwFlags |= WHDR_PREPARED;
        ++prepared;
        return MMSYSERR_NOERROR;
    }
    MMRESULT UnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) override
    {
        if (!Check(hwo, cbwh, "unprepare"))
            return MMSYSERR_INVALHANDLE;
        if (pwh->dwFlags & WHDR_INQUEUE) {
            faults.push_back("unprepare: still queued");
            return WAVERR_STILLPLAYING;
        }
        pwh->dwFlags &= ~WHDR_PREPARED;
        ++unprepared;
        return MMSYSERR_NOERROR;
    }
    MMRESULT Write(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) override
    {
        calls.push_back("write");
        if (!Check(hwo, cbwh, "write"))
            return MMSYSERR_INVALHANDLE;
        if (!(pwh->dwFlags & WHDR_PREPARED)) {
            faults.push_back("write: unprepared");
            return WAVERR_UNPREPARED;
        }
        if (writeResult != MMSYSERR_NOERROR)
            return writeResult;
        pwh->dwFlags = (pwh->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        queue.push_back(pwh);
        written.push_back({pwh, QByteArray(pwh->lpData, qsizetype(pwh->dwBufferLength)), pwh->dwUser, opens});
        return MMSYSERR_NOERROR;
    }
    MMRESULT Pause(HWAVEOUT hwo) override
    {
        calls.push_back("pause");
        paused = true;
        return Check(hwo, sizeof(WAVEHDR), "pause") ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
    }
    MMRESULT Restart(HWAVEOUT hwo) override
    {
        calls.push_back("restart");
        paused = false;
        return Check(hwo, sizeof(WAVEHDR), "restart") ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
    }
    MMRESULT Reset(HWAVEOUT hwo) override
    {
        calls.push_back("reset");
        if (!Check(hwo, sizeof(WAVEHDR), "reset"))
            return MMSYSERR_INVALHANDLE;
        Finish(queue.size());
        if (heard)
            heard = 0;
        return MMSYSERR_NOERROR;
    }
    MMRESULT Close(HWAVEOUT hwo) override
    {
        calls.push_back("close");
        if (!Check(hwo, sizeof(WAVEHDR), "close"))
            return MMSYSERR_INVALHANDLE;
        if (!queue.empty()) {
            faults.push_back("close: buffers queued");
            return WAVERR_STILLPLAYING;
        }
        open = false;
        ++closes;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Message(HWAVEOUT hwo, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2) override
    {
        if (!Check(hwo, sizeof(WAVEHDR), "message"))
            return MMSYSERR_INVALHANDLE;
        messages.push_back({msg, dw1,
                            msg == WODM_PREROLL ? QByteArray(reinterpret_cast<const char*>(dw1), qsizetype(dw2))
                                                : QByteArray()});
        return MMSYSERR_NOERROR;
    }

    MMRESULT GetPosition(HWAVEOUT hwo, LPMMTIME pmmt, UINT cbmmt) override
    {
        if (!Check(hwo, sizeof(WAVEHDR), "position") || !pmmt || cbmmt != sizeof(MMTIME))
            return MMSYSERR_INVALPARAM;
        if (!heard)
            return MMSYSERR_NOTSUPPORTED;
        pmmt->wType = TIME_SAMPLES;
        pmmt->u.sample = *heard;
        return MMSYSERR_NOERROR;
    }

    // The sample number that a written buffer of 16-bit samples starts
    // with, for soundtracks whose every sample holds its own number.
    static int FirstSample(const Written& w)
    {
        std::int16_t v = 0;
        if (w.data.size() >= 2)
            std::memcpy(&v, w.data.constData(), 2);
        return v;
    }

private:
    HWAVEOUT Handle() const { return reinterpret_cast<HWAVEOUT>(std::uintptr_t(0x1000 + opens)); }

    // Any header of a device closed since may be unprepared on an open one,
    // as with the real device; everything else needs the open device.
    bool Check(HWAVEOUT hwo, UINT cbwh, const char* what)
    {
        if (!open || hwo != Handle()) {
            faults.push_back(std::string(what) + ": not the open device");
            return false;
        }
        if (cbwh != sizeof(WAVEHDR)) {
            faults.push_back(std::string(what) + ": header size");
            return false;
        }
        return true;
    }

    void GiveBack(WAVEHDR* h)
    {
        h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        PostMessage(window, MM_WOM_DONE, reinterpret_cast<WPARAM>(Handle()), reinterpret_cast<LPARAM>(h));
    }

    TWaveOutDevice* replaced_;
};

}  // namespace playertest
