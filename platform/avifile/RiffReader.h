// Reading RIFF AVI (1.0 and OpenDML) and WAVE files into stream tables.
// Private to the library.
#pragma once

#include "StreamData.h"

#include <memory>
#include <string>
#include <vector>

namespace avifile {

// Upper bounds that keep nonsense headers from asking for memory.
constexpr std::uint32_t kMaxStreams = 100;             // two-digit chunk ids
constexpr std::uint32_t kMaxFormatSize = 1024 * 1024;  // strf / fmt payload

// Parses the file's headers and builds every stream's sample table.
// Errors as documented in AviFile.h: REGDB_E_CLASSNOTREG for a file that is
// no RIFF AVI or WAVE file, AVIERR_BADFORMAT for a damaged one,
// AVIERR_FILEREAD for an I/O error. `diagnostic` says what was wrong and
// where (chunk and byte offset).
HRESULT ParseMediaFile(const std::shared_ptr<File>& file,
                       std::vector<std::shared_ptr<StreamData>>& streams,
                       std::string* diagnostic = nullptr);

}  // namespace avifile
