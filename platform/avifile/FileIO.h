// An open file shared by the objects that read or write it: a POSIX file
// descriptor with positioned reads, an append buffer for writing, and the
// share lock that models the library's open modes. Private to the library.
#pragma once

#include "WinTypes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace avifile {

class File {
public:
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // An existing regular file for reading, under a shared lock so that an
    // exclusive writer and readers exclude each other.
    static HRESULT OpenRead(const std::string& path, std::shared_ptr<File>& out);
    // A file to be written, emptied. exclusive: refuse a symbolic link at
    // the path and hold an exclusive lock until Unlock() or destruction; the
    // file is only emptied once the lock is ours.
    static HRESULT Create(const std::string& path, bool exclusive, std::shared_ptr<File>& out);
    // A new file beside `target` (same folder, unique hidden name), created
    // with O_EXCL; `tempPath` receives its name.
    static HRESULT CreateBeside(const std::string& target, std::shared_ptr<File>& out,
                                std::string& tempPath);

    // Bytes in the file, including data still in the append buffer.
    std::uint64_t Size() const;
    // Reads exactly n bytes at offset; false on an I/O error or a short read.
    bool ReadAt(std::uint64_t offset, void* dst, std::size_t n);

    // Appends at the end; false on a write error.
    bool Append(const void* data, std::size_t n);
    // Appends n bytes read from `src` at srcOffset. srcFailed tells a failed
    // read apart from a failed write.
    bool AppendFrom(File& src, std::uint64_t srcOffset, std::uint64_t n, bool& srcFailed);
    // Overwrites bytes that were written before (header back-patching).
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t n);
    bool Flush();

    void Unlock();
    bool Writable() const { return writable_; }

    // A scratch file is one this program created for itself and holds
    // exclusively (a movie written only to be saved elsewhere). A save that
    // has copied its bytes may give them back with ReleaseBelow. Refused
    // (false) for any other file.
    bool MarkScratch();
    bool Scratch() const;
    // Gives back the disk space and cached pages of the scratch file's bytes
    // before offset, in large steps. Reading them afterwards fails. Nothing
    // happens for a file that is not scratch.
    void ReleaseBelow(std::uint64_t offset);

private:
    File(int fd, bool writable, std::uint64_t size, bool exclusive = false);
    bool FlushLocked();
    bool WriteAllLocked(std::uint64_t offset, const std::uint8_t* p, std::size_t n);

    mutable std::mutex mutex_;
    int fd_ = -1;
    bool writable_ = false;
    bool exclusive_ = false;            // created for exclusive use, lock held
    bool scratch_ = false;
    std::uint64_t released_ = 0;        // bytes below may have been given back
    std::uint64_t flushed_ = 0;         // bytes on disk
    std::vector<std::uint8_t> buffer_;  // bytes after flushed_, not written yet
    std::vector<std::uint8_t> bounce_;  // AppendFrom's copy buffer
};

}  // namespace avifile
