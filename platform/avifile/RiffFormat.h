// Four-character codes, flags and little-endian helpers of the RIFF AVI,
// OpenDML and WAVE layouts. Private to the library.
#pragma once

#include "WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace avifile {

constexpr FOURCC ckidRIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC ckidLIST = mmioFOURCC('L', 'I', 'S', 'T');
constexpr FOURCC ckidJUNK = mmioFOURCC('J', 'U', 'N', 'K');
constexpr FOURCC formtypeAVI = mmioFOURCC('A', 'V', 'I', ' ');
constexpr FOURCC formtypeAVIX = mmioFOURCC('A', 'V', 'I', 'X');
constexpr FOURCC formtypeWAVE = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC listtypeHDRL = mmioFOURCC('h', 'd', 'r', 'l');
constexpr FOURCC listtypeSTRL = mmioFOURCC('s', 't', 'r', 'l');
constexpr FOURCC listtypeMOVI = mmioFOURCC('m', 'o', 'v', 'i');
constexpr FOURCC listtypeREC = mmioFOURCC('r', 'e', 'c', ' ');
constexpr FOURCC listtypeODML = mmioFOURCC('o', 'd', 'm', 'l');
constexpr FOURCC ckidAVIMAINHDR = mmioFOURCC('a', 'v', 'i', 'h');
constexpr FOURCC ckidSTREAMHEADER = mmioFOURCC('s', 't', 'r', 'h');
constexpr FOURCC ckidSTREAMFORMAT = mmioFOURCC('s', 't', 'r', 'f');
constexpr FOURCC ckidSTREAMNAME = mmioFOURCC('s', 't', 'r', 'n');
constexpr FOURCC ckidODMLINDEX = mmioFOURCC('i', 'n', 'd', 'x');
constexpr FOURCC ckidODMLHEADER = mmioFOURCC('d', 'm', 'l', 'h');
constexpr FOURCC ckidAVIOLDINDEX = mmioFOURCC('i', 'd', 'x', '1');
constexpr FOURCC ckidWAVEFORMAT = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC ckidWAVEDATA = mmioFOURCC('d', 'a', 't', 'a');

// The two-character suffixes of movie-data chunks ("00db" is stream 0's
// uncompressed frame).
constexpr WORD cktypeDIBbits = 'd' | ('b' << 8);
constexpr WORD cktypeDIBcompressed = 'd' | ('c' << 8);
constexpr WORD cktypePALchange = 'p' | ('c' << 8);
constexpr WORD cktypeWAVEbytes = 'w' | ('b' << 8);

// avih dwFlags.
constexpr DWORD AVIF_HASINDEX = 0x00000010;
constexpr DWORD AVIF_ISINTERLEAVED = 0x00000100;

// idx1 dwFlags.
constexpr DWORD AVIIF_LIST = 0x00000001;

// OpenDML index kinds (bIndexType) and the flag in a standard index entry's
// dwSize that marks a frame that is not a key frame.
constexpr BYTE AVI_INDEX_OF_INDEXES = 0x00;
constexpr BYTE AVI_INDEX_OF_CHUNKS = 0x01;
constexpr DWORD AVISTDINDEX_DELTAFRAME = 0x80000000u;

// Fixed sizes of the structures we read and write.
constexpr std::uint32_t kAviMainHeaderSize = 56;    // avih payload
constexpr std::uint32_t kStreamHeaderSize = 56;     // strh payload with rcFrame
constexpr std::uint32_t kStreamHeaderMinSize = 48;  // strh payload of old writers
constexpr std::uint32_t kOdmlHeaderSize = 248;      // dmlh payload
constexpr std::uint32_t kSuperIndexHeaderSize = 24; // indx payload before entries
constexpr std::uint32_t kStdIndexHeaderSize = 24;   // ix## payload before entries

inline std::uint16_t rd16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t rd32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t rd64(const std::uint8_t* p)
{
    return std::uint64_t(rd32(p)) | (std::uint64_t(rd32(p + 4)) << 32);
}

inline void put16(std::vector<std::uint8_t>& v, std::uint16_t x)
{
    v.push_back(std::uint8_t(x));
    v.push_back(std::uint8_t(x >> 8));
}
inline void put32(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(std::uint8_t(x >> (8 * i)));
}
inline void put64(std::vector<std::uint8_t>& v, std::uint64_t x)
{
    put32(v, std::uint32_t(x));
    put32(v, std::uint32_t(x >> 32));
}
inline void set32(std::uint8_t* p, std::uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(x >> (8 * i));
}

// "00db" style chunk id of stream n with the given two-character suffix.
inline FOURCC StreamChunkId(unsigned n, WORD suffix)
{
    return FOURCC('0' + n / 10) | (FOURCC('0' + n % 10) << 8) | (FOURCC(suffix) << 16);
}

// The stream number of a "##xx" chunk id, or -1 when its first two
// characters are not decimal digits.
inline int StreamOfChunkId(FOURCC id)
{
    const unsigned a = id & 0xFF, b = (id >> 8) & 0xFF;
    if (a < '0' || a > '9' || b < '0' || b > '9')
        return -1;
    return int((a - '0') * 10 + (b - '0'));
}

inline WORD ChunkSuffix(FOURCC id) { return WORD(id >> 16); }

}  // namespace avifile
