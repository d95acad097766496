#include "Sounddata.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "utilities.h"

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

// Asks the kernel to back the 2 MB-aligned interior of a large sample buffer with huge pages
// before it is first written: touching a long song's samples page by page (4 KB) costs more than
// analysing them. Only a hint; nothing changes when the kernel declines.
void preferHugePages(float* data, sf_count_t count) {
    const uintptr_t huge = uintptr_t(2) << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data + count)) & ~(huge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

Sounddata::Sounddata() = default;

Sounddata::Sounddata(const std::string& soundfilename) { init(soundfilename, std::cout); }

Sounddata::Sounddata(const std::string& soundfilename, std::ostream& log) { init(soundfilename, log); }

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

void Sounddata::init(const std::string& soundfilename, std::ostream& log) {
    release();
    if (extensionOf(soundfilename) == ".mp3")
        importMP3(soundfilename, log);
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
    preferHugePages(buffer.get(), frames > 0 ? frames : 1);

    if (channels == 1) {
        sf_count_t srclen = sf_readf_float(sndFile, buffer.get(), frames);
        if (srclen != frames) {
            std::cerr << "File contains " << (long long)frames << " frames. But" << (long long)srclen
                      << " have been read." << std::endl;
            throw std::runtime_error("soundfileerror");
        }
    } else {
        // Interleaved frames are read and mixed a chunk at a time: a buffer for the whole song
        // would double the memory and the first-touch cost of the samples.
        const sf_count_t chunkFrames = 16384;
        std::vector<float> interleaved(size_t(chunkFrames) * channels);
        sf_count_t srclen = 0;
        while (srclen < frames) {
            const sf_count_t got = sf_readf_float(sndFile, interleaved.data(), std::min(chunkFrames, frames - srclen));
            if (got <= 0) break;
            for (sf_count_t i = 0; i < got; i++) {
                float sum = 0.0f;
                const float* frame = interleaved.data() + i * channels;
                for (int c = 0; c < channels; c++) sum += frame[c];
                buffer[srclen + i] = sum / channels;
            }
            srclen += got;
        }
        if (srclen != frames) {
            std::cerr << "File contains " << (long long)frames << " frames for each of " << channels
                      << "channels. But " << (long long)srclen << " have been read." << std::endl;
            throw std::runtime_error("soundfileerror");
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

void Sounddata::importMP3(const std::string& mp3name, std::ostream& log) {
    log << "-------Decoding MP3 file using L.A.M.E.-----------" << std::endl;
    std::string wavname = mp3name + ".wav";
    // lame writes to a temporary name that becomes wavname only when it succeeded, so a decode that
    // is cut short never leaves a shorter song under the name a later run reads.
    std::string partname = temporarySibling(wavname);
    std::string scratchDir;  // a private folder when the music folder takes no new files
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
            std::cerr << "corviso: importMP3: the folder of " << mp3name << " is not writable; decoding into "
                      << scratchDir << std::endl;
            fd = open(partname.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        }
    }
    if (fd >= 0) close(fd);
    listTemporaryFile(partname);
    bool decoded = fd >= 0 && runLameDecode(mp3name, partname) && rename(partname.c_str(), wavname.c_str()) == 0;
    if (!decoded) unlink(partname.c_str());
    unlistTemporaryFile(partname);
    if (!decoded) {
        if (!scratchDir.empty()) rmdir(scratchDir.c_str());
        std::cerr << "corviso: importMP3: lame decoding of mp3 failed" << std::endl;
        throw std::runtime_error("Lame decoding error");
    }
    if (scratchDir.empty()) {
        import(wavname);
        return;
    }
    // The private copy goes once it is loaded.
    struct Cleanup {
        std::string file, dir;
        ~Cleanup() {
            unlink(file.c_str());
            rmdir(dir.c_str());
        }
    } cleanup{wavname, scratchDir};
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
