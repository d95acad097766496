#include "Recognition.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "AccurateRecogniser.h"
#include "BeatDetection.h"
#include "BeatTracker.h"
#include "Chordsequence.h"
#include "ChordVocabulary.h"
#include "Error.h"
#include "Formats.h"
#include "Key.h"
#include "Labelfile.h"
#include "PCP.h"
#include "PitchName.h"
#include "Sounddata.h"
#include "Templates.h"
#include "utilities.h"

namespace corviso {

namespace {

// The kind of a loader's failure.
ErrorKind soundErrorKind(SoundFailure f) {
    switch (f) {
        case SoundFailure::Missing: return ErrorKind::SoundMissing;
        case SoundFailure::Format: return ErrorKind::SoundFormat;
        case SoundFailure::Header: return ErrorKind::SoundHeader;
        case SoundFailure::Truncated: return ErrorKind::SoundTruncated;
        case SoundFailure::Sample: return ErrorKind::SoundSample;
        case SoundFailure::Memory: return ErrorKind::SoundMemory;
        case SoundFailure::Decode: return ErrorKind::SoundDecode;
    }
    return ErrorKind::Sound;
}

// Blocks that cannot hold the window: the reason goes to the reporter's error stream (a silent run
// prints nothing) and into the Error, for callers that show it elsewhere (the server, Python).
Error blockSizeFailure(const BlockSizeError& e, Reporter& reporter) {
    reporter.error(e.reason());
    return Error(ErrorKind::BlockSize, e.reason());
}

// A loader's failure as an Error (the loader has handed its message to the reporter's error stream).
[[noreturn]] void soundFailed(const SoundfileError& e, const std::string& path) {
    throw Error(soundErrorKind(e.failure()), e.message(), path);
}


// The beats of the energy detectors (2: band energy, other values: sound energy) over the song's whole
// 2048-sample windows, read window by window. A detector that cannot run at this sample rate finds no
// beats; its reason goes to reporter.error().
std::vector<float> detectEnergyBeats(SampleReader& in, int detector, std::ostream& log, Reporter& reporter) {
    const int window = 2048;
    auto run = [&](auto& d) {
        if (!d.usable()) {
            reporter.error(d.reason());
            return std::vector<float>();
        }
        for (long start = 0; start + window <= in.frames(); start += window) d.add(in.samples(start, window));
        return d.beats();
    };
    if (detector == 2) {
        BandEnergyBeats d(window, in.samplerate(), log);
        return run(d);
    }
    SoundEnergyBeats d(window, in.samplerate(), true);
    return run(d);
}

// Detected beats: their text, and the start of a message not yet reported (a beat file that could not
// be created is named together with the read-back's failure, on one line).
struct DetectedBeats {
    std::string text;
    std::string unsaid;
};

// Runs the chosen beat detector (1: external tracker, 2: band energy, other values: sound energy) and
// writes the beats to the song's detected-beat file, from which the blocks are read back, so a run
// analyses exactly the times it leaves behind. Without such a file (samples in memory) the beat text
// is kept instead.
DetectedBeats detectBeats(SampleReader& in, const Song& song, const Settings& s, Reporter& reporter) {
    reporter.line("Detecting Beats...");
    DetectedBeats d;
    if (s.beatDetector == 1) {
        if (song.detectedBeatFile.empty() || song.path.empty())
            throw Error(ErrorKind::BeatTracker, "the external beat tracker needs a sound file and a beat file");
        reporter.line("\t using beatroot");
        runBeatTracker(song.detectedBeatFile, song.path);
        return d;
    }
    ReporterStream log(reporter);
    const std::vector<float> beats = detectEnergyBeats(in, s.beatDetector, log, reporter);
    d.text = printBeatStructure(beats.data(), static_cast<int>(beats.size()));
    // A file that cannot be written is reported here and again when it is read back.
    if (!song.detectedBeatFile.empty()) {
        const int status = savestring(d.text, song.detectedBeatFile);
        if (status == WRITE_FAILED) reporter.error("Unable to write file " + song.detectedBeatFile);
        else d.unsaid = saveFailureText(status, song.detectedBeatFile);
    }
    return d;
}

DetectedBeats detectBeats(const Sounddata& sd, const Song& song, const Settings& s, Reporter& reporter) {
    SampleReader in(sd);
    return detectBeats(in, song, s, reporter);
}

// Whether a chord file other than the label file is asked for (they need the chords whatever -v says).
bool wantsChords(const Settings& s) {
    for (const std::string& f : s.formats)
        if (f != "txt") return true;
    return false;
}

std::string beatFileOf(const Song& song, const Settings& s) {
    return song.beatFile.empty() ? s.beatFile : song.beatFile;
}

// The standard engine's chord types: the built-in ones, with the learned templates of the settings.
std::vector<Chordtype> chordTypesOf(const Settings& s) {
    PCPM learned;
    for (const auto& t : s.templates) learned[t.first] = PCP(t.second.data());
    return chordtypesWith(learned);
}

// Block starts in seconds from the beat file or the detected beats, through the one time-file reader.
std::vector<float> blockTimes(const Song& song, const Settings& s, const DetectedBeats& detected, Reporter& reporter) {
    const std::string path = s.useBeatFile ? beatFileOf(song, s) : song.detectedBeatFile;
    try {
        std::vector<float> times;
        if (!path.empty()) {
            times = readTimeFile(path);
        } else {
            std::istringstream in(detected.text);
            times = readTimeStream(in, "(detected beats)");
        }
        if (!detected.unsaid.empty()) reporter.error(detected.unsaid);
        return times;
    } catch (const Error& e) {
        throw timeFileError(Error(e.kind(), detected.unsaid + e.what(), e.path()), path, reporter);
    }
}

// Beat times as the sheet and the JSON list them: the block starts, the song's start first.
std::vector<double> beatsOf(const std::vector<float>& times) {
    std::vector<double> beats(times.begin(), times.end());
    if (!beats.empty() && beats.front() != 0.0) beats.insert(beats.begin(), 0.0);
    return beats;
}

Candidate candidateOf(const ChordProb& cp) {
    return Candidate{cp.mChord.getroot(), cp.mChord.getname(), cp.mProbability};
}

// The stages of the default engine, shared by recognise() and SongStages.

// The song's key: the key profile and the three best keys on the reporter's write(); score the best match.
Key keyStage(SampleReader& in, int windowSize, Reporter& reporter, double* score) {
    ReporterStream log(reporter);
    const PCP profile = songKeyProfile(in, windowSize);
    log << profile.bargraph() << profile.tostring();
    return matchkey(profile, log, score);
}

// Profiles of fixed blocks of s.blockMs; blocks that cannot hold the window are a BlockSize Error after
// the reason on reporter.error().
PCPTrack fixedBlockStage(SampleReader& in, const Settings& s, int windowSize, Reporter& reporter) {
    // Block lengths the track refuses (under one sample) are block size errors too.
    try {
        requireBlocksHoldWindow(in.samplerate(), s.blockMs, windowSize);
        return PCPTrack(in, s.pcpAlgorithm, s.blockMs, true, windowSize);
    } catch (const BlockSizeError& e) {
        throw blockSizeFailure(e, reporter);
    }
}

// The chords of the blocks (in the key when it is known), smoothed with s.smooth; the modules' text on write().
Chordsequence chordStage(const PCPTrack& pt, const Key& key, const Settings& s, Reporter& reporter) {
    ReporterStream log(reporter);
    Chordsequence cs(pt, key, chordTypesOf(s), log);
    if (s.smooth) cs = cs.optimize(log);
    return cs;
}

// The default engine on samples read through in: from a file block by block (never the whole song at
// once), or from memory; both give the same result.
// With givenTimes, the blocks start there (the song's beats for a format) instead of where the settings say.
void recogniseStandard(SampleReader& in, const Song& song, const Settings& s, Reporter& reporter, Result& r,
                       const std::vector<float>* givenTimes = nullptr) {
    ReporterStream log(reporter);
    Key key;
    double keyScore = 0.0;
    if (s.detectKey) {
        key = keyStage(in, r.windowSize, reporter, &keyScore);
        reporter.line("Computed Key: " + key.tostring());
    }
    DetectedBeats detected;
    if (s.beatDetector != 0 && !givenTimes) detected = detectBeats(in, song, s, reporter);

    reporter.line("Creating PCPTrack...");
    PCPTrack pt;
    if (givenTimes || s.useBeatFile || s.beatDetector != 0) {
        const std::vector<float> times = givenTimes ? *givenTimes : blockTimes(song, s, detected, reporter);
        if (!givenTimes) r.beats = beatsOf(times);
        std::vector<BeatBlock> blocks;
        try {
            blocks = beatBlocks(times, in.frames(), in.samplerate(), log);
            requireBeatBlocksHoldWindow(blocks, in.samplerate(), r.windowSize);
        } catch (const BlockSizeError& e) {
            throw blockSizeFailure(e, reporter);
        } catch (const std::runtime_error& e) {
            throw Error(ErrorKind::LabelFormat, e.what());
        }
        pt = PCPTrack(in, s.pcpAlgorithm, blocks, r.windowSize);
    } else {
        pt = fixedBlockStage(in, s, r.windowSize, reporter);
    }
    reporter.line(std::to_string(pt.size()));
    r.blockMs = pt.getblockSizeMs();
    if (key.root >= 0) {
        r.key.root = key.root;
        r.key.minor = key.type == "moll";
        r.key.text = keyName(r.key);
        r.key.confidence = keyScore;
    }

    if ((s.outputs & kProfileOutput) || s.keepProfiles || formatsNeedProfiles(s)) {
        for (const PCPItem& item : pt.getPCPVec()) {
            const PCP& p = item.mPCP;
            r.profiles.push_back(BlockProfile{item.mStartMs / 1000, std::vector<float>(p.pcp, p.pcp + PCPLEN),
                                              std::vector<float>(p.pcpCountPeaks, p.pcpCountPeaks + PCPLEN)});
        }
    }
    reporter.profilesReady(r);
    if (!(s.outputs & (kLabelOutput | kScoreOutput)) && !wantsChords(s)) return;

    reporter.line("Creating Chordsequence...");
    const Chordsequence cs = chordStage(pt, key, s, reporter);
    if (cs.getTime() > 0) r.blockMs = cs.getTime();

    // Every block with its candidates; a segment starts where the best chord changes (Maj and Maj7 on
    // one root count as the same chord) and keeps its first block's candidates.
    Chord previous;  // equals no real chord: its type name is empty
    for (unsigned i = 0; i < cs.nofelements(); ++i) {
        const ChordItem item = cs.at(static_cast<int>(i));
        Segment block;
        block.start = item.mStartMs / 1000.0f;
        for (const ChordProb& cp : item.mCps) block.candidates.push_back(candidateOf(cp));
        if (!r.blocks.empty()) r.blocks.back().end = block.start;
        r.blocks.push_back(block);

        if (item.mCps.empty()) continue;
        const Chord best = item.mCps[0].mChord;
        if (!(best != previous)) continue;
        if (!r.segments.empty()) r.segments.back().end = block.start;
        r.segments.push_back(block);
        previous = best;
    }
    if (!r.blocks.empty()) r.blocks.back().end = r.seconds;
    if (!r.segments.empty()) r.segments.back().end = r.seconds;
}

// The accurate engine on the loaded song sd, or, when stream is given, on the song read from it a chunk at a
// time (sd is then not looked at): detected beats from a first pass over the stream, which is then read
// again from its start.
void recogniseAccurate(const Sounddata& sd, SoundStream* stream, const Song& song, const Settings& s,
                       Reporter& reporter, Result& r, const std::vector<float>* givenTimes = nullptr) {
    DetectedBeats detected;
    if (s.beatDetector != 0 && !givenTimes) {
        if (stream) {
            try {
                {
                    SampleReader in(*stream);
                    detected = detectBeats(in, song, s, reporter);
                }
                stream->seek(0);
            } catch (const SoundfileError& e) {
                soundFailed(e, song.path);  // the file ended early or held a bad sample
            }
        } else {
            detected = detectBeats(sd, song, s, reporter);
        }
    }
    AccurateSettings as = accurateSettings(s);
    std::vector<double> blockBeats;
    if (givenTimes) {
        as.beats = beatsOf(*givenTimes);  // the song's start opens a block
        as.blockSeconds = 0.0;
    } else if (s.useBeatFile || s.beatDetector != 0) {
        as.beats = beatsOf(blockTimes(song, s, detected, reporter));
        as.blockSeconds = 0.0;
        blockBeats = as.beats;
    }
    reporter.line("Creating accurate chord sequence...");
    AccurateResult a;
    if (stream) {
        try {
            a = accurateRecognise(*stream, as);
        } catch (const SoundfileError& e) {
            soundFailed(e, song.path);  // the file ended early or held a bad sample
        }
    } else {
        a = accurateRecognise(sd, as);
    }
    std::ostringstream tuning;
    tuning << "Tuning: " << a.tuningCents << " cents";
    reporter.line(tuning.str());
    if (s.detectKey) reporter.line("Computed Key: " + a.keyText);
    reporter.line(std::to_string(a.segments.size()));

    fillAccurateResult(a, (s.outputs & kProfileOutput) || s.keepProfiles || formatsNeedProfiles(s), r);
    if (!blockBeats.empty()) r.beats = blockBeats;
    reporter.profilesReady(r);
}

// The analysis window: -w, else the automatic window, fitting the fixed blocks at any sample rate (blocks
// between beats: 0).
int windowSizeFor(const Settings& s, int sampleRate) {
    const bool fixedBlocks = !s.useBeatFile && s.beatDetector == 0;
    return s.windowSize != 0 ? s.windowSize : automaticWindowSize(sampleRate, fixedBlocks ? s.blockMs : 0);
}

Result resultOf(const Song& song, const Settings& s, int sampleRate, long frames) {
    Result r;
    r.source = song.path;
    r.settings = s;
    r.engine = s.engine;
    r.sampleRate = sampleRate;
    r.frames = frames;
    r.seconds = r.sampleRate > 0 ? static_cast<double>(r.frames) / r.sampleRate : 0.0;
    r.windowSize = windowSizeFor(s, sampleRate);
    return r;
}

Result analyse(const Sounddata& sd, const Song& song, const Settings& s, Reporter& reporter) {
    Result r = resultOf(song, s, sd.samplerate(), sd.frames());
    if (s.engine == Engine::Accurate) {
        recogniseAccurate(sd, nullptr, song, s, reporter, r);
    } else {
        SampleReader in(sd);
        recogniseStandard(in, song, s, reporter, r);
    }
    return r;
}

// The song's beats for a format that needs them when the run found none: the accurate engine's beats and
// bars (onsets, the tempo among the metrical levels led by the chord changes, downbeats and meter), and the
// song analysed again (silently, same engine and settings) with one block per beat, whose chords the sheet
// shows. Beats too close for the analysis window leave the run's own chords. Band energy beats, the sheets'
// source before, often fell on every second or third beat (41-52 BPM for songs at 97-129).
void addBeats(const Sounddata& sd, const Song& song, const Settings& s, Reporter& reporter, Result& r) {
    AccurateSettings tracking = s.accurate;
    tracking.detectKey = false;
    tracking.blockSeconds = 0.0;
    tracking.beats.clear();
    const AccurateResult bars = accurateRecognise(sd, tracking);
    std::vector<float> times(bars.beats.begin(), bars.beats.end());
    if (times.empty()) {
        // No pulse the tracker follows (a short song of held chords): band energy beats, without bars.
        ReporterStream log(reporter);
        SampleReader in(sd);
        const std::vector<float> found = detectEnergyBeats(in, 2, log, reporter);
        if (found.empty()) return;
        try {
            std::istringstream text(printBeatStructure(found.data(), static_cast<int>(found.size())));
            times = readTimeStream(text, "(detected beats)");
        } catch (const std::runtime_error&) {
            return;  // not a usable beat list (cannot happen for the detector's own text)
        }
    }
    r.beats = bars.beats.empty() ? beatsOf(times) : bars.beats;
    for (const std::array<int, 2>& p : bars.beatPositions) r.beatPositions.push_back(BeatPosition{p[0], p[1]});
    r.downbeats = bars.downbeats;
    r.beatsPerBar = bars.beatsPerBar;
    r.timeSignature = bars.timeSignature;
    if (bars.tempoBpm > 0.0) r.tempoBpm = bars.tempoBpm;
    for (const TempoChange& t : bars.tempi) r.tempi.push_back(TempoSpan{t.start, t.bpm});
    r.beatsForFormats = true;
    Settings beatwise = s;
    beatwise.useBeatFile = false;
    beatwise.beatDetector = 0;
    beatwise.blockMsGiven = false;
    beatwise.outputs = kLabelOutput;
    beatwise.keepProfiles = false;
    beatwise.formats = {"txt"};
    SilentReporter quiet;
    Result synced = resultOf(song, beatwise, sd.samplerate(), sd.frames());
    synced.windowSize = s.windowSize != 0 ? s.windowSize : automaticWindowSize(sd.samplerate(), 0);
    try {
        if (s.engine == Engine::Accurate) {
            recogniseAccurate(sd, nullptr, song, beatwise, quiet, synced, &times);
        } else {
            SampleReader again(sd);
            recogniseStandard(again, song, beatwise, quiet, synced, &times);
        }
        r.beatSegments = std::move(synced.segments);
    } catch (const Error&) {
    }
}

}  // namespace

void fillAccurateResult(const AccurateResult& a, bool profiles, Result& r) {
    r.tuningCents = a.tuningCents;
    r.beats = a.beats;
    for (const std::array<int, 2>& p : a.beatPositions) r.beatPositions.push_back(BeatPosition{p[0], p[1]});
    r.downbeats = a.downbeats;
    r.beatsPerBar = a.beatsPerBar;
    r.timeSignature = a.timeSignature;
    if (a.tempoBpm > 0.0) r.tempoBpm = a.tempoBpm;
    for (const TempoChange& t : a.tempi) r.tempi.push_back(TempoSpan{t.start, t.bpm});
    for (const KeySpan& k : a.keyRegions) r.keyRegions.push_back(KeyRegion{k.start, k.end, k.root, k.minor});
    r.key.root = a.keyRoot;
    r.key.minor = a.keyMinor;
    r.key.text = keyName(r.key);
    if (profiles) {
        for (size_t b = 0; b < a.blockStarts.size(); ++b)
            r.profiles.push_back(BlockProfile{a.blockStarts[b],
                                              std::vector<float>(a.blockChroma[b].begin(), a.blockChroma[b].end()),
                                              {}});
    }
    for (const AccurateSegment& seg : a.segments) {
        Segment segment;
        segment.start = seg.start;
        segment.confidence = seg.confidence;
        for (size_t i = 0; i < seg.candidates.size(); ++i) {
            Candidate cand;
            cand.score = seg.candidates[i].probability;
            const ChordLabel chord = candidateChord(seg, i);
            if (!chord.isNoChord()) {
                cand.root = chord.root;
                cand.type = chordQualities()[chord.quality].name;
                cand.bass = chord.bass;
            }
            segment.candidates.push_back(cand);
        }
        if (!r.segments.empty()) r.segments.back().end = segment.start;
        r.segments.push_back(segment);
    }
    if (!r.segments.empty()) r.segments.back().end = r.seconds;
}

namespace {

// The sound file opened as T (Sounddata or SoundStream), the decoder's banner through the reporter; a
// file that cannot be read is an Error of kind Sound.
// errors receives the loader's failure messages and notices; it must outlive a SoundStream, which reports
// a file that ends early when it gets there.
template <class T>
std::unique_ptr<T> openSound(const std::string& path, Reporter& reporter, std::ostream& errors) {
    ReporterStream log(reporter);
    try {
        return std::unique_ptr<T>(new T(path, log, &errors));
    } catch (const SoundfileError& e) {
        soundFailed(e, path);
    }
}

}  // namespace

std::vector<float> energyBeats(SampleReader& in, int detector, std::ostream& log, Reporter& reporter) {
    return detectEnergyBeats(in, detector, log, reporter);
}

Result recognise(SampleReader& in, const Settings& settings, Reporter& reporter, const Song& files) {
    if (settings.engine != Engine::Standard)
        throw std::invalid_argument("recognise(SampleReader&) runs the default engine only");
    Result r = resultOf(files, settings, in.samplerate(), in.frames());
    try {
        recogniseStandard(in, files, settings, reporter, r);
    } catch (const Error&) {
        throw;
    } catch (const SoundfileError& e) {
        soundFailed(e, files.path);  // the file ended early or held a bad sample
    } catch (const std::runtime_error& e) {
        throw Error(ErrorKind::Sound, e.what(), files.path);
    }
    return r;
}

std::unique_ptr<Sounddata> loadSound(const std::string& path, Reporter& reporter) {
    ReporterErrorStream errors(reporter);
    return openSound<Sounddata>(path, reporter, errors);
}

Result recognise(const Song& song, const Settings& settings, Reporter& reporter) {
    reporter.line("Creating Sounddata...");
    if (settings.engine == Engine::Accurate) {
        // Nothing but the accurate engine (and a beat detector before it) reads the samples: they are
        // streamed, never held at once.
        ReporterErrorStream errors(reporter);
        const std::unique_ptr<SoundStream> in = openSound<SoundStream>(song.path, reporter, errors);
        Result r = resultOf(song, settings, in->samplerate(), in->frames());
        const Sounddata none;
        recogniseAccurate(none, in.get(), song, settings, reporter, r);
        if (formatsNeedBeats(settings) && r.beats.empty()) findBeats(song, r, reporter);
        return r;
    }
    // The default engine reads the song block by block as it analyses it (a second pass for detected
    // beats, a look at the first and last 30 seconds for the key).
    ReporterErrorStream errors(reporter);
    const std::unique_ptr<SoundStream> file = openSound<SoundStream>(song.path, reporter, errors);
    SampleReader in(*file);
    Result r = recognise(in, settings, reporter, song);
    if (formatsNeedBeats(settings) && r.beats.empty()) findBeats(song, r, reporter);
    return r;
}

Result recognise(const float* samples, long frames, int samplerate, const Settings& settings, Reporter& reporter,
                 const Song& files) {
    if (samplerate <= 0 || frames < 0 || (frames > 0 && samples == nullptr)) {
        const std::string message = "no usable samples (" + std::to_string(frames) + " frames at " +
                                    std::to_string(samplerate) + " Hz)";
        reporter.error(message);
        throw Error(ErrorKind::Sound, message, files.path);
    }
    const Sounddata sd(samples, frames, samplerate);
    Result r = analyse(sd, files, settings, reporter);
    if (formatsNeedBeats(settings) && r.beats.empty()) addBeats(sd, files, settings, reporter, r);
    return r;
}

AccurateSettings accurateSettings(const Settings& s) {
    AccurateSettings as = s.accurate;
    as.detectKey = s.detectKey;
    if (s.blockMsGiven) as.blockSeconds = s.blockMs / 1000.0;
    return as;
}

Error timeFileError(const Error& e, const std::string& path, Reporter& reporter) {
    reporter.error(e.what());
    const std::string name = labelReaderFailureName(e.kind());
    if (e.kind() == ErrorKind::Input) return Error(ErrorKind::Input, "cannot open the beat file " + path + " (" + name + ")", path);
    return Error(ErrorKind::LabelFormat,
                 "bad beat file " + (path.empty() ? std::string("(detected beats)") : path) + " (" + name + ")", path);
}

void findBeats(const Song& song, Result& r, Reporter& reporter) {
    if (!r.beats.empty()) return;
    addBeats(*loadSound(song.path, reporter), song, r.settings, reporter, r);
}

std::string outputBasename(const std::string& path) {
    std::string::size_type start = path.rfind('/');
    if (start == std::string::npos) start = 0;
    std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos || dot < start) return path.substr(start);
    return path.substr(start, dot - start);
}

SongStages::SongStages(std::string path, const Settings& settings, Reporter& reporter)
    : mPath(std::move(path)), mSettings(settings), mReporter(reporter) {}

SongStages::~SongStages() = default;

const Sounddata& SongStages::sound() {
    if (!mSound) {
        mSound = loadSound(mPath, mReporter);
        mWindowSize = windowSizeFor(mSettings, mSound->samplerate());
    }
    return *mSound;
}

int SongStages::windowSize() {
    sound();
    return mWindowSize;
}

const PCPTrack& SongStages::track() {
    if (!mTrack) {
        SampleReader in(sound());
        mTrack.reset(new PCPTrack(fixedBlockStage(in, mSettings, mWindowSize, mReporter)));
    }
    return *mTrack;
}

const Key& SongStages::key() {
    if (!mKey) {
        SampleReader in(sound());
        mKey.reset(new Key(keyStage(in, mWindowSize, mReporter, nullptr)));
    }
    return *mKey;
}

const Chordsequence& SongStages::chords() {
    if (!mChords) {
        const PCPTrack& pt = track();
        mChords.reset(new Chordsequence(chordStage(pt, key(), mSettings, mReporter)));
    }
    return *mChords;
}

}  // namespace corviso
