// The AVIFile facade: checks the handles and arguments, then hands over to
// the plain classes (RiffReader, WriteSession, AviMuxer, StreamData). No
// exception leaves this file: a failed allocation becomes AVIERR_MEMORY.
#include "AviFile.h"

#include "Handles.h"
#include "MovieReader.h"
#include "RiffReader.h"
#include "SoundFileReader.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

using namespace avifile;

namespace avifile {

namespace {

// Held for one insert, erase or lookup at a time, never while a stream or session is being worked
// on, so it cannot deadlock with their own locks. It covers the set of addresses, not the objects
// behind them.
std::mutex g_handlesMutex;
std::unordered_set<const void*>& Handles()
{
    // Built on first use, so the set is ready even for a handle made while other static objects
    // are still being constructed.
    static std::unordered_set<const void*> handles;
    return handles;
}

// The body comes as a lambda so that its locals, such as a half-built file, are destroyed before
// AVIERR_MEMORY is returned. Its own HRESULT passes through unchanged.
template <class F>
HRESULT Guarded(F&& f)
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
}

// Drops one reference and returns how many are left. A handle that is not live gives 0, the same
// answer as the last release. The address leaves the registry before the delete, because the
// allocator may hand the same address to a new object at once, and erasing afterwards could strike
// out that new handle.
template <class T>
ULONG ReleaseHandle(T* h)
{
    if (!Live(h))
        return 0;
    const ULONG left = --h->refs;
    if (left == 0) {
        UnregisterHandle(h);
        delete h;
    }
    return left;
}

template <class T>
ULONG AddRefHandle(T* h)
{
    return Live(h) ? ++h->refs : 0;
}

// Makes a new handle onto shared stream data. Handles to the same stream share one StreamData, and
// a writing stream also shares the session, which therefore outlives the file handle if need be. A
// null session marks the stream as one that cannot be written; index is the stream's place in the
// session and matters only there.
HRESULT NewStream(PAVISTREAM* out, std::shared_ptr<StreamData> data,
                  std::shared_ptr<WriteSession> session, std::size_t index)
{
    auto* s = new IAVIStream;
    s->data = std::move(data);
    s->session = std::move(session);
    s->index = index;
    // Registering can run out of memory, and until it succeeds nothing else owns the handle. It is
    // deleted here and the exception goes on to Guarded.
    try {
        RegisterHandle(s);
    } catch (...) {
        delete s;
        throw;
    }
    *out = s;
    return S_OK;
}

// A file shorter than four bytes or one that cannot be read counts as not RIFF.
bool StartsWithRiff(File& f)
{
    char magic[4] = {};
    return f.Size() >= 4 && f.ReadAt(0, magic, 4) && std::memcmp(magic, "RIFF", 4) == 0;
}

}  // namespace

// May throw std::bad_alloc when the set grows, so callers must still own the object and be able to
// free it.
void RegisterHandle(const void* h)
{
    std::lock_guard lock(g_handlesMutex);
    Handles().insert(h);
}

void UnregisterHandle(const void* h)
{
    std::lock_guard lock(g_handlesMutex);
    Handles().erase(h);
}

// Compares the address and never follows it, so a pointer to an object already deleted can be
// asked about.
bool IsLiveHandle(const void* h)
{
    std::lock_guard lock(g_handlesMutex);
    return Handles().count(h) != 0;
}

}  // namespace avifile

// Nothing to set up: the library keeps no global state besides the handle
// registry, which needs none.
void AVIFileInit() {}
void AVIFileExit() {}

HRESULT AVIFileOpenA(PAVIFILE* ppfile, const char* path, UINT mode, void* /*handlerClsid*/)
{
    if (!ppfile)
        return AVIERR_BADPARAM;
    *ppfile = nullptr;
    if (!path || !*path)
        return AVIERR_BADPARAM;
    return Guarded([&]() -> HRESULT {
        auto file = std::make_unique<IAVIFile>();
        // The write bits decide, not OF_CREATE: OF_WRITE with OF_CREATE starts a new movie,
        // OF_READWRITE alone is refused, and a mode with neither write bit opens for reading.
        if (mode & (OF_WRITE | OF_READWRITE)) {
            // Only new movies are written; an existing one is not edited.
            if (!(mode & OF_CREATE))
                return AVIERR_UNSUPPORTED;
            std::shared_ptr<File> f;
            if (HRESULT hr = File::Create(path, (mode & OF_SHARE_EXCLUSIVE) != 0, f); hr != S_OK)
                return hr;
            file->session = std::make_shared<WriteSession>(f, path);
        } else {
            std::shared_ptr<File> f;
            if (HRESULT hr = File::OpenRead(path, f); hr != S_OK)
                return hr;
            // Readers are tried from the strictest to the loosest. Only REGDB_E_CLASSNOTREG,
            // meaning the kind was not recognised, lets the next one try; any other error is
            // final.
            if (HRESULT hr = ParseMediaFile(f, file->streams); hr != S_OK) {
                // A RIFF file is ours alone, whatever its form.
                if (hr != REGDB_E_CLASSNOTREG || StartsWithRiff(*f))
                    return hr;
                // A sound file of another kind is read through libavformat
                // when its name says it is one; anything else that
                // libavformat takes for a movie is read as a movie.
                HRESULT read = REGDB_E_CLASSNOTREG;
                if (IsOtherSoundFileName(path)) {
                    // Out of memory and file errors end the search here. Any other failure means
                    // only that this reader could not use the file, and OpenMovie gets its turn.
                    read = ReadSoundFile(path, file->streams);
                    if (read == AVIERR_MEMORY || read == AVIERR_FILEOPEN || read == AVIERR_FILEWRITE)
                        return read;
                }
                if (read != S_OK) {
                    // OpenMovie opens the path for itself, so this function's hold on the file is
                    // given up first.
                    f.reset();
                    // The file was opened once already, so a failure to open it here is reported
                    // as the earlier REGDB_E_CLASSNOTREG, an unknown kind of file.
                    if (HRESULT movie = OpenMovie(path, file->streams); movie != S_OK)
                        return movie == AVIERR_FILEOPEN ? hr : movie;
                }
            }
        }
        // Registered while the unique_ptr still owns the file: if this throws, the file is freed
        // and the caller's pointer stays null.
        RegisterHandle(file.get());
        *ppfile = file.release();
        return S_OK;
    });
}

HRESULT AVIFileOpen(PAVIFILE* ppfile, const char* path, UINT mode, void* handlerClsid)
{
    return AVIFileOpenA(ppfile, path, mode, handlerClsid);
}

HRESULT AVIFileCreateStreamA(PAVIFILE pfile, PAVISTREAM* out, const AVISTREAMINFOA* info)
{
    if (!out)
        return AVIERR_BADPARAM;
    *out = nullptr;
    IAVIFile* file = Live(pfile);
    if (!file)
        return AVIERR_BADHANDLE;
    if (!info)
        return AVIERR_BADPARAM;
    // Only a file opened for writing has a session; one opened for reading keeps its streams in
    // the file object instead.
    if (!file->session)
        return AVIERR_READONLY;
    return Guarded([&]() -> HRESULT {
        std::size_t index = 0;
        if (HRESULT hr = file->session->CreateStream(*info, index); hr != S_OK)
            return hr;
        return NewStream(out, file->session->Stream(index), file->session, index);
    });
}

HRESULT AviFileMarkScratch(PAVIFILE pfile)
{
    IAVIFile* file = Live(pfile);
    if (!file)
        return AVIERR_BADHANDLE;
    return file->session && file->session->MarkScratch() ? S_OK : AVIERR_READONLY;
}

BOOL AviFileLastError(const char** reason, const char** path)
{
    return avifile::LastFailure(reason, path) ? 1 : 0;
}

void AviFileClearLastError()
{
    avifile::ClearFailure();
}

HRESULT AVIFileCreateStream(PAVIFILE file, PAVISTREAM* out, const AVISTREAMINFOA* info)
{
    return AVIFileCreateStreamA(file, out, info);
}

HRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* out, DWORD fccType, LONG index)
{
    if (!out)
        return AVIERR_BADPARAM;
    *out = nullptr;
    IAVIFile* file = Live(pfile);
    if (!file)
        return AVIERR_BADHANDLE;
    if (index < 0)
        return AVIERR_BADPARAM;
    return Guarded([&]() -> HRESULT {
        // A movie being written lists its streams in the session, one being read in the file
        // itself.
        const std::size_t count = file->session ? file->session->StreamCount() : file->streams.size();
        LONG seen = 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::shared_ptr<StreamData> s = file->session ? file->session->Stream(i) : file->streams[i];
            if (fccType != 0 && s->info.fccType != fccType)
                continue;
            // Only streams of the wanted type are counted, and type 0 counts them all. With video,
            // audio, audio, asking for audio number 1 skips i = 0, passes i = 1 as number 0 and
            // returns i = 2. The handle gets i, the place among all streams, since the session is
            // addressed by that.
            if (seen++ == index)
                return NewStream(out, s, file->session, i);
        }
        return AVIERR_NODATA;
    });
}

// Does not use ReleaseHandle because the session has to be finished between unregistering and
// deleting. Finishing happens on the file's last release, even if stream handles still share the
// session.
ULONG AVIFileRelease(PAVIFILE pfile)
{
    IAVIFile* file = Live(pfile);
    if (!file)
        return 0;
    const ULONG left = --file->refs;
    if (left == 0) {
        UnregisterHandle(file);
        // The movie is complete when its file is let go. A failure here has
        // no one to report to (a release returns only the references left),
        // so it shows in the file: Finish empties a movie it could not
        // complete, and no reader takes it for a whole one.
        if (file->session)
            file->session->Finish();
        delete file;
    }
    return left;
}

ULONG AVIFileAddRef(PAVIFILE file) { return AddRefHandle(file); }

HRESULT AVIStreamSetFormat(PAVISTREAM pstream, LONG pos, const void* format, LONG size)
{
    IAVIStream* s = Live(pstream);
    if (!s)
        return AVIERR_BADHANDLE;
    if (!s->session)
        return AVIERR_READONLY;
    return Guarded([&] { return s->session->SetFormat(s->index, pos, format, size); });
}

HRESULT AVIStreamWrite(PAVISTREAM pstream, LONG start, LONG samples, const void* buf, LONG size,
                       DWORD flags, LONG* samplesWritten, LONG* bytesWritten)
{
    // Cleared before any check, so a caller that adds up the counts gets 0 from a refused call.
    if (samplesWritten)
        *samplesWritten = 0;
    if (bytesWritten)
        *bytesWritten = 0;
    IAVIStream* s = Live(pstream);
    if (!s)
        return AVIERR_BADHANDLE;
    if (!s->session)
        return AVIERR_READONLY;
    return Guarded([&] {
        return s->session->Write(s->index, start, samples, buf, size, flags, samplesWritten,
                                 bytesWritten);
    });
}

HRESULT CreateEditableStream(PAVISTREAM* result, PAVISTREAM source)
{
    if (!result)
        return AVIERR_BADPARAM;
    *result = nullptr;
    IAVIStream* s = Live(source);
    if (!s)
        return AVIERR_BADHANDLE;
    // A copy of the table (where the samples lie), not of the samples.
    return Guarded([&] { return NewStream(result, std::make_shared<StreamData>(*s->data), nullptr, 0); });
}

HRESULT AVIStreamInfoA(PAVISTREAM pstream, AVISTREAMINFOA* info, LONG size)
{
    IAVIStream* s = Live(pstream);
    if (!s)
        return AVIERR_BADHANDLE;
    if (!info || size < 0)
        return AVIERR_BADPARAM;
    // Copies no more than the caller has room for: a smaller size gets the leading part of the
    // structure, a larger one leaves the rest of the buffer untouched.
    std::memcpy(info, &s->data->info, std::min<std::size_t>(std::size_t(size), sizeof(AVISTREAMINFOA)));
    return S_OK;
}

HRESULT AVIStreamInfo(PAVISTREAM stream, AVISTREAMINFOA* info, LONG size)
{
    return AVIStreamInfoA(stream, info, size);
}

LONG AVIStreamStart(PAVISTREAM pstream)
{
    IAVIStream* s = Live(pstream);
    return s ? LONG(s->data->info.dwStart) : -1;
}

LONG AVIStreamLength(PAVISTREAM pstream)
{
    IAVIStream* s = Live(pstream);
    return s ? LONG(s->data->info.dwLength) : -1;
}

LONG AVIStreamSampleToTime(PAVISTREAM pstream, LONG sample)
{
    IAVIStream* s = Live(pstream);
    // Video from a movie is timed by the movie reader, as its frames need not be evenly spaced.
    // Other streams, a movie's audio included, use StreamData's conversion. AVIStreamTimeToSample
    // must choose the same way, or the two would not be inverses.
    if (s && s->data->movie && s->data->movie->video)
        return s->data->movie->SampleToTime(sample);
    return s ? s->data->SampleToTime(sample) : -1;
}

LONG AVIStreamTimeToSample(PAVISTREAM pstream, LONG ms)
{
    IAVIStream* s = Live(pstream);
    if (s && s->data->movie && s->data->movie->video)
        return s->data->movie->TimeToSample(ms);
    return s ? s->data->TimeToSample(ms) : -1;
}

HRESULT AviStreamGetFacts(PAVISTREAM pstream, AVISTREAMFACTS* facts)
{
    IAVIStream* s = Live(pstream);
    if (!s)
        return AVIERR_BADHANDLE;
    if (!facts)
        return AVIERR_BADPARAM;
    *facts = {};
    const MovieStream* m = s->data->movie.get();
    if (!m)
        return AVIERR_UNSUPPORTED;
    // These strings belong to the movie stream and are not copied; the caller must not free them
    // or use them once the stream's data is gone.
    facts->container = m->facts.container.c_str();
    facts->codec = m->facts.codec.c_str();
    facts->rotation = m->facts.rotation;
    facts->mirrored = m->facts.mirrored;
    facts->variableRate = m->facts.variableRate;
    return S_OK;
}

HRESULT AVIStreamReadFormat(PAVISTREAM pstream, LONG /*pos*/, void* format, LONG* size)
{
    IAVIStream* s = Live(pstream);
    if (!s)
        return AVIERR_BADHANDLE;
    if (!size || *size < 0)
        return AVIERR_BADPARAM;
    // A null format asks for the size alone. For a 40-byte format and room for 16, 16 bytes are
    // copied, the size becomes 40 and the result is still S_OK, so the caller has to compare sizes
    // to notice a short copy.
    const std::vector<std::uint8_t>& f = s->data->format;
    if (format && !f.empty())
        std::memcpy(format, f.data(), std::min<std::size_t>(std::size_t(*size), f.size()));
    *size = LONG(f.size());
    return S_OK;
}

HRESULT AVIStreamRead(PAVISTREAM pstream, LONG start, LONG samples, void* buf, LONG size,
                      LONG* bytesRead, LONG* samplesRead)
{
    if (bytesRead)
        *bytesRead = 0;
    if (samplesRead)
        *samplesRead = 0;
    IAVIStream* s = Live(pstream);
    if (!s)
        return AVIERR_BADHANDLE;
    if (s->data->movie)
        return Guarded([&] { return s->data->movie->Read(start, samples, buf, size, bytesRead, samplesRead); });
    return Guarded([&] { return s->data->Read(start, samples, buf, size, bytesRead, samplesRead); });
}

ULONG AVIStreamRelease(PAVISTREAM stream) { return ReleaseHandle(stream); }
ULONG AVIStreamAddRef(PAVISTREAM stream) { return AddRefHandle(stream); }

HRESULT AVISaveV(const char* path, void* /*handlerClsid*/, AVISAVECALLBACK cb, int nStreams,
                 PAVISTREAM* streams, AVICOMPRESSOPTIONS** options)
{
    if (!path || !*path || nStreams <= 0 || !streams)
        return AVIERR_BADPARAM;
    return Guarded([&]() -> HRESULT {
        // Holding the data keeps every stream's table alive during the save, even if the callback
        // releases a handle. All streams are checked before SaveStreams is called, so a refused
        // one leaves the target path alone.
        std::vector<std::shared_ptr<const StreamData>> data;
        for (int i = 0; i < nStreams; ++i) {
            IAVIStream* s = Live(streams[i]);
            if (!s)
                return AVIERR_BADHANDLE;
            // A movie's samples are no byte ranges to copy.
            if (s->data->movie)
                return AVIERR_UNSUPPORTED;
            // No compressor is available: options may only ask for the
            // samples as they are (no handler, or the stream's own).
            if (const AVICOMPRESSOPTIONS* o = options ? options[i] : nullptr) {
                const AVISTREAMINFOA& info = s->data->info;
                // For an MJPG stream, a handler of 0, MJPG or DIB passes and XVID is refused. DIB
                // passes whatever the stream holds, and the samples are still handed over as they
                // are.
                if (o->fccHandler != 0 && o->fccHandler != info.fccHandler &&
                    o->fccHandler != mmioFOURCC('D', 'I', 'B', ' '))
                    return AVIERR_NOCOMPRESSOR;
                const auto& f = s->data->format;
                // The sizes are compared first, so memcmp never reads past the caller's format. A
                // null or empty format asks for nothing.
                if (o->lpFormat && o->cbFormat > 0 &&
                    (o->cbFormat != f.size() || std::memcmp(o->lpFormat, f.data(), f.size()) != 0))
                    return AVIERR_NOCOMPRESSOR;
            }
            data.push_back(s->data);
        }
        return SaveStreams(path, data, cb);
    });
}
