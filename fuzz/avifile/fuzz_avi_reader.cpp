// libFuzzer target for the AVI and WAVE readers: the input is opened as a
// file through the library and every reading operation is used on it (see
// ExerciseReader.h); when its last byte is odd, its streams are also saved
// through editable copies and the saved movie is read back. Seeds:
// make-seeds.sh; dictionary: avi.dict.
#include "AviFile.h"
#include "AviTestHooks.h"
#include "ExerciseReader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The input lives in an in-memory file; /proc/self/fd/N names it.
int InputFd()
{
    static const int fd = memfd_create("fuzz-avi-input", MFD_CLOEXEC);
    return fd;
}

char g_saveDir[] = "/dev/shm/fuzz-avi-XXXXXX";

void RemoveSaveDir()
{
    ::unlink((std::string(g_saveDir) + "/saved.avi").c_str());
    ::rmdir(g_saveDir);
}

const std::string& SavePath()
{
    static const std::string path = [] {
        if (!mkdtemp(g_saveDir))
            std::abort();
        std::atexit(RemoveSaveDir);
        return std::string(g_saveDir) + "/saved.avi";
    }();
    return path;
}

}  // namespace

// Saved movies go over to OpenDML parts after 2 KiB, so that the reader
// also meets the writer's OpenDML layout.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    AviFileSetRiffPartLimitForTesting(2048);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = InputFd();
    if (fd < 0 || ftruncate(fd, 0) != 0)
        return 0;
    if (size > 0 && pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const bool save = size > 0 && (data[size - 1] & 1);
    avitest::ExerciseMediaFile(path.c_str(), save ? SavePath() : std::string());
    return 0;
}
