// The library's side of SoundFile.h: sound files other than WAVE read into
// a stream table, and the pieces its sound decoding shares with the movie
// reader's. Private to the library.
#pragma once

#include "LibavHandles.h"
#include "StreamData.h"

#include <memory>
#include <string>
#include <vector>

namespace avifile {

// Whether the name ends in one of the extensions read through libavformat
// (not ".wav": a WAVE file is read by our own RIFF reader).
bool IsOtherSoundFileName(const std::string& name);

// A file of the library's own for decoded bytes, with no name (gone with
// its last reader); AVIERR_FILEWRITE when the temporary folder fails.
HRESULT CreateNamelessFile(std::shared_ptr<File>& out);

// Reads the file's packets up to the next one of stream `index` and sends
// it to the decoder (a packet the decoder refuses is left out); at the end
// of the file sends the end of the stream instead. False at the end.
bool SendNextPacket(AVFormatContext* format, AVCodecContext* ctx, AVPacket* packet, int index);

// Reads the sound file at path into one audio stream (SoundFile.h). On
// failure streams is empty.
HRESULT ReadSoundFile(const std::string& path, std::vector<std::shared_ptr<StreamData>>& streams);

}  // namespace avifile
