#include "Sounddata.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "utilities.h"

namespace corviso {

namespace {

// The file name from its last "." on; empty when there is no ".".
std::string extensionOf(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Writes the message and its line end to errors (when there is such a stream) and throws it.
[[noreturn]] void fail(SoundFailure failure, const std::string& message, std::ostream* errors) {
    if (errors) *errors << message << std::endl;
    throw SoundfileError(failure, message);
}

[[noreturn]] void soundfileError(SoundFailure failure, const std::string& text, std::ostream* errors) {
    fail(failure, "import: soundfile error: " + text, errors);
}

// libsndfile could not open name: a file that is not there or not readable, or one it cannot read.
[[noreturn]] void openError(const std::string& name, std::ostream* errors) {
    struct stat st;
    const bool readable = stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(name.c_str(), R_OK) == 0;
    soundfileError(readable ? SoundFailure::Format : SoundFailure::Missing, sf_strerror(nullptr), errors);
}

// Closes the libsndfile handle on every path out of a loader.
struct SndFileCloser {
    SNDFILE* f;
    ~SndFileCloser() {
        if (f) sf_close(f);
    }
};

// Runs "lame --decode mp3name wavname" (argument list, no shell) with stdin, stdout and stderr on
// /dev/null and waits for it. True when it ran and exited with status 0.
bool runLameDecode(const std::string& mp3name, const std::string& wavname) {
    // A relative name starting with "-" would be read as an option: pass it as "./-name".
    const std::string in = (!mp3name.empty() && mp3name[0] == '-') ? "./" + mp3name : mp3name;
    const std::string out = (!wavname.empty() && wavname[0] == '-') ? "./" + wavname : wavname;
    std::cout.flush();
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            if (devnull > 2) close(devnull);
        }
        const char* argv[] = {"lame", "--decode", in.c_str(), out.c_str(), nullptr};
        execvp("lame", const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Asks the kernel to back the 2 MB-aligned interior of a large sample buffer with huge pages
// before it is first written: touching a long song's samples page by page (4 KB) costs more than
// analysing them. Only a hint; nothing changes when the kernel declines.
void preferHugePages(float* data, sf_count_t count) {
    const uintptr_t huge = uintptr_t(2) << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data + count)) & ~(huge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// A sample that is not a finite number (float files can hold NaN or infinity) would turn every analysis
// window around it into NaN and the recognised chords into arbitrary ones, so the file is refused.
void checkFinite(const float* samples, long count, long firstIndex, std::ostream* errors) {
    // A branch-free pass over the exponent bits first (all ones: infinity or NaN), which vectorises; the
    // sample is looked for only when there is one.
    uint32_t bad = 0;
    for (long i = 0; i < count; i++) {
        uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        bad |= (bits & 0x7f800000u) == 0x7f800000u;
    }
    if (bad == 0) return;
    for (long i = 0; i < count; i++) {
        if (!std::isfinite(samples[i]))
            soundfileError(SoundFailure::Sample,
                           "sample " + std::to_string((long long)(firstIndex + i)) + " is not a finite number", errors);
    }
}

// Whether an MP3 carries a length tag (Xing, Info or VBRI in its first frame, after an ID3v2 tag): then
// the frame count libsndfile gives for it is exact, not estimated from the first frame's bit rate.
bool hasLengthTag(const std::string& mp3name) {
    std::FILE* f = std::fopen(mp3name.c_str(), "rb");
    if (!f) return false;
    unsigned char head[10];
    long start = 0;
    if (std::fread(head, 1, 10, f) == 10 && head[0] == 'I' && head[1] == 'D' && head[2] == '3') {
        start = 10 + ((long)(head[6] & 0x7f) << 21 | (long)(head[7] & 0x7f) << 14 | (long)(head[8] & 0x7f) << 7 |
                      (long)(head[9] & 0x7f));
        if (head[5] & 0x10) start += 10;  // footer
    }
    std::vector<char> frame(4096);
    size_t got = 0;
    if (std::fseek(f, start, SEEK_SET) == 0) got = std::fread(frame.data(), 1, frame.size(), f);
    std::fclose(f);
    const std::string text(frame.data(), got);
    return text.find("Xing") != std::string::npos || text.find("Info") != std::string::npos ||
           text.find("VBRI") != std::string::npos;
}

// Frames of a sound file as its header states them; -1 when libsndfile cannot open it.
long long headerFrames(const std::string& name, int* samplerate) {
    SF_INFO info;
    info.format = 0;
    SNDFILE* f = sf_open(name.c_str(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    if (samplerate) *samplerate = info.samplerate;
    return info.frames;
}

// "" when the decoded file wavname holds the whole MP3, else what is missing. The MP3's own length is
// known exactly only when it carries a length tag; a decoder that ends early but exits with 0 (a full
// disk, a broken stand-in) is caught here. A few hundred milliseconds of difference are encoder delay
// and padding that decoders treat differently.
std::string decodedShortfall(const std::string& mp3name, const std::string& wavname) {
    int mp3Rate = 0, wavRate = 0;
    const long long expected = hasLengthTag(mp3name) ? headerFrames(mp3name, &mp3Rate) : -1;
    const long long decoded = headerFrames(wavname, &wavRate);
    if (decoded < 0) return "the decoded file cannot be read";
    if (expected <= 0 || mp3Rate <= 0 || wavRate != mp3Rate) return "";
    const long long tolerance = std::max<long long>(mp3Rate / 4, expected / 100);
    if (decoded + tolerance >= expected) return "";
    char text[160];
    std::snprintf(text, sizeof text, "the decoder wrote %.1f s of the MP3's %.1f s", double(decoded) / mp3Rate,
                  double(expected) / mp3Rate);
    return text;
}

}  // namespace

SoundfileError::SoundfileError(SoundFailure failure, const std::string& message)
    : std::runtime_error(failure == SoundFailure::Decode ? "Lame decoding error" : "soundfileerror"),
      mFailure(failure),
      mMessage(message) {}

// An MP3 decoded by lame into NAME.mp3.wav beside it, or into a private folder (removed with the object)
// when the MP3's folder takes no new files.
struct SoundStream::DecodedMP3 {
    std::string wavname;
    std::string scratchDir;

    DecodedMP3(const std::string& mp3name, std::ostream& log, std::ostream* errors) {
        log << "-------Decoding MP3 file using L.A.M.E.-----------" << std::endl;
        wavname = mp3name + ".wav";
        // lame writes to a temporary name that becomes wavname only when it succeeded, so a decode that
        // is cut short never leaves a shorter song under the name a later run reads.
        std::string partname = temporarySibling(wavname);
        int fd = open(partname.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corviso-mp3-XXXXXX";
            std::vector<char> buffer(pattern.begin(), pattern.end());
            buffer.push_back('\0');
            if (mkdtemp(buffer.data()) != nullptr) {
                scratchDir = buffer.data();
                const size_t slash = wavname.rfind('/');
                wavname = scratchDir + "/" + (slash == std::string::npos ? wavname : wavname.substr(slash + 1));
                partname = temporarySibling(wavname);
                if (errors)
                    *errors << "corviso: importMP3: the folder of " << mp3name << " is not writable; decoding into "
                            << scratchDir << std::endl;
                fd = open(partname.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            }
        }
        if (fd >= 0) close(fd);
        listTemporaryFile(partname);
        // A decode that ended early is never renamed into place: the complete file of an earlier run stays.
        const std::string message = "corviso: importMP3: lame decoding of mp3 failed";
        std::string shortfall;
        bool decoded = fd >= 0 && runLameDecode(mp3name, partname);
        if (decoded) {
            shortfall = decodedShortfall(mp3name, partname);
            decoded = shortfall.empty() && rename(partname.c_str(), wavname.c_str()) == 0;
        }
        if (!decoded) unlink(partname.c_str());
        unlistTemporaryFile(partname);
        if (!decoded) {
            if (!scratchDir.empty()) rmdir(scratchDir.c_str());
            fail(SoundFailure::Decode, shortfall.empty() ? message : message + ": " + shortfall, errors);
        }
    }
    // The private copy goes once it is read.
    ~DecodedMP3() {
        if (scratchDir.empty()) return;
        unlink(wavname.c_str());
        rmdir(scratchDir.c_str());
    }
};

SoundStream::SoundStream(const std::string& soundfilename) : SoundStream(soundfilename, std::cout) {}

SoundStream::SoundStream(const std::string& soundfilename, std::ostream& log, std::ostream* errors)
    : mErrors(errors) {
    std::string name = soundfilename;
    if (extensionOf(soundfilename) == ".mp3") {
        mDecoded.reset(new DecodedMP3(soundfilename, log, errors));
        name = mDecoded->wavname;
    }
    SF_INFO info;
    info.format = 0;
    SNDFILE* sndFile = sf_open(name.c_str(), SFM_READ, &info);
    if (!sndFile) openError(name, errors);
    SndFileCloser closer{sndFile};
    const sf_count_t frames = info.frames;
    const int channels = info.channels;
    // A header can promise any count; refuse what cannot be held instead of failing in new[].
    if (frames < 0 || channels < 1 || (unsigned long long)frames > (1ull << 34) / (unsigned)channels)
        soundfileError(SoundFailure::Header,
                       "implausible header (" + std::to_string((long long)frames) + " frames, " +
                           std::to_string(channels) + " channels)",
                       errors);
    mFile = sndFile;
    closer.f = nullptr;
    mChannels = channels;
    mSamplerate = info.samplerate;
    mFrames = (long)frames;
    mShortSamples = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
}

// 16-bit samples read as the file stores them and scaled here: the library's own conversion computes the
// same x / 32768 (exact in single precision) one sample at a time, this loop vectorises.
long SoundStream::readShorts(float* out, long want) {
    SNDFILE* sndFile = static_cast<SNDFILE*>(mFile);
    const long chunk = 16384;
    mShorts.resize(static_cast<size_t>(std::min(want, chunk)));
    long done = 0;
    while (done < want) {
        const sf_count_t n = std::min(want - done, chunk);
        const sf_count_t got = sf_readf_short(sndFile, mShorts.data(), n);
        if (got <= 0) break;
        const short* in = mShorts.data();
        float* o = out + done;
        for (sf_count_t i = 0; i < got; i++) o[i] = static_cast<float>(in[i]) * (1.0f / 32768.0f);
        done += static_cast<long>(got);
        if (got < n) break;
    }
    return done;
}

SoundStream::~SoundStream() {
    if (mFile) sf_close(static_cast<SNDFILE*>(mFile));
}

long SoundStream::readUnchecked(float* out, long max) {
    const long want = std::min(max, mFrames - mPosition);
    if (want <= 0) return 0;
    SNDFILE* sndFile = static_cast<SNDFILE*>(mFile);
    if (mChannels == 1) {
        const sf_count_t got = mShortSamples ? readShorts(out, want) : sf_readf_float(sndFile, out, want);
        if (got != want)
            fail(SoundFailure::Truncated,
                 "File contains " + std::to_string((long long)mFrames) + " frames. But" +
                     std::to_string((long long)(mPosition + std::max<sf_count_t>(got, 0))) + " have been read.",
                 mErrors);
        mPosition += want;
        return want;
    }
    // Interleaved frames are read and mixed a chunk at a time: a buffer for the whole song would double
    // the memory and the first-touch cost of the samples.
    const sf_count_t chunkFrames = 16384;
    mInterleaved.resize(size_t(chunkFrames) * mChannels);
    const sf_count_t got = sf_readf_float(sndFile, mInterleaved.data(), std::min<sf_count_t>(chunkFrames, want));
    if (got <= 0)
        fail(SoundFailure::Truncated,
             "File contains " + std::to_string((long long)mFrames) + " frames for each of " +
                 std::to_string(mChannels) + "channels. But " + std::to_string((long long)mPosition) +
                 " have been read.",
             mErrors);
    for (sf_count_t i = 0; i < got; i++) {
        float sum = 0.0f;
        const float* frame = mInterleaved.data() + i * mChannels;
        for (int c = 0; c < mChannels; c++) sum += frame[c];
        out[i] = sum / mChannels;
    }
    mPosition += (long)got;
    return (long)got;
}

long SoundStream::read(float* out, long max) {
    const long got = readUnchecked(out, max);
    if (!mShortSamples) checkFinite(out, got, mPosition - got, mErrors);  // 16-bit samples are always finite
    return got;
}

void SoundStream::seek(long frame) {
    if (frame < 0 || frame > mFrames) throw std::out_of_range("SoundStream::seek");
    if (frame == mPosition) return;
    if (sf_seek(static_cast<SNDFILE*>(mFile), frame, SEEK_SET) != frame)
        soundfileError(SoundFailure::Truncated, "cannot seek to frame " + std::to_string((long long)frame), mErrors);
    mPosition = frame;
}

SampleReader::SampleReader(const Sounddata& sd)
    : mMemory(sd.srcbuffer()), mSamplerate(sd.samplerate()), mFrames(sd.frames()) {}

SampleReader::SampleReader(const float* samples, long frames, int samplerate)
    : mMemory(samples), mSamplerate(samplerate), mFrames(frames) {}

SampleReader::SampleReader(SoundStream& in) : mStream(&in), mSamplerate(in.samplerate()), mFrames(in.frames()) {
    mBufferStart = in.position();
}

const float* SampleReader::samples(long start, long count) {
    if (start < 0 || count < 0 || count > mFrames - start) throw std::out_of_range("SampleReader::samples");
    if (mMemory || count == 0) return mMemory ? mMemory + start : mBuffer.data();
    const long bufferEnd = mBufferStart + mBufferLength;
    if (start >= mBufferStart && start + count <= bufferEnd) return mBuffer.data() + (start - mBufferStart);
    if (start >= mBufferStart && start <= bufferEnd) {
        // Reading on: keep what is already there from start on.
        std::copy(mBuffer.begin() + (start - mBufferStart), mBuffer.begin() + mBufferLength, mBuffer.begin());
        mBufferLength = bufferEnd - start;
    } else {
        mStream->seek(start);
        mBufferLength = 0;
    }
    mBufferStart = start;
    // At least a chunk, so that short ranges read on do not call the decoder for every few frames.
    const long want = std::min(std::max(count, 65536L), mFrames - start);
    if ((long)mBuffer.size() < want) mBuffer.resize(want);
    while (mBufferLength < want) {
        const long got = mStream->read(mBuffer.data() + mBufferLength, want - mBufferLength);
        if (got <= 0)
            soundfileError(SoundFailure::Truncated,
                           "the file ended before frame " + std::to_string((long long)(start + count)),
                           mStream->mErrors);
        mBufferLength += got;
    }
    return mBuffer.data();
}

Sounddata::Sounddata() = default;

Sounddata::Sounddata(const std::string& soundfilename) { init(soundfilename, std::cout); }

Sounddata::Sounddata(const std::string& soundfilename, std::ostream& log, std::ostream* errors) {
    init(soundfilename, log, errors);
}

Sounddata::Sounddata(const float* samples, long frames, int samplerate) {
    const long n = frames > 0 ? frames : 0;
    mSrcBuffer = new float[n > 0 ? n : 1];
    std::copy(samples, samples + n, mSrcBuffer);
    mFrames = n;
    mSamplerate = samplerate;
}

Sounddata::~Sounddata() { release(); }

void Sounddata::release() {
    delete[] mSrcBuffer;
    mSrcBuffer = nullptr;
    mFrames = 0;
    mSamplerate = 0;
}

void Sounddata::init(const std::string& soundfilename) { init(soundfilename, std::cout); }

void Sounddata::init(const std::string& soundfilename, std::ostream& log, std::ostream* errors) {
    release();
    // An ".mp3" is decoded by the stream.
    SoundStream in(soundfilename, log, errors);
    const long frames = in.frames();
    std::unique_ptr<float[]> buffer(new (std::nothrow) float[frames > 0 ? frames : 1]);
    if (!buffer)
        soundfileError(SoundFailure::Memory, "not enough memory for " + std::to_string((long long)frames) + " frames",
                       errors);
    preferHugePages(buffer.get(), frames > 0 ? frames : 1);
    while (in.readUnchecked(buffer.get() + in.position(), frames - in.position()) > 0) {
    }
    // Checked once the whole file is read, so that a short file is reported as such.
    checkFinite(buffer.get(), frames, 0, errors);
    mSrcBuffer = buffer.release();
    mFrames = frames;
    mSamplerate = in.samplerate();
}

bool Sounddata::hasSample(long nr) const { return nr >= 0 && nr < mFrames && mSrcBuffer; }

float Sounddata::getsample(long nr) const {
    if (!hasSample(nr)) return -100.0f;
    return mSrcBuffer[nr];
}

void printSfInfo(const std::string& soundfilename) {
    std::cout.flush();
    std::printf("********* File Information *************\n");
    if (extensionOf(soundfilename) == ".mp3") {
        std::printf("type:\tMP3\n");
    } else {
        SF_INFO info;
        info.format = 0;
        SNDFILE* sndFile = sf_open(soundfilename.c_str(), SFM_READ, &info);
        if (!sndFile) {
            std::fflush(stdout);
            openError(soundfilename, nullptr);
        }
        double seconds = info.samplerate > 0 ? double(info.frames) / double(info.samplerate) : 0.0;
        std::printf("length: %.1fs\n\n", seconds);
        std::printf("frames: %d\nsamplerate: %d\nchannels: %d\nformat: %x\nsections: %d\nseekable %d\n",
                    (int)info.frames, info.samplerate, info.channels, (unsigned)info.format, info.sections,
                    info.seekable);
        sf_close(sndFile);
    }
    std::printf("********* File Information *************\n");
    std::printf("\n");
    std::fflush(stdout);
}

bool isSoundFileName(const std::string& name) {
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "mp3" || ext == "aif" || ext == "oga" || ext == "opus") return true;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof(int));
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info;
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof(info)) != 0 || info.extension == nullptr)
            continue;
        if (ext == info.extension) return true;
    }
    return false;
}

}  // namespace corviso
