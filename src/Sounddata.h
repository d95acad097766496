// One song as a single buffer of mono float samples.
//
// Use:
//  1. Sounddata snd("songs/a.wav");   // loads at once; any libsndfile format, ".mp3" via the lame decoder
//     (or: Sounddata snd; snd.init("songs/a.wav");  init may be called again to load another file)
//  2. snd.samplerate()                // 44100: frames per second from the file header
//  3. snd.frames()                    // 1323000: number of mono frames (30 s at 44100 Hz)
//  4. snd.srcbuffer()[i]              // sample i in -1.0..1.0, channels averaged
//  5. snd.getsample(i)                // same, range-checked: -100.0 and a message outside the buffer
//  6. Sounddata mem(samples, 44100, 44100);  // samples already in memory: copied, nothing is read
//  7. printSfInfo("songs/a.wav");     // header data of a file, without loading it
//  8. Sounddata quiet("songs/a.mp3", log);  // the decoder's banner goes to log (an std::ostream)
//
// Loading errors print a message on stderr and throw std::runtime_error("soundfileerror") or
// std::runtime_error("Lame decoding error"). An MP3 a.mp3 is decoded to a.mp3.wav beside it, which
// stays on disk; lame writes a temporary name that is renamed to a.mp3.wav only when it succeeded. When
// the MP3's folder takes no new files, it is decoded into a private folder under $TMPDIR (or /tmp),
// said so on stderr, and that copy is removed after loading. A failed init leaves the object without samples. Not copyable.
#pragma once

#include <ostream>
#include <string>

class Sounddata {
public:
    Sounddata();
    explicit Sounddata(const std::string& soundfilename);
    // The same, with the decoder's banner ("-------Decoding MP3 file using L.A.M.E.-----------" and a line
    // end, for an MP3) written to log instead of standard output.
    Sounddata(const std::string& soundfilename, std::ostream& log);
    // A copy of frames mono samples (-1.0..1.0) at samplerate Hz, e.g. Sounddata(buf, 44100, 44100).
    Sounddata(const float* samples, long frames, int samplerate);
    ~Sounddata();

    // Releases the current samples and loads the named file.
    void init(const std::string& soundfilename);
    void init(const std::string& soundfilename, std::ostream& log);

    int samplerate() const { return mSamplerate; }
    long frames() const { return mFrames; }
    const float* srcbuffer() const { return mSrcBuffer; }
    // Sample nr; outside 0..frames()-1 writes "getsample - nr out of range" (no line end) to stderr
    // and returns -100.0.
    float getsample(long nr) const;

private:
    Sounddata(const Sounddata&) = delete;
    Sounddata& operator=(const Sounddata&) = delete;

    void release();
    void import(const std::string& soundfilename);
    void importMP3(const std::string& mp3name, std::ostream& log);

    float* mSrcBuffer = nullptr;  // mFrames mono samples, owned
    long mFrames = 0;             // frames as the file header states
    int mSamplerate = 0;          // frames per second
};

// Whether a file name has the extension of a format libsndfile reads (".wav", ".flac", ".ogg", ".aiff",
// ...) or ".mp3", in any letter case: isSoundFileName("live/Song.FLAC") == true, ("notes.txt") == false.
// Collection runs pick their songs with it; the loader itself still chooses lame only for ".mp3".
bool isSoundFileName(const std::string& name);

// Prints the header data of a sound file (length, frames, samplerate, channels, format, sections,
// seekable) between two star lines on stdout; for a ".mp3" name only "type:\tMP3". Throws
// std::runtime_error("soundfileerror") after a message when libsndfile cannot open the file.
void printSfInfo(const std::string& soundfilename);
