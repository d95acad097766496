#include "Sounddata.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>

namespace {

// The file name from its last "." on; empty when there is no ".".
std::string extensionOf(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

[[noreturn]] void soundfileError(const std::string& text) {
    std::cerr << "import: soundfile error: " << text << std::endl;
    throw std::runtime_error("soundfileerror");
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

}  // namespace

Sounddata::Sounddata() = default;

Sounddata::Sounddata(const std::string& soundfilename) { init(soundfilename); }

Sounddata::~Sounddata() { release(); }

void Sounddata::release() {
    delete[] mSrcBuffer;
    mSrcBuffer = nullptr;
    mFrames = 0;
    mSamplerate = 0;
}

void Sounddata::init(const std::string& soundfilename) {
    release();
    if (extensionOf(soundfilename) == ".mp3")
        importMP3(soundfilename);
    else
        import(soundfilename);
}

void Sounddata::import(const std::string& soundfilename) {
    SF_INFO info;
    info.format = 0;
    SNDFILE* sndFile = sf_open(soundfilename.c_str(), SFM_READ, &info);
    if (!sndFile) soundfileError(sf_strerror(nullptr));
    SndFileCloser closer{sndFile};

    const sf_count_t frames = info.frames;
    const int channels = info.channels;
    // A header can promise any count; refuse what cannot be held instead of failing in new[].
    if (frames < 0 || channels < 1 || (unsigned long long)frames > (1ull << 34) / (unsigned)channels)
        soundfileError("implausible header (" + std::to_string((long long)frames) + " frames, " +
                       std::to_string(channels) + " channels)");

    std::unique_ptr<float[]> buffer(new (std::nothrow) float[frames > 0 ? frames : 1]);
    if (!buffer) soundfileError("not enough memory for " + std::to_string((long long)frames) + " frames");

    if (channels == 1) {
        sf_count_t srclen = sf_readf_float(sndFile, buffer.get(), frames);
        if (srclen != frames) {
            std::cerr << "File contains " << (long long)frames << " frames. But" << (long long)srclen
                      << " have been read." << std::endl;
            throw std::runtime_error("soundfileerror");
        }
    } else {
        std::unique_ptr<float[]> interleaved(new (std::nothrow) float[frames > 0 ? frames * channels : 1]);
        if (!interleaved)
            soundfileError("not enough memory for " + std::to_string((long long)frames) + " frames");
        sf_count_t srclen = sf_readf_float(sndFile, interleaved.get(), frames);
        if (srclen != frames) {
            std::cerr << "File contains " << (long long)frames << " frames for each of " << channels
                      << "channels. But " << (long long)srclen << " have been read." << std::endl;
            throw std::runtime_error("soundfileerror");
        }
        for (sf_count_t i = 0; i < frames; i++) {
            float sum = 0.0f;
            const float* frame = interleaved.get() + i * channels;
            for (int c = 0; c < channels; c++) sum += frame[c];
            buffer[i] = sum / channels;
        }
    }

    // Float files can hold NaN or infinity; one such sample would turn every analysis window
    // around it into NaN and the recognised chords into arbitrary ones, so refuse the file.
    for (sf_count_t i = 0; i < frames; i++) {
        if (!std::isfinite(buffer[i]))
            soundfileError("sample " + std::to_string((long long)i) + " is not a finite number");
    }

    mSrcBuffer = buffer.release();
    mFrames = (long)frames;
    mSamplerate = info.samplerate;
}

void Sounddata::importMP3(const std::string& mp3name) {
    std::cout << "-------Decoding MP3 file using L.A.M.E.-----------" << std::endl;
    std::string wavname = mp3name + ".wav";
    if (!runLameDecode(mp3name, wavname)) {
        std::cerr << "corviso: importMP3: lame decoding of mp3 failed" << std::endl;
        throw std::runtime_error("Lame decoding error");
    }
    import(wavname);
}

float Sounddata::getsample(long nr) const {
    if (nr < 0 || nr >= mFrames || !mSrcBuffer) {
        std::cerr << "getsample - nr out of range";
        return -100.0f;
    }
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
            soundfileError(sf_strerror(nullptr));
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
