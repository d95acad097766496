#include "LiveRecogniser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "ChordHMM.h"
#include "Key.h"
#include "LiveDecoder.h"
#include "OnsetBeats.h"

namespace corviso {

const char* liveEventKindName(LiveEvent::Kind kind) {
    switch (kind) {
        case LiveEvent::Kind::Chord: return "chord";
        case LiveEvent::Kind::Key: return "key";
        case LiveEvent::Kind::Beat: return "beat";
        case LiveEvent::Kind::Tuning: return "tuning";
    }
    return "chord";
}

namespace {

double millis(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

}  // namespace

std::string liveEventJson(const LiveEvent& e) {
    nlohmann::ordered_json j;
    j["type"] = liveEventKindName(e.kind);
    j["time"] = millis(e.time);
    j["heard"] = millis(e.heard);
    switch (e.kind) {
        case LiveEvent::Kind::Chord:
            j["chord"] = e.name;
            j["harte"] = e.harte;
            break;
        case LiveEvent::Kind::Key: {
            j["key"] = e.name;
            const std::string::size_type space = e.name.find(' ');
            j["tonic"] = e.name.substr(0, space);
            j["mode"] = e.keyMinor ? "minor" : "major";
            break;
        }
        case LiveEvent::Kind::Tuning:
            j["cents"] = std::round(e.tuningCents * 10.0) / 10.0;
            break;
        case LiveEvent::Kind::Beat:
            break;
    }
    return j.dump();
}

namespace {

// One frame between the note stage and the decoder.
struct Frame {
    std::array<float, 12> treble{}, bass{};
    float energy = 0.0f;
    float tonality = 0.0f;
    bool silent = false;
    std::array<float, kChordStates> scores{};
};

// Frames a frame's chord scores wait for: the rest of its context. The chord model's mean of the kSideFrames
// after the frame is taken over these frames only, so that the live delay stays what it was before the model
// looked ahead (waiting for all kSideFrames would add 0.1 s to every chord).
constexpr int kScoreAhead = kContextFrames / 2;
// Frames before the next frame to score that its scores look back at (the model's mean of the kSideFrames before).
constexpr int kScoreBehind = kContextFrames / 2 > kSideFrames ? kContextFrames / 2 : kSideFrames;
constexpr int kEstimateFrames = 50;   // key, tuning and silence level are refreshed every 50 frames (1 s)
constexpr int kBeatFrames = 25;       // beats tracked every 25 frames (0.5 s)
constexpr int kLoudFrames = 3000;     // the loud level over the last 3000 frames (1 min)
constexpr double kKeyMargin = 0.6;   // a new key's score over the reported one's, to replace it
constexpr int kKeyHold = 3;           // estimates in a row (3 s) the new key must win
constexpr int kMinChordFrames = 2;    // a decided change is a chord once it holds for 2 frames (40 ms)

}  // namespace

struct LiveRecogniser::State {
    LiveSettings s;
    int rate = 0;
    std::unique_ptr<LogSpectrogramStream> stream;
    long samplesIn = 0;
    LogSpectrogram layout;  // no frames: the shape of every frame
    std::unique_ptr<NoteTranscriber> notes;
    std::unique_ptr<FixedLagViterbi> decoder;
    bool finished = false;
    std::vector<LiveEvent> events;

    long framesIn = 0;  // spectrogram frames received
    // Tuning: the sum of every untuned frame heard.
    std::vector<double> spectrumSum;
    double tuning = 0.0;
    bool tuningReported = false;
    double lastTuningReported = 0.0;
    // Loud level: the energies of the last kLoudFrames frames.
    std::deque<float> energies;
    float threshold = 0.0f;
    // Frames from the oldest one the decoder has not decided (or the oldest the scores' context still
    // needs) to the newest: frame number frameBase + i.
    std::deque<Frame> frames;
    long frameBase = 0;
    long scored = 0;  // the next frame to score
    int guess = -1;

    // Beats: the untuned rows of the last beatWindowSeconds, row i of frame rowsBase + i.
    std::deque<std::vector<float>> rows;
    long rowsBase = 0;
    double period = 0.0;  // frames; 0 without a beat
    double anchor = 0.0;  // a beat frame; the beats go on every period frames from it
    long lastBeat = -1000000;
    std::vector<double> beats;

    // Key: pooled chroma and decided chord frames of the non-silent frames heard.
    double pooled[12] = {0};
    std::vector<double> chordTime = std::vector<double>(kNoChord, 0.0);
    long sounding = 0;
    long decided = 0;
    int keyRoot = -1;
    bool keyMinor = false;
    int candidateKey = -1;  // 0..23 (minor from 12)
    int candidateCount = 0;

    // A change decided but not yet held for kMinChordFrames frames: its state, first frame and frames.
    std::vector<Frame> pending;
    int pendingState = -1;
    long pendingStart = 0;
    // Segments: those closed, and the one sounding with its sums.
    std::vector<AccurateSegment> segments;
    int current = -1;
    double currentStart = 0.0;
    std::vector<double> total = std::vector<double>(kChordStates, 0.0);
    std::array<float, 12> segTreble{}, segBass{};

    void setLayout(const LogSpectrogram& ls) {
        layout = ls;
        layout.frames = 0;
        layout.data.clear();
        layout.energy.clear();
        layout.tuningCents = 0.0;
        notes.reset(new NoteTranscriber(layout, s.accurate.notes));
        const int lag = std::max(0, static_cast<int>(std::lround(s.lagSeconds / layout.hopSeconds)));
        decoder.reset(new FixedLagViterbi(lag, s.accurate.chords.selfTransition));
        decoder->setChangeTo(changePrior(-1, false));
        spectrumSum.assign(layout.numBins, 0.0);
    }

    // The offline decodings' change prior (the learned transitions, in the key's degrees once a key is
    // found) at the live decoder's power of the learned prior.
    std::vector<float> changePrior(int root, bool minor) const {
        AccurateSettings live = s.accurate;
        live.transitionPriorWeight = s.transitionPriorWeight;
        return decodingChangePrior(live, root, minor);
    }

    double frameTime(long f) const { return std::max(0.0, (f - 0.5) * layout.hopSeconds); }

    double heard() const {
        if (rate > 0) return static_cast<double>(samplesIn) / rate;
        return framesIn * layout.hopSeconds;
    }

    bool flats() const { return keyRoot >= 0 && s.accurate.detectKey && keySignatureFlats(keyRoot, keyMinor); }

    // --- the stages, frame by frame -------------------------------------------------------------------

    void addFrame(const float* row, float energy) {
        const long f = framesIn++;
        const int nb = layout.numBins;
        for (int b = 0; b < nb; ++b) spectrumSum[b] += row[b];
        if (s.accurate.estimateTuning && (f + 1) % kEstimateFrames == 0) updateTuning(f);

        rows.emplace_back(row, row + nb);
        const long keepRows = std::max<long>(1, std::lround(s.beatWindowSeconds / layout.hopSeconds));
        while (static_cast<long>(rows.size()) > keepRows) {
            rows.pop_front();
            ++rowsBase;
        }
        if ((f + 1) % kBeatFrames == 0) followBeats();

        LogSpectrogram one = layout;
        one.frames = 1;
        one.data.assign(row, row + nb);
        one.energy.assign(1, energy);
        if (tuning != 0.0) applyTuning(one, tuning);
        const Chromagram cg = foldChroma(notes->transcribe(one));
        Frame fr;
        fr.treble = cg.treble[0];
        fr.bass = cg.bass[0];
        fr.energy = energy;
        fr.tonality = cg.tonality[0];
        frames.push_back(fr);

        energies.push_back(energy);
        if (static_cast<long>(energies.size()) > kLoudFrames) energies.pop_front();
        if (f < kEstimateFrames || (f + 1) % kEstimateFrames == 0)
            threshold = silenceThreshold(std::vector<float>(energies.begin(), energies.end()), s.accurate.chords.silenceDb);

        while (scored + kScoreAhead < framesIn) scoreNext(framesIn - 1);
    }

    void updateTuning(long f) {
        LogSpectrogram mean = layout;
        mean.frames = 1;
        mean.data.assign(spectrumSum.begin(), spectrumSum.end());
        mean.energy.assign(1, 1.0f);
        const double cents = estimateTuning(mean);
        if (!tuningReported || std::fabs(cents - tuning) >= 1.0) {
            tuning = cents;
            if (!tuningReported || std::fabs(cents - lastTuningReported) >= 3.0) {
                LiveEvent e;
                e.kind = LiveEvent::Kind::Tuning;
                e.time = frameTime(f);
                e.heard = heard();
                e.tuningCents = cents;
                events.push_back(e);
                lastTuningReported = cents;
            }
            tuningReported = true;
        }
    }

    // Scores frame `scored` with the context of the frames up to `last` (the ends repeated), then decodes.
    void scoreNext(long last) {
        const long f = scored++;
        const int half = kContextFrames / 2;
        auto at = [&](long g) -> const Frame& {
            g = std::min(std::max(g, 0L), last);
            return frames[static_cast<size_t>(std::max(g, frameBase) - frameBase)];
        };
        std::array<float, 12> trebleAround{}, bassAround{};
        std::array<double, 12> ts{}, bs{};
        for (long g = f - half; g <= f + half; ++g)
            for (int i = 0; i < 12; ++i) {
                ts[i] += at(g).treble[i];
                bs[i] += at(g).bass[i];
            }
        for (int i = 0; i < 12; ++i) {
            trebleAround[i] = static_cast<float>(ts[i] / kContextFrames);
            bassAround[i] = static_cast<float>(bs[i] / kContextFrames);
        }
        std::array<float, 12> trebleBefore{}, bassBefore{}, trebleAfter{}, bassAfter{};
        std::array<double, 12> tb{}, bb{}, ta{}, ba{};
        for (long g = 1; g <= kSideFrames; ++g)
            for (int i = 0; i < 12; ++i) {
                tb[i] += at(f - g).treble[i];
                bb[i] += at(f - g).bass[i];
                if (g <= kScoreAhead) {
                    ta[i] += at(f + g).treble[i];
                    ba[i] += at(f + g).bass[i];
                }
            }
        for (int i = 0; i < 12; ++i) {
            trebleBefore[i] = static_cast<float>(tb[i] / kSideFrames);
            bassBefore[i] = static_cast<float>(bb[i] / kSideFrames);
            trebleAfter[i] = static_cast<float>(ta[i] / kScoreAhead);
            bassAfter[i] = static_cast<float>(ba[i] / kScoreAhead);
        }
        Frame& fr = frames[static_cast<size_t>(f - frameBase)];
        fr.silent = fr.energy <= threshold;
        scoreFrame(fr.treble, fr.bass, trebleAround, bassAround, trebleBefore, bassBefore, trebleAfter, bassAfter,
                   fr.silent, s.accurate.chords, fr.scores.data(), fr.tonality);
        float changeAt = 0.0f;
        const bool timed = s.accurate.onBeatChange != 0.0 || s.accurate.offBeatChange != 0.0;
        if (timed) changeAt = static_cast<float>(nearBeat(f) ? s.accurate.onBeatChange : -s.accurate.offBeatChange);
        const int state = decoder->push(fr.scores.data(), timed ? &changeAt : nullptr);
        guess = decoder->guess();
        if (state >= 0) commit(state);
    }

    // The frames before the oldest undecided one that no score needs any more are dropped.
    void trim() {
        const long keepFrom = std::min(decided, scored - kScoreBehind);
        while (frameBase < keepFrom && !frames.empty()) {
            frames.pop_front();
            ++frameBase;
        }
    }

    // The decoder decided frame `decided`.
    void commit(int state) {
        const long g = decided++;
        const Frame& fr = frames[static_cast<size_t>(g - frameBase)];
        if (!fr.silent) {
            double ts = 0.0, bs = 0.0;
            for (int i = 0; i < 12; ++i) {
                ts += fr.treble[i];
                bs += fr.bass[i];
            }
            for (int i = 0; i < 12; ++i) {
                if (ts > 0.0) pooled[i] += fr.treble[i] / ts;
                if (bs > 0.0) pooled[i] += fr.bass[i] / bs;
            }
            if (ts + bs > 0.0) ++sounding;
            if (state >= 0 && state < kNoChord) chordTime[state] += 1.0;
        }
        // A decided change becomes a chord once it has held for kMinChordFrames frames: a fixed-lag
        // decoder now and then decides a frame or two differently from its neighbours, which would flash
        // a chord for 20 ms. Frames of a change that does not hold stay with the chord before.
        if (state == current) {
            for (const Frame& p : pending) addToSegment(p);
            pending.clear();
            addToSegment(fr);
        } else if (!pending.empty() && state == pendingState) {
            pending.push_back(fr);
            if (static_cast<int>(pending.size()) >= kMinChordFrames) startChord();
        } else {
            for (const Frame& p : pending) addToSegment(p);
            pending.assign(1, fr);
            pendingState = state;
            pendingStart = g;
            if (kMinChordFrames <= 1 || current < 0) startChord();
        }
        if (decided % kEstimateFrames == 0) updateKey(g);
        trim();
    }

    void addToSegment(const Frame& fr) {
        const double perObservation = std::max(1.0, 0.2 / layout.hopSeconds);
        for (int c = 0; c < kChordStates; ++c) total[c] += fr.scores[c] / perObservation;
        for (int i = 0; i < 12; ++i) {
            segTreble[i] += fr.treble[i];
            segBass[i] += fr.bass[i];
        }
    }

    void startChord() {
        closeSegment();
        current = pendingState;
        currentStart = frameTime(pendingStart);
        for (const Frame& p : pending) addToSegment(p);
        pending.clear();
        LiveEvent e;
        e.kind = LiveEvent::Kind::Chord;
        e.time = currentStart;
        e.heard = heard();
        e.chord = current;
        e.name = chordSymbol(chordLabelOf(current), flats());
        e.harte = harteName(chordLabelOf(current), flats());
        events.push_back(e);
    }

    AccurateSegment segmentNow() const {
        AccurateSegment seg;
        seg.start = currentStart;
        const double mx = *std::max_element(total.begin(), total.end());
        double sum = 0.0;
        for (int c = 0; c < kChordStates; ++c) sum += std::exp(total[c] - mx);
        auto probability = [&](int c) { return static_cast<float>(100.0 * std::exp(total[c] - mx) / sum); };
        std::vector<int> order(kChordStates);
        for (int c = 0; c < kChordStates; ++c) order[c] = c;
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return total[x] > total[y]; });
        seg.candidates.push_back({current, probability(current)});
        seg.confidence = probability(current);  // the live decoding is not calibrated: its posterior
        // The bass by the rule: the fitted decision reads the bass of the segment's first beat, which this
        // decoder does not track (with the whole segment's bass in its place: realdev majmin_inv 0.767 -> 0.763).
        ChordRefinerSettings refine = s.accurate.refine;
        refine.inversionProbability = 0.0;
        const ChordLabel refined = refineChord(current, segTreble, segBass, refine);
        if (!refined.isNoChord()) {
            seg.quality = refined.quality;
            seg.bass = refined.bass;
            seg.root = refined.root != current % 12 ? refined.root : -1;
        }
        for (int c : order) {
            if (seg.candidates.size() >= 8) break;
            if (c != current) seg.candidates.push_back({c, probability(c)});
        }
        return seg;
    }

    void closeSegment() {
        if (current < 0) return;
        segments.push_back(segmentNow());
        std::fill(total.begin(), total.end(), 0.0);
        segTreble.fill(0.0f);
        segBass.fill(0.0f);
    }

    void updateKey(long g) {
        if (sounding * layout.hopSeconds < s.keyMinSeconds) return;
        int best = -1;
        double bestScore = -1e300;
        for (int k = 0; k < 24; ++k) {
            const double score = keyScore(pooled, chordTime, s.accurate.keyChordWeight, k % 12, k >= 12);
            if (score > bestScore) {
                bestScore = score;
                best = k;
            }
        }
        const int now = keyRoot < 0 ? -1 : keyRoot + (keyMinor ? 12 : 0);
        // Another key must win clearly (by kKeyMargin) for kKeyHold estimates in a row to replace the one
        // reported: early on, a few chords fit several keys about equally.
        const bool clearly = now < 0 || bestScore - keyScore(pooled, chordTime, s.accurate.keyChordWeight, now % 12,
                                                             now >= 12) > kKeyMargin;
        if (best == now || !clearly) {
            candidateCount = 0;
            return;
        }
        candidateCount = best == candidateKey ? candidateCount + 1 : 1;
        candidateKey = best;
        if (candidateCount < (now < 0 ? 2 : kKeyHold)) return;
        keyRoot = best % 12;
        keyMinor = best >= 12;
        candidateCount = 0;
        if (s.accurate.keyTransitionWeight > 0.0) decoder->setChangeTo(changePrior(keyRoot, keyMinor));
        if (!s.accurate.detectKey) return;
        LiveEvent e;
        e.kind = LiveEvent::Kind::Key;
        e.time = frameTime(g);
        e.heard = heard();
        e.keyRoot = keyRoot;
        e.keyMinor = keyMinor;
        e.name = keyName(keyRoot, keyMinor, flats());
        events.push_back(e);
    }

    // Whether frame f lies within one frame of a beat that the tracked period gives.
    bool nearBeat(long f) const {
        if (period <= 0.0) return false;
        const double d = std::fmod(f - anchor, period);
        const double r = d < 0.0 ? d + period : d;
        return r <= 1.0 || period - r <= 1.0;
    }

    void followBeats() {
        const double hop = layout.hopSeconds;
        if (static_cast<double>(rows.size()) * hop < 2.0 * s.accurate.tempo.longest) return;
        LogSpectrogram recent = layout;
        recent.frames = static_cast<int>(rows.size());
        recent.data.reserve(rows.size() * static_cast<size_t>(layout.numBins));
        for (const std::vector<float>& r : rows) recent.data.insert(recent.data.end(), r.begin(), r.end());
        recent.energy.assign(rows.size(), 0.0f);
        const std::vector<float> env = onsetEnvelope(recent);
        const double p = choosePeriod(env, hop, {}, s.accurate.tempo);
        const std::vector<int> found = p > 0.0 ? trackBeats(env, hop, p) : std::vector<int>();
        if (found.size() < 2) {
            period = 0.0;
            return;
        }
        period = p / hop;
        // The last beats of the window are the least sure (nothing after them yet): the grid is anchored on
        // the last one at least two frames from the end, and beats are reported up to there.
        const long end = rowsBase + static_cast<long>(rows.size());
        long last = -1;
        for (int b : found)
            if (rowsBase + b <= end - 3) last = rowsBase + b;
        if (last < 0) return;
        anchor = static_cast<double>(last);
        for (int b : found) {
            const long g = rowsBase + b;
            if (g > end - 3 || g < lastBeat + 0.5 * period) continue;
            lastBeat = g;
            beats.push_back(g * hop);
            LiveEvent e;
            e.kind = LiveEvent::Kind::Beat;
            e.time = g * hop;
            e.heard = heard();
            events.push_back(e);
        }
    }

    void end() {
        if (finished) return;
        finished = true;
        if (stream) {
            // Half a window of silence after the last sample completes the last frames; the frames past
            // the song's end that it also completes are left out.
            const int factor = decimationFactor(rate, s.accurate.spectrum.minAnalysisRate);
            const long analysed = (samplesIn + factor - 1) / factor;
            const long wanted = samplesIn > 0 ? std::max(1L, (analysed + layout.hop - 1) / layout.hop) : 0;
            const std::vector<float> zeros(static_cast<size_t>(layout.fftSize + 12) * factor, 0.0f);
            stream->push(zeros.data(), static_cast<long>(zeros.size()));
            const LogSpectrogram part = stream->takeFrames();
            for (int i = 0; i < part.frames && framesIn < wanted; ++i) addFrame(part.frame(i), part.energy[i]);
        }
        while (scored < framesIn) scoreNext(framesIn - 1);
        for (int state : decoder->flush()) commit(state);
        if (!pending.empty()) {
            // A change at the very end that had no time to hold: it stays with the chord before.
            for (const Frame& p : pending) addToSegment(p);
            pending.clear();
        }
    }
};

LiveRecogniser::LiveRecogniser(int samplerate, const LiveSettings& settings) : mState(new State) {
    State& st = *mState;
    st.s = settings;
    st.rate = samplerate;
    if (samplerate < 8000) throw std::invalid_argument("sample rate below 8000 Hz");
    st.stream.reset(new LogSpectrogramStream(samplerate, settings.accurate.spectrum));
    // The layout of the stream's frames: one short spectrogram computed the same way.
    const std::vector<float> none(1, 0.0f);
    st.setLayout(computeLogSpectrogram(none.data(), 1, samplerate, settings.accurate.spectrum));
}

LiveRecogniser::LiveRecogniser(const LogSpectrogram& layout, const LiveSettings& settings) : mState(new State) {
    mState->s = settings;
    if (layout.numBins <= 0 || layout.hop <= 0 || layout.hopSeconds <= 0.0)
        throw std::invalid_argument("spectrogram layout without bins or hop");
    mState->setLayout(layout);
}

LiveRecogniser::~LiveRecogniser() = default;

void LiveRecogniser::push(const float* samples, long count) {
    State& st = *mState;
    if (st.finished || !st.stream || count <= 0 || samples == nullptr) return;
    std::vector<float> clean(samples, samples + count);
    for (float& v : clean) v = std::isfinite(v) ? std::min(8.0f, std::max(-8.0f, v)) : 0.0f;
    st.samplesIn += count;
    st.stream->push(clean.data(), count);
    const LogSpectrogram part = st.stream->takeFrames();
    for (int i = 0; i < part.frames; ++i) st.addFrame(part.frame(i), part.energy[i]);
}

void LiveRecogniser::pushFrames(const LogSpectrogram& part) {
    State& st = *mState;
    if (st.finished || part.numBins != st.layout.numBins) return;
    std::vector<float> row(static_cast<size_t>(part.numBins));
    for (int i = 0; i < part.frames; ++i) {
        const float* r = part.frame(i);
        for (int b = 0; b < part.numBins; ++b) row[b] = std::isfinite(r[b]) ? std::max(0.0f, r[b]) : 0.0f;
        const float e = i < static_cast<int>(part.energy.size()) && std::isfinite(part.energy[i]) ? part.energy[i] : 0.0f;
        st.addFrame(row.data(), e);
    }
}

void LiveRecogniser::finish() { mState->end(); }

std::vector<LiveEvent> LiveRecogniser::poll() {
    std::vector<LiveEvent> out;
    out.swap(mState->events);
    return out;
}

int LiveRecogniser::guess() const { return mState->guess; }

std::string LiveRecogniser::guessName() const {
    if (mState->guess < 0) return "";
    return chordSymbol(chordLabelOf(mState->guess), mState->flats());
}

double LiveRecogniser::heardSeconds() const { return mState->heard(); }

int LiveRecogniser::samplerate() const { return mState->rate; }

AccurateResult LiveRecogniser::result() const {
    const State& st = *mState;
    AccurateResult r;
    r.seconds = st.heard();
    r.tuningCents = st.tuning;
    if (st.keyRoot >= 0 && st.s.accurate.detectKey) {
        r.keyRoot = st.keyRoot;
        r.keyMinor = st.keyMinor;
        r.keyText = Key(st.keyRoot, st.keyMinor ? "moll" : "dur").tostring();
    }
    r.segments = st.segments;
    if (st.current >= 0) r.segments.push_back(st.segmentNow());
    r.beats = st.beats;
    return r;
}

}  // namespace corviso
