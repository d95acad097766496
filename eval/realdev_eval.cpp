// Runs the accurate engine on stored real-recording spectrograms (the realdev set) and writes Harte labels.
//
// Use:
//  1. bash eval/run_realdev.sh                  // unzips the set into build/realdev/, runs this, scores
//  2. build/realdev_eval build/realdev/songs build/realdev/est [NAME=VALUE ...]
//        reads build/realdev/songs/SONG/{logspec,logspec_scale,energy,samplerate,hop,...}.npy (one unzipped
//        .npz per folder), writes build/realdev/est/SONG.lab ("0.000 1.570 N", "1.570 3.120 D:maj", ...)
//        and prints one line per song: "SONG<TAB>tuning -12.3<TAB>frames 9153<TAB>0.41 s<TAB>key Ddur".
//  3. build/realdev_eval --dump-chroma SONGS_DIR EST_DIR ... also writes EST_DIR/SONG.chroma: float32, 24 per
//     decoding block (treble then bass chroma, as the -v 4 dump), for studying the chroma outside the engine.
//  4. build/realdev_eval --dump-frames SONGS_DIR EST_DIR ... also writes EST_DIR/SONG.frames: float32, 26 per
//     frame (treble and bass chroma, tonality, 1 for a silent frame), the inputs of the chord model, for
//     fitting it outside the engine (eval/fit_emission.py).
//     --dump-notes also writes EST_DIR/SONG.notes: float32, 24 per frame, the note saliences of A1..G#3 (the
//     bass range), for fitting the bass decision of the richer chords (eval/fit_inversion.py).
//     --dump-spectrum also writes EST_DIR/SONG.spectrum: float32, 192 per frame, the log-frequency spectrogram the
//     notes are transcribed from (A1..C7, three bins per semitone, the song's tuning applied), for fitting a
//     model of the spectrum outside the engine (eval/fit_conv.py).
//     --dump-all also writes EST_DIR/SONG.allnotes (float32, the 64 note saliences A1..C7 per frame) and
//     EST_DIR/SONG.logspec (the tuned spectrum as --dump-spectrum writes it), for fitting the register network
//     (eval/fit_emission.py REGISTER_FEATURES).
//  5. build/realdev_eval --dump-beats SONGS_DIR EST_DIR ... also writes EST_DIR/SONG.beats: the beats that
//     trackBeats finds in the spectrogram, one time in seconds per line ("0.481"), for checking them against
//     the reference chord changes.
//  6. build/realdev_eval --dump-bars SONGS_DIR EST_DIR ... also writes EST_DIR/SONG.bars: meter, tempo, tempo
//     spans, key regions, the decoded chord states ("chord 0.000 1.570 48"; eval/fit_key_chords.py fits the key
//     regions' chord profile on them), every beat with its bar and place ("beat 0.481 1 1"), then every beat's downbeat
//     evidence ("evidence 0.481 1.0000 0.5438 ...", the nine features of BeatEvidence in order), see writeBars;
//     score_bars.py reads them, eval/fit_downbeats.py fits the evidence weights on them. Folders of the realtrain
//     set (8-bit decibels, logspec_db.npy) are read as well.
//  7. build/realdev_eval --dump-confidence SONGS_DIR EST_DIR ... also writes EST_DIR/SONG.conf: one line per chord
//     segment, "start<TAB>end<TAB>confidence in percent<TAB>chord name<TAB>posterior in percent"
//     ("1.570\t3.120\t83.512\tDMaj\t97.310"): the calibrated confidence as the JSON file's segments give it,
//     then the uncalibrated posterior; eval/calibrate_confidence.py --engine scores them.
//  8. build/realdev_eval --wav WAV_DIR EST_DIR ... reads the songs NAME.wav of WAV_DIR instead (rendered songs)
//     and computes their spectrograms with the engine's front end.
//  9. build/realdev_eval --live SONGS_DIR EST_DIR ... runs the live engine instead (corviso::LiveRecogniser fed the
//     stored frames five at a time, as a stream), for comparing it with the offline one (bench/live_run.sh).
// 10. NAME=VALUE overrides one engine setting for trying variants, e.g. chords.emissionScale=0.3, bars.crashWeight=0.3,
//     bars.change@+1=-0.5 (the weight of the next beat's decoded change in a beat's downbeat evidence),
//     chords.registerNetworkWeight=0.428571 (the register network on, addRegisterScores),
//     refine.margin.Sus4=0.2 (a richer quality's margin, below 0 off), refine.inversionProbability=0.6 (0: the rule
//     by refine.inversionRatio and refine.inversionShare instead), refine.inversionRatio=2,
//     refine.missingThirdMargin=-1 (no suspended chords where the decoded chord's third is missing),
//     live.transitionPriorWeight=1 (with --live: the live decoder's power of the learned transition prior); an unknown
//     name or a bad number prints a message and exits with status 2.
// A folder whose arrays are missing or malformed is reported on standard error and skipped; the program then
// exits with status 1 after doing the others. The stored spectrograms span A0..C8; the engine's pitch range
// (settings spectrum.lowestMidi..highestMidi, A1..C7 unless overridden) is cut out of them.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "AccurateRecogniser.h"
#include "Batch.h"
#include "Formats.h"
#include "LiveRecogniser.h"
#include "Recognition.h"
#include "Settings.h"
#include "Sounddata.h"
#include "npy_reader.hpp"
#include "utilities.h"

using namespace corviso;

namespace {

struct DevSong {
    LogSpectrogram ls;
    double seconds = 0.0;
};

float scalar(const std::string& dir, const char* name) {
    std::vector<size_t> shape;
    const std::vector<float> v = readNpy(dir + "/" + name + ".npy", shape);
    if (v.size() != 1) throw std::runtime_error(dir + "/" + name + ".npy: not a scalar");
    return v[0];
}

// The song's spectrogram cut to the engine's pitch range.
DevSong loadSong(const std::string& dir, const LogSpectrumSettings& range) {
    std::vector<size_t> shape, s;
    std::vector<float> magnitudes;
    float scale = 1.0f;
    struct stat st;
    if (stat((dir + "/logspec.npy").c_str(), &st) == 0) {
        magnitudes = readNpy(dir + "/logspec.npy", shape);
        scale = scalar(dir, "logspec_scale");
    } else {
        // 8-bit decibels below the song's largest magnitude (the realtrain set); 0 is silence.
        magnitudes = readNpy(dir + "/logspec_db.npy", shape);
        const float step = scalar(dir, "logspec_db_step"), ref = scalar(dir, "logspec_ref");
        if (!(step > 0.0f) || !(ref > 0.0f)) throw std::runtime_error(dir + ": bad decibel step or reference");
        for (float& v : magnitudes)
            v = v > 0.0f ? ref * std::pow(10.0f, (v - 255.0f) * step / 20.0f) : 0.0f;
    }
    std::vector<float> energy = readNpy(dir + "/energy.npy", s);
    const int bps = static_cast<int>(scalar(dir, "bins_per_semitone"));
    const int lowest = static_cast<int>(scalar(dir, "lowest_midi"));
    const int highest = static_cast<int>(scalar(dir, "highest_midi"));
    if (shape.size() != 2 || shape[1] != static_cast<size_t>((highest - lowest + 1) * bps) || scale <= 0.0f ||
        energy.size() != shape[0] || bps != range.binsPerSemitone)
        throw std::runtime_error(dir + ": arrays of unexpected shape");
    if (range.lowestMidi < lowest || range.highestMidi > highest)
        throw std::runtime_error(dir + ": the engine's pitch range is outside the stored one");
    DevSong song;
    LogSpectrogram& ls = song.ls;
    ls.samplerate = static_cast<int>(scalar(dir, "samplerate"));
    ls.fftSize = static_cast<int>(scalar(dir, "fft_size"));
    ls.hop = static_cast<int>(scalar(dir, "hop"));
    ls.hopSeconds = static_cast<double>(ls.hop) / ls.samplerate;
    ls.binsPerSemitone = bps;
    ls.lowestMidi = range.lowestMidi;
    ls.numBins = (range.highestMidi - range.lowestMidi + 1) * bps;
    ls.frames = static_cast<int>(shape[0]);
    const size_t first = static_cast<size_t>(range.lowestMidi - lowest) * bps;
    ls.data.resize(static_cast<size_t>(ls.frames) * ls.numBins);
    for (int f = 0; f < ls.frames; ++f)
        for (int b = 0; b < ls.numBins; ++b)
            ls.data[static_cast<size_t>(f) * ls.numBins + b] = magnitudes[f * shape[1] + first + b] / scale;
    ls.energy = std::move(energy);
    song.seconds = scalar(dir, "duration");
    return song;
}

DevSong loadWav(const std::string& path, const LogSpectrumSettings& range) {
    Sounddata sd(path);
    if (sd.frames() <= 0 || sd.samplerate() <= 0) throw std::runtime_error(path + ": no samples");
    DevSong song;
    song.ls = computeLogSpectrogram(sd.srcbuffer(), sd.frames(), sd.samplerate(), range);
    song.seconds = static_cast<double>(sd.frames()) / sd.samplerate();
    return song;
}

// The chord model's inputs per frame: treble and bass chroma, tonality, silent flag; cents is the tuning the
// engine kept (its estimate, or the other reading near a half-semitone). Without a path (empty) that file is
// not written; notesPath (not empty): the saliences of the lowest kDumpedNotes notes (A1 up) per frame too;
// spectrumPaths: the tuned spectrogram itself, numBins floats per frame, to each; allNotesPath (not empty): every
// note's salience per frame.
constexpr int kDumpedNotes = 24;
void writeFrames(LogSpectrogram ls, const AccurateSettings& s, double cents, const std::string& path,
                 const std::string& notesPath, const std::vector<std::string>& spectrumPaths,
                 const std::string& allNotesPath) {
    if (s.estimateTuning) applyTuning(ls, cents);
    for (const std::string& spectrumPath : spectrumPaths) {
        std::ofstream spectrum(spectrumPath, std::ios::binary);
        spectrum.write(reinterpret_cast<const char*>(ls.data.data()), static_cast<std::streamsize>(ls.data.size() * sizeof(float)));
        if (!spectrum) throw std::runtime_error("cannot write " + spectrumPath);
    }
    const NoteSaliences ns = transcribeNotes(ls, s.notes);
    if (!allNotesPath.empty()) {
        std::ofstream notes(allNotesPath, std::ios::binary);
        notes.write(reinterpret_cast<const char*>(ns.data.data()), static_cast<std::streamsize>(ns.data.size() * sizeof(float)));
        if (!notes) throw std::runtime_error("cannot write " + allNotesPath);
    }
    if (!notesPath.empty()) {
        std::ofstream notes(notesPath, std::ios::binary);
        for (int f = 0; f < ns.frames; ++f) {
            float row[kDumpedNotes] = {};
            std::copy(ns.frame(f), ns.frame(f) + std::min(kDumpedNotes, ns.numNotes), row);
            notes.write(reinterpret_cast<const char*>(row), sizeof row);
        }
        if (!notes) throw std::runtime_error("cannot write " + notesPath);
    }
    if (path.empty()) return;
    const Chromagram cg = foldChroma(ns);
    const float threshold = silenceThreshold(cg.energy, s.chords.silenceDb);
    std::ofstream out(path, std::ios::binary);
    for (int f = 0; f < cg.frames; ++f) {
        float row[26];
        std::copy(cg.treble[f].begin(), cg.treble[f].end(), row);
        std::copy(cg.bass[f].begin(), cg.bass[f].end(), row + 12);
        row[24] = cg.tonality[f];
        row[25] = cg.energy[f] <= threshold ? 1.0f : 0.0f;
        out.write(reinterpret_cast<const char*>(row), sizeof row);
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}

// The bars the engine found, as text lines: "time_signature 4/4", "tempo 120.000", "tempo_span START BPM",
// "key START END ROOT major|minor" (root 0..11), "chord START END STATE" per decoded chord segment (the chord
// state of ChordHMM.h), then "beat TIME BAR BEAT" per beat (BEAT 1 = downbeat).
void writeBars(const AccurateResult& r, const std::string& path) {
    std::ofstream out(path + ".part");
    out << "time_signature " << (r.timeSignature.empty() ? "-" : r.timeSignature) << "\n";
    out << "tempo " << fixedDecimals(r.tempoBpm, 3) << "\n";
    for (const TempoChange& t : r.tempi) out << "tempo_span " << fixedDecimals(t.start, 3) << " " << fixedDecimals(t.bpm, 3) << "\n";
    for (const KeySpan& k : r.keyRegions)
        out << "key " << fixedDecimals(k.start, 3) << " " << fixedDecimals(k.end, 3) << " " << k.root << " "
            << (k.minor ? "minor" : "major") << "\n";
    // The decoded chord states (0..47, 48 no chord; before the segments are made richer), for fitting the key
    // regions' chord profile outside the engine (eval/fit_key_chords.py).
    for (size_t i = 0; i < r.segments.size(); ++i) {
        if (r.segments[i].candidates.empty()) continue;
        const double end = i + 1 < r.segments.size() ? r.segments[i + 1].start : r.seconds;
        out << "chord " << fixedDecimals(r.segments[i].start, 3) << " " << fixedDecimals(end, 3) << " "
            << r.segments[i].candidates[0].chord << "\n";
    }
    for (size_t i = 0; i < r.beats.size(); ++i) {
        const int bar = i < r.beatPositions.size() ? r.beatPositions[i][0] : 0;
        const int beat = i < r.beatPositions.size() ? r.beatPositions[i][1] : 0;
        out << "beat " << fixedDecimals(r.beats[i], 3) << " " << bar << " " << beat << "\n";
    }
    // The downbeat evidence of every beat, for fitting its weights outside the engine.
    const BeatEvidence& e = r.barEvidence;
    for (size_t i = 0; i < r.beats.size(); ++i) {
        out << "evidence " << fixedDecimals(r.beats[i], 3);
        for (const std::vector<float>* v : {&e.change, &e.harmony, &e.bass, &e.accent, &e.chroma1, &e.chroma2, &e.bass1,
                                            &e.crash, &e.fill})
            out << " " << fixedDecimals(i < v->size() ? (*v)[i] : 0.0, 4);
        out << "\n";
    }
    out.close();
    if (!out || std::rename((path + ".part").c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write " + path);
}

// The live decoder's power of the learned chord-transition prior (live.transitionPriorWeight=VALUE).
double gLiveTransitionPriorWeight = corviso::LiveSettings().transitionPriorWeight;
double gDurationStates = AccurateSettings().durationStates ? 1.0 : 0.0;  // durationStates=0: off

// Settings that NAME=VALUE may change: the accurate engine's, inside the library's settings.
std::map<std::string, double*> settingTable(corviso::Settings& settings) {
    AccurateSettings& s = settings.accurate;
    std::map<std::string, double*> table = {
        {"notes.partialDecay", &s.notes.partialDecay},
        {"notes.whitenSemitones", &s.notes.whitenSemitones},
        {"chords.selfTransition", &s.chords.selfTransition},
        {"chords.emissionScale", &s.chords.emissionScale},
        {"chords.typePriorWeight", &s.chords.typePriorWeight},
        {"chords.noChordBonus", &s.chords.noChordBonus},
        {"chords.beatNetworkWeight", &s.chords.beatNetworkWeight},
        {"chords.spectrumNetworkWeight", &s.chords.spectrumNetworkWeight},
        {"chords.registerNetworkWeight", &s.chords.registerNetworkWeight},
        {"chords.silenceDb", &s.chords.silenceDb},
        {"chords.recurrenceWeight", &s.chords.recurrenceWeight},
        {"chords.recurrenceNeighbours", &s.chords.recurrenceNeighbours},
        {"chords.recurrenceThreshold", &s.chords.recurrenceThreshold},
        {"chords.recurrenceWindow", &s.chords.recurrenceWindow},
        {"chords.recurrenceGap", &s.chords.recurrenceGap},
        {"chords.recurrenceSongGuard", &s.chords.recurrenceSongGuard},
        {"chords.offlineTypePriorWeight.Maj", &s.chords.offlineTypePriorWeight[0]},
        {"chords.offlineTypePriorWeight.Min", &s.chords.offlineTypePriorWeight[1]},
        {"chords.offlineTypePriorWeight.Maj7", &s.chords.offlineTypePriorWeight[2]},
        {"chords.offlineTypePriorWeight.Min7", &s.chords.offlineTypePriorWeight[3]},
        {"chords.seventhMargin", &s.chords.seventhMargin},
        {"keyTransitionWeight", &s.keyTransitionWeight},
        {"transitionPriorWeight", &s.transitionPriorWeight},
        {"live.transitionPriorWeight", &gLiveTransitionPriorWeight},
        {"keyChordWeight", &s.keyChordWeight},
        {"keyRegionChordWeight", &s.keyRegionChordWeight},
        {"keySwitchCost", &s.keySwitchCost},
        {"blockSeconds", &s.blockSeconds},
        {"halfSemitoneFrom", &s.halfSemitoneFrom},
        {"tuningPriorCents", &s.tuningPriorCents},
        {"tuningPriorSpread", &s.tuningPriorSpread},
        {"rootPriorWeight", &s.rootPriorWeight},
        {"refine.inversionProbability", &s.refine.inversionProbability},
        {"refine.inversionRatio", &s.refine.inversionRatio},
        {"refine.inversionShare", &s.refine.inversionShare},
        {"refine.missingThirdMargin", &s.refine.missingThirdMargin},
        {"onBeatChange", &s.onBeatChange},
        {"offBeatChange", &s.offBeatChange},
        {"secondOffBeatChange", &s.secondOffBeatChange},
        {"downBeatChange", &s.downBeatChange},
        {"durationStates", &gDurationStates},
        {"durationBarPower", &s.durationBarPower},
        {"durationLengthPower", &s.durationLengthPower},
        {"decodeScale", &s.decodeScale},
        {"tempo.preferred", &s.tempo.preferred},
        {"tempo.spread", &s.tempo.spread},
        {"tempo.changeWeight", &s.tempo.changeWeight},
        {"tempo.periodicityWeight", &s.tempo.periodicityWeight},
        {"tempo.changeCost", &s.tempo.changeCost},
        {"tempo.changeThreshold", &s.tempo.changeThreshold},
        {"tempo.localWeight", &s.tempo.localWeight},
        {"tempo.weakPulse", &s.tempo.weakPulse},
        {"tempo.steadyTightness", &s.tempo.steadyTightness},
        {"tempo.multiples", &s.tempo.multiples},
        {"tempo.gridReach", &s.tempo.gridReach},
        {"tempo.gridGain", &s.tempo.gridGain},
        {"tempo.evenOnsets", &s.tempo.evenOnsets},
        {"tempo.barTolerance", &s.tempo.barTolerance},
        {"bars.changeWeight", &s.bars.changeWeight},
        {"bars.harmonyWeight", &s.bars.harmonyWeight},
        {"bars.bassWeight", &s.bars.bassWeight},
        {"bars.accentWeight", &s.bars.accentWeight},
        {"bars.chroma1Weight", &s.bars.chroma1Weight},
        {"bars.chroma2Weight", &s.bars.chroma2Weight},
        {"bars.bass1Weight", &s.bars.bass1Weight},
        {"bars.crashWeight", &s.bars.crashWeight},
        {"cymbalTopMidi", &s.cymbalTopMidi},
        {"cymbalShare", &s.cymbalShare},
        {"bars.fillWeight", &s.bars.fillWeight},
        {"bars.changeReach", &s.bars.changeReach},
        {"bars.skip", &s.bars.skip},
        {"bars.fourPrior", &s.bars.fourPrior},
        {"bars.fastBeat", &s.bars.fastBeat},
        {"bars.manyBeats", &s.bars.manyBeats},
        {"bars.slowBeat", &s.bars.slowBeat},
        {"bars.fewBeats", &s.bars.fewBeats},
        {"bars.dottedHalf", &s.bars.dottedHalf},
        {"bars.evenEighths", &s.bars.evenEighths},
        {"keyMinBars", &s.keyMinBars},
        {"keyMaxRegions", &s.keyMaxRegions},
        {"keyTonicStart", &s.keyTonicStart},
        {"keyRegionLearned", &s.keyRegionLearned},
        {"keySwitchCost", &s.keySwitchCost},
        {"keyRegionChordWeight", &s.keyRegionChordWeight},
    };
    // bars.change@+1=-0.5 and so on: the weight of a neighbouring beat's downbeat evidence (BarSettings)
    const char* features[BarSettings::kFeatures] = {"change", "harmony", "bass", "accent", "chroma1",
                                                    "chroma2", "bass1", "crash", "fill"};
    for (int o = 0; o < BarSettings::kNeighbours; ++o)
        for (int k = 0; k < BarSettings::kFeatures; ++k) {
            const int offset = BarSettings::kNeighbourOffset[o];
            table[std::string("bars.") + features[k] + (offset > 0 ? "@+" : "@") + std::to_string(offset)] =
                &s.bars.neighbourWeights[o][k];
        }
    // refine.margin.Sus4=0.2 and so on: the margin of each added quality (below 0: off)
    for (size_t q = 0; q < corviso::chordQualities().size() && q < s.refine.margin.size(); ++q)
        if (!corviso::chordQualities()[q].standard)
            table[std::string("refine.margin.") + corviso::chordQualities()[q].name] = &s.refine.margin[q];
    return table;
}

// The live engine's result on a stored spectrogram, its frames pushed five at a time.
AccurateResult liveResult(const LogSpectrogram& ls, const AccurateSettings& settings) {
    corviso::LiveSettings ls_settings;
    ls_settings.accurate = settings;
    ls_settings.transitionPriorWeight = gLiveTransitionPriorWeight;
    corviso::LiveRecogniser live(ls, ls_settings);
    LogSpectrogram part;  // the layout of ls, without its frames
    part.samplerate = ls.samplerate;
    part.fftSize = ls.fftSize;
    part.hop = ls.hop;
    part.hopSeconds = ls.hopSeconds;
    part.binsPerSemitone = ls.binsPerSemitone;
    part.lowestMidi = ls.lowestMidi;
    part.numBins = ls.numBins;
    for (int f = 0; f < ls.frames; f += 5) {
        part.frames = std::min(5, ls.frames - f);
        part.data.assign(ls.frame(f), ls.frame(f) + static_cast<size_t>(part.frames) * ls.numBins);
        part.energy.assign(ls.energy.begin() + f, ls.energy.begin() + f + part.frames);
        live.pushFrames(part);
    }
    live.finish();
    return live.result();
}

// Song names in root: folders holding logspec.npy (or logspec_db.npy), or with wav the NAME.wav files; name order.
std::vector<std::string> songNames(const std::string& root, bool wav) {
    corviso::ScanOptions options;
    if (wav)
        options.extensions = {".wav"};
    else
        options.folders = true;
    std::vector<std::string> names;
    for (const corviso::ScanEntry& e : corviso::scanFolder(root, options).entries) {
        struct stat st;
        if (e.name[0] == '.') continue;
        if (wav)
            names.push_back(e.name.substr(0, e.name.size() - 4));
        else if (stat((e.path + "/logspec.npy").c_str(), &st) == 0 || stat((e.path + "/logspec_db.npy").c_str(), &st) == 0)
            names.push_back(e.name);
    }
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    bool dumpChroma = false, dumpFrames = false, dumpNotes = false, dumpSpectrum = false, dumpAll = false, dumpBeats = false,
         dumpBars = false, dumpConfidence = false, wav = false, live = false;
    for (; argc > 1 && std::string(argv[1]).compare(0, 2, "--") == 0; --argc, ++argv) {
        const std::string option = argv[1];
        if (option == "--dump-chroma") {
            dumpChroma = true;
        } else if (option == "--dump-frames") {
            dumpFrames = true;
        } else if (option == "--dump-notes") {
            dumpNotes = true;
        } else if (option == "--dump-spectrum") {
            dumpSpectrum = true;
        } else if (option == "--dump-all") {
            dumpAll = true;
        } else if (option == "--dump-beats") {
            dumpBeats = true;
        } else if (option == "--dump-bars") {
            dumpBars = true;
        } else if (option == "--dump-confidence") {
            dumpConfidence = true;
        } else if (option == "--wav") {
            wav = true;
        } else if (option == "--live") {
            live = true;
        } else {
            std::cerr << "realdev_eval: unknown option " << option << "\n";
            return 2;
        }
    }
    if (argc < 3) {
        std::cerr << "usage: realdev_eval [--dump-chroma] [--dump-frames] [--dump-notes] [--dump-spectrum] [--dump-all] [--dump-beats] [--dump-bars] [--dump-confidence] [--wav] [--live] SONGS_DIR EST_DIR [NAME=VALUE ...]\n";
        return 2;
    }
    const std::string root = argv[1], outdir = argv[2];
    corviso::Settings library;
    library.engine = corviso::Engine::Accurate;
    library.detectKey = true;
    std::map<std::string, double*> table = settingTable(library);
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        double value = 0.0;
        const auto it = eq == std::string::npos ? table.end() : table.find(arg.substr(0, eq));
        if (it == table.end() || !parseDecimal(arg.substr(eq + 1), &value)) {
            std::cerr << "realdev_eval: unknown setting or bad number: " << arg << "\n";
            return 2;
        }
        *it->second = value;
    }
    library.accurate.durationStates = gDurationStates != 0.0;
    const AccurateSettings settings = corviso::accurateSettings(library);
    const std::vector<std::string> songs = songNames(root, wav);
    if (songs.empty()) {
        std::cerr << "realdev_eval: no songs in " << root << "\n";
        return 1;
    }
    mkdir(outdir.c_str(), 0777);
    std::vector<corviso::BatchSong> batch;
    for (const std::string& name : songs) {
        corviso::BatchSong b;
        b.index = batch.size();
        b.name = name;
        b.path = wav ? root + "/" + name + ".wav" : root + "/" + name;
        batch.push_back(b);
    }
    // One song: its estimates written, its line of numbers handed back.
    auto work = [&](const corviso::BatchSong& b) {
        const std::string& name = b.name;
        // The live engine and the dumped frames take the notes' range; the offline engine its front end's (up to
        // the cymbal band).
        const LogSpectrumSettings range = live ? settings.spectrum : frontEndSpectrum(settings);
        DevSong song = wav ? loadWav(b.path, range) : loadSong(b.path, range);
        LogSpectrogram kept;
        const bool dumpInputs = dumpFrames || dumpNotes || dumpSpectrum || dumpAll;
        if (dumpInputs)
            kept = live ? song.ls : (wav ? loadWav(b.path, settings.spectrum) : loadSong(b.path, settings.spectrum)).ls;
        const int frames = song.ls.frames;
        const auto t0 = std::chrono::steady_clock::now();
        const AccurateResult r = live ? liveResult(song.ls, settings)
                                      : accurateRecogniseSpectrogram(std::move(song.ls), song.seconds, settings);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (dumpInputs) {
            std::vector<std::string> spectrumPaths;
            if (dumpSpectrum) spectrumPaths.push_back(outdir + "/" + name + ".spectrum");
            if (dumpAll) spectrumPaths.push_back(outdir + "/" + name + ".logspec");
            writeFrames(std::move(kept), settings, r.tuningCents, dumpFrames ? outdir + "/" + name + ".frames" : "",
                        dumpNotes ? outdir + "/" + name + ".notes" : "", spectrumPaths,
                        dumpAll ? outdir + "/" + name + ".allnotes" : "");
        }
        const std::string path = outdir + "/" + name + ".lab";
        corviso::Result result;
        result.engine = corviso::Engine::Accurate;
        result.seconds = song.seconds;
        corviso::fillAccurateResult(r, false, result);
        std::ofstream out(path + ".part");
        out << corviso::labText(result);
        out.close();
        if (!out || std::rename((path + ".part").c_str(), path.c_str()) != 0)
            throw std::runtime_error("cannot write " + path);
        if (dumpBeats) {  // the beats the decoding used
            std::ofstream beats(outdir + "/" + name + ".beats");
            for (double t : r.beats) beats << fixedDecimals(t, 3) << "\n";
            if (!beats) throw std::runtime_error("cannot write the beats of " + name);
        }
        if (dumpBars) writeBars(r, outdir + "/" + name + ".bars");
        if (dumpConfidence) {
            std::ofstream c(outdir + "/" + name + ".conf");
            for (const corviso::Segment& seg : result.segments)
                if (!seg.candidates.empty())
                    c << fixedDecimals(seg.start, 3) << "\t" << fixedDecimals(seg.end, 3) << "\t"
                      << fixedDecimals(seg.confidence, 3) << "\t" << seg.candidates[0].name(false) << "\t"
                      << fixedDecimals(seg.candidates[0].score, 3) << "\n";
            if (!c) throw std::runtime_error("cannot write the confidence of " + name);
        }
        if (dumpChroma) {
            std::ofstream c(outdir + "/" + name + ".chroma", std::ios::binary);
            for (const std::array<float, 24>& v : r.blockChroma)
                c.write(reinterpret_cast<const char*>(v.data()), sizeof(float) * v.size());
            if (!c) throw std::runtime_error("cannot write the chroma of " + name);
        }
        char line[512];
        std::snprintf(line, sizeof line, "%s\ttuning %.1f\tframes %d\t%.2f s\tkey %s\n", name.c_str(), r.tuningCents,
                      frames, took, r.keyText.c_str());
        corviso::SongOutcome o;
        o.report = line;
        o.seconds = song.seconds;
        return o;
    };
    int failed = 0;
    corviso::runBatch(batch, corviso::BatchOptions(), work,
                      [&](const corviso::BatchSong& b, const corviso::SongOutcome& o) {
                          if (o.error) {
                              std::cerr << "realdev_eval: " << b.name << ": " << o.error->what() << "\n";
                              ++failed;
                          } else {
                              std::fputs(o.report.c_str(), stdout);
                          }
                          return true;
                      });
    return failed ? 1 : 0;
}
