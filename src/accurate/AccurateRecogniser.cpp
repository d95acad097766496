#include "AccurateRecogniser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "Key.h"
#include "Labelfile.h"
#include "OnsetBeats.h"
#include "PitchName.h"
#include "Sounddata.h"
#include "BeatConvNetwork.h"
#include "RecurrenceSmoothing.h"
#include "utilities.h"

namespace corviso {

namespace {

// Krumhansl & Kessler (1982) probe-tone ratings, index = semitones above the tonic.
const double kMajorProfile[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
const double kMinorProfile[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// How often a chord occurs in a key, by degree (semitones above the tonic) and type, after the usual
// harmony of major and minor keys: tonic, dominant (also as a seventh chord), subdominant, the other
// diatonic triads and their minor sevenths, and a few common borrowed chords. Chords not listed share a
// small rest.
struct KeyChord {
    int degree;
    int type;  // 0 Maj, 1 Min, 2 Maj7, 3 Min7
    double weight;
};
const KeyChord kMajorKeyChords[] = {{0, 0, 25}, {0, 2, 2},  {2, 1, 8},  {2, 3, 5},  {4, 1, 5},  {4, 3, 3},
                                    {5, 0, 12}, {7, 0, 12}, {7, 2, 12}, {9, 1, 8},  {9, 3, 4},  {2, 2, 2},
                                    {10, 0, 2}, {4, 2, 2}};
const KeyChord kMinorKeyChords[] = {{0, 1, 25}, {0, 3, 5}, {5, 1, 8}, {5, 3, 4}, {7, 0, 10}, {7, 2, 12},
                                    {8, 0, 8},  {3, 0, 8}, {10, 0, 7}, {10, 2, 2}, {7, 1, 3}, {2, 1, 2}};

// log p(chord | key) for all 48 chords of a key on root 0.
std::vector<double> keyChordLogPrior(bool minor) {
    std::vector<double> w(kNoChord, 0.3);
    const KeyChord* table = minor ? kMinorKeyChords : kMajorKeyChords;
    const size_t n = minor ? sizeof kMinorKeyChords / sizeof *kMinorKeyChords
                           : sizeof kMajorKeyChords / sizeof *kMajorKeyChords;
    for (size_t i = 0; i < n; ++i) w[table[i].type * 12 + table[i].degree] = table[i].weight;
    double sum = 0.0;
    for (double v : w) sum += v;
    for (double& v : w) v = std::log(v / sum);
    return w;
}

#include "KeyChordProfile.inc"

}  // namespace

std::vector<double> regionKeyChordLogPrior(bool minor, double learnedShare) {
    const double learned = std::min(1.0, std::max(0.0, learnedShare));
    const std::vector<double> hand = keyChordLogPrior(minor);
    const double* share = minor ? kRegionMinorChordShare : kRegionMajorChordShare;
    std::vector<double> out(kNoChord);
    for (int c = 0; c < kNoChord; ++c) out[c] = std::log((1.0 - learned) * std::exp(hand[c]) + learned * share[c]);
    return out;
}

std::vector<float> keyChangePrior(int root, bool minor, double weight) {
    const std::vector<double> prior = keyChordLogPrior(minor);
    std::vector<double> lp(kChordStates);
    for (int c = 0; c < kNoChord; ++c) lp[(c / 12) * 12 + (c % 12 + root) % 12] = weight * prior[c];
    lp[kNoChord] = weight * std::log(0.05);
    double sum = 0.0;
    for (double v : lp) sum += std::exp(v);
    std::vector<float> out(kChordStates);
    for (int c = 0; c < kChordStates; ++c) out[c] = static_cast<float>(lp[c] - std::log(sum));
    return out;
}

std::vector<float> decodingChangePrior(const AccurateSettings& s, int keyRoot, bool keyMinor) {
    if (keyRoot < 0 || keyRoot > 11 || s.keyTransitionWeight <= 0.0)
        return s.transitionPriorWeight > 0.0 ? chordTransitionPrior(s.transitionPriorWeight) : std::vector<float>();
    const std::vector<float> key = keyChangePrior(keyRoot, keyMinor, s.keyTransitionWeight);
    return s.transitionPriorWeight > 0.0 ? chordTransitionPrior(s.transitionPriorWeight, key, keyRoot, keyMinor) : key;
}

namespace {

double correlation(const double* a, const double* b) {
    double ma = 0.0, mb = 0.0;
    for (int i = 0; i < 12; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= 12.0;
    mb /= 12.0;
    double num = 0.0, da = 0.0, db = 0.0;
    for (int i = 0; i < 12; ++i) {
        num += (a[i] - ma) * (b[i] - mb);
        da += (a[i] - ma) * (a[i] - ma);
        db += (b[i] - mb) * (b[i] - mb);
    }
    if (da <= 0.0 || db <= 0.0) return 0.0;
    return num / std::sqrt(da * db);
}

}  // namespace

std::vector<double> fillBeatGaps(std::vector<double> beats, double songEnd) {
    std::sort(beats.begin(), beats.end());
    beats.erase(std::unique(beats.begin(), beats.end()), beats.end());
    beats.erase(std::remove_if(beats.begin(), beats.end(), [&](double t) { return t < 0.0 || t >= songEnd; }),
                beats.end());
    std::vector<double> gaps;
    for (size_t i = 1; i < beats.size(); ++i) gaps.push_back(beats[i] - beats[i - 1]);
    double beat = 0.5;
    if (!gaps.empty()) {
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        beat = gaps[gaps.size() / 2];
    }
    beat = std::min(std::max(beat, 0.2), 1.5);
    std::vector<double> filled;
    double previous = 0.0;
    auto fill = [&](double until) {
        const double gap = until - previous;
        if (gap > 1.5 * beat) {
            const long parts = std::lround(gap / beat);
            for (long k = 1; k < parts; ++k) filled.push_back(previous + gap * k / parts);
        }
    };
    for (double t : beats) {
        fill(t);
        filled.push_back(t);
        previous = t;
    }
    fill(songEnd);
    return filled;
}

namespace {

// Frame ranges [first, last) of the decoding blocks, and the time at which each block starts.
struct Block {
    int first;
    int last;
    double start;
};

std::vector<Block> blockRanges(int frames, double hopSeconds, const AccurateSettings& s) {
    std::vector<Block> blocks;
    std::vector<double> starts;
    const double songEnd = frames * hopSeconds;
    if (!s.beats.empty()) {
        starts = fillBeatGaps(s.beats, songEnd);
    } else if (s.blockSeconds > 0.0) {
        for (long k = 0; k * s.blockSeconds < songEnd; ++k) starts.push_back(k * s.blockSeconds);
    }
    if (starts.empty()) {
        // Frame f is centred on f * hop, so it takes over half a hop earlier.
        for (int f = 0; f < frames; ++f) blocks.push_back({f, f + 1, std::max(0.0, (f - 0.5) * hopSeconds)});
        return blocks;
    }
    blocks.push_back({0, frames, 0.0});
    for (double t : starts) {
        const int f = static_cast<int>(std::lround(t / hopSeconds));
        if (f > blocks.back().first && f < frames) {
            blocks.back().last = f;
            blocks.push_back({f, frames, t});
        }
    }
    return blocks;
}

}  // namespace

void detectKey(const Chromagram& cg, const std::vector<bool>& silent, const std::vector<int>& frameChords,
               double chordWeight, int& root, bool& minor) {
    double chroma[12] = {0};
    std::vector<double> chordTime(kNoChord, 0.0);
    double total = 0.0;
    for (int f = 0; f < cg.frames; ++f) {
        if (f < static_cast<int>(silent.size()) && silent[f]) continue;
        double ts = 0.0, bs = 0.0;
        for (int i = 0; i < 12; ++i) {
            ts += cg.treble[f][i];
            bs += cg.bass[f][i];
        }
        for (int i = 0; i < 12; ++i) {
            if (ts > 0.0) chroma[i] += cg.treble[f][i] / ts;
            if (bs > 0.0) chroma[i] += cg.bass[f][i] / bs;
        }
        total += ts + bs;
        if (f < static_cast<int>(frameChords.size()) && frameChords[f] >= 0 && frameChords[f] < kNoChord) {
            chordTime[frameChords[f]] += 1.0;
        }
    }
    root = -1;
    minor = false;
    if (total <= 0.0) return;
    double best = -1e300;
    for (int mode = 0; mode < 2; ++mode)
        for (int r = 0; r < 12; ++r) {
            const double score = keyScore(chroma, chordTime, chordWeight, r, mode == 1);
            if (score > best) {
                best = score;
                root = r;
                minor = mode == 1;
            }
        }
}

namespace {

// The decoded chord frames that keyScore weighs: the sum of the 48 chords' counts.
double chordFrameTotal(const std::vector<double>& chordTime) {
    double chordFrames = 0.0;
    for (size_t c = 0; c < chordTime.size() && c < static_cast<size_t>(kNoChord); ++c) chordFrames += chordTime[c];
    return chordFrames;
}

// keyScore with the total of chordTime given (the same for every key of one region).
double keyScoreOf(const double chroma[12], const std::vector<double>& chordTime, double chordFrames,
                  double chordWeight, int root, bool minor, const std::vector<double>* chordLogPrior) {
    static const std::vector<double> hand[2] = {keyChordLogPrior(false), keyChordLogPrior(true)};
    const std::vector<double>* priors = chordLogPrior ? chordLogPrior : hand;
    double a[12];
    for (int i = 0; i < 12; ++i) a[i] = chroma[(root + i) % 12];
    double score = correlation(a, minor ? kMinorProfile : kMajorProfile);
    if (chordFrames > 0.0) {
        // Mean log-probability of the decoded chords under the key.
        double ll = 0.0;
        for (int c = 0; c < kNoChord && c < static_cast<int>(chordTime.size()); ++c)
            if (chordTime[c] > 0.0) {
                const int rel = (c / 12) * 12 + ((c % 12) - root + 12) % 12;
                ll += chordTime[c] * priors[minor ? 1 : 0][rel];
            }
        score += chordWeight * ll / chordFrames;
    }
    return score;
}

}  // namespace

double keyScore(const double chroma[12], const std::vector<double>& chordTime, double chordWeight, int root,
                bool minor, const std::vector<double>* chordLogPrior) {
    return keyScoreOf(chroma, chordTime, chordFrameTotal(chordTime), chordWeight, root, minor, chordLogPrior);
}

AccurateResult accurateRecognise(const Sounddata& sd, const AccurateSettings& s) {
    return accurateRecognise(sd.srcbuffer(), sd.frames(), sd.samplerate(), s);
}

AccurateResult accurateRecognise(const float* samples, long frames, int samplerate, const AccurateSettings& s) {
    const double seconds = samplerate > 0 && frames > 0 ? static_cast<double>(frames) / samplerate : 0.0;
    return accurateRecogniseSpectrogram(computeLogSpectrogram(samples, frames, samplerate, frontEndSpectrum(s)), seconds, s);
}

AccurateResult accurateRecognise(SoundStream& in, const AccurateSettings& s) {
    const int samplerate = in.samplerate();
    const long frames = in.frames() - in.position();
    const double seconds = samplerate > 0 && frames > 0 ? static_cast<double>(frames) / samplerate : 0.0;
    LogSpectrogramStream spectrogram(samplerate, frames, frontEndSpectrum(s));
    // 64K samples (1.5 s at 44.1 kHz): large enough that the reads cost nothing, small enough to stay
    // in the cache between the decimation and the transforms.
    std::vector<float> chunk(65536);
    while (const long n = in.read(chunk.data(), static_cast<long>(chunk.size()))) spectrogram.push(chunk.data(), n);
    return accurateRecogniseSpectrogram(spectrogram.finish(), seconds, s);
}

namespace {

// The bars of frame decoding: downbeats and meter from the beats and the decoded chords (path: one chord
// state per frame), the tempo, and with detectKey the key regions from the harmony of the bars.
void findBars(const std::vector<int>& trackedBeats, const std::vector<float>& onsets, const std::vector<float>& bassOnsets,
              const std::vector<float>& highOnsets, const std::vector<float>& cymbalLevel,
              const std::vector<float>& harmony, const std::vector<int>& path, const Chromagram& cg,
              const AccurateSettings& s, int keyRoot, bool keyMinor, AccurateResult& r) {
    const int T = cg.frames;
    // The beats at the level the decoded chords change at (a subdivision or a bar tracked as beats moves).
    std::vector<int> changes;
    for (int g = 1; g < T && g < static_cast<int>(path.size()); ++g)
        if (path[g] != path[g - 1]) changes.push_back(g);
    std::vector<int> beatFrames = chordLevelBeats(trackedBeats, changes, onsets, bassOnsets, cg.hopSeconds, s.bars);
    auto largest = [&](const std::vector<float>& v, int f, int reach) {
        float m = 0.0f;
        for (int g = std::max(0, f - reach); g <= std::min(T - 1, f + reach); ++g)
            if (g < static_cast<int>(v.size())) m = std::max(m, v[g]);
        return m;
    };
    // A decoded change counts on its nearest beat when close enough: in dense mixes the decoder often puts a
    // change a few frames off the beat (a held melody note, a late bass).
    // A song that opens with a chord has that chord start at its first frame, as a chord after silence would.
    std::vector<int> chordStarts = changes;
    if (!path.empty() && path[0] != kNoChord) chordStarts.insert(chordStarts.begin(), 0);
    auto evidenceOf = [&](const std::vector<int>& beats) {
        BeatEvidence ev;
        ev.change = changesOnBeats(beats, chordStarts, static_cast<int>(std::lround(s.bars.changeReach / cg.hopSeconds)));
        std::vector<float> high;
        for (int f : beats) {
            ev.harmony.push_back(largest(harmony, f, 2));
            ev.bass.push_back(largest(bassOnsets, f, 1));
            ev.accent.push_back(largest(onsets, f, 1));
            high.push_back(largest(highOnsets, f, 1));
        }
        // What bands mark a bar's start with besides the chords: the bass moving to another note, a cymbal crash,
        // a fill leading into it.
        const std::vector<std::array<double, 24>> perBeat = beatChroma(cg, beats);
        ev.chroma1 = beatChromaChange(perBeat, 1, false);
        ev.chroma2 = beatChromaChange(perBeat, 2, false);
        ev.bass1 = beatChromaChange(perBeat, 1, true);
        ev.crash = standsOut(high, 2, 2);
        // With the cymbal band (C7 to C8): a crash rings on, so that band's level over the 0.44 s after the beat
        // rises above its level before it (a hi-hat or snare stroke is too short to raise it), by more than at the
        // beats 2 and 4 away. The high band's onsets below C7 mark a crash less well: its strings and voices.
        if (!cymbalLevel.empty())
            ev.crash = standsOut(levelRising(cymbalLevel, beats, static_cast<int>(std::lround(0.44 / cg.hopSeconds))), 2, 2);
        ev.fill = onsetsRising(onsets, beats);
        return ev;
    };
    BeatEvidence ev = evidenceOf(beatFrames);
    BarDecoding bars = decodeBars(ev, compoundBeats(onsets, beatFrames), s.bars);
    // Bars of three beats whose onsets fall at their half are 6/8 tracked in quarters: its dotted beats instead.
    // Only where the onsets repeat at the beat: a steady grid laid without a pulse does not sit on them.
    if (beatFrames.size() > 1) {
        const double period = (beatFrames.back() - beatFrames.front()) * cg.hopSeconds / (beatFrames.size() - 1);
        if (pulseShare(onsets, cg.hopSeconds, period) >= s.tempo.weakPulse && dottedBars(onsets, beatFrames, bars, s.bars))
            ev = evidenceOf(beatFrames);
    }
    if (beatFrames != trackedBeats) {
        r.beats.clear();
        for (int f : beatFrames) r.beats.push_back(f * cg.hopSeconds);
    }
    r.barEvidence = ev;
    r.beatsPerBar = bars.beatsPerBar;
    r.timeSignature = bars.timeSignature;
    int bar = 0;
    for (size_t i = 0; i < bars.position.size(); ++i) {
        if (bars.position[i] == 0) {
            ++bar;
            r.downbeats.push_back(r.beats[i]);
        }
        r.beatPositions.push_back({bar, bars.position[i] + 1});
    }
    r.tempoBpm = mainTempo(r.beats);
    r.tempi = tempoSpans(r.beats);
    if (r.tempi.size() == 1) r.tempi[0].bpm = r.tempoBpm;
    if (!s.detectKey || keyRoot < 0) return;

    // Key regions: every bar's pooled chroma and decoded chords (the stretch before the first downbeat is a
    // bar of its own); the song divided into the few regions of one key that explain it best (keySections):
    // a modulation is found from all the bars before and after it, not from a few bars around each bar.
    std::vector<int> starts{0};
    for (double t : r.downbeats) {
        const int f = static_cast<int>(std::lround(t / cg.hopSeconds));
        if (f > starts.back() && f < T) starts.push_back(f);
    }
    const size_t U = starts.size();
    const float threshold = silenceThreshold(cg.energy, s.chords.silenceDb);
    std::vector<BarHarmony> harmonyOfBars(U);
    for (size_t u = 0; u < U; ++u) {
        BarHarmony& h = harmonyOfBars[u];
        h.start = u == 0 ? 0.0 : starts[u] * cg.hopSeconds;
        h.chordTime.assign(kNoChord, 0.0);
        const int e = u + 1 < U ? starts[u + 1] : T;
        for (int f = starts[u]; f < e; ++f) {
            if (cg.energy[f] <= threshold) continue;
            double ts = 0.0, bs = 0.0;
            for (int i = 0; i < 12; ++i) {
                ts += cg.treble[f][i];
                bs += cg.bass[f][i];
            }
            for (int i = 0; i < 12; ++i) {
                if (ts > 0.0) h.chroma[i] += cg.treble[f][i] / ts;
                if (bs > 0.0) h.chroma[i] += cg.bass[f][i] / bs;
            }
            if (path[f] >= 0 && path[f] < kNoChord) h.chordTime[path[f]] += 1.0;
        }
    }
    r.keyRegions = keyRegions(harmonyOfBars, r.seconds, s, keyRoot, keyMinor);
}

}  // namespace

std::vector<KeySpan> keyRegions(const std::vector<BarHarmony>& bars, double seconds, const AccurateSettings& s,
                                int keyRoot, bool keyMinor) {
    const size_t U = bars.size();
    if (U == 0) return {};
    // A region's key scores: those of its pooled chroma and decoded chords, times its length in sounding bars
    // (its chroma mass over the median bar's, so that silent bars weigh nothing), so that regions of any length
    // add up; the pooled sums come from running sums over the bars. A region that starts on a key's tonic
    // chord (the major triad; minor, or minor seventh) is likelier in that key by keyTonicStart: songs and their
    // sections mostly start on the tonic, and this tells a key from the one a fourth or fifth away, which shares
    // most of its chords.
    std::vector<std::array<double, 12>> chromaSum(U + 1);
    std::vector<std::vector<double>> chordSum(U + 1, std::vector<double>(kNoChord, 0.0));
    std::vector<double> mass;
    std::vector<int> longest(U, -1);  // each bar's longest chord
    chromaSum[0].fill(0.0);
    for (size_t u = 0; u < U; ++u) {
        double m = 0.0, most = 0.0;
        for (int i = 0; i < 12; ++i) {
            chromaSum[u + 1][i] = chromaSum[u][i] + bars[u].chroma[i];
            m += bars[u].chroma[i];
        }
        if (m > 0.0) mass.push_back(m);
        for (int c = 0; c < kNoChord; ++c) {
            const double t = c < static_cast<int>(bars[u].chordTime.size()) ? bars[u].chordTime[c] : 0.0;
            chordSum[u + 1][c] = chordSum[u][c] + t;
            if (t > most) {
                most = t;
                longest[u] = c;
            }
        }
    }
    double barMass = 1.0;
    if (!mass.empty()) {
        std::nth_element(mass.begin(), mass.begin() + mass.size() / 2, mass.end());
        barMass = mass[mass.size() / 2];
    }
    // The first bar from each bar on that holds a chord (U: none).
    std::vector<size_t> firstChordBar(U + 1, U);
    for (size_t u = U; u-- > 0;) firstChordBar[u] = longest[u] >= 0 ? u : firstChordBar[u + 1];
    // The chord prior of the regions: the hand-set table mixed with the profile learned from the decoded chords
    // of songs in known keys, which knows how the decoder reads each key's chords (a minor key's V7 often as v7).
    const std::vector<double> priors[2] = {regionKeyChordLogPrior(false, s.keyRegionLearned),
                                           regionKeyChordLogPrior(true, s.keyRegionLearned)};
    std::vector<double> time(kNoChord);
    auto sectionScores = [&](int a, int b) {
        double pooled[12], m = 0.0;
        for (int i = 0; i < 12; ++i) {
            pooled[i] = chromaSum[b][i] - chromaSum[a][i];
            m += pooled[i];
        }
        for (int c = 0; c < kNoChord; ++c) time[c] = chordSum[b][c] - chordSum[a][c];
        std::array<double, 24> out;
        const double chordFrames = chordFrameTotal(time);
        for (int k = 0; k < 24; ++k)
            out[k] = m / barMass *
                     keyScoreOf(pooled, time, chordFrames, s.keyRegionChordWeight, k % 12, k >= 12, priors);
        const size_t f = firstChordBar[a];
        if (f < static_cast<size_t>(b)) {
            const int type = longest[f] / 12, root = longest[f] % 12;
            if (type == 0) out[root] += s.keyTonicStart;
            if (type == 1 || type == 3) out[12 + root] += s.keyTonicStart;
        }
        return out;
    };
    const std::vector<KeySection> sections =
        keySections(static_cast<int>(U), sectionScores, s.keySwitchCost, static_cast<int>(std::lround(s.keyMinBars)),
                    static_cast<int>(std::lround(s.keyMaxRegions)));
    std::vector<KeySpan> regions;
    for (size_t i = 0; i < sections.size(); ++i) {
        const double start = i == 0 ? 0.0 : bars[sections[i].first].start;
        const double end = i + 1 < sections.size() ? bars[sections[i + 1].first].start : seconds;
        regions.push_back({start, end, sections[i].key % 12, sections[i].key >= 12});
    }
    // A song in one key keeps the key found for the whole song.
    if (regions.size() == 1 && keyRoot >= 0) {
        regions[0].root = keyRoot;
        regions[0].minor = keyMinor;
    }
    return regions;
}

namespace {

// Share of reference chord time on each root (C, C#, ..., B) in the 79 songs of the realtrain set: guitar and
// piano keys (E, A, D, G, C) far more common than Eb, Ab or Db.
const double kRootShare[12] = {0.1025, 0.0288, 0.1449, 0.0211, 0.1491, 0.0545,
                               0.0551, 0.1245, 0.0215, 0.1793, 0.0454, 0.0733};

// Whether the other reading of a tuning near a half-semitone explains the song better. The estimate is a phase
// (estimateTuning), so it cannot tell a song +45 cents off one pitch from one -55 cents off the next: both
// readings give the same chroma one semitone apart, and the rotation-invariant chord model explains both
// equally. What tells them apart are priors: how far the song would be from A = 440 Hz (recordings are
// seldom far off; a normal distribution around tuningPriorCents) and on which roots its decoded chords would
// lie (kRootShare; rootPriorWeight times the mean log share over the chord time). The decoded chords of
// the other reading are those of this one moved by a semitone, so they need no second decoding to be weighed.
bool otherReadingWins(const AccurateResult& r, double cents, double other, const AccurateSettings& s) {
    const int move = other > cents ? -1 : 1;  // a higher correction reads every chord a semitone lower
    double time = 0.0, gain = 0.0;
    for (size_t i = 0; i < r.segments.size(); ++i) {
        const int c = r.segments[i].candidates.empty() ? kNoChord : r.segments[i].candidates[0].chord;
        if (c < 0 || c >= kNoChord) continue;
        const double end = i + 1 < r.segments.size() ? r.segments[i + 1].start : r.seconds;
        const double d = std::max(0.0, end - r.segments[i].start);
        time += d;
        gain += d * (std::log(kRootShare[(c % 12 + move + 12) % 12]) - std::log(kRootShare[c % 12]));
    }
    if (time <= 0.0) return false;
    const double spread = std::max(1.0, s.tuningPriorSpread);
    const double a = other - s.tuningPriorCents, b = cents - s.tuningPriorCents;
    return s.rootPriorWeight * gain / time > (a * a - b * b) / (2.0 * spread * spread);
}

AccurateResult recogniseTuned(LogSpectrogram ls, double seconds, const AccurateSettings& s, double cents,
                              const std::vector<float>& cymbalLevel);

// Cuts the bins above highestMidi off ls, in place; returns their level per frame (the log of their magnitudes'
// sum, against a floor of a hundredth of its mean). Empty when ls has no bins above highestMidi, or where their
// mean magnitude per bin is less than minShare times that of the bins below (no cymbals: tones' partials).
std::vector<float> cutBandAbove(LogSpectrogram& ls, int highestMidi, double minShare) {
    int keep = 0;
    while (keep < ls.numBins && ls.binPitch(keep) < highestMidi + 0.5) ++keep;
    if (keep == ls.numBins || keep == 0) return {};
    std::vector<double> sum(static_cast<size_t>(ls.frames), 0.0);
    double mean = 0.0, below = 0.0;
    for (int f = 0; f < ls.frames; ++f) {
        const float* row = ls.frame(f);
        for (int b = 0; b < keep; ++b) below += std::max(0.0f, row[b]);
        for (int b = keep; b < ls.numBins; ++b) sum[f] += std::max(0.0f, row[b]);
        mean += sum[f];
        std::copy(row, row + keep, ls.data.data() + static_cast<size_t>(f) * keep);
    }
    const int top = ls.numBins - keep;
    ls.numBins = keep;
    ls.data.resize(static_cast<size_t>(ls.frames) * keep);
    if (!(mean / top >= minShare * below / keep) || !(mean > 0.0)) return {};
    mean /= std::max(1, ls.frames);
    std::vector<float> level(sum.size());
    for (size_t f = 0; f < sum.size(); ++f) level[f] = static_cast<float>(std::log(sum[f] + 0.01 * mean + 1e-12));
    return level;
}

}  // namespace

LogSpectrumSettings frontEndSpectrum(const AccurateSettings& s) {
    LogSpectrumSettings range = s.spectrum;
    if (s.cymbalTopMidi > range.highestMidi) range.highestMidi = static_cast<int>(s.cymbalTopMidi);
    return range;
}

AccurateResult accurateRecogniseSpectrogram(LogSpectrogram ls, double seconds, const AccurateSettings& s) {
    // The cymbal band, above the notes: only its level per frame, for the crash.
    const std::vector<float> cymbalLevel =
        s.cymbalTopMidi > s.spectrum.highestMidi ? cutBandAbove(ls, s.spectrum.highestMidi, s.cymbalShare) : std::vector<float>();
    const double cents = s.estimateTuning ? estimateTuning(ls) : 0.0;
    const bool weigh = s.estimateTuning && s.halfSemitoneFrom > 0.0 && std::fabs(cents) >= s.halfSemitoneFrom;
    if (!weigh) return recogniseTuned(std::move(ls), seconds, s, cents, cymbalLevel);
    const double other = cents > 0.0 ? cents - 100.0 : cents + 100.0;
    LogSpectrogram copy = ls;  // for the other reading, should it win
    AccurateResult r = recogniseTuned(std::move(ls), seconds, s, cents, cymbalLevel);
    if (otherReadingWins(r, cents, other, s)) return recogniseTuned(std::move(copy), seconds, s, other, cymbalLevel);
    return r;
}

namespace {

// Sets changeAt to value within reach frames of each of the given frames.
void markFrames(std::vector<float>& changeAt, const std::vector<int>& frames, float value, int reach) {
    const int T = static_cast<int>(changeAt.size());
    for (int f : frames)
        for (int g = std::max(0, f - reach); g <= std::min(T - 1, f + reach); ++g) changeAt[g] = value;
}

// The change scale of every frame (viterbiDecode's changeAt): onBeatChange within one frame of a beat,
// -offBeat elsewhere.
std::vector<float> beatChanges(const std::vector<int>& beatFrames, int frames, double offBeat, const AccurateSettings& s) {
    std::vector<float> changeAt(frames, static_cast<float>(-offBeat));
    markFrames(changeAt, beatFrames, static_cast<float>(s.onBeatChange), 1);
    return changeAt;
}

AccurateResult recogniseTuned(LogSpectrogram ls, double seconds, const AccurateSettings& s, double cents,
                              const std::vector<float>& cymbalLevel) {
    AccurateResult r;
    r.seconds = seconds;
    if (s.estimateTuning) applyTuning(ls, cents);
    r.tuningCents = ls.tuningCents;
    NoteSaliences ns = transcribeNotes(ls, s.notes);
    const bool frameMode = s.beats.empty() && !(s.blockSeconds > 0.0);
    std::vector<float> onsets, bassOnsets, highOnsets;
    if (frameMode) onsets = onsetEnvelope(ls, &bassOnsets, 57.0, &highOnsets);
    // The spectrum network's semitones, one byte each: the spectrogram is done with (a long song's largest array).
    const SemitoneCodes semitones = frameMode && s.chords.spectrumNetworkWeight > 0.0 ? semitoneCodes(ls) : SemitoneCodes();
    std::vector<float>().swap(ls.data);
    const Chromagram cg = foldChroma(ns);
    // The register network's chroma (offline, when it is on), taken from the note saliences here.
    std::vector<RegisterChroma> registers;
    if (frameMode && s.chords.registerNetworkWeight > 0.0) registers = registerChromagram(ns);
    ns = NoteSaliences();  // the note saliences too: the chroma (and their tonality) are what the rest reads
    std::vector<float> changeAt, harmony;
    std::vector<int> beatFrames;
    ChordScores sc = scoreChords(cg, s.chords, frameMode);  // the third network's features kept when it follows
    if (frameMode) {
        // The tempo among the envelope's metrical levels, led by where the chroma changes; then the beats
        // at the local tempo.
        harmony = chordChangeCurve(cg, 25);
        double period = choosePeriod(onsets, cg.hopSeconds, harmony, s.tempo);
        // Onsets that do not repeat at the beat (held chords: a bar's period divided; an arpeggio of even
        // notes) hold no local tempo to follow and no phase: the period stays, fitted through its multiples
        // (a steady grid over the whole song drifts by any error in it), and the grid's phase is where the
        // chroma changes fall.
        if (period > 0.0 && pulseShare(onsets, cg.hopSeconds, period) < s.tempo.weakPulse) {
            // A period whose multiples repeat nowhere is a lone peak: the bar's repetition sets it instead.
            const int multiples = static_cast<int>(s.tempo.multiples);
            int confirmed = 0;
            double fitted = refinedPeriod(onsets, cg.hopSeconds, period, multiples, &confirmed);
            if (confirmed == 0) {
                const double fromBar = periodFromBar(onsets, harmony, cg.hopSeconds, period, s.tempo);
                if (fromBar != period) fitted = refinedPeriod(onsets, cg.hopSeconds, fromBar, multiples);
            }
            period = fitted;
            beatFrames = trackBeats(onsets, cg.hopSeconds, period, s.tempo.steadyTightness);
            beatFrames = gridOnChanges(beatFrames, harmony, cg.hopSeconds, period, s.tempo);
        } else if (period > 0.0) {
            beatFrames = trackBeats(onsets, cg.hopSeconds, localPeriods(onsets, cg.hopSeconds, period, s.tempo));
            beatFrames = beatsOnChords(beatFrames, onsets, sc.logEmission, kChordStates, s.tempo);
        }
        for (int f : beatFrames) r.beats.push_back(f * cg.hopSeconds);
        if (s.onBeatChange != 0.0 || s.offBeatChange != 0.0) changeAt = beatChanges(beatFrames, cg.frames, s.offBeatChange, s);
        // The beats found (from the pair's scores), the third network, which sees the chroma of the beats
        // around each frame, joins the pair.
        addBeatScores(cg, beatFrames, s.chords, sc);
        // And the register network, which sees the notes of the bass line, the accompaniment and the melody
        // apart.
        addRegisterScores(registers, cg, s.chords, sc);
        // And the network of the beats' spectrum.
        addSpectrumScores(semitones, cg, beatFrames, s.chords, sc);
        // Then each frame's scores averaged with those of the same place in the passages that repeat it.
        smoothRecurrences(cg, beatFrames, s.chords, sc);
        // Their mean with a type prior of its own per type.
        applyOfflineTypePriors(s.chords, sc);
    }

    // Blocks sum the log emissions of their frames. Blocks of one frame each (frame mode) decode the frames'
    // own scores, a sum of one term, without a copy of them.
    const std::vector<Block> ranges = blockRanges(cg.frames, cg.hopSeconds, s);
    const bool frameBlocks = ranges.size() == static_cast<size_t>(cg.frames);  // ranges split the frames
    ChordScores summed;
    if (!frameBlocks) {
        summed.frames = static_cast<int>(ranges.size());
        summed.logEmission.assign(ranges.size() * kChordStates, 0.0f);
    }
    const ChordScores& blocks = frameBlocks ? sc : summed;
    r.blockStarts.resize(ranges.size());
    r.blockChroma.resize(ranges.size());
    for (size_t b = 0; b < ranges.size(); ++b) {
        std::array<float, 24>& chroma = r.blockChroma[b];
        chroma.fill(0.0f);
        for (int f = ranges[b].first; f < ranges[b].last; ++f) {
            if (!frameBlocks) {
                const float* e = sc.frame(f);
                float* out = summed.logEmission.data() + b * kChordStates;
                for (int c = 0; c < kChordStates; ++c) out[c] += e[c];
            }
            for (int i = 0; i < 12; ++i) {
                chroma[i] += cg.treble[f][i];
                chroma[12 + i] += cg.bass[f][i];
            }
        }
        const int n = ranges[b].last - ranges[b].first;
        for (float& v : chroma) v /= static_cast<float>(std::max(1, n));
        r.blockStarts[b] = ranges[b].start;
    }
    if (static_cast<int>(changeAt.size()) != blocks.frames) changeAt.clear();
    // Frame decoding with beats: the decodings' scores scaled (decodeScale), a copy the segments do not read.
    ChordScores scaled;
    const bool scaledDecoding = frameBlocks && !changeAt.empty() && s.decodeScale != 1.0;
    if (scaledDecoding) {
        scaled.frames = blocks.frames;
        scaled.logEmission = blocks.logEmission;
        const float scale = static_cast<float>(s.decodeScale);
        for (float& v : scaled.logEmission) v *= scale;
    }
    const ChordScores& decoded = scaledDecoding ? scaled : blocks;
    // Changes drawn from the learned chord-transition prior (which chord follows which), or evenly.
    std::vector<int> path = viterbiDecode(decoded, s.chords.selfTransition, decodingChangePrior(s, -1, false), changeAt);

    // The key of the first decoding; a second one then lets changes prefer the usual chords of that key.
    int keyRoot = -1;
    bool keyMinor = false;
    if (s.detectKey || s.keyTransitionWeight > 0.0) {
        const float threshold = silenceThreshold(cg.energy, s.chords.silenceDb);
        std::vector<bool> silent(cg.frames);
        std::vector<int> frameChords(cg.frames, kNoChord);
        for (int f = 0; f < cg.frames; ++f) silent[f] = cg.energy[f] <= threshold;
        for (size_t b = 0; b < ranges.size(); ++b)
            for (int f = ranges[b].first; f < ranges[b].last; ++f) frameChords[f] = path[b];
        detectKey(cg, silent, frameChords, s.keyChordWeight, keyRoot, keyMinor);
    }
    if (s.keyTransitionWeight > 0.0 && keyRoot >= 0) {
        // Changes rarer between the beats than in the first decoding (whose chords the key came from), and
        // likelier on the downbeats of the bars those chords give (the bars are found again from the final
        // chords below).
        // With durationStates the counts of beats crossed (on the frames the decoding reads from the same bars).
        const bool crossed = s.durationStates && frameBlocks && !changeAt.empty();
        std::vector<int> downbeats;
        if (!changeAt.empty() && (s.downBeatChange != 0.0 || s.secondOffBeatChange != s.offBeatChange || crossed)) {
            changeAt = beatChanges(beatFrames, cg.frames, s.secondOffBeatChange, s);
            if ((s.downBeatChange != 0.0 || crossed) && static_cast<int>(path.size()) == cg.frames) {
                AccurateResult first;
                first.seconds = r.seconds;
                first.beats = r.beats;
                // These bars with the logistic downbeat weights, on which downBeatChange was chosen.
                AccurateSettings firstBars = s;
                firstBars.bars.trainedWeights = false;
                findBars(beatFrames, onsets, bassOnsets, highOnsets, cymbalLevel, harmony, path, cg, firstBars, -1,
                         false, first);
                for (double t : first.downbeats) downbeats.push_back(static_cast<int>(std::lround(t / cg.hopSeconds)));
                // The downbeat's frame alone: over three frames two changes in a row would cost little more
                // than one, and a chord of one frame between two (F, C, G7: IV, I, V7) would step in.
                if (s.downBeatChange != 0.0) markFrames(changeAt, downbeats, static_cast<float>(s.downBeatChange), 0);
            }
        }
        if (crossed)
            path = viterbiDecodeCrossed(decoded, s.chords.selfTransition, decodingChangePrior(s, keyRoot, keyMinor), changeAt,
                                        beatFrames, downbeats, s.durationBarPower, s.durationLengthPower);
        else
            path = viterbiDecode(decoded, s.chords.selfTransition, decodingChangePrior(s, keyRoot, keyMinor), changeAt);
    }
    // The offline decoder names a dominant seventh only where its scores clearly prefer it to the major chord.
    if (frameMode) weakSeventhsToMajor(sc, s.chords.seventhMargin, path);
    if (s.detectKey && keyRoot >= 0) {
        r.keyRoot = keyRoot;
        r.keyMinor = keyMinor;
        r.keyText = Key(keyRoot, keyMinor ? "moll" : "dur").tostring();
    }

    // Segments: runs of equal states. Candidates are ranked by the likelihood of the segment's frames
    // under each state; their probability is the posterior of that state for the whole segment with
    // equal priors, counting one independent observation per 0.2 s (neighbouring frames overlap
    // and repeat each other, so the plain product of frame likelihoods would be far too sure).
    const double framesPerObservation = std::max(1.0, 0.2 / cg.hopSeconds);
    std::vector<double> total(kChordStates);
    std::vector<std::pair<int, int>> segmentFrames;  // first and last + 1 frame of each segment
    size_t b = 0;
    while (b < path.size()) {
        size_t e = b + 1;
        while (e < path.size() && path[e] == path[b]) ++e;
        std::fill(total.begin(), total.end(), 0.0);
        for (int f = ranges[b].first; f < ranges[e - 1].last; ++f) {
            const float* le = sc.frame(f);
            for (int c = 0; c < kChordStates; ++c) total[c] += le[c] / framesPerObservation;
        }
        const double mx = *std::max_element(total.begin(), total.end());
        double sum = 0.0;
        for (int c = 0; c < kChordStates; ++c) sum += std::exp(total[c] - mx);
        auto probability = [&](int c) { return static_cast<float>(100.0 * std::exp(total[c] - mx) / sum); };
        AccurateSegment seg;
        seg.start = r.blockStarts[b];
        std::vector<int> order(kChordStates);
        for (int c = 0; c < kChordStates; ++c) order[c] = c;
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return total[x] > total[y]; });
        const int decoded = path[b];
        seg.candidates.push_back({decoded, probability(decoded)});
        const double last = e < path.size() ? r.blockStarts[e] : r.seconds;
        seg.confidence = static_cast<float>(calibratedConfidence(probability(decoded), last - seg.start));
        segmentFrames.push_back({ranges[b].first, ranges[e - 1].last});
        for (int c : order) {
            if (seg.candidates.size() >= 8) break;
            if (c != decoded) seg.candidates.push_back({c, probability(c)});
        }
        r.segments.push_back(seg);
        b = e;
    }
    if (!beatFrames.empty() && static_cast<int>(path.size()) == cg.frames)
        findBars(beatFrames, onsets, bassOnsets, highOnsets, cymbalLevel, harmony, path, cg, s, keyRoot, keyMinor, r);

    // Each segment made richer from its chroma summed over its frames and its bass over its first beat (the
    // beats as the bars left them, r.beats; none in block mode: the whole segment).
    std::vector<int> beatAt;
    for (double t : r.beats) beatAt.push_back(static_cast<int>(std::lround(t / cg.hopSeconds)));
    for (size_t i = 0; i < r.segments.size(); ++i) {
        AccurateSegment& seg = r.segments[i];
        const int first = segmentFrames[i].first, last = segmentFrames[i].second;
        const auto beat = std::upper_bound(beatAt.begin(), beatAt.end(), first + 2);
        const int firstBeatEnd = beat == beatAt.end() ? last : std::min(last, *beat);
        SegmentChroma chroma;
        for (int f = first; f < last; ++f)
            for (int k = 0; k < 12; ++k) {
                chroma.treble[k] += cg.treble[f][k];
                chroma.bass[k] += cg.bass[f][k];
                if (f < firstBeatEnd) chroma.firstBeatBass[k] += cg.bass[f][k];
            }
        const double end = i + 1 < r.segments.size() ? r.segments[i + 1].start : r.seconds;
        chroma.seconds = end - seg.start;
        const corviso::ChordLabel refined = refineChord(seg.candidates[0].chord, chroma, s.refine);
        if (!refined.isNoChord()) {
            seg.quality = refined.quality;
            seg.bass = refined.bass;
            seg.root = refined.root != seg.candidates[0].chord % 12 ? refined.root : -1;
        }
    }
    return r;
}

}  // namespace

namespace {
#include "ConfidenceMap.inc"
}  // namespace

double calibratedConfidence(double posteriorPercent, double seconds) {
    if (std::isnan(posteriorPercent) || std::isnan(seconds)) return 50.0;
    const double p = std::min(std::max(posteriorPercent / 100.0, 0.0), 1.0);
    const double z = kConfidencePosterior * p + kConfidenceLength * std::log(std::min(std::max(seconds, 0.02), 1e6)) + kConfidenceOffset;
    return 100.0 / (1.0 + std::exp(-z));
}

corviso::ChordLabel candidateChord(const AccurateSegment& seg, size_t i) {
    if (i >= seg.candidates.size()) return corviso::ChordLabel();
    corviso::ChordLabel chord = chordLabelOf(seg.candidates[i].chord);
    if (i == 0 && !chord.isNoChord()) {
        if (seg.root >= 0 && seg.root < 12) chord.root = seg.root;
        if (seg.quality >= 0 && seg.quality < static_cast<int>(corviso::chordQualities().size()))
            chord.quality = seg.quality;
        chord.bass = seg.bass >= 0 && seg.bass < 12 && seg.bass != chord.root ? seg.bass : -1;
    }
    return chord;
}

std::string accurateLabelText(const AccurateResult& r, unsigned num, bool showProbability) {
    const bool flats = r.keyRoot >= 0 && flatkey(r.keyRoot);
    std::vector<LabelLine> lines;
    for (const AccurateSegment& seg : r.segments) {
        LabelLine line;
        line.start = seg.start;
        for (const ChordCandidate& c : seg.candidates) {
            if (num != 0 && line.chords.size() >= num) break;
            line.chords.push_back(corviso::chordName(candidateChord(seg, line.chords.size()), flats));
            line.scores.push_back(c.probability);
        }
        lines.push_back(line);
    }
    return labelFileText(r.keyRoot >= 0 ? r.keyText : std::string("-1"), lines, showProbability);
}

std::vector<double> readBeatTimes(const std::string& path) {
    std::vector<double> times;
    for (float t : readTimeFile(path)) times.push_back(t);
    if (times.front() != 0.0) times.insert(times.begin(), 0.0);  // the song's start opens the first block
    return times;
}

std::string accurateChromaText(const AccurateResult& r) {
    std::ostringstream out;
    for (size_t b = 0; b < r.blockStarts.size(); ++b) {
        out << fixedDecimals(r.blockStarts[b], 3);
        for (float v : r.blockChroma[b]) out << "\t" << fixedDecimals(v, 3);
        out << "\n";
    }
    return decimalComma(out.str());
}

}  // namespace corviso
