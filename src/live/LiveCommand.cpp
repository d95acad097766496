/*
 * Runs chord recognition on sound as it arrives. The arguments are parsed into Options, one Source
 * is chosen (raw standard input, a sound file or a capture device), and its mono chunks are pushed
 * into a LiveRecogniser, whose new events Printer writes after each chunk. A read() that returns 0
 * ends the loop, whether the input ran out or a signal handler set gStop. After that the order is
 * fixed: the source is closed before PortAudio is terminated, and the recogniser is finished
 * before its last events are printed and the label files written.
 */
#include "LiveCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Formats.h"
#include "LiveRecogniser.h"
#include "Recognition.h"
#include "Sounddata.h"
#include "utilities.h"

#ifdef CORVISO_HAVE_PORTAUDIO
#include <portaudio.h>
#endif

using namespace corviso;

namespace {

// Written by the signal handler and polled by the sources, hence volatile sig_atomic_t. It holds
// the signal number, so any nonzero value means stop.
volatile sig_atomic_t gStop = 0;
// The handlers found by catchStops, in the order of kStopSignals; stopInput puts them back by the
// same index.
struct sigaction gPrevious[3];
const int kStopSignals[3] = {SIGINT, SIGTERM, SIGHUP};

// The first Ctrl-C ends the input; the program's own handlers come back, so a second one stops at once.
void stopInput(int sig) {
    gStop = sig;
    for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &gPrevious[i], nullptr);
}

// Saves the current handlers in gPrevious while installing stopInput, so it must run once only: a
// second call would save stopInput itself as the handler to go back to.
void catchStops() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = stopInput;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a read waiting for input returns at once
    for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &sa, &gPrevious[i]);
}

struct Options {
    bool listDevices = false;
    bool live = false;
    std::string source;     // "" or "mic" (or "mic:N"): capture device; "-": standard input; else a file
    std::string outPrefix;  // "" : no label files
    // rate, channels and floatSamples describe raw standard input only; sound files and capture
    // devices report their own rate.
    int rate = 44100;
    int channels = 1;
    bool floatSamples = false;
    bool json = false;
    // -1 leaves the choice to PortAudio's default input device.
    int device = -1;
    // Multiple of real time for sound files: 2 plays ten seconds in five, 0 does not wait at all.
    double pace = 1.0;
    double lag = 0.1;
};

const char* kUsage =
    "usage: corviso --live [SOURCE [OUTPREFIX]] [--format text|json] [--rate N] [--channels N]\n"
    "                      [--sample-format s16|f32] [--device N] [--pace X] [--lag SECONDS]\n"
    "       corviso --list-devices\n"
    "  SOURCE: a sound file (played in real time; --pace 0 as fast as it reads), - for raw PCM on\n"
    "  standard input (--rate, default 44100; --channels, default 1; --sample-format s16 little-endian\n"
    "  or f32, default s16), or mic (the default capture device, also without SOURCE; mic:N or --device N\n"
    "  another). One line per chord change, time<TAB>chord, or JSON lines with --format json; Ctrl-C or\n"
    "  the end of the input ends it. With OUTPREFIX the final labels are written to OUTPREFIX + name +\n"
    "  .txt and .lab (name: the sound file's, or live).\n";

int usageError(const std::string& message) {
    std::cerr << "corviso: " << message << "\n" << kUsage;
    return 1;
}

// Accepts text only if the whole of it is one number within lo..hi, and leaves *out alone
// otherwise. "12x" fails because end stops at the x, an empty text because end never moves, and an
// overflowing number through errno, which is why errno is cleared first. The range test is written
// as a negation so that NaN, which compares false with everything, is refused too.
bool parseNumber(const char* text, double lo, double hi, double* out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno || end == text || *end != '\0' || !(v >= lo && v <= hi)) return false;
    *out = v;
    return true;
}

// Reads the arguments; returns -1 to go on, else the status to end with.
int parse(int argc, char** argv, Options& o) {
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as this option's number. It moves i forward, so the loop does
        // not see that argument again as an option or operand; a missing argument fails in the
        // same way as a malformed one.
        auto value = [&](double lo, double hi, double* out) {
            if (i + 1 >= argc) return false;
            return parseNumber(argv[++i], lo, hi, out);
        };
        double v = 0.0;
        if (a == "--live") {
            o.live = true;
        } else if (a == "--list-devices") {
            o.listDevices = true;
        } else if (a == "--format") {
            if (i + 1 >= argc) return usageError("--format needs text or json");
            const std::string f = argv[++i];
            if (f != "text" && f != "json") return usageError("live mode prints text or json, not '" + f + "'");
            o.json = f == "json";
        } else if (a == "--rate") {
            // Whole numbers are required by comparing with floor: 44100 passes, 44100.5 is refused
            // instead of being cut to 44100.
            if (!value(8000, 384000, &v) || v != std::floor(v)) return usageError("invalid sample rate (8000 to 384000)");
            o.rate = static_cast<int>(v);
        } else if (a == "--channels") {
            if (!value(1, 32, &v) || v != std::floor(v)) return usageError("invalid number of channels (1 to 32)");
            o.channels = static_cast<int>(v);
        } else if (a == "--sample-format") {
            if (i + 1 >= argc) return usageError("--sample-format needs s16 or f32");
            const std::string f = argv[++i];
            if (f != "s16" && f != "f32") return usageError("unknown sample format '" + f + "' (known: s16, f32)");
            o.floatSamples = f == "f32";
        } else if (a == "--device") {
            if (!value(0, 4096, &v) || v != std::floor(v)) return usageError("invalid device number");
            o.device = static_cast<int>(v);
        } else if (a == "--pace") {
            if (!value(0, 100, &v)) return usageError("invalid pace (0 = as fast as possible, 1 = real time, up to 100)");
            o.pace = v;
        } else if (a == "--lag") {
            if (!value(0, 5, &v)) return usageError("invalid lag (0 to 5 seconds)");
            o.lag = v;
        } else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            // A lone "-" does not come here: it is an operand and means standard input.
            return usageError("live mode does not take " + a);
        } else {
            operands.push_back(a);
        }
    }
    if (o.listDevices && (o.live || !operands.empty())) return usageError("--list-devices takes nothing else");
    if (operands.size() > 2) return usageError("unexpected argument '" + operands[2] + "'");
    if (!operands.empty()) o.source = operands[0];
    if (operands.size() > 1) o.outPrefix = operands[1];
    // rfind with position 0 tests for the prefix only. "mic:3" becomes source "mic" with device 3,
    // and since this runs after the loop it wins over a --device given anywhere on the line.
    // "mic:" without a number is an error.
    if (o.source.rfind("mic:", 0) == 0) {
        double v = 0.0;
        if (!parseNumber(o.source.c_str() + 4, 0, 4096, &v) || v != std::floor(v))
            return usageError("invalid device in '" + o.source + "'");
        o.device = static_cast<int>(v);
        o.source = "mic";
    }
    if (o.source.empty()) o.source = "mic";
    return -1;
}

// Prints and flushes each event as it comes: chord lines in text (key changes on standard error), every
// event in JSON.
class Printer {
public:
    explicit Printer(bool json) : mJson(json) {}
    void print(const std::vector<LiveEvent>& events) {
        // In text mode events other than chords and keys are dropped. Keys go to standard error so
        // that standard output holds nothing but time and chord lines.
        for (const LiveEvent& e : events) {
            if (mJson) {
                std::printf("%s\n", liveEventJson(e).c_str());
            } else if (e.kind == LiveEvent::Kind::Chord) {
                std::printf("%.3f\t%s\n", e.time, e.name.c_str());
            } else if (e.kind == LiveEvent::Kind::Key) {
                std::fprintf(stderr, "corviso: key %s (from %.1f s)\n", e.name.c_str(), e.time);
            }
        }
        // Standard output is block-buffered when it is a pipe or a file; without the flush a
        // reader there would get the chords late, in large blocks.
        std::fflush(stdout);
    }
    void end(double seconds) {
        if (mJson) std::printf("{\"type\":\"end\",\"seconds\":%.3f}\n", seconds);
        std::fflush(stdout);
    }

private:
    bool mJson;
};

// A source of mono samples: read() blocks until some arrive; 0 at the end of the input or when stopped.
class Source {
public:
    virtual ~Source() = default;
    virtual int rate() const = 0;
    virtual long read(std::vector<float>& out) = 0;
};

// Decodes interleaved PCM from a file descriptor and averages the channels of each frame into one
// sample. A read may end in the middle of a frame, so bytes collect in mPending and only whole
// frames are decoded. With 16-bit stereo (4 bytes a frame), 10 bytes give 2 samples and leave 2
// bytes for the next read. The descriptor is not closed here.
class RawInput : public Source {
public:
    RawInput(int fd, int rate, int channels, bool floats) : mFd(fd), mRate(rate), mChannels(channels), mFloat(floats) {}
    int rate() const override { return mRate; }
    long read(std::vector<float>& out) override {
        const size_t sampleBytes = mFloat ? 4 : 2;
        const size_t frameBytes = sampleBytes * mChannels;
        unsigned char buf[16384];
        for (;;) {
            if (gStop) return 0;
            const ssize_t n = ::read(mFd, buf, sizeof buf);
            // An interrupted read goes back to the gStop test, so a stop signal ends the input
            // while an unrelated one does not.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return 0;
            mPending.insert(mPending.end(), buf, buf + n);
            const size_t frames = mPending.size() / frameBytes;
            // Less than one frame so far: returning 0 here would be taken for the end of the
            // input.
            if (frames == 0) continue;
            out.resize(frames);
            for (size_t f = 0; f < frames; ++f) {
                double sum = 0.0;
                for (int c = 0; c < mChannels; ++c) {
                    const unsigned char* p = mPending.data() + f * frameBytes + c * sampleBytes;
                    if (mFloat) {
                        float v;
                        // Copied bytewise because p need not be aligned for a float; the bytes are
                        // taken in the machine's own order.
                        std::memcpy(&v, p, 4);
                        sum += v;
                    } else {
                        // The low byte comes first, and the cast to int16_t restores the sign:
                        // bytes 00 80 make 0x8000, which is -32768 and gives -1.0. The largest
                        // value, 32767, stays just below 1.0.
                        sum += static_cast<int16_t>(p[0] | (p[1] << 8)) / 32768.0;
                    }
                }
                out[f] = static_cast<float>(sum / mChannels);
            }
            mPending.erase(mPending.begin(), mPending.begin() + frames * frameBytes);
            return static_cast<long>(frames);
        }
    }

private:
    int mFd, mRate, mChannels;
    bool mFloat;
    std::vector<unsigned char> mPending;  // bytes of a frame cut between two reads
};

// A sound file played at `pace` times real time (0: as fast as it reads), 20 ms at a time.
class FilePlayer : public Source {
public:
    FilePlayer(const std::string& path, double pace)
        : mIn(path, std::cerr, &std::cerr), mPace(pace), mStart(std::chrono::steady_clock::now()) {}
    int rate() const override { return mIn.samplerate(); }
    long read(std::vector<float>& out) override {
        if (gStop) return 0;
        // 20 ms of sound, 882 samples at 44100 Hz; the lower bound of 1 keeps a rate below 50 from
        // asking for nothing.
        const long chunk = std::max(1, mIn.samplerate() / 50);
        out.resize(chunk);
        const long n = mIn.read(out.data(), chunk);
        out.resize(n);
        mDone += n;
        if (mPace > 0.0 && n > 0) {
            // The samples are handed on when they would have finished sounding.
            const double at = mDone / (mPace * mIn.samplerate());
            // The deadline is counted from mStart and not from the previous chunk, so time spent
            // recognising does not add up to a delay. At pace 1 and 44100 Hz the first 882 samples
            // are due at 0.02 s, at pace 2 at 0.01 s. A deadline already past returns at once,
            // which lets playback catch up.
            std::this_thread::sleep_until(mStart + std::chrono::microseconds(static_cast<long long>(at * 1e6)));
        }
        // A stop that came during the sleep discards this chunk and ends the input.
        return gStop ? 0 : n;
    }

private:
    SoundStream mIn;
    double mPace;
    std::chrono::steady_clock::time_point mStart;
    long mDone = 0;
};

#ifdef CORVISO_HAVE_PORTAUDIO
// PortAudio prints the complaints of every host API it probes (ALSA on a machine without a sound card) on
// standard error: they are hidden while it starts.
bool startPortAudio() {
    // Anything still buffered must go out before descriptor 2 is pointed at /dev/null, or it would
    // be lost with the hidden messages.
    std::fflush(stderr);
    const int saved = dup(2);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Redirects only if the old descriptor was saved, since standard error could not be brought
    // back otherwise.
    if (saved >= 0 && null >= 0) dup2(null, 2);
    const PaError err = Pa_Initialize();
    if (saved >= 0) {
        dup2(saved, 2);
        close(saved);
    }
    if (null >= 0) close(null);
    return err == paNoError;
}

// Returns PortAudio's own device indices, not positions in a list: if device 0 only plays sound,
// the result may be {1, 2}. These are the numbers that --list-devices shows and --device takes.
// PortAudio must be running; a negative count, its way of reporting an error, gives an empty list.
std::vector<int> captureDevices() {
    std::vector<int> out;
    const int n = Pa_GetDeviceCount();
    for (int i = 0; i < n; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info && info->maxInputChannels > 0) out.push_back(i);
    }
    return out;
}

// Blocking capture of one channel in chunks of 10 ms. The object must be destroyed before
// Pa_Terminate, because its destructor still stops and closes the stream.
class Capture : public Source {
public:
    ~Capture() override {
        if (mStream) {
            Pa_StopStream(mStream);
            Pa_CloseStream(mStream);
        }
    }
    bool open(int device, std::string& error) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        if (!info || info->maxInputChannels < 1) {
            error = "device " + std::to_string(device) + " does not capture sound";
            return false;
        }
        mRate = static_cast<int>(info->defaultSampleRate > 0 ? info->defaultSampleRate : 44100);
        PaStreamParameters in;
        // Zeroing also leaves hostApiSpecificStreamInfo null, meaning no settings for a particular
        // host API.
        std::memset(&in, 0, sizeof in);
        in.device = device;
        in.channelCount = 1;
        in.sampleFormat = paFloat32;
        in.suggestedLatency = info->defaultLowInputLatency;
        // With no callback given, PortAudio opens the stream for blocking reads, which read()
        // relies on. A buffer is mRate / 100 frames, 441 at 44100 Hz.
        PaError err = Pa_OpenStream(&mStream, &in, nullptr, mRate, mRate / 100, paNoFlag, nullptr, nullptr);
        if (err == paNoError) err = Pa_StartStream(mStream);
        if (err != paNoError) {
            error = std::string(info->name) + ": " + Pa_GetErrorText(err);
            return false;
        }
        return true;
    }
    int rate() const override { return mRate; }
    long read(std::vector<float>& out) override {
        if (gStop) return 0;
        out.resize(mRate / 100);
        const PaError err = Pa_ReadStream(mStream, out.data(), out.size());
        // An overflow means that earlier sound was lost before it was fetched; the buffer has
        // still been filled, so capture goes on.
        if (err != paNoError && err != paInputOverflowed) return 0;
        return gStop ? 0 : static_cast<long>(out.size());
    }

private:
    PaStream* mStream = nullptr;
    int mRate = 44100;
};
#endif

int listDevices() {
#ifdef CORVISO_HAVE_PORTAUDIO
    if (!startPortAudio()) {
        std::cout << "no sound capture device: the sound system could not be started" << std::endl;
        return 0;
    }
    const std::vector<int> devices = captureDevices();
    if (devices.empty()) std::cout << "no sound capture device found" << std::endl;
    for (int d : devices) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
        std::cout << d << "\t" << info->name << "\t" << info->maxInputChannels << " channels\t"
                  << static_cast<long>(info->defaultSampleRate) << " Hz" << std::endl;
    }
    Pa_Terminate();
#else
    std::cout << "no sound capture device: this corviso was built without PortAudio" << std::endl;
#endif
    return 0;
}

// The label file and the Harte labels of everything heard.
int writeLabels(const LiveRecogniser& rec, const std::string& path) {
    Result r;
    r.settings.engine = Engine::Accurate;
    r.settings.detectKey = true;
    r.settings.input = path;
    r.engine = Engine::Accurate;
    const AccurateResult a = rec.result();
    r.seconds = a.seconds;
    fillAccurateResult(a, false, r);
    int status = 0;
    for (const char* format : {"txt", "lab"}) {
        const std::string file = path + formatExtension(format);
        std::string reason;
        if (saveFile(formatText(format, r), file, &reason) != 0) {
            std::cerr << "corviso: cannot write " << file << ": " << reason << std::endl;
            status = 2;
        }
    }
    return status;
}

}  // namespace

bool isLiveCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--live") || !std::strcmp(argv[i], "--list-devices")) return true;
    return false;
}

int runLiveCommand(int argc, char** argv) {
    Options o;
    const int parsed = parse(argc, argv, o);
    if (parsed >= 0) return parsed;
    if (o.listDevices) return listDevices();

    std::unique_ptr<Source> source;
    std::string name = "live";
#ifdef CORVISO_HAVE_PORTAUDIO
    // True once PortAudio has started, and so must be terminated after the source is gone.
    bool portAudio = false;
#endif
    try {
        if (o.source == "-") {
            source.reset(new RawInput(0, o.rate, o.channels, o.floatSamples));
        } else if (o.source == "mic") {
#ifdef CORVISO_HAVE_PORTAUDIO
            portAudio = startPortAudio();
            const std::vector<int> devices = portAudio ? captureDevices() : std::vector<int>();
            if (devices.empty()) {
                std::cerr << "corviso: no sound capture device found; give a sound file or - for raw samples on "
                             "standard input"
                          << std::endl;
                if (portAudio) Pa_Terminate();
                return 1;
            }
            int device = o.device >= 0 ? o.device : Pa_GetDefaultInputDevice();
            // PortAudio gives a negative number when there is no default input; that, or a number
            // past the last device, falls back to the first device that captures. A device that
            // exists but has no inputs is refused by open() instead.
            if (device < 0 || device >= Pa_GetDeviceCount()) device = devices[0];
            std::unique_ptr<Capture> capture(new Capture);
            std::string error;
            if (!capture->open(device, error)) {
                std::cerr << "corviso: cannot capture sound: " << error << std::endl;
                // Destroyed by hand because the stream has to be closed before Pa_Terminate.
                capture.reset();
                Pa_Terminate();
                return 2;
            }
            source = std::move(capture);
#else
            std::cerr << "corviso: no sound capture device: this corviso was built without PortAudio" << std::endl;
            return 1;
#endif
        } else {
            source.reset(new FilePlayer(o.source, o.pace));
            name = outputBasename(o.source);
        }
    } catch (const std::exception&) {
        std::cerr << "corviso: cannot read the sound file " << o.source << std::endl;
        return 2;
    }

    LiveSettings settings;
    settings.lagSeconds = o.lag;
    std::unique_ptr<LiveRecogniser> rec;
    try {
        // The rate comes from the source, not from the options, as a file or device may run at
        // another one than --rate says.
        rec.reset(new LiveRecogniser(source->rate(), settings));
    } catch (const std::invalid_argument&) {
        std::cerr << "corviso: the sample rate " << source->rate() << " Hz is too low (8000 Hz at least)" << std::endl;
        return 2;
    }
    Printer printer(o.json);
    // Installed only now, so that Ctrl-C while the source is being opened still acts as it did
    // before, when no loop is there to notice gStop.
    catchStops();
    int status = 0;
    std::vector<float> chunk;
    try {
        while (const long n = source->read(chunk)) {
            rec->push(chunk.data(), n);
            printer.print(rec->poll());
        }
    } catch (const std::exception&) {
        // The stream's own message is on standard error; what was heard is still decided and written.
        std::cerr << "corviso: the sound stopped early: " << o.source << std::endl;
        status = 2;
    }
    // Closes the file or capture stream before the remaining chords are decided; for a capture
    // stream this has to come before Pa_Terminate.
    source.reset();
#ifdef CORVISO_HAVE_PORTAUDIO
    if (portAudio) Pa_Terminate();
#endif
    // finish() comes before the last poll(), so that the chords it decides are printed ahead of
    // the end line and are part of the label files.
    rec->finish();
    printer.print(rec->poll());
    printer.end(rec->heardSeconds());
    if (!o.outPrefix.empty()) {
        // The prefix is joined as it stands: "out/" and "song" give out/song.txt, while "out"
        // gives outsong.txt.
        const int written = writeLabels(*rec, o.outPrefix + (name.empty() ? std::string("live") : name));
        if (written) status = written;
    }
    return status;
}
