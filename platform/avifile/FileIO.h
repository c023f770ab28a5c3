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
    // file is only emptied once the lock is ours, and only when it is the
    // user's own and has no other name (a hard link planted at the path
    // would make us empty someone else's file). On a file system without
    // locks the file is written unlocked, but it is then not held
    // exclusively and cannot become scratch.
    static HRESULT Create(const std::string& path, bool exclusive, std::shared_ptr<File>& out);
    // A new file in the folder of `target`, to become it with PutInPlace.
    // It has no name while it is written (O_TMPFILE) where the file system
    // allows, so that a crash or a kill leaves nothing behind; elsewhere
    // (NFS, vfat) it is a hidden file of a fixed-length name,
    // .reelwright-XXXXXXXX.part, created with O_EXCL and held under an
    // exclusive lock while it is open. `tempPath` receives that name, or is
    // empty for a file without a name. Partial files that crashed saves
    // left in that folder are removed first (RemoveStalePartFiles).
    // Messages about the file name `target`, the file the user asked for.
    static HRESULT CreateBeside(const std::string& target, std::shared_ptr<File>& out,
                                std::string& tempPath);
    // Removes the partial files of saves that ended without cleaning up
    // (killed, crashed) from a folder: files of the partial-file pattern
    // that are the user's own, have one name, are not locked by a save that
    // is still writing them and were not written to for a minute.
    static void RemoveStalePartFiles(const std::string& folder);
    // Makes a file from CreateBeside the file at target: it gets the mode
    // (and where the process may, the owner and group) of the file it
    // replaces, or keeps the umask's mode for a new name; is written out,
    // synced first when it replaces a file, so that a crash cannot leave an
    // empty file where a good one was; gets a name beside target when it
    // had none; is closed and then renamed over target. tempPath holds the
    // partial file's name whenever it has one, for the caller to remove on
    // failure; it is empty once the file is in place. The file is closed
    // afterwards either way.
    bool PutInPlace(const std::string& target, std::string& tempPath);

    // Bytes in the file, including data still in the append buffer.
    std::uint64_t Size() const;
    // Reads exactly n bytes at offset; false on an I/O error or a short read.
    bool ReadAt(std::uint64_t offset, void* dst, std::size_t n);
    // Whether the n bytes at offset equal data; reads only up to the first
    // difference.
    bool SameBytesAt(std::uint64_t offset, const void* data, std::size_t n);

    // Appends at the end; false on a write error.
    bool Append(const void* data, std::size_t n);
    // Appends n bytes read from `src` at srcOffset. srcFailed tells a failed
    // read apart from a failed write.
    bool AppendFrom(File& src, std::uint64_t srcOffset, std::uint64_t n, bool& srcFailed);
    // Overwrites bytes that were written before (header back-patching).
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t n);
    bool Flush();
    // Writes out the buffer, with sync also to the disk, and closes the
    // descriptor: false when any of it failed (a full quota or a network
    // file system may only report a lost write at close). The file is
    // closed afterwards either way and every later call fails.
    bool Close(bool sync);

    // Empties the file through its descriptor (never through its name, which
    // may meanwhile stand for another file) and drops the append buffer:
    // what a failed write left cannot then pass for a complete movie.
    void Discard();

    // Lets go of the exclusive lock; the file stops being scratch with it.
    void Unlock();
    bool Writable() const { return writable_; }
    // The file's name in messages.
    const std::string& Name() const { return name_; }

    // A scratch file is one this program created for itself and holds
    // exclusively (a movie written only to be saved elsewhere). A save that
    // has copied its bytes may give them back with ReleaseBelow. Refused
    // (false) for any other file.
    bool MarkScratch();
    bool Scratch() const;
    // Gives back the memory of the scratch file's bytes before offset, in
    // large steps, by punching holes. Only where that frees memory without
    // a cost: on tmpfs the file's pages are its storage, so a punch frees
    // them at once; on disk file systems a punch first writes the range out
    // (XFS, btrfs, ext4 of older kernels), which costs more than it saves.
    // Reading given-back bytes afterwards fails. Nothing happens for a file
    // that is not scratch.
    void ReleaseBelow(std::uint64_t offset);
    // Whether any byte was given back: the file is then no movie any more.
    bool Released() const;

    // How many streams of one written movie have samples in this file; a
    // save may give bytes back only when the stream it copies is the one.
    void NoteStreamWithData();
    std::size_t StreamsWithData() const;

private:
    File(int fd, bool writable, std::uint64_t size, std::string name, bool exclusive = false);
    bool FlushLocked();
    // ReadAt without noting a failure (SameBytesAt: a file that cannot be
    // compared is simply written).
    bool ReadQuietly(std::uint64_t offset, void* dst, std::size_t n);
    bool WriteAllLocked(std::uint64_t offset, const std::uint8_t* p, std::size_t n);

    mutable std::mutex mutex_;
    int fd_ = -1;
    std::string name_;
    bool unnamed_ = false;              // O_TMPFILE: no name until PutInPlace
    bool writable_ = false;
    bool exclusive_ = false;            // created for exclusive use, lock held
    bool scratch_ = false;
    bool punch_ = false;                // scratch bytes are given back (tmpfs)
    std::size_t streamsWithData_ = 0;
    std::uint64_t released_ = 0;        // bytes below may have been given back
    std::uint64_t flushed_ = 0;         // bytes on disk
    std::vector<std::uint8_t> buffer_;  // bytes after flushed_, not written yet
    std::vector<std::uint8_t> bounce_;  // AppendFrom's copy buffer
    std::vector<std::uint8_t> compare_; // SameBytesAt's read buffer
};

// Why a file operation failed, for messages: the first failure on this
// thread since ClearFailure, as the system's reason and the file's name.
// Library calls that fail on a file note it; AviFileLastError reads it.
void NoteFailure(int error, const std::string& path);
void NoteFailure(const std::string& reason, const std::string& path);
void ClearFailure();
bool LastFailure(const char** reason, const char** path);

}  // namespace avifile
