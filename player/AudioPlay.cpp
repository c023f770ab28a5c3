#include "AudioPlay.h"

TAudioPlay::~TAudioPlay()
{
    CloseDevice();
}

bool TAudioPlay::PlayRange(QObject*, PAVISTREAM, LONG, LONG)
{
    // No sound device: nothing plays and nothing is queued.
    return false;
}

void TAudioPlay::BufferDone(LPARAM) {}

void TAudioPlay::CloseDevice()
{
    FPlaying = false;
}
