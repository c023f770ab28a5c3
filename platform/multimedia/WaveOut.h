// The wave-out device: plays buffers of sound queued by the program, in
// order, and tells a window when each one has been heard.
//
// The device is also the wave mapper: a format other than PCM and float
// (MP3, MP2, AC-3, AAC, ADPCM, A-law, u-law, whatever libavcodec decodes)
// is decoded as each buffer is written, and the buffer of compressed bytes
// comes back once its decoded sound has been heard. The bytes of
// successive buffers are one stream: a frame cut between two buffers is
// decoded when its end arrives, and waveOutReset starts the stream afresh.
//
// A buffer is a WAVEHDR whose lpData points at dwBufferLength bytes of
// samples in the device's format. The caller prepares it, writes it, and
// gets it back through one MM_WOM_DONE message posted to the window named
// at opening (wParam: the device, lParam: the header's address) once the
// sound server has played its last sample. Buffers therefore come back at
// the pace of the sound, which lets a caller keep a fixed number queued and
// refill each one as it returns.
//
// Ownership of headers: the caller owns every header and its data. From
// waveOutWrite until its MM_WOM_DONE message is posted (or waveOutReset has
// returned) the device may read the data and change dwFlags; the caller
// must neither change nor free the header meanwhile. After that the device
// never touches the header again: the message carries only its address, so
// a message that arrives after the device was closed, or after the header
// was freed, is harmless to the device.
//
// Threads: every function may be called from any thread; the device keeps
// its own sound-server thread, which only posts messages. The window must
// outlive the open device: close the device before destroying the window
// (messages already posted are dropped with the window).
#pragma once

#include "WinTypes.h"

#include <cstdint>

// The timer service's header declares the types and the status code that
// the two share.
#include "MMSystem.h"

// An open device. The value names the device only while it is open: after
// waveOutClose every call with it returns MMSYSERR_INVALHANDLE, and it is
// never given to another device.
struct HWAVEOUT__;
using HWAVEOUT = HWAVEOUT__*;
using LPHWAVEOUT = HWAVEOUT*;

// Result codes.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;         // the device failed while open
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;   // a device number other than 0 or WAVE_MAPPER
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;   // not an open device
constexpr MMRESULT MMSYSERR_NODRIVER = 6;      // no sound server could be reached in time
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;    // an opening mode other than the two below
constexpr MMRESULT WAVERR_BADFORMAT = 32;      // a format the device cannot play
constexpr MMRESULT WAVERR_STILLPLAYING = 33;   // the header or device still has buffers queued
constexpr MMRESULT WAVERR_UNPREPARED = 34;     // the header was not prepared

// The device numbers waveOutOpen accepts: the system's choice, or the one
// device there is (the sound server's default sink).
constexpr UINT WAVE_MAPPER = UINT(-1);

// Opening modes: no notices at all, or messages posted to a window.
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_WINDOW = 0x00010000;

// Messages posted to the window of a CALLBACK_WINDOW device.
constexpr UINT MM_WOM_OPEN = 0x03BB;   // the device was opened
constexpr UINT MM_WOM_CLOSE = 0x03BC;  // the device was closed
constexpr UINT MM_WOM_DONE = 0x03BD;   // a buffer came back; lParam: its header

// Header flags.
constexpr DWORD WHDR_DONE = 0x00000001;      // the device has given the buffer back
constexpr DWORD WHDR_PREPARED = 0x00000002;  // waveOutPrepareHeader was called
constexpr DWORD WHDR_BEGINLOOP = 0x00000004; // accepted and ignored: buffers play once
constexpr DWORD WHDR_ENDLOOP = 0x00000008;   // accepted and ignored
constexpr DWORD WHDR_INQUEUE = 0x00000010;   // the device holds the buffer

// One buffer of sound. Its size (sizeof(WAVEHDR), 48 bytes here: it holds
// pointers) is what the header functions expect as cbwh.
struct WAVEHDR {
    char* lpData;            // the samples
    DWORD dwBufferLength;    // bytes at lpData; a trailing partial block is not played
    DWORD dwBytesRecorded;   // unused by output
    DWORD_PTR dwUser;        // the caller's own value, never touched
    DWORD dwFlags;           // WHDR_*
    DWORD dwLoops;           // unused: buffers play once
    WAVEHDR* lpNext;         // unused
    DWORD_PTR reserved;      // unused
};
using LPWAVEHDR = WAVEHDR*;

// Opens the device for sound in the given format and returns it in *phwo.
// uDeviceID: WAVE_MAPPER or 0. pwfx: a WAVEFORMATEX followed by its cbSize
// extra bytes; accepted are PCM of 8 (unsigned), 16, 24 or 32 bits, IEEE
// float of 32 bits, and WAVE_FORMAT_EXTENSIBLE carrying either (its valid
// bits may be fewer than the container's; its channel mask places the
// channels), from 1 to 8 channels; and any format with a decoder (see
// AudioDecoder.h), played as PCM of its channels and rate. dwCallback: with CALLBACK_WINDOW, the
// window's QObject* cast to DWORD_PTR; dwInstance is not used.
// The device starts playing (not paused). It plays to the server's default
// sink, or to the sink named by REELWRIGHT_PULSE_SINK when that is set.
// Fails with WAVERR_BADFORMAT when we refuse the format or the server
// refuses the stream (for its format, or for a sink it does not have), and
// with MMSYSERR_NODRIVER when no sound server answers within two seconds
// (a missing server fails at once); *phwo is then null. Posts MM_WOM_OPEN.
MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx,
                     DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen);

// Marks a header ready for waveOutWrite (sets WHDR_PREPARED). A header
// already queued gives WAVERR_STILLPLAYING.
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);

// Clears WHDR_PREPARED; preparing and unpreparing are not tied to one
// device, so a header returned by a device since closed may be unprepared
// on any open one. A header still queued gives WAVERR_STILLPLAYING; an
// unprepared header is left as it is. MMSYSERR_INVALHANDLE for a handle
// that is not open, without touching the header.
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);

// Queues a prepared buffer behind those already queued: clears WHDR_DONE,
// sets WHDR_INQUEUE. It plays at once unless the device is paused. Should
// the sound server go away while the device is open, buffers are still
// accepted but stay queued, silent, until waveOutReset gives them back.
MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);

// Stops the sound where it is, keeping every queued buffer; buffers do
// not come back while paused. Pausing a paused device does nothing.
MMRESULT waveOutPause(HWAVEOUT hwo);

// Goes on playing from where waveOutPause stopped.
MMRESULT waveOutRestart(HWAVEOUT hwo);

// Stops the sound at once and gives every queued buffer back before
// returning: each is marked WHDR_DONE (WHDR_INQUEUE cleared) and gets its
// own MM_WOM_DONE message, in queue order. A paused device stays paused.
MMRESULT waveOutReset(HWAVEOUT hwo);

// Messages to the device beyond the functions above, numbered from
// DRV_USER as driver-specific messages are.
constexpr UINT DRV_USER = 0x4000;
// Decoded formats only: dw1 points at dw2 bytes of the stream that come
// just before the next buffer written. They are decoded at once and their
// sound is dropped, so that the next buffer's frames find what they build
// on (MP3's bit reservoir, the overlap of transform codecs) and play in
// full from their first sample. MMSYSERR_NOTSUPPORTED for a PCM device.
constexpr UINT WODM_PREROLL = DRV_USER + 1;
// Decoded formats only: dw1 nonzero says that from now on every buffer
// written (and every preroll) holds whole frames, as a stream stored a
// frame a chunk does: each is decoded as one packet, and one the decoder
// rejects is silence of one frame's length. dw1 zero (the default): the
// bytes are one stream cut anywhere, and frames are found in it.
constexpr UINT WODM_WHOLEFRAMES = DRV_USER + 2;
// Decoded formats only: the first dw1 sample frames of the sound decoded
// from the buffers written next are dropped, so that a range can start
// inside a block of compressed sound (an ADPCM block holds up to a few
// thousand samples) at its own sample. A preroll's sound does not count
// toward them; waveOutReset cancels what is left. MMSYSERR_NOTSUPPORTED
// for a PCM device.
constexpr UINT WODM_SKIP = DRV_USER + 3;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;

// Sends one of the messages above; returns its result.
MMRESULT waveOutMessage(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2);

// A play position, in the unit wType names.
constexpr UINT TIME_MS = 0x0001;       // milliseconds
constexpr UINT TIME_SAMPLES = 0x0002;  // sample frames
constexpr UINT TIME_BYTES = 0x0004;    // bytes of the device's (decoded) format
struct MMTIME {
    UINT wType;
    union {
        DWORD ms;
        DWORD sample;
        DWORD cb;
    } u;
};
using LPMMTIME = MMTIME*;

// Where the sound that is being heard now lies in what was written since
// the device was opened or last reset: the sink's latency is taken off, so
// this is the sample leaving the speakers, not the one handed to the
// server. Paused, it stands still. pmmt->wType asks for a unit (TIME_MS,
// TIME_SAMPLES or TIME_BYTES; any other gets TIME_BYTES) and says which was
// given. For a decoded format the samples are the decoded sound's, from
// the first one played (a preroll and skipped samples do not count).
// MMSYSERR_INVALPARAM for a null pmmt or cbmmt other than sizeof(MMTIME);
// MMSYSERR_NOTSUPPORTED while the server has not yet told where it is.
MMRESULT waveOutGetPosition(HWAVEOUT hwo, LPMMTIME pmmt, UINT cbmmt);

// Closes the device (posts MM_WOM_CLOSE). Refused with WAVERR_STILLPLAYING
// while buffers are queued: call waveOutReset first. Closing a handle
// twice is harmless: the second call returns MMSYSERR_INVALHANDLE.
MMRESULT waveOutClose(HWAVEOUT hwo);
