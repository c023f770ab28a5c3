// Opens a file of any content through the library and uses every reading
// operation on it: stream information, formats, sample reads at the edges,
// time conversions, the frame getter, editable copies and, when asked, a
// save of the copies that is then read back. Shared by the fuzz target and
// by the test that replays every input that ever made the library fail.
#pragma once

#include "AviFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace avitest {

inline void ExerciseStream(PAVISTREAM s)
{
    AVISTREAMINFOA info{};
    AVIStreamInfo(s, &info, sizeof info);
    AVIStreamInfo(s, &info, 12);
    LONG formatSize = 0;
    if (AVIStreamReadFormat(s, 0, nullptr, &formatSize) == S_OK && formatSize > 0 && formatSize < (1 << 20)) {
        std::vector<std::uint8_t> format(static_cast<std::size_t>(formatSize));
        AVIStreamReadFormat(s, 0, format.data(), &formatSize);
        LONG small = 3;
        AVIStreamReadFormat(s, 0, format.data(), &small);
    }
    const LONG start = AVIStreamStart(s), length = AVIStreamLength(s);
    const LONG last = length > 0 ? start + length - 1 : start;
    std::vector<std::uint8_t> buf(1 << 16);
    for (LONG pos : {start, start + 1, start + length / 2, last, start + length, LONG(-1)}) {
        LONG bytes = 0, samples = 0;
        AVIStreamRead(s, pos, 1, nullptr, 0, &bytes, &samples);
        AVIStreamRead(s, pos, 7, buf.data(), LONG(buf.size()), &bytes, &samples);
        AVIStreamRead(s, pos, AVISTREAMREAD_CONVENIENT, buf.data(), 5, &bytes, &samples);
        AVIStreamTimeToSample(s, AVIStreamSampleToTime(s, pos));
    }
    for (PGETFRAME g : {AVIStreamGetFrameOpen(s, nullptr), [&] {
             BITMAPINFOHEADER want{};
             want.biSize = sizeof want;
             want.biBitCount = 24;
             return AVIStreamGetFrameOpen(s, &want);
         }()}) {
        if (!g)
            continue;
        for (LONG pos : {start, last, start + 1, start, start + length, LONG(-5)})
            AVIStreamGetFrame(g, pos);
        AVIStreamGetFrameClose(g);
    }
}

// saveTo: when not empty, the file's streams are saved there (through
// editable copies) and the result is exercised too.
inline void ExerciseMediaFile(const char* path, const std::string& saveTo = {})
{
    PAVIFILE f = nullptr;
    if (AVIFileOpen(&f, path, OF_READ, nullptr) != S_OK)
        return;
    std::vector<PAVISTREAM> copies;
    for (LONG i = 0; i < 8; ++i) {
        PAVISTREAM s = nullptr;
        if (AVIFileGetStream(f, &s, 0, i) != S_OK)
            break;
        ExerciseStream(s);
        PAVISTREAM copy = nullptr;
        if (CreateEditableStream(&copy, s) == S_OK)
            copies.push_back(copy);
        AVIStreamRelease(s);
    }
    PAVISTREAM fourth = nullptr;
    if (AVIFileGetStream(f, &fourth, streamtypeVIDEO, 3) == S_OK)
        AVIStreamRelease(fourth);
    AVIFileRelease(f);
    if (!saveTo.empty() && !copies.empty() &&
        AVISaveV(saveTo.c_str(), nullptr, nullptr, int(copies.size()), copies.data(), nullptr) == S_OK)
        ExerciseMediaFile(saveTo.c_str());
    for (PAVISTREAM c : copies) {
        ExerciseStream(c);
        AVIStreamRelease(c);
    }
}

}  // namespace avitest
