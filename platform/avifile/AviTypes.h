// The AVI format's types and the library's status codes: the stream
// information and save options that callers fill in, stream types, flags,
// open modes and the AVIERR_* codes. Every layer of the library uses them;
// this header includes nothing of the library, so that the file, table,
// reader and writer code below the facade (AviFile.h) can take them
// without looking up at it.
#pragma once

#include "WinTypes.h"

#include <cstdint>

using ULONG = std::uint32_t;

#pragma pack(push, 1)

// The stream information of one stream (the ANSI form, 140 bytes).
struct AVISTREAMINFOA {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwCaps;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwScale;
    DWORD dwRate;  // dwRate / dwScale = samples per second
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;
    RECT rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    char szName[64];
};
static_assert(sizeof(AVISTREAMINFOA) == 140);
using AVISTREAMINFO = AVISTREAMINFOA;

#pragma pack(pop)

// Save options for one stream (natural alignment, as callers build it).
struct AVICOMPRESSOPTIONS {
    DWORD fccType;
    DWORD fccHandler;  // 0: no compressor, the samples are stored as they are
    DWORD dwKeyFrameEvery;
    DWORD dwQuality;
    DWORD dwBytesPerSecond;
    DWORD dwFlags;
    void* lpFormat;
    DWORD cbFormat;
    void* lpParms;
    DWORD cbParms;
    DWORD dwInterleaveEvery;
};

constexpr FOURCC streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
constexpr FOURCC streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');

constexpr DWORD AVIIF_KEYFRAME = 0x10;

constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_READWRITE = 0x0002;
constexpr UINT OF_SHARE_EXCLUSIVE = 0x0010;
constexpr UINT OF_CREATE = 0x1000;

constexpr DWORD AVICOMPRESSF_INTERLEAVE = 0x1;
constexpr DWORD AVICOMPRESSF_DATARATE = 0x2;
constexpr DWORD AVICOMPRESSF_KEYFRAMES = 0x4;
constexpr DWORD AVICOMPRESSF_VALID = 0x8;

// Gets the save's progress in percent; returning nonzero cancels the save.
using AVISAVECALLBACK = BOOL (*)(int percent);

// AVIStreamRead's sample count meaning "as many as are convenient".
constexpr LONG AVISTREAMREAD_CONVENIENT = -1;

constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT AVIERR_UNSUPPORTED = MakeHResult(0x80044065);
constexpr HRESULT AVIERR_BADFORMAT = MakeHResult(0x80044066);
constexpr HRESULT AVIERR_MEMORY = MakeHResult(0x80044067);
constexpr HRESULT AVIERR_INTERNAL = MakeHResult(0x80044068);
constexpr HRESULT AVIERR_BADFLAGS = MakeHResult(0x80044069);
constexpr HRESULT AVIERR_BADPARAM = MakeHResult(0x8004406A);
constexpr HRESULT AVIERR_BADSIZE = MakeHResult(0x8004406B);
constexpr HRESULT AVIERR_BADHANDLE = MakeHResult(0x8004406C);
constexpr HRESULT AVIERR_FILEREAD = MakeHResult(0x8004406D);
constexpr HRESULT AVIERR_FILEWRITE = MakeHResult(0x8004406E);
constexpr HRESULT AVIERR_FILEOPEN = MakeHResult(0x8004406F);
constexpr HRESULT AVIERR_COMPRESSOR = MakeHResult(0x80044070);
constexpr HRESULT AVIERR_NOCOMPRESSOR = MakeHResult(0x80044071);
constexpr HRESULT AVIERR_READONLY = MakeHResult(0x80044072);
constexpr HRESULT AVIERR_NODATA = MakeHResult(0x80044073);
constexpr HRESULT AVIERR_BUFFERTOOSMALL = MakeHResult(0x80044074);
constexpr HRESULT AVIERR_CANTCOMPRESS = MakeHResult(0x80044075);
constexpr HRESULT AVIERR_USERABORT = MakeHResult(0x800440C6);
constexpr HRESULT AVIERR_ERROR = MakeHResult(0x800440C7);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
