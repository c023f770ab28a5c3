// Sound files other than WAVE as soundtracks: MP3, FLAC, Ogg, M4A and the
// other audio files libavformat reads. AVIFileOpen opens a file whose name
// ends in one of the extensions below (and that is no RIFF file) as a file
// with one audio stream:
//   - MP3: its frames as they are, a frame a sample (WAVE_FORMAT_MPEGLAYER3,
//     dwSampleSize 0, dwScale the frame's 1152 or 576 samples), as other
//     AVI writers store MP3;
//   - anything else: decoded to 16-bit PCM at its own rate and channels.
// A file libavformat cannot read, or that holds no sound, gives
// REGDB_E_CLASSNOTREG, as any other file without a handler does.
#pragma once

#include <string>

// Whether a file name's extension (any letter case) names a sound file
// that the library reads: ".wav" and the extensions above.
bool IsSoundFileName(const std::string& name);

// The patterns of those extensions for a file dialog's filter, ";"
// between them: "*.wav;*.mp3;*.flac;...".
const char* SoundFilePatterns();

#include <cstdint>
#include <vector>

// Sound decoded to 16-bit interleaved PCM.
struct DecodedSound {
    int rate = 0;
    int channels = 0;
    std::vector<std::int16_t> samples;  // channels values a sample frame
    std::int64_t Frames() const { return channels ? std::int64_t(samples.size()) / channels : 0; }
};

// Decodes sound files (WAVE or any of the extensions above) and joins them
// end to end at the first one's rate and channels; the others are converted
// to those through libswresample. Decoding stops once maxSeconds of sound
// are held (to the nearest sample frame; negative: no limit) and the
// result is cut there. Returns -1, or the index of the file that cannot be read, holds
// no sound or would make more than 2 GB of PCM.
int DecodeSoundFiles(const std::vector<std::string>& paths, double maxSeconds, DecodedSound& out);
