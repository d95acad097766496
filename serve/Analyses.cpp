#include "Analyses.h"

#include <fcntl.h>
#include <sndfile.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "Error.h"
#include "Formats.h"
#include "Recognition.h"
#include "Reporter.h"

namespace corviso {
namespace serve {

namespace {

// Progress from the recognition's stage lines: loading, the accurate engine's spectrogram and
// decoding, then the tuning, key and segment count it prints when done.
class ProgressReporter : public Reporter {
public:
    explicit ProgressReporter(std::function<void(int)> set) : set_(std::move(set)) {}
    void line(const std::string& text) override {
        if (text == "Creating Sounddata...") set_(5);
        else if (text == "Creating accurate chord sequence...") set_(15);
        else set_(std::min(95, ++lines_ * 20 + 15));
    }
    void write(const std::string&) override {}

private:
    std::function<void(int)> set_;
    int lines_ = 0;
};

std::string failureText(const Error& e) {
    if (isSoundError(e.kind())) return std::string("the file could not be read as sound (") + e.what() + ")";
    switch (e.kind()) {
        case ErrorKind::BlockSize: return std::string("the song is too short to analyse (") + e.what() + ")";
        default: return std::string("the analysis failed (") + e.what() + ")";
    }
}

// Decodes an MP3 into a 16-bit WAV file with libsndfile (libmpg123 in-process: a few times faster than
// the external decoder the core starts for an MP3, and most of the wait for a song to show its chords).
// The WAV is written under a temporary name and renamed. False when this libsndfile does not read the
// MP3, decodes less of it than its length says, or the file cannot be written: the core then decodes
// the MP3 itself, with its own messages.
// The MP3 comes as a descriptor opened without following links; the WAV's temporary file is created
// anew (a link or file left at its name is removed, never written through).
bool decodeMp3(int mp3, const std::string& wav) {
    SF_INFO in{};
    SNDFILE* from = mp3 >= 0 ? sf_open_fd(mp3, SFM_READ, &in, SF_TRUE) : nullptr;
    if (!from) {
        if (mp3 >= 0) ::close(mp3);
        return false;
    }
    if ((in.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG || in.channels < 1 || in.samplerate < 1) {
        sf_close(from);
        return false;
    }
    const std::string part = wav + ".part";
    SF_INFO out{};
    out.samplerate = in.samplerate;
    out.channels = in.channels;
    out.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    ::unlink(part.c_str());
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    SNDFILE* to = fd >= 0 ? sf_open_fd(fd, SFM_WRITE, &out, SF_TRUE) : nullptr;
    if (fd >= 0 && !to) ::close(fd);
    bool ok = to != nullptr;
    if (ok) {
        sf_command(to, SFC_SET_CLIPPING, nullptr, SF_TRUE);  // a loud peak saturates instead of wrapping
        std::vector<float> block(static_cast<size_t>(16384) * in.channels);
        sf_count_t n, frames = 0;
        while (ok && (n = sf_readf_float(from, block.data(), 16384)) > 0) {
            ok = sf_writef_float(to, block.data(), n) == n;
            frames += n;
        }
        // Fewer samples than the MP3's length says (a file cut short): left to the core, which says so.
        const sf_count_t slack = std::max<sf_count_t>(in.samplerate / 4, in.frames / 100);
        ok = ok && sf_error(from) == SF_ERR_NO_ERROR && frames > 0 && (in.frames <= 0 || frames + slack >= in.frames);
        ok = sf_close(to) == 0 && ok;
    }
    sf_close(from);
    if (ok) ok = ::rename(part.c_str(), wav.c_str()) == 0;
    if (!ok) ::remove(part.c_str());
    return ok;
}

}  // namespace

Analyses::Analyses(const Library& lib, unsigned jobs) : lib_(lib) {
    for (const std::string& id : lib_.songs()) {
        std::string unused;
        if (lib_.hasAudio(id) && !lib_.read(id, "result.json", unused) && !lib_.read(id, "error.txt", unused))
            queue_.push_back(id);
    }
    for (unsigned i = 0; i < std::max(1u, jobs); ++i) threads_.emplace_back([this] { run(); });
}

Analyses::~Analyses() { stop(); }

void Analyses::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

void Analyses::enqueue(const std::string& id) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_.count(id) || failures_.count(id) || std::find(queue_.begin(), queue_.end(), id) != queue_.end())
            return;
        std::string unused;
        if (lib_.read(id, "result.json", unused) || lib_.read(id, "error.txt", unused)) return;
        queue_.push_back(id);
    }
    wake_.notify_one();
}

Analyses::State Analyses::state(const std::string& id) const {
    State s;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto r = running_.find(id);
        if (r != running_.end()) {
            s.state = "analysing";
            s.percent = r->second;
            return s;
        }
        const auto q = std::find(queue_.begin(), queue_.end(), id);
        if (q != queue_.end()) {
            s.state = "queued";
            s.position = static_cast<int>(q - queue_.begin());
            return s;
        }
        const auto f = failures_.find(id);
        if (f != failures_.end()) {
            s.state = "failed";
            s.message = f->second;
            return s;
        }
    }
    std::string text;
    if (lib_.read(id, "result.json", text)) {
        s.state = "done";
        s.percent = 100;
    } else if (lib_.read(id, "error.txt", text)) {
        s.state = "failed";
        s.message = text;
    } else {
        s.state = "unknown";
    }
    return s;
}

void Analyses::run() {
    for (;;) {
        std::string id;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            id = queue_.front();
            queue_.pop_front();
            running_[id] = 0;
        }
        analyse(id);
        std::lock_guard<std::mutex> lock(mutex_);
        running_.erase(id);
    }
}

void Analyses::analyse(const std::string& id) {
    Settings settings;
    settings.engine = Engine::Accurate;
    settings.detectKey = true;
    settings.keepProfiles = true;  // the chroma strip of the timeline picture
    ProgressReporter progress([this, &id](int p) {
        std::lock_guard<std::mutex> lock(mutex_);
        running_[id] = p;
    });
    std::string failure;
    const std::string audio = lib_.audioName(id);
    // The MP3 decoder leaves the decoded samples beside the song (ten times its size); the result is
    // kept, so they are not needed again.
    struct DropDecoded {
        const Library& lib;
        std::string id, name;
        ~DropDecoded() {
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mp3") == 0) lib.remove(id, name + ".wav");
        }
    } dropDecoded{lib_, id, audio};
    try {
        if (!lib_.hasAudio(id)) throw Error(ErrorKind::Sound, "no audio file");
        const bool mp3 = audio.size() > 4 && audio.compare(audio.size() - 4, 4, ".mp3") == 0;
        const std::string decoded = lib_.file(id, audio + ".wav");
        progress.line("Creating Sounddata...");
        const bool inProcess = mp3 && decodeMp3(lib_.open(id, audio, nullptr), decoded);
        Result r = recognise(Song(inProcess ? decoded : lib_.file(id, audio)), settings, progress);
        // The page and the exports name the song by its upload, not by the library's file.
        r.source = audio;
        std::string meta;
        Result named = r;
        if (lib_.read(id, "meta.json", meta)) {
            const nlohmann::json m = nlohmann::json::parse(meta, nullptr, false);
            if (m.is_object() && !m.value("name", "").empty()) named.source = m.value("name", "");
        }
        const std::string svg = svgText(named);
        lib_.writeAtomically(id, "result.svg", svg);
        lib_.writeAtomically(id, "result.json", jsonText(r));
        return;
    } catch (const Error& e) {
        failure = failureText(e);
    } catch (const std::exception& e) {
        failure = std::string("the analysis failed (") + e.what() + ")";
    }
    try {
        lib_.writeAtomically(id, "error.txt", failure);
    } catch (const std::exception&) {
        // The library is not writable: the failure is kept here and reported as long as the server runs.
        std::lock_guard<std::mutex> lock(mutex_);
        failures_[id] = failure;
    }
}

}  // namespace serve
}  // namespace corviso
