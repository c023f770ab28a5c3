// The video-file library: reading and writing RIFF AVI movies and WAVE
// sound files through reference-counted file and stream handles, editable
// copies of streams, saving streams into a new movie, and a frame getter
// that turns stored video samples into displayable DIBs. The types and
// status codes it uses live in AviTypes.h; drawing a DIB is DrawDib.h's.
//
// Every operation returns S_OK (0) on success or one of the AVIERR_* codes
// of AviTypes.h; releases return the references left.
//
// Threads: the handle registry and the files underneath are safe to use
// from several threads, but one handle is not: each file, stream and frame
// getter must be used by one thread at a time. The movie writer relies on
// exactly this: its write thread calls AVIStreamWrite on the stream it
// writes while the user-interface thread renders the next frame, and the
// two take turns (the UI thread touches that stream again only once the
// write thread is idle). Everything else runs on the user-interface thread.
//
// A file that is no RIFF file is read through libavformat when it holds a
// movie (MP4/M4V, MOV, MKV, WebM, MPEG-TS, FLV, 3GP, OGV ...): its first
// video stream and its first audio stream, the video as one frame a sample
// in presentation order, the audio decoded to 16-bit PCM. The content picks
// the reader, not the name. For these streams AVIStreamRead reads only the
// audio, AVIStreamSampleToTime gives each frame its own presentation time
// (a movie's rate may vary), AVIStreamTimeToSample the frame shown at a
// time, and AVISaveV refuses them (AVIERR_UNSUPPORTED); AviStreamGetFacts
// tells their container, codec, rotation and whether the rate varies.
//
// Which condition gives which error when a file is opened for reading:
//   AVIERR_FILEOPEN      the file is missing or cannot be opened (permissions,
//                        a folder, a writer holds it exclusively)
//   REGDB_E_CLASSNOTREG  the file opens but is no RIFF file at all, or a RIFF
//                        file of a form we have no handler for (neither
//                        'AVI ' nor 'WAVE')
//   AVIERR_BADFORMAT     a RIFF AVI or WAVE file whose headers are missing
//                        or nonsensical (shorter than a RIFF header, no
//                        hdrl/avih, a strl without strh, no fmt or data, a
//                        format over 1 MiB, more than 100 streams, a
//                        stream without a rate, a start past 2^31 samples)
//   AVIERR_BADFORMAT     also a movie that libavformat knows but that cannot
//                        be read: its header missing or cut, no stream that
//                        decodes, more than 10,368,000 frames, a picture over
//                        32768 pixels a side (AviFileLastError says which)
//   AVIERR_FILEREAD      an I/O error while reading a file that did open
//   AVIERR_MEMORY        not enough memory for the headers or the index
// Damage that can be repaired is: sizes past their parent or past the end
// of the file are cut to it, a chunk cut off by the end of the file is
// dropped, a missing or broken index is rebuilt from the movie data, and a
// stream's length is what its index holds, whatever the header claims.
#pragma once

#include "AviTypes.h"

struct IAVIFile;
struct IAVIStream;
struct IGetFrame;
using PAVIFILE = IAVIFile*;
using PAVISTREAM = IAVIStream*;
using PGETFRAME = IGetFrame*;

void AVIFileInit();
void AVIFileExit();

// mode: OF_READ (0) opens an existing AVI or WAVE file for reading (a .wav
// file is a file with one audio stream), under a shared lock;
// OF_WRITE | OF_CREATE creates (empties) an AVI file to be written, and
// with OF_SHARE_EXCLUSIVE it refuses a symbolic link at the path and holds
// the file exclusively until its last release, so that a second open of it
// fails with AVIERR_FILEOPEN; a file that is not the user's own or has a
// second name (a hard link) is refused too. When a create fails, errno says
// why (EWOULDBLOCK: another writer holds the file). Samples go to the file as they are written
// and can be read back at once; the headers and indexes are written when
// the last reference to the file is released. OF_WRITE without OF_CREATE
// (editing an existing movie) gives AVIERR_UNSUPPORTED. The handler class
// is ignored: the file's content picks the handler.
// Streams and editable copies stay usable after their file is released.
HRESULT AVIFileOpenA(PAVIFILE* ppfile, const char* path, UINT mode, void* handlerClsid);
HRESULT AVIFileOpen(PAVIFILE* ppfile, const char* path, UINT mode, void* handlerClsid);
HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* out, const AVISTREAMINFOA* info);
HRESULT AVIFileCreateStream(PAVIFILE file, PAVISTREAM* out, const AVISTREAMINFOA* info);
// The index-th stream of type fccType (0 = any type); AVIERR_NODATA and a
// null stream when there is none.
HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* out, DWORD fccType, LONG index);
ULONG AVIFileRelease(PAVIFILE file);  // references left
ULONG AVIFileAddRef(PAVIFILE file);

// The stream's format (a format change part-way is not supported).
HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG pos, const void* format, LONG size);
// Appends samples: start must be the stream's end (AVIERR_BADPARAM
// otherwise). A video sample is one chunk; audio with a sample size takes
// size / dwSampleSize samples.
HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, const void* buf, LONG size,
                       DWORD flags, LONG* samplesWritten, LONG* bytesWritten);
// A copy of the source's samples and format that stays readable after the
// source stream and its file are released. It refers to the samples where
// they lie in the file; it holds no copy of them in memory.
HRESULT CreateEditableStream(PAVISTREAM* result, PAVISTREAM source);
HRESULT AVIStreamInfoA(PAVISTREAM stream, AVISTREAMINFOA* info, LONG size);
HRESULT AVIStreamInfo(PAVISTREAM stream, AVISTREAMINFOA* info, LONG size);
LONG AVIStreamStart(PAVISTREAM stream);   // -1 for a null stream
LONG AVIStreamLength(PAVISTREAM stream);  // -1 for a null stream
// Sample number to its start time in milliseconds, to the nearest (halves
// up); and a time in milliseconds to the sample playing at that moment,
// reading the time as rounded that way (ms stands for ms + 0.5), so that
// TimeToSample(SampleToTime(n)) == n for samples longer than 1 ms. -1 for
// a negative argument or a bad handle.
LONG AVIStreamSampleToTime(PAVISTREAM stream, LONG sample);
LONG AVIStreamTimeToSample(PAVISTREAM stream, LONG ms);
// format null: *size receives the format's size. Otherwise up to *size
// bytes are copied and *size receives the format's size.
HRESULT AVIStreamReadFormat(PAVISTREAM stream, LONG pos, void* format, LONG* size);
// Reads whole samples from start on: as many as asked that fit in size and
// are in the stream (fewer at its end). buf null: *bytesRead/*samplesRead
// tell what the read would give. samples AVISTREAMREAD_CONVENIENT reads what
// fits in size. AVIERR_BUFFERTOOSMALL when not even one sample fits,
// AVIERR_NODATA when start lies outside the stream.
HRESULT AVIStreamRead(PAVISTREAM stream, LONG start, LONG samples, void* buf, LONG size,
                      LONG* bytesRead, LONG* samplesRead);
ULONG AVIStreamRelease(PAVISTREAM stream);  // references left

// What a stream of a movie read through libavformat tells beyond its
// AVISTREAMINFO. The texts belong to the stream and live as long as it.
struct AVISTREAMFACTS {
    const char* container;  // libavformat's name of the container ("QuickTime / MOV")
    const char* codec;      // libavcodec's name of the codec ("H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10")
    LONG rotation;          // degrees clockwise the stored picture is turned to be shown: 0, 90, 180, 270
    BOOL mirrored;          // and flipped left to right
    BOOL variableRate;      // frames last different times; dwRate / dwScale is the average
};
// AVIERR_UNSUPPORTED for a stream of an AVI or WAVE file (or one written).
HRESULT AviStreamGetFacts(PAVISTREAM stream, AVISTREAMFACTS* facts);
ULONG AVIStreamAddRef(PAVISTREAM stream);

// Writes the streams, in the given order, into a new movie at path. A null
// option pointer, or options without a compressor (fccHandler 0), store the
// stream's samples unchanged. The movie is written beside path and renamed
// into place when complete; a failed save leaves path as it was.
HRESULT AVISaveV(const char* path, void* handlerClsid, AVISAVECALLBACK cb, int nStreams,
                 PAVISTREAM* streams, AVICOMPRESSOPTIONS** options);

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, const BITMAPINFOHEADER* wanted);
// The frame at pos as a packed DIB (header, biClrUsed colours, pixels) that
// the getter owns until its next call or close; null for a position outside
// the stream or a sample that cannot be decoded.
void* AVIStreamGetFrame(PGETFRAME getter, LONG pos);
HRESULT AVIStreamGetFrameClose(PGETFRAME getter);
// Compressed video: the frame getter decodes every compression other than
// BI_RGB, BI_BITFIELDS, 'DIB ' and RLE through the system's libavcodec.
// This is the codec's name for video stored as biCompression (or, when
// that names no codec, the stream's fccHandler), such as "Motion JPEG";
// null when no codec is known for either or the library decodes the
// compression itself. *hasDecoder (when not null) tells whether the system
// can decode it.
const char* AviVideoCodecName(DWORD biCompression, DWORD fccHandler, BOOL* hasDecoder);

// Marks a file opened for writing with OF_SHARE_EXCLUSIVE as scratch: a
// movie written only to be saved elsewhere and then deleted. A video sample
// written to it that repeats the stream's previous sample byte for byte is
// stored once (the stream's table points at it again), so a still shown for
// many frames takes the room of one. On tmpfs, a save that copies one of its
// streams front to back gives the copied bytes' memory back as it goes, so
// the copy never holds the movie's data twice. Reading the samples it gave
// back fails afterwards (AVIERR_FILEREAD), in a later save too. A scratch
// file that stored a repeat or gave bytes back gets no headers when it is
// released: it is no movie of its own. AVIERR_READONLY for any other file.
HRESULT AviFileMarkScratch(PAVIFILE file);

// Why a file operation of the library failed, for messages that give the
// cause: the first failure on the calling thread since
// AviFileClearLastError, as the system's reason ("No space left on
// device", or the library's own when the system gave none) and the file
// it concerns (for a save, the movie asked for, not its partial file).
// FALSE, and empty texts, when none failed. The texts stay valid until the
// thread's next call into the library.
BOOL AviFileLastError(const char** reason, const char** path);
void AviFileClearLastError();
