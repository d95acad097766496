/*
 * Turns chord label text into a 16-bit WAV of synthesized chords. The text is parsed into segments
 * of MIDI notes, each note is added as a decaying harmonic tone to one mono buffer, and that
 * buffer is scaled down if too loud, copied to the channels and written through libsndfile. A row
 * sounds until the time of the next one, so the last row only marks the end of the song. Failures
 * return false and put a message in the optional error string.
 */
#include "render.h"

#include "ChordVocabulary.h"
#include "utilities.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <locale>
#include <sstream>

using namespace corviso;

namespace render {

namespace {

// Also the size of the per-partial arrays in addTone.
const int kPartials = 6;
const double kAttackSec = 0.010;
const double kReleaseSec = 0.010;
// Time constant of the exponential decay: after 1.5 s a held tone is down to about 37 %.
const double kDecaySec = 1.5;
// Limits the buffer size as well: at the highest accepted rate, 384000 Hz, an hour is
// 1,382,400,000 samples, which still fits a 32-bit long.
const double kMaxSongSec = 3600.0;

// No end is stored; it follows from the next segment's start or the song's end.
struct Segment {
    double start = 0.0;
    std::vector<int> midi;  // notes to sound; empty = silence
};

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Notes (MIDI numbers) of one label; false if the label is not understood. Of alternatives
// ("CMaj/AMin") the first counts; a bare note name after '/' is the bass of an inversion ("CMaj/E").
bool chordNotes(const std::string& label, bool bass, std::vector<int>* notes) {
    notes->clear();
    // Must come before the chord parser, which rejects key texts such as "Cdur". The notes stay
    // empty, so a key row is silent for as long as it lasts.
    if (corviso::isKeyText(label)) return true;  // key line of an analyzer label file
    corviso::ChordLabel chord;
    // Even an empty label yields one alternative, so [0] exists; the parser then rejects it as
    // unknown.
    if (!corviso::parseChordName(corviso::chordAlternatives(label)[0], chord)) return false;
    if (chord.isNoChord()) return true;
    // CMaj gives 60, 64, 67. The notes are not stacked upwards from the root: GMaj has its D (62)
    // below its G (67).
    for (int pc : chord.pitchClasses()) notes->push_back(60 + pc);                  // C4..B4
    // An octave lower, so the bass stays beneath the chord: 52 for CMaj/E, 48 for plain CMaj.
    if (bass) notes->push_back(48 + (chord.bass >= 0 ? chord.bass : chord.root));  // C3..B3
    return true;
}

bool parseLabels(const std::string& text, bool bass, std::vector<Segment>* segments, double* end,
                 std::string* error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    bool haveEnd = false;
    double last = 0.0;
    std::vector<std::pair<double, std::string>> rows;
    std::vector<int> rowLines;
    while (std::getline(in, line)) {
        lineNo++;
        // Removes the '\r' that getline leaves on lines with Windows endings.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == '#') continue;
        line = line.substr(b);
        size_t sep = line.find_first_of(" \t");
        // Without a separator this takes the whole line, so a bare time such as a closing "11" is
        // accepted with an empty label.
        std::string timeField = line.substr(0, sep);
        std::string label;
        if (sep != std::string::npos) {
            size_t lb = line.find_first_not_of(" \t", sep);
            if (lb != std::string::npos) label = line.substr(lb);
            // Only the first word counts ("CMaj %% 0,9" of an analyzer file).
            size_t le = label.find_first_of(" \t");
            if (le != std::string::npos) label = label.substr(0, le);
        }
        double t;
        if (!parseDecimal(timeField, &t)) {
            setError(error, "line " + std::to_string(lineNo) + ": not a time: \"" + timeField + "\"");
            return false;
        }
        if (t < 0.0 || t > kMaxSongSec) {
            setError(error, "line " + std::to_string(lineNo) + ": time out of range (0 to " +
                                std::to_string(int(kMaxSongSec)) + " s): " + timeField);
            return false;
        }
        // Equal times are allowed: a key row and the first chord may both start at 0.
        if (haveEnd && t < last) {
            setError(error, "line " + std::to_string(lineNo) + ": time " + timeField +
                                " is earlier than the line before");
            return false;
        }
        haveEnd = true;
        last = t;
        rows.emplace_back(t, label);
        // Blank and comment lines add no row, so the row index cannot serve as the line number in
        // later messages.
        rowLines.push_back(lineNo);
    }
    if (rows.empty()) {
        setError(error, "no labels found");
        return false;
    }
    *end = rows.back().first;
    // Times never go down, so a last time of 0 means that no row has any length.
    if (*end <= 0.0) {
        setError(error, "the song has no length (last time is 0)");
        return false;
    }
    segments->clear();
    // Stops before the last row, whose label is therefore never checked. A single row with a time
    // above 0 gives no segments and renders as silence.
    for (size_t i = 0; i + 1 < rows.size(); i++) {
        Segment s;
        s.start = rows[i].first;
        if (!chordNotes(rows[i].second, bass, &s.midi)) {
            setError(error, "line " + std::to_string(rowLines[i]) + ": unknown chord label \"" +
                                rows[i].second + "\" (expected e.g. CMaj, F#Min, BbMaj7, EMin7, CMajMaj7, CMaj/E or N)");
            return false;
        }
        segments->push_back(s);
    }
    return true;
}

// MIDI note 69 is A at 440 Hz; each 12 notes or 1200 cents double the frequency. Note 60 at 0
// cents gives about 261.6 Hz.
double noteFrequency(int midi, double cents) {
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0 + cents / 1200.0);
}

// Adds one harmonic tone of `len` samples, starting at sample `start`.
void addTone(std::vector<float>* mono, long start, long len, double freq, double amplitude, int samplerate) {
    const double nyquist = samplerate / 2.0;
    double norm = 0.0;
    // 1 + 1/2 + ... + 1/6 = 2.45. Dividing by it makes the partials' amplitudes add up to at most
    // the requested amplitude.
    for (int k = 1; k <= kPartials; k++) norm += 1.0 / k;
    // At least one sample, because both lengths are used as divisors below.
    const long attack = std::max(1L, long(kAttackSec * samplerate));
    const long release = std::max(1L, long(kReleaseSec * samplerate));
    double amp[kPartials], step[kPartials];
    int partials = 0;
    // Partials near or above half the sample rate would alias, so the series ends at 90 % of it.
    // At 1000 Hz the limit is 450 Hz and note 60 keeps only its fundamental.
    for (int k = 1; k <= kPartials && freq * k < 0.9 * nyquist; k++, partials++) {
        amp[k - 1] = amplitude / k / norm;
        step[k - 1] = 2.0 * M_PI * freq * k / samplerate;
    }
    // There is no bounds check here: the caller must keep start + len within the buffer.
    for (long i = 0; i < len; i++) {
        double env = std::exp(-double(i) / (kDecaySec * samplerate));
        // The ramps from and to near zero prevent clicks at chord changes. In a tone shorter than
        // both together they overlap and multiply.
        if (i < attack) env *= double(i) / attack;
        if (len - i < release) env *= double(len - i) / release;
        double v = 0.0;
        for (int k = 0; k < partials; k++) v += amp[k] * std::sin(step[k] * double(i));
        (*mono)[start + i] += float(env * v);
    }
}

}  // namespace

std::vector<float> sine(double freqHz, double seconds, int samplerate, double amplitude) {
    std::vector<float> out;
    // Written as a negation so that a NaN duration is rejected too.
    if (samplerate <= 0 || !(seconds > 0.0)) return out;
    long n = std::lround(seconds * samplerate);
    out.resize(n);
    for (long i = 0; i < n; i++) out[i] = float(amplitude * std::sin(2.0 * M_PI * freqHz * double(i) / samplerate));
    return out;
}

bool writeWav(const std::string& path, const std::vector<float>& interleaved, int samplerate, int channels) {
    // The samples must form whole frames, one value per channel.
    if (samplerate <= 0 || channels <= 0 || interleaved.size() % size_t(channels) != 0) return false;
    SF_INFO info = {};
    info.samplerate = samplerate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    // Makes libsndfile limit values beyond full scale; otherwise they could wrap around in the
    // conversion to 16 bits.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_count_t frames = sf_count_t(interleaved.size() / size_t(channels));
    sf_count_t written = frames > 0 ? sf_writef_float(f, interleaved.data(), frames) : 0;
    // Closing can fail too, so its result counts towards success.
    int rc = sf_close(f);
    return written == frames && rc == 0;
}

bool renderLabelText(const std::string& labelText, const std::string& wavPath, const Options& opt,
                     std::string* error) {
    if (opt.samplerate < 1000 || opt.samplerate > 384000) {
        setError(error, "sample rate must be between 1000 and 384000 Hz");
        return false;
    }
    if (opt.channels < 1 || opt.channels > 16) {
        setError(error, "channel count must be between 1 and 16");
        return false;
    }
    // The finite checks are needed because a NaN amplitude would pass the comparison with 0.
    if (!std::isfinite(opt.amplitude) || opt.amplitude < 0.0 || !std::isfinite(opt.tuningCents) ||
        std::fabs(opt.tuningCents) > 1200.0) {
        setError(error, "amplitude must be >= 0 and tuning within +-1200 cents");
        return false;
    }
    std::vector<Segment> segments;
    double end = 0.0;
    if (!parseLabels(labelText, opt.bass, &segments, &end, error)) return false;

    const long total = std::lround(end * opt.samplerate);
    std::vector<float> mono(size_t(total), 0.0f);
    for (size_t i = 0; i < segments.size(); i++) {
        long s = std::lround(segments[i].start * opt.samplerate);
        // Neighbouring segments round the same time to the same sample, so they neither overlap
        // nor leave a gap.
        long e = (i + 1 < segments.size()) ? std::lround(segments[i + 1].start * opt.samplerate) : total;
        if (e > total) e = total;
        // Skips rows without length, such as a key row sharing time 0 with the first chord.
        if (e <= s) continue;
        for (int note : segments[i].midi)
            addTone(&mono, s, e - s, noteFrequency(note, opt.tuningCents), opt.amplitude, opt.samplerate);
    }
    // Notes of a chord add up and can exceed full scale. One factor for the whole song keeps the
    // loudness relations: a peak of 1.98 halves every sample, while quieter songs stay as they
    // are.
    float peak = 0.0f;
    for (float v : mono) peak = std::max(peak, std::fabs(v));
    if (peak > 0.99f)
        for (float& v : mono) v *= 0.99f / peak;

    std::vector<float> out;
    if (opt.channels == 1) {
        out.swap(mono);
    } else {
        // Frames are interleaved, with the same sample in each channel: in stereo, mono[3] goes to
        // out[6] and out[7].
        out.resize(mono.size() * size_t(opt.channels));
        for (size_t i = 0; i < mono.size(); i++)
            for (int c = 0; c < opt.channels; c++) out[i * opt.channels + c] = mono[i];
    }
    if (!writeWav(wavPath, out, opt.samplerate, opt.channels)) {
        setError(error, "cannot write " + wavPath + ": " + sf_strerror(nullptr));
        return false;
    }
    return true;
}

bool renderLabelFile(const std::string& labelPath, const std::string& wavPath, const Options& opt,
                     std::string* error) {
    std::ifstream in(labelPath, std::ios::binary);
    if (!in) {
        setError(error, "cannot open " + labelPath);
        return false;
    }
    // An empty file leaves the string empty, which the parser reports as "no labels found".
    std::stringstream ss;
    ss << in.rdbuf();
    return renderLabelText(ss.str(), wavPath, opt, error);
}

}  // namespace render
