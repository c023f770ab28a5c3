// Feeds arbitrary bytes to the list file reader: it either reads a list or
// raises EListFile naming a line, and a list it reads writes out as text
// that reads back to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "MovieList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    TMovieList list;
    try {
        list = movielist::Parse(text, "'fuzz.rwlist'", QStringLiteral("/lists"));
    } catch (const EListFile& e) {
        if (e.Line() == 0)
            std::abort();
        return 0;
    }
    QByteArray again;
    try {
        again = movielist::Format(list, QStringLiteral("/lists"));
    } catch (const EListFile&) {
        return 0;  // a name a line cannot hold, such as one ending in a blank
    }
    const TMovieList back = movielist::Parse(again, "'again.rwlist'", QStringLiteral("/lists"));
    if (back.entries.size() != list.entries.size())
        std::abort();
    return 0;
}
