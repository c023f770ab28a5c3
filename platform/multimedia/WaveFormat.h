// The wave-out device's format check: a WAVEFORMATEX (with its cbSize
// extra bytes) turned into PulseAudio's sample spec and channel map, or
// refused. Pure: it reads only the record it is given.
#pragma once

#include "WinTypes.h"

#include <pulse/channelmap.h>
#include <pulse/sample.h>

#include <optional>

struct DeviceFormat {
    pa_sample_spec spec{};
    pa_channel_map map{};
};

// Accepts PCM of 8 (unsigned), 16, 24 or 32 bits and IEEE float of 32
// bits, plain or as WAVE_FORMAT_EXTENSIBLE with a standard sub-format GUID
// (its valid bits at most the container's; its channel mask places the
// channels, those beyond the mask's bits are auxiliary), from 1 to 8
// channels, with nBlockAlign the size of one sample of every channel and
// a rate the server takes. Anything else gives nothing.
std::optional<DeviceFormat> ParseFormat(const WAVEFORMATEX& wf);
