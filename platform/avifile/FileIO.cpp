#include "FileIO.h"

#include "AviTestHooks.h"
#include "AviTypes.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace avifile {

namespace {

// Appends smaller than this collect in the buffer; larger ones go straight
// to the kernel together with what the buffer holds.
constexpr std::size_t kBufferSize = 256 * 1024;
// Copies from another file go through a buffer of this size.
constexpr std::size_t kBounceSize = 1024 * 1024;
// SameBytesAt reads the file in blocks of at most this size.
constexpr std::size_t kCompareBlock = 256 * 1024;
// A scratch file's bytes are given back in steps of at least this much,
// from offsets that are multiples of kReleaseAlign (whole file-system
// blocks, so that no byte still needed shares a block that is freed).
constexpr std::uint64_t kReleaseStep = 32u << 20;
constexpr std::uint64_t kReleaseAlign = 1u << 20;

// Opens without blocking on a FIFO or device and accepts only regular files.
int OpenRegular(const std::string& path, int flags, mode_t mode)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

std::atomic<const AviFileIoHooks*> g_ioHooks{nullptr};
std::atomic<bool> g_namedPartFiles{false};

// The partial file's name: the prefix, eight hex digits, the suffix.
constexpr char kPartPrefix[] = ".reelwright-";
constexpr char kPartSuffix[] = ".part";
constexpr std::size_t kPartNameLength = sizeof kPartPrefix - 1 + 8 + sizeof kPartSuffix - 1;
// A partial file written to this recently may belong to a save that has
// created it and not locked it yet, or closed it and not renamed it yet.
constexpr std::time_t kStaleAfterSeconds = 60;

bool IsPartFileName(const char* name)
{
    if (std::strlen(name) != kPartNameLength || std::strncmp(name, kPartPrefix, sizeof kPartPrefix - 1) != 0 ||
        std::strcmp(name + kPartNameLength - (sizeof kPartSuffix - 1), kPartSuffix) != 0)
        return false;
    for (std::size_t i = sizeof kPartPrefix - 1; i < sizeof kPartPrefix - 1 + 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// A new partial-file name in dir (which ends in '/' or is empty).
std::string PartFileName(const std::string& dir, std::random_device& rd)
{
    char name[32];
    std::snprintf(name, sizeof name, "%s%08x%s", kPartPrefix, unsigned(rd()), kPartSuffix);
    return dir + name;
}

// The folder of a path, ending in '/', or empty for a bare name.
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

struct NotedFailure {
    bool set = false;
    std::string reason;
    std::string path;
};
thread_local NotedFailure t_failure;

int CloseFd(int fd)
{
    const AviFileIoHooks* hooks = g_ioHooks.load();
    return hooks && hooks->close ? hooks->close(fd) : ::close(fd);
}

int SyncFd(int fd)
{
    const AviFileIoHooks* hooks = g_ioHooks.load();
    return hooks && hooks->fsync ? hooks->fsync(fd) : ::fsync(fd);
}

enum class LockResult { Held, Unsupported, Taken };

// Takes a share lock. A file system without locks (ENOLCK, EOPNOTSUPP on
// some network file systems) is used unlocked; the caller must then not
// count on holding the file alone.
LockResult Lock(int fd, int how)
{
    while (::flock(fd, how | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        return errno == EWOULDBLOCK ? LockResult::Taken : LockResult::Unsupported;
    }
    return LockResult::Held;
}

// Whether holes punched into the file free memory at once: tmpfs keeps a
// file's pages as its only storage. REELWRIGHT_SCRATCH_PUNCH=always|never
// overrides this for measurements.
bool PunchFreesMemory(int fd)
{
    if (const char* policy = std::getenv("REELWRIGHT_SCRATCH_PUNCH")) {
        if (std::strcmp(policy, "always") == 0)
            return true;
        if (std::strcmp(policy, "never") == 0)
            return false;
    }
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// Reads exactly n bytes at offset; false on an error or end of file.
bool ReadFully(int fd, std::uint8_t* dst, std::size_t n, std::uint64_t offset)
{
    while (n > 0) {
        const ssize_t r = ::pread(fd, dst, n, off_t(offset));
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            errno = 0;  // the file ends before
        if (r <= 0)
            return false;
        dst += r;
        n -= std::size_t(r);
        offset += std::uint64_t(r);
    }
    return true;
}

// Notes why ReadFully failed on the file named name.
void NoteReadFailure(const std::string& name)
{
    if (errno == 0)
        NoteFailure("the file ends before the data it lists", name);
    else
        NoteFailure(errno, name);
}

}  // namespace

void NoteFailure(const std::string& reason, const std::string& path)
{
    if (t_failure.set)
        return;
    t_failure.set = true;
    t_failure.reason = reason;
    t_failure.path = path;
}

void NoteFailure(int error, const std::string& path)
{
    NoteFailure(std::string(std::strerror(error)), path);
}

void ClearFailure()
{
    t_failure = NotedFailure{};
}

bool LastFailure(const char** reason, const char** path)
{
    if (reason)
        *reason = t_failure.reason.c_str();
    if (path)
        *path = t_failure.path.c_str();
    return t_failure.set;
}

File::File(int fd, bool writable, std::uint64_t size, std::string name, bool exclusive)
    : fd_(fd), name_(std::move(name)), writable_(writable), exclusive_(exclusive), flushed_(size)
{
}

File::~File()
{
    if (fd_ < 0)
        return;
    if (writable_) {
        std::lock_guard lock(mutex_);
        FlushLocked();
    }
    CloseFd(fd_);
}

bool File::Close(bool sync)
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return false;
    bool ok = !writable_ || FlushLocked();
    if (sync && SyncFd(fd_) != 0) {
        NoteFailure(errno, name_);
        ok = false;
    }
    if (CloseFd(fd_) != 0) {
        NoteFailure(errno, name_);
        ok = false;
    }
    fd_ = -1;
    writable_ = false;
    buffer_.clear();
    return ok;
}

HRESULT File::OpenRead(const std::string& path, std::shared_ptr<File>& out)
{
    const int fd = OpenRegular(path, O_RDONLY, 0);
    if (fd < 0) {
        NoteFailure(errno, path);
        return AVIERR_FILEOPEN;
    }
    if (Lock(fd, LOCK_SH) == LockResult::Taken) {
        ::close(fd);
        NoteFailure("another program is writing it", path);
        return AVIERR_FILEOPEN;
    }
    struct stat st {};
    ::fstat(fd, &st);
    out.reset(new File(fd, false, std::uint64_t(st.st_size), path));
    return S_OK;
}

HRESULT File::Create(const std::string& path, bool exclusive, std::shared_ptr<File>& out)
{
    // Never O_TRUNC here: a second writer must not empty the file that the
    // first one holds before it finds the lock taken.
    const int fd = OpenRegular(path, O_RDWR | O_CREAT | (exclusive ? O_NOFOLLOW : 0), 0666);
    if (fd < 0) {
        NoteFailure(errno, path);
        return AVIERR_FILEOPEN;
    }
    const LockResult locked = exclusive ? Lock(fd, LOCK_EX) : LockResult::Unsupported;
    struct stat st {};
    // errno tells the caller why a create failed: EWOULDBLOCK when another
    // writer holds the file, EPERM for a file that is not ours alone.
    int why = locked == LockResult::Taken ? EWOULDBLOCK : 0;
    if (!why && ::fstat(fd, &st) != 0)
        why = errno;
    // A file for our exclusive use must be ours alone: another user's file,
    // or one that has a second name (a hard link someone planted at the
    // path), is neither emptied nor written.
    if (!why && exclusive && (st.st_nlink != 1 || st.st_uid != ::geteuid()))
        why = EPERM;
    // A new, empty file is not truncated: on ext4, emptying a file makes its
    // close write all of its data out at once (the replace-by-truncate
    // safeguard), which would make every movie's last release wait for it.
    if (!why && st.st_size != 0 && ::ftruncate(fd, 0) != 0)
        why = errno;
    if (why) {
        ::close(fd);
        NoteFailure(why == EWOULDBLOCK ? std::string("another program is writing it") : std::strerror(why), path);
        errno = why;
        return AVIERR_FILEOPEN;
    }
    out.reset(new File(fd, true, 0, path, locked == LockResult::Held));
    return S_OK;
}

HRESULT File::CreateBeside(const std::string& target, std::shared_ptr<File>& out,
                           std::string& tempPath)
{
    tempPath.clear();
    const std::string dir = FolderOf(target);
    if (target.size() == dir.size())
        return AVIERR_FILEOPEN;
    RemoveStalePartFiles(dir);
    // Without a name first: nothing is left if the process dies. Putting
    // it in place links it through /proc, which must be there.
    if (!g_namedPartFiles.load() && ::access("/proc/self/fd", X_OK) == 0) {
        const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) {
            out.reset(new File(fd, true, 0, target));
            out->unnamed_ = true;
            return S_OK;
        }
        // Only a file system without unnamed files (EOPNOTSUPP, EISDIR
        // from kernels that do not know the flag) falls back to a name.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            NoteFailure(errno, target);
            return AVIERR_FILEOPEN;
        }
    }
    // The name's length does not depend on the target's, so that any name
    // the folder takes can be saved to.
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = PartFileName(dir, rd);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Held while it is written: a later save's clean-up leaves it.
            const bool held = Lock(fd, LOCK_EX) == LockResult::Held;
            out.reset(new File(fd, true, 0, target, held));
            tempPath = std::move(name);
            return S_OK;
        }
        if (errno != EEXIST) {
            NoteFailure(errno, target);
            return AVIERR_FILEOPEN;
        }
    }
    NoteFailure(EEXIST, target);
    return AVIERR_FILEOPEN;
}

void File::RemoveStalePartFiles(const std::string& folder)
{
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR* d = ::fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return;
    }
    const std::time_t now = std::time(nullptr);
    while (const dirent* e = ::readdir(d)) {
        if (!IsPartFileName(e->d_name))
            continue;
        const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {}, named {};
        // The lock tells a save that is still writing; a file system
        // without locks (an error other than "taken") keeps every file.
        const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                           st.st_nlink == 1 && now - st.st_mtime >= kStaleAfterSeconds &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        // Removed only while it is still the file that was checked.
        if (stale && ::fstatat(dirFd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
            named.st_ino == st.st_ino)
            ::unlinkat(dirFd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(d);
}

bool File::PutInPlace(const std::string& target, std::string& tempPath)
{
    std::unique_lock lock(mutex_);
    if (fd_ < 0)
        return false;
    bool ok = FlushLocked();
    // A replaced movie keeps who may read it: its owner and group where the
    // process may give them, else the group alone, else neither (EPERM, and
    // the file stays the user's); then its mode, as changing the owner
    // clears set-id bits.
    struct stat old {};
    const bool replaces = ::lstat(target.c_str(), &old) == 0;
    if (ok && replaces && S_ISREG(old.st_mode)) {
        struct stat own {};
        if (::fstat(fd_, &own) == 0 && (own.st_uid != old.st_uid || own.st_gid != old.st_gid)) {
            const bool given =
                ::fchown(fd_, old.st_uid, old.st_gid) == 0 || ::fchown(fd_, uid_t(-1), old.st_gid) == 0;
            static_cast<void>(given);
        }
        if (::fchmod(fd_, old.st_mode & 07777) != 0) {
            NoteFailure(errno, name_);
            ok = false;
        }
    }
    if (ok && replaces && SyncFd(fd_) != 0) {
        NoteFailure(errno, name_);
        ok = false;
    }
    if (ok && unnamed_) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
        std::random_device rd;
        for (int attempt = 0; attempt < 100 && tempPath.empty(); ++attempt) {
            std::string name = PartFileName(FolderOf(target), rd);
            if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                tempPath = std::move(name);
            else if (errno != EEXIST)
                break;
        }
        if (tempPath.empty()) {
            NoteFailure(errno, name_);
            ok = false;
        }
    }
    if (CloseFd(fd_) != 0 && ok) {
        NoteFailure(errno, name_);
        ok = false;
    }
    fd_ = -1;
    writable_ = false;
    buffer_.clear();
    lock.unlock();
    if (!ok)
        return false;
    if (::rename(tempPath.c_str(), target.c_str()) != 0) {
        NoteFailure(errno, target);
        return false;
    }
    tempPath.clear();
    return true;
}

std::uint64_t File::Size() const
{
    std::lock_guard lock(mutex_);
    return flushed_ + buffer_.size();
}

bool File::ReadAt(std::uint64_t offset, void* dst, std::size_t n)
{
    if (ReadQuietly(offset, dst, n))
        return true;
    NoteReadFailure(name_);
    return false;
}

bool File::ReadQuietly(std::uint64_t offset, void* dst, std::size_t n)
{
    std::lock_guard lock(mutex_);
    if (offset < released_) {
        errno = ENODATA;
        return false;  // given back: it would read as zeros
    }
    if (!buffer_.empty() && offset + n > flushed_ && !FlushLocked())
        return false;
    return ReadFully(fd_, static_cast<std::uint8_t*>(dst), n, offset);
}

bool File::SameBytesAt(std::uint64_t offset, const void* data, std::size_t n)
{
    // In growing blocks: two different frames usually differ early.
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t done = 0, step = 4096; done < n; done += step, step = std::min(step * 4, kCompareBlock)) {
        const std::size_t piece = std::min(step, n - done);
        if (compare_.size() < piece)
            compare_.resize(kCompareBlock);
        if (!ReadQuietly(offset + done, compare_.data(), piece) || std::memcmp(compare_.data(), p + done, piece) != 0)
            return false;
    }
    return true;
}

bool File::WriteAllLocked(std::uint64_t offset, const std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::pwrite(fd_, p, n, off_t(offset));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            // A write that takes nothing and gives no error: no room.
            NoteFailure(r < 0 ? errno : ENOSPC, name_);
            return false;
        }
        p += r;
        n -= std::size_t(r);
        offset += std::uint64_t(r);
    }
    return true;
}

bool File::FlushLocked()
{
    if (buffer_.empty())
        return true;
    if (!WriteAllLocked(flushed_, buffer_.data(), buffer_.size()))
        return false;
    flushed_ += buffer_.size();
    buffer_.clear();
    return true;
}

bool File::Flush()
{
    std::lock_guard lock(mutex_);
    return FlushLocked();
}

bool File::Append(const void* data, std::size_t n)
{
    std::lock_guard lock(mutex_);
    if (!writable_)
        return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (buffer_.size() + n <= kBufferSize) {
        if (buffer_.capacity() < kBufferSize)
            buffer_.reserve(kBufferSize);
        buffer_.insert(buffer_.end(), p, p + n);
        return true;
    }
    if (n < kBufferSize) {
        if (!FlushLocked())
            return false;
        buffer_.insert(buffer_.end(), p, p + n);
        return true;
    }
    // A large piece (a video frame) goes out in the same call as what the
    // buffer holds (its chunk header).
    iovec parts[2] = {{buffer_.data(), buffer_.size()}, {const_cast<std::uint8_t*>(p), n}};
    const ssize_t r = ::pwritev(fd_, parts, 2, off_t(flushed_));
    const std::size_t done = r > 0 ? std::size_t(r) : 0;
    if (done < buffer_.size()) {
        if (!FlushLocked())  // a short or failed write: finish it the plain way
            return false;
        if (!WriteAllLocked(flushed_, p, n))
            return false;
        flushed_ += n;
        return true;
    }
    const std::size_t dataDone = done - buffer_.size();
    flushed_ += buffer_.size();
    buffer_.clear();
    if (dataDone < n && !WriteAllLocked(flushed_ + dataDone, p + dataDone, n - dataDone))
        return false;
    flushed_ += n;
    return true;
}

bool File::AppendFrom(File& src, std::uint64_t srcOffset, std::uint64_t n, bool& srcFailed)
{
    srcFailed = false;
    if (&src == this)
        return false;
    if (!src.Flush()) {
        srcFailed = true;
        return false;
    }
    std::scoped_lock lock(mutex_, src.mutex_);
    if (!writable_)
        return false;
    if (srcOffset < src.released_) {
        NoteFailure("its data was already given back", src.name_);
        srcFailed = true;  // given back: it would read as zeros
        return false;
    }
    // A small piece joins the append buffer.
    if (buffer_.size() + n <= kBufferSize) {
        const std::size_t at = buffer_.size();
        buffer_.resize(at + std::size_t(n));
        if (!ReadFully(src.fd_, buffer_.data() + at, std::size_t(n), srcOffset)) {
            NoteReadFailure(src.name_);
            buffer_.resize(at);
            srcFailed = true;
            return false;
        }
        return true;
    }
    if (!FlushLocked())
        return false;
    // Through a buffer of our own: copy_file_range would spare the copy in
    // user space, but on file systems without shared extents (ext4) it is
    // several times slower than reading and writing.
    if (bounce_.size() < kBounceSize)
        bounce_.resize(kBounceSize);
    std::vector<std::uint8_t>& bounce = bounce_;
    while (n > 0) {
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(n, bounce.size()));
        if (!ReadFully(src.fd_, bounce.data(), piece, srcOffset)) {
            NoteReadFailure(src.name_);
            srcFailed = true;
            return false;
        }
        if (!WriteAllLocked(flushed_, bounce.data(), piece))
            return false;
        flushed_ += piece;
        srcOffset += piece;
        n -= piece;
    }
    return true;
}

bool File::WriteAt(std::uint64_t offset, const void* data, std::size_t n)
{
    std::lock_guard lock(mutex_);
    if (!writable_)
        return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Patches that fall into the unflushed tail are made in the buffer.
    while (n > 0 && offset < flushed_) {
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(n, flushed_ - offset));
        if (!WriteAllLocked(offset, p, piece))
            return false;
        offset += piece;
        p += piece;
        n -= piece;
    }
    if (n == 0)
        return true;
    if (offset - flushed_ + n > buffer_.size())
        return false;
    std::memcpy(buffer_.data() + (offset - flushed_), p, n);
    return true;
}

void File::Discard()
{
    std::lock_guard lock(mutex_);
    buffer_.clear();
    if (fd_ >= 0 && writable_ && ::ftruncate(fd_, 0) == 0)
        flushed_ = 0;
}

void File::Unlock()
{
    std::lock_guard lock(mutex_);
    if (fd_ >= 0)
        ::flock(fd_, LOCK_UN);
    exclusive_ = false;
    scratch_ = false;
}

bool File::MarkScratch()
{
    std::lock_guard lock(mutex_);
    if (!writable_ || !exclusive_)
        return false;
    scratch_ = true;
    punch_ = PunchFreesMemory(fd_);
    return true;
}

bool File::Released() const
{
    std::lock_guard lock(mutex_);
    return released_ > 0;
}

void File::NoteStreamWithData()
{
    std::lock_guard lock(mutex_);
    ++streamsWithData_;
}

std::size_t File::StreamsWithData() const
{
    std::lock_guard lock(mutex_);
    return streamsWithData_;
}

bool File::Scratch() const
{
    std::lock_guard lock(mutex_);
    return scratch_;
}

void File::ReleaseBelow(std::uint64_t offset)
{
    std::lock_guard lock(mutex_);
    if (!scratch_ || !punch_)
        return;
    // Only bytes already written out; the append buffer keeps the rest.
    const std::uint64_t end = std::min(offset, flushed_) / kReleaseAlign * kReleaseAlign;
    if (end < released_ + kReleaseStep)
        return;
    const std::uint64_t from = released_;
    released_ = end;
    if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(from),
                    off_t(end - from)) != 0) {
        // A file system without hole punching keeps every byte; after any
        // other error some of the range may be gone.
        if (errno == EOPNOTSUPP || errno == ENOSYS)
            released_ = from;
        scratch_ = false;
    }
}

}  // namespace avifile

void AviFileSetIoHooksForTesting(const AviFileIoHooks* hooks)
{
    avifile::g_ioHooks.store(hooks);
}

void AviFileSetNamedPartFilesForTesting(bool named)
{
    avifile::g_namedPartFiles.store(named);
}
