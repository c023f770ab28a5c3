// libFuzzer target for the AVI and WAVE readers: the input is opened as a
// file through the library and every reading operation is used on it (see
// ExerciseReader.h); when its last byte is odd, its streams are also saved
// through editable copies and the saved movie is read back. Seeds:
// make-seeds.sh; dictionary: avi.dict.
#include "AviFile.h"
#include "AviTestHooks.h"
#include "ExerciseReader.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The input lives in an in-memory file; /proc/self/fd/N names it.
int InputFd()
{
    static const int fd = memfd_create("fuzz-avi-input", MFD_CLOEXEC);
    return fd;
}

// Saved movies go to /dev/shm/fuzz-avi-PID-XXXXXX, removed at exit. A
// process that libFuzzer kills (a timeout, an out-of-memory input) leaves
// its folder behind; the pid in the name lets the next run tell those from
// the folders of fuzzers running beside it.
constexpr const char* kShm = "/dev/shm";
constexpr const char* kPrefix = "fuzz-avi-";
std::string g_saveDir;

void RemoveSaveDir(const std::string& dir)
{
    ::unlink((dir + "/saved.avi").c_str());
    ::rmdir(dir.c_str());
}

// Removes this user's folders whose process is gone.
void RemoveStaleSaveDirs()
{
    DIR* shm = ::opendir(kShm);
    if (!shm)
        return;
    const std::size_t prefix = std::strlen(kPrefix);
    while (const dirent* e = ::readdir(shm)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix, kPrefix) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix, &end, 10);
        if (end == name.c_str() + prefix || *end != '-' || pid <= 0 || pid == long(::getpid()))
            continue;
        const std::string dir = std::string(kShm) + "/" + name;
        struct stat st{};
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;  // alive (or not ours to ask about): a fuzzer beside this one
        RemoveSaveDir(dir);
    }
    ::closedir(shm);
}

const std::string& SavePath()
{
    static const std::string path = [] {
        std::string pattern = std::string(kShm) + "/" + kPrefix + std::to_string(::getpid()) + "-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        g_saveDir = pattern;
        std::atexit([] { RemoveSaveDir(g_saveDir); });
        return g_saveDir + "/saved.avi";
    }();
    return path;
}

}  // namespace

// Saved movies go over to OpenDML parts after 2 KiB, so that the reader
// also meets the writer's OpenDML layout.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    AviFileSetRiffPartLimitForTesting(2048);
    RemoveStaleSaveDirs();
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
