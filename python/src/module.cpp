// corviso._corviso: the recognition core for Python (pybind11). The Python package corviso/ wraps it;
// argument checking, the Result class and the documentation live there, this file only moves values
// between numpy and the core and releases the GIL while a song is analysed.
//
// Use (from Python; corviso/__init__.py does this):
//  1. a = _corviso.recognise_path("songs/a.wav", {"engine": "accurate", "detect_key": True, ...})
//  2. a = _corviso.recognise_samples(np.float32 array [n], 44100, options)   // mono, already mixed
//  3. a.text("lab") "0.000 2.000 C:maj\n..."; a.text("txt") the label file; "sco", "pcp" likewise
//     a.save("json", "out/a.json")     // written under a temporary name and renamed (utilities.h)
//  4. a.segments() [(start, end, [(symbol, name, harte, score, bass), ...]), ...]; a.key(); a.chroma()
// Failures of the core (corviso::Error, TemplateError) raise corviso.Error(message, kind, path); the
// options dict holds checked values only (corviso/_options.py checks them).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Batch.h"
#include "ChordVocabulary.h"
#include "Error.h"
#include "Formats.h"
#include "Harte.h"
#include "Key.h"
#include "PitchName.h"
#include "Recognition.h"
#include "Reporter.h"
#include "Result.h"
#include "Settings.h"
#include "Templates.h"
#include "Writers.h"
#include "utilities.h"

using namespace corviso;

namespace py = pybind11;

namespace {

// Raised from C++ and turned into corviso.Error by the translator below.
struct PyFailure {
    std::string message, kind, path;
};

// A private folder for the files a song's later writers need (detected beats, the samples of an array
// for the chord sheet); removed with the analysis.
struct TempFolder {
    std::string path;
    TempFolder() {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/corviso-py-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) throw PyFailure{"cannot create a temporary folder under " + pattern, "output", ""};
        path = name.data();
    }
    ~TempFolder() {
        for (const char* f : {"/beats.txt", "/song.wav"}) unlink((path + f).c_str());
        rmdir(path.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

// One analysed song: the result, the settings and files it was made with, and what the writers that look
// at the song again (the chord sheet) need.
struct Analysis {
    corviso::Result result;
    corviso::Settings settings;
    corviso::Song song;
    std::shared_ptr<TempFolder> temp;      // beats of the detectors; samples of an array
    std::shared_ptr<std::vector<float>> samples;  // an array's mono samples (for the sheet), else null
    std::mutex sheet;                      // one chord sheet at a time (it may write the samples' file)

    bool flats() const { return result.key.root >= 0 && flatkey(result.key.root); }
};

// The options dict of corviso/_options.py as Settings. Chord files and profiles are always kept, so that
// every writer can run later: the label file's chords (-v 1) and the block profiles.
corviso::Settings settingsOf(const py::dict& o) {
    corviso::Settings s;
    s.engine = o["engine"].cast<std::string>() == "accurate" ? corviso::Engine::Accurate : corviso::Engine::Standard;
    s.detectKey = o["detect_key"].cast<bool>();
    s.smooth = o["smooth"].cast<bool>();
    s.pcpAlgorithm = o["algorithm"].cast<int>();
    if (!o["block_ms"].is_none()) {
        s.blockMs = o["block_ms"].cast<int>();
        s.blockMsGiven = true;
    }
    s.beatDetector = o["beat_detector"].cast<int>();
    if (!o["beat_file"].is_none()) {
        s.useBeatFile = true;
        s.beatFile = o["beat_file"].cast<std::string>();
    }
    s.windowSize = o["window_size"].cast<int>();
    s.chordsPerBlock = o["chords_per_block"].cast<unsigned>();
    s.showProbability = o["show_probability"].cast<bool>();
    if (!o["beats_per_bar"].is_none()) {
        s.beatsPerBar = o["beats_per_bar"].cast<int>();
        s.beatsPerBarGiven = true;
    }
    s.transpose = o["transpose"].cast<int>();
    const std::string simplify = o["simplify"].is_none() ? "" : o["simplify"].cast<std::string>();
    s.simplify = simplify == "majmin"     ? corviso::Simplify::MajMin
                 : simplify == "sevenths" ? corviso::Simplify::Sevenths
                                          : corviso::Simplify::None;
    s.outputs = corviso::kLabelOutput;
    s.keepProfiles = true;
    s.formats = {"txt"};
    return s;
}

// --templates: learned templates replace the built-in ones of the same names; other names are returned
// so that Python can warn about them.
std::vector<std::string> loadTemplates(const std::string& file, corviso::Settings& s) {
    PCPM learned;
    try {
        learned = readTemplates(file);
    } catch (const TemplateError& e) {
        throw PyFailure{e.what(), "input", file};
    }
    return applyTemplates(learned, s);
}

// Runs f (a call into the core) without the GIL, turning the core's failures into PyFailure.
template <class F>
auto unlocked(const std::string& path, F f) -> decltype(f()) {
    py::gil_scoped_release release;
    try {
        return f();
    } catch (const corviso::Error& e) {
        throw PyFailure{e.what(), corviso::kindGroup(e.kind()), e.path().empty() ? path : e.path()};
    } catch (const PyFailure&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // Anything else: named "internal", as the batch runner names it.
        throw PyFailure{e.what(), "internal", path};
    }
}

std::unique_ptr<Analysis> prepare(const py::dict& options, const std::string& path) {
    auto a = std::make_unique<Analysis>();
    a->settings = settingsOf(options);
    if (!options["templates"].is_none()) {
        const std::vector<std::string> ignored = loadTemplates(options["templates"].cast<std::string>(), a->settings);
        if (!ignored.empty()) {
            std::string names;
            for (const std::string& n : ignored) names += (names.empty() ? "" : ", ") + n;
            PyErr_WarnEx(PyExc_UserWarning,
                         ("templates: chord types not in the vocabulary ignored: " + names).c_str(), 1);
        }
    }
    a->settings.input = path;
    a->song.path = path;
    if (a->settings.beatDetector != 0) {
        a->temp = std::make_shared<TempFolder>();
        a->song.detectedBeatFile = a->temp->path + "/beats.txt";
    }
    return a;
}

std::unique_ptr<Analysis> recognisePath(const std::string& path, const py::dict& options) {
    std::unique_ptr<Analysis> a = prepare(options, path);
    Analysis* p = a.get();
    p->result = unlocked(path, [p] {
        corviso::SilentReporter quiet;
        return corviso::recognise(p->song, p->settings, quiet);
    });
    return a;
}

// samples: mono float32 samples, contiguous (corviso/__init__.py mixes and converts).
std::unique_ptr<Analysis> recogniseSamples(py::array_t<float, py::array::c_style> samples, int samplerate,
                                           const py::dict& options) {
    if (samples.ndim() != 1) throw std::invalid_argument("samples must be one-dimensional (mono)");
    std::unique_ptr<Analysis> a = prepare(options, "");
    a->samples = std::make_shared<std::vector<float>>(samples.data(), samples.data() + samples.size());
    Analysis* p = a.get();
    p->result = unlocked("", [p, samplerate] {
        corviso::SilentReporter quiet;
        return corviso::recognise(p->samples->data(), static_cast<long>(p->samples->size()), samplerate,
                                  p->settings, quiet, p->song);
    });
    return a;
}

// The songs on the core's batch runner, jobs at once on threads (the GIL released while they run): done
// receives (index, the song's Analysis or its corviso.Error) as soon as that song is finished, from the
// thread that analysed it, so in the order the songs finish; done returning False stops the run (songs
// not started are left, the ones in flight finish without being handed over).
void batchRun(const std::vector<std::string>& paths, const py::dict& options, unsigned jobs, py::function done) {
    std::vector<std::unique_ptr<Analysis>> prepared;
    std::vector<corviso::BatchSong> songs;
    for (size_t i = 0; i < paths.size(); ++i) {
        prepared.push_back(prepare(options, paths[i]));
        corviso::BatchSong song;
        song.index = i;
        song.name = paths[i];
        song.path = paths[i];
        songs.push_back(song);
    }
    corviso::BatchOptions batch;
    batch.jobs = jobs;
    batch.workers = corviso::Workers::Threads;
    std::atomic<bool> stopped{false};
    py::gil_scoped_release release;
    corviso::runBatch(
        songs, batch,
        [&prepared, &done, &stopped](const corviso::BatchSong& song) {
            if (stopped) return corviso::SongOutcome();
            Analysis& a = *prepared[song.index];
            std::optional<corviso::Error> error;
            try {
                corviso::SilentReporter quiet;
                a.result = corviso::recognise(a.song, a.settings, quiet);
            } catch (const corviso::Error& e) {
                error = e;
            } catch (const std::exception& e) {
                // As the batch runner names a song's unexpected failure.
                error.emplace(corviso::ErrorKind::Internal, e.what(), song.path);
            }
            py::gil_scoped_acquire acquire;
            py::object item;
            if (error) {
                const std::string path = error->path().empty() ? song.path : error->path();
                const std::string what = error->what();
                const std::string message = what.find(path) != std::string::npos ? what : path + ": " + what;
                item = py::module_::import("corviso._error").attr("Error")(message, corviso::kindGroup(error->kind()), path);
            } else {
                item = py::cast(std::move(prepared[song.index]));
            }
            prepared[song.index].reset();
            if (stopped) return corviso::SongOutcome();
            try {
                if (!done(song.index, item).cast<bool>()) stopped = true;
            } catch (py::error_already_set&) {
                stopped = true;  // the generator was closed
            }
            return corviso::SongOutcome();
        },
        [&stopped](const corviso::BatchSong&, const corviso::SongOutcome&) { return !stopped; });
}

// Writes an array's samples as a float WAV file once, so that the chord sheet can load the song again
// (it reads exactly these floats back).
void writeSamples(Analysis& a) {
    if (!a.samples || !a.song.path.empty()) return;
    if (!a.temp) a.temp = std::make_shared<TempFolder>();
    const std::string path = a.temp->path + "/song.wav";
    SF_INFO info{};
    info.samplerate = a.result.sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw corviso::Error(corviso::ErrorKind::Output, "cannot write the samples for the chord sheet", path);
    const sf_count_t n = static_cast<sf_count_t>(a.samples->size());
    const bool ok = sf_writef_float(f, a.samples->data(), n) == n;
    sf_close(f);
    if (!ok) throw corviso::Error(corviso::ErrorKind::Output, "cannot write the samples for the chord sheet", path);
    a.song.path = path;
}

// The text of one output: "txt" (label file), "sco" (CSound score), "pcp" (profile dump), or a chord
// file format of Formats.h.
std::string textOf(Analysis& a, const std::string& format) {
    return unlocked(a.result.source, [&a, &format]() -> std::string {
        if (format == "txt") return corviso::labelText(a.result, a.settings.chordsPerBlock, a.settings.showProbability);
        if (format == "sco") return corviso::scoreText(a.result);
        if (format == "pcp") return corviso::profileText(a.result);
        const corviso::OutputFormat* f = corviso::findFormat(format);
        if (f && f->needsBeats && a.result.beats.empty()) {
            // Without beats of its own the sheet's song is loaded again: beats detected, chords on them.
            std::lock_guard<std::mutex> lock(a.sheet);
            corviso::SilentReporter quiet;
            writeSamples(a);
            corviso::Result withBeats = a.result;
            corviso::findBeats(a.song, withBeats, quiet);
            return corviso::formatText(format, withBeats);
        }
        return corviso::formatText(format, a.result);
    });
}

void save(Analysis& a, const std::string& format, const std::string& path) {
    const std::string text = textOf(a, format);
    int status;
    std::string reason;
    {
        py::gil_scoped_release release;
        status = saveFile(text, path, &reason);  // prints nothing: the reason goes into the error
    }
    if (status == 1) throw PyFailure{"cannot create " + path + ": " + reason, "output", path};
    if (status != 0) throw PyFailure{"cannot write " + path + " completely: " + reason, "output", path};
}

// A candidate as (symbol, name, harte, score in percent, bass name or None).
py::tuple candidateTuple(const corviso::Candidate& c, bool flats) {
    std::string harte = "N";
    py::object bass = py::none();
    if (c.root >= 0) {
        corviso::ChordLabel chord;
        harte = c.vocabularyChord(chord) ? corviso::harteName(chord, flats) : "X";
        bass = py::str(pitchName(c.bass >= 0 ? c.bass : c.root, flats));
    }
    return py::make_tuple(corviso::chordName(c, flats), c.name(flats), harte, c.score, bass);
}

py::list segmentsOf(const Analysis& a) {
    py::list out;
    const bool flats = a.flats();
    for (const corviso::Segment& s : a.result.segments) {
        py::list cands;
        for (const corviso::Candidate& c : s.candidates) cands.append(candidateTuple(c, flats));
        out.append(py::make_tuple(s.start, s.end, cands));
    }
    return out;
}

py::object keyOf(const Analysis& a) {
    const corviso::KeyInfo& k = a.result.key;
    if (k.root < 0) return py::none();
    const bool flats = flatkey(k.root);
    py::dict d;
    d["tonic"] = pitchName(k.root, flats);
    d["mode"] = k.minor ? "minor" : "major";
    d["name"] = corviso::keyName(k);
    d["confidence"] = k.confidence ? py::object(py::float_(*k.confidence)) : py::object(py::none());
    d["text"] = Key(k.root, k.minor ? "moll" : "dur").tostring();  // the label file's words
    return std::move(d);
}

py::list keyRegionsOf(const Analysis& a) {
    py::list out;
    for (const corviso::KeyRegion& k : a.result.keyRegions) {
        const bool flats = k.root >= 0 && flatkey(k.root);
        out.append(py::make_tuple(k.start, k.end, k.root >= 0 ? pitchName(k.root, flats) : std::string("N"),
                                  k.minor ? "minor" : "major", corviso::keyName(k.root, k.minor, flats)));
    }
    return out;
}

py::array_t<double> doubles(const std::vector<double>& v) {
    py::array_t<double> out(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

// (times [frames] s, treble [frames, 12], bass [frames, 12] or None for the standard engine's one profile).
py::tuple chromaOf(const Analysis& a) {
    const std::vector<corviso::BlockProfile>& p = a.result.profiles;
    const py::ssize_t n = static_cast<py::ssize_t>(p.size());
    const bool withBass = a.result.engine == corviso::Engine::Accurate;
    py::array_t<double> times(n);
    py::array_t<float> treble({n, py::ssize_t(12)});
    py::array_t<float> bass({withBass ? n : 0, py::ssize_t(12)});
    auto t = times.mutable_unchecked<1>();
    auto tr = treble.mutable_unchecked<2>();
    auto bs = bass.mutable_unchecked<2>();
    for (py::ssize_t i = 0; i < n; ++i) {
        t(i) = p[i].start;
        for (int k = 0; k < 12; ++k) {
            const size_t size = p[i].values.size();
            tr(i, k) = static_cast<size_t>(k) < size ? p[i].values[k] : 0.0f;
            if (withBass) bs(i, k) = static_cast<size_t>(k + 12) < size ? p[i].values[k + 12] : 0.0f;
        }
    }
    return py::make_tuple(times, treble, withBass ? py::object(bass) : py::object(py::none()));
}

}  // namespace

PYBIND11_MODULE(_corviso, m) {
    m.doc() = "The corviso recognition core (use the corviso package, not this module).";

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const PyFailure& f) {
            py::object error = py::module_::import("corviso._error").attr("Error");
            // The core names some failures with a short stage text ("soundfileerror"): the file goes first.
            const std::string message =
                f.path.empty() || f.message.find(f.path) != std::string::npos ? f.message : f.path + ": " + f.message;
            py::object e = error(message, f.kind, f.path.empty() ? py::object(py::none()) : py::object(py::str(f.path)));
            PyErr_SetObject(error.ptr(), e.ptr());
        }
    });

    py::class_<Analysis>(m, "Analysis")
        .def("text", &textOf, py::arg("format"))
        .def("save", &save, py::arg("format"), py::arg("path"))
        .def("segments", &segmentsOf)
        .def("key", &keyOf)
        .def("key_regions", &keyRegionsOf)
        .def("chroma", &chromaOf)
        .def_property_readonly("source", [](const Analysis& a) { return a.result.source; })
        .def_property_readonly("engine",
                               [](const Analysis& a) {
                                   return a.result.engine == corviso::Engine::Accurate ? "accurate" : "standard";
                               })
        .def_property_readonly("sample_rate", [](const Analysis& a) { return a.result.sampleRate; })
        .def_property_readonly("frames", [](const Analysis& a) { return a.result.frames; })
        .def_property_readonly("duration", [](const Analysis& a) { return a.result.seconds; })
        .def_property_readonly("window_size", [](const Analysis& a) { return a.result.windowSize; })
        .def_property_readonly("tuning_cents",
                               [](const Analysis& a) {
                                   return a.result.tuningCents ? py::object(py::float_(*a.result.tuningCents))
                                                               : py::object(py::none());
                               })
        .def_property_readonly("beats", [](const Analysis& a) { return doubles(a.result.beats); })
        .def_property_readonly("downbeats", [](const Analysis& a) { return doubles(a.result.downbeats); })
        .def_property_readonly("beat_positions",
                               [](const Analysis& a) {
                                   py::list out;
                                   for (const corviso::BeatPosition& b : a.result.beatPositions)
                                       out.append(py::make_tuple(b.bar, b.beat));
                                   return out;
                               })
        .def_property_readonly("time_signature",
                               [](const Analysis& a) {
                                   return a.result.timeSignature.empty() ? py::object(py::none())
                                                                         : py::object(py::str(a.result.timeSignature));
                               })
        .def_property_readonly("tempo_bpm", [](const Analysis& a) {
            return a.result.tempoBpm ? py::object(py::float_(*a.result.tempoBpm)) : py::object(py::none());
        });

    m.def("recognise_path", &recognisePath, py::arg("path"), py::arg("options"));
    m.def("batch_run", &batchRun, py::arg("paths"), py::arg("options"), py::arg("jobs"), py::arg("done"));
    m.def("recognise_samples", &recogniseSamples, py::arg("samples"), py::arg("samplerate"), py::arg("options"));
    // The core's plan of songs named one by one: ([(stem, None) or (None, reason) for each path], warnings).
    m.def(
        "plan_songs",
        [](const std::vector<std::string>& paths, const std::string& outPrefix) {
            const corviso::BatchPlan plan = corviso::planSongs(paths, outPrefix);
            std::vector<py::object> entries(paths.size());
            for (const corviso::BatchSong& s : plan.songs) entries[s.index] = py::make_tuple(s.stem, py::none());
            size_t failure = 0;
            for (py::object& e : entries)
                if (!e) e = py::make_tuple(py::none(), std::string(plan.failures.at(failure++).what()));
            return py::make_tuple(entries, plan.warnings);
        },
        py::arg("paths"), py::arg("out_prefix"));
    m.def("format_names", [] {
        std::vector<std::string> names = corviso::formatNames();
        names.push_back("sco");
        names.push_back("pcp");
        return names;
    });
    m.def("format_extension", [](const std::string& f) {
        if (f == "sco") return std::string(".sco");
        if (f == "pcp") return std::string(".pcp");
        return corviso::formatExtension(f);
    });
    m.def("version", [] { return std::string(CORVISO_VERSION); });
}
