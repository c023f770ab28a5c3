// Where the compressed-video decoder finds its stream's samples: the
// stream's sample table and a reader for one sample. Shared by
// CodecDecoder and the decode runs behind it. Private to the library.
#pragma once

#include "StreamData.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace avifile {

// Copies sample `index`'s chunk.size bytes into dst; false on a read error.
using ReadSample = std::function<bool(std::size_t index, std::uint8_t* dst)>;

// The table and the reader must stay valid while the decoder lives. When
// `fixed` the table never changes and `read` may be called from the
// decoder's own threads at any time: the decoder then decodes frames ahead
// of the caller while the caller goes through the movie in order.
// Otherwise (a stream still being written) both are used only inside the
// caller's calls.
struct CodecSamples {
    const SampleTable* chunks = nullptr;
    ReadSample read;
    bool fixed = false;
};

}  // namespace avifile
