// One song as a single buffer of mono float samples.
//
// Use:
//  1. Sounddata snd("songs/a.wav");   // loads at once; any libsndfile format, ".mp3" via the lame decoder
//     (or: Sounddata snd; snd.init("songs/a.wav");  init may be called again to load another file)
//  2. snd.samplerate()                // 44100: frames per second from the file header
//  3. snd.frames()                    // 1323000: number of mono frames (30 s at 44100 Hz)
//  4. snd.srcbuffer()[i]              // sample i in -1.0..1.0, channels averaged
//  5. snd.getsample(i)                // same, range-checked: -100.0 outside the buffer (snd.hasSample(i) false)
//  6. Sounddata mem(samples, 44100, 44100);  // samples already in memory: copied, nothing is read
//  7. printSfInfo("songs/a.wav");     // header data of a file, without loading it
//  8. Sounddata quiet("songs/a.mp3", log);  // the decoder's banner goes to log (an std::ostream)
//
//  9. Sounddata quiet("songs/a.wav", log, nullptr);  // failures only thrown, their messages printed nowhere
//
// Loading errors print a message on stderr (or the stream given, or nowhere) and throw a SoundfileError:
// what() "soundfileerror" or "Lame decoding error", failure() the cause and message() the printed line.
// An MP3 a.mp3 is decoded to a.mp3.wav beside it, which stays on disk; lame writes a temporary name that
// is renamed to a.mp3.wav only when it succeeded and the decoded file holds the whole MP3 (when the MP3
// states its length in a Xing, Info or VBRI tag: a decoder that exits with 0 after writing half the song
// is a failed decoding, and its file is removed). When the MP3's folder takes no new files, it is decoded
// into a private folder under $TMPDIR (or /tmp), said so on stderr, and that copy is removed after
// loading. A failed init leaves the object without samples. Not copyable.
#pragma once

#include <iostream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace corviso {

// Why a sound file could not be loaded.
enum class SoundFailure {
    Missing,    // no such file, or not readable
    Format,     // not a format libsndfile reads
    Header,     // implausible frame or channel count
    Truncated,  // fewer frames than the header states
    Sample,     // a sample that is not a finite number
    Memory,     // no memory for the samples
    Decode,     // the MP3 decoder is missing, failed, or ended early
};

// The loaders' exception: what() is the short text ("soundfileerror", or "Lame decoding error" for
// Decode), message() the whole line the loader prints ("import: soundfile error: Format not recognised.").
class SoundfileError : public std::runtime_error {
public:
    SoundfileError(SoundFailure failure, const std::string& message);
    SoundFailure failure() const { return mFailure; }
    const std::string& message() const { return mMessage; }

private:
    SoundFailure mFailure;
    std::string mMessage;
};

class Sounddata {
public:
    Sounddata();
    explicit Sounddata(const std::string& soundfilename);
    // The same, with the decoder's banner ("-------Decoding MP3 file using L.A.M.E.-----------" and a line
    // end, for an MP3) written to log instead of standard output, and the failure messages to errors
    // (nullptr: printed nowhere, only thrown).
    Sounddata(const std::string& soundfilename, std::ostream& log, std::ostream* errors = &std::cerr);
    // A copy of frames mono samples (-1.0..1.0) at samplerate Hz, e.g. Sounddata(buf, 44100, 44100).
    Sounddata(const float* samples, long frames, int samplerate);
    ~Sounddata();

    // Releases the current samples and loads the named file.
    void init(const std::string& soundfilename);
    void init(const std::string& soundfilename, std::ostream& log, std::ostream* errors = &std::cerr);

    int samplerate() const { return mSamplerate; }
    long frames() const { return mFrames; }
    const float* srcbuffer() const { return mSrcBuffer; }
    // Whether nr lies in 0..frames()-1 of loaded samples.
    bool hasSample(long nr) const;
    // Sample nr; outside 0..frames()-1 returns -100.0 (nothing printed: the caller says what was wrong).
    float getsample(long nr) const;

private:
    Sounddata(const Sounddata&) = delete;
    Sounddata& operator=(const Sounddata&) = delete;

    void release();

    float* mSrcBuffer = nullptr;  // mFrames mono samples, owned
    long mFrames = 0;             // frames as the file header states
    int mSamplerate = 0;          // frames per second
};

// One song read a chunk of mono samples at a time, for analyses that never need the whole song at once:
// the accurate mode keeps its spectrogram instead of the samples, a fifth of the memory.
//
// Use:
//  1. SoundStream in("songs/a.wav");      // opens and checks the header; ".mp3" is decoded as Sounddata does
//  2. in.samplerate() 44100, in.frames() 1323000 (from the header), in.position() 0
//  3. std::vector<float> chunk(65536);
//     while (long n = in.read(chunk.data(), 65536)) { ... }   // n samples, channels averaged; 0 at the end
//
// Failures are Sounddata's, with its messages on stderr: SoundfileError, what() "soundfileerror" or
// ("Lame decoding error") from the constructor (a file that does not open, an implausible header, a failed
// MP3 decoding), and "soundfileerror" from read (the file ends before the header's frame count, or a sample
// is not a finite number). A private decoded copy of an MP3 is removed when the stream is destroyed.
class SoundStream {
public:
    explicit SoundStream(const std::string& soundfilename);
    // The MP3 decoder's banner on log instead of standard output, failure messages on errors (nullptr:
    // printed nowhere).
    SoundStream(const std::string& soundfilename, std::ostream& log, std::ostream* errors = &std::cerr);
    ~SoundStream();
    SoundStream(const SoundStream&) = delete;
    SoundStream& operator=(const SoundStream&) = delete;

    int samplerate() const { return mSamplerate; }
    long frames() const { return mFrames; }
    long position() const { return mPosition; }
    // Reads up to max mono frames into out; returns how many (0 once all frames() are read).
    long read(float* out, long max);
    // Continues reading at frame (0 .. frames()); "soundfileerror" after a message when the file cannot seek.
    void seek(long frame);

private:
    friend class Sounddata;
    friend class SampleReader;
    long readUnchecked(float* out, long max);  // read without the finite-sample check
    long readShorts(float* out, long want);    // mono 16-bit files: up to want frames, how many were read

    struct DecodedMP3;
    std::unique_ptr<DecodedMP3> mDecoded;  // declared first: removed after the file is closed
    std::ostream* mErrors = &std::cerr;    // where read failures are printed; nullptr: nowhere
    void* mFile = nullptr;                 // SNDFILE*
    int mChannels = 1;
    int mSamplerate = 0;
    long mFrames = 0;
    long mPosition = 0;
    std::vector<float> mInterleaved;
    bool mShortSamples = false;  // 16-bit samples
    std::vector<short> mShorts;
};

// The samples of one song by position, held in memory (a Sounddata, or samples given by a caller) or read
// from a file a chunk at a time (a SoundStream), so that an analysis reads the same samples either way and a
// streamed song never needs more memory than the stretch being analysed.
//
// Use:
//  1. SampleReader all(sd);                 // the samples of a Sounddata, nothing copied
//     SampleReader file(stream);            // a SoundStream, read forward 65536 frames at a time
//  2. file.samplerate() 44100, file.frames() 158760000 (60 minutes)
//  3. const float* p = file.samples(44100, 4410);   // frames 44100 .. 48509; valid until the next call
//     Ranges that go forward are read on from the file; an earlier start seeks back.
//
// A range outside 0 .. frames() throws std::out_of_range; a file that fails while it is read gives
// SoundStream's "soundfileerror" (after its message). The stream is only used through the reader meanwhile.
class SampleReader {
public:
    explicit SampleReader(const Sounddata& sd);
    SampleReader(const float* samples, long frames, int samplerate);
    explicit SampleReader(SoundStream& in);
    SampleReader(const SampleReader&) = delete;
    SampleReader& operator=(const SampleReader&) = delete;

    int samplerate() const { return mSamplerate; }
    long frames() const { return mFrames; }
    const float* samples(long start, long count);

private:
    const float* mMemory = nullptr;
    SoundStream* mStream = nullptr;
    int mSamplerate = 0;
    long mFrames = 0;
    std::vector<float> mBuffer;  // frames mBufferStart .. mBufferStart + mBufferLength of the stream
    long mBufferStart = 0;
    long mBufferLength = 0;
};

// Whether a file name has the extension of a format libsndfile reads (".wav", ".flac", ".ogg", ".aiff",
// ...) or ".mp3", in any letter case: isSoundFileName("live/Song.FLAC") == true, ("notes.txt") == false.
// Collection runs pick their songs with it; the loader itself still chooses lame only for ".mp3".
bool isSoundFileName(const std::string& name);

// Prints the header data of a sound file (length, frames, samplerate, channels, format, sections,
// seekable) between two star lines on stdout; for a ".mp3" name only "type:\tMP3". When libsndfile cannot
// open the file, after the first star line, throws SoundfileError with the reason in message() (e.g.
// "import: soundfile error: System error : No such file or directory."), printing nothing else.
void printSfInfo(const std::string& soundfilename);

}  // namespace corviso
