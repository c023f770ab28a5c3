// TAudioPlay: plays a range of an AVI audio stream through the sound
// device. Until a sound device is available to the program every range is
// refused, so a player plays its video silently, exactly as for a movie
// without an audio stream.
#pragma once

#include "AviFile.h"
#include "Controls.h"

class TAudioPlay {
public:
    TAudioPlay() = default;
    ~TAudioPlay();
    TAudioPlay(const TAudioPlay&) = delete;
    TAudioPlay& operator=(const TAudioPlay&) = delete;

    // Plays samples FromSample .. ToSample - 1 of the stream (a negative
    // FromSample means the stream's start, a negative ToSample its end),
    // reporting finished buffers to window. True when playing started.
    bool PlayRange(QObject* window, PAVISTREAM stream, LONG FromSample, LONG ToSample);
    // A finished buffer, given by the MM_WOM_DONE message's lParam.
    void BufferDone(LPARAM header);
    // Stops at once and lets the device go.
    void CloseDevice();
    bool Playing() const { return FPlaying; }

private:
    bool FPlaying = false;
};
