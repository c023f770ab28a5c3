// Writing movies: a file opened for writing (streams created and written
// sample by sample, the headers written at the last release) and the save
// of a set of streams into a new movie. Private to the library.
#pragma once

#include "AviMuxer.h"
#include "StreamData.h"

#include <memory>
#include <string>
#include <vector>

namespace avifile {

// The streams of a file opened for writing. Each written chunk goes to the
// file at once and into the stream's table, so the samples can be read back
// (through the stream or an editable copy) while the file is still open.
class WriteSession {
public:
    WriteSession(std::shared_ptr<File> file, std::string path);

    HRESULT CreateStream(const AVISTREAMINFOA& info, std::size_t& index);
    HRESULT SetFormat(std::size_t index, LONG pos, const void* format, LONG size);
    // Appends at the stream's end: start must equal its current length.
    HRESULT Write(std::size_t index, LONG start, LONG samples, const void* buf, LONG size,
                  DWORD flags, LONG* samplesWritten, LONG* bytesWritten);
    // Writes the indexes and headers and lets go of the lock; later writes
    // fail. When the headers outgrew the reserved area (streams or formats
    // added after the first sample, or a very long OpenDML movie), the movie
    // is saved afresh beside the file and renamed over it. When the headers,
    // the indexes or the last data could not be written, the file is
    // emptied: a movie whose end is lost must not pass for a whole one.
    HRESULT Finish();

    std::size_t StreamCount() const { return streams_.size(); }
    std::shared_ptr<StreamData> Stream(std::size_t i) const { return streams_[i]; }
    bool Finished() const { return finished_; }
    bool MarkScratch() { return !finished_ && file_->MarkScratch(); }

private:
    std::shared_ptr<File> file_;
    std::string path_;
    std::vector<std::shared_ptr<StreamData>> streams_;
    std::unique_ptr<AviMuxer> mux_;
    bool finished_ = false;
    bool repeated_ = false;  // a scratch stream stored a repeated frame once
};

// Writes the streams, in order and interleaved, into a new movie at path
// (written beside it and renamed into place when complete). cb, when given,
// gets the progress in percent and cancels the save by returning nonzero.
HRESULT SaveStreams(const std::string& path,
                    const std::vector<std::shared_ptr<const StreamData>>& streams,
                    AVISAVECALLBACK cb);

}  // namespace avifile
