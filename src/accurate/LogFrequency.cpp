#include "LogFrequency.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "VectorClones.h"
#include "utilities.h"

namespace corviso {

namespace {

const double kPi = 3.14159265358979323846;

double midiToHz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

// Magnitude of the Hann window's transform at an offset of x FFT bins from a sinusoid, relative to the
// peak: |sinc(x) / (1 - x^2)|. The main lobe spans |x| < 2; side lobes beyond 3 bins are dropped.
double hannKernel(double x) {
    x = std::fabs(x);
    if (x >= 3.0) return 0.0;
    if (x < 1e-9) return 1.0;
    if (std::fabs(x - 1.0) < 1e-9) return 0.5;
    return std::fabs(std::sin(kPi * x) / (kPi * x * (1.0 - x * x)));
}

// Sparse weights that map a magnitude spectrum (FFT bins) onto one log bin.
struct LogMapRow {
    int first = 0;               // first FFT bin
    std::vector<float> weights;  // for FFT bins first, first + 1, ...
};

std::vector<LogMapRow> buildLogMap(int samplerate, int fftSize, int bps, int lowestMidi, int numBins) {
    const double df = static_cast<double>(samplerate) / fftSize;
    const double ratio = std::pow(2.0, 1.0 / (12.0 * bps)) - 1.0;
    const int maxBin = fftSize / 2;
    std::vector<LogMapRow> map(numBins);
    for (int b = 0; b < numBins; ++b) {
        const double pitch = lowestMidi + (b - bps / 2) / static_cast<double>(bps);
        const double fc = midiToHz(pitch);
        const double width = std::max(df, fc * ratio);
        const int lo = std::max(0, static_cast<int>(std::ceil((fc - width) / df)));
        const int hi = std::min(maxBin, static_cast<int>(std::floor((fc + width) / df)));
        LogMapRow& row = map[b];
        row.first = lo;
        double sum = 0.0;
        for (int k = lo; k <= hi; ++k) {
            const double w = std::max(0.0, 1.0 - std::fabs(k * df - fc) / width);
            row.weights.push_back(static_cast<float>(w));
            sum += w;
        }
        if (sum > 0.0)
            for (float& w : row.weights) w = static_cast<float>(w / sum);
    }
    return map;
}

void checkSettings(int samplerate, const LogSpectrumSettings& s) {
    if (samplerate < 8000) throw std::invalid_argument("the accurate mode needs a sample rate of at least 8000 Hz");
    if (s.binsPerSemitone < 1 || s.binsPerSemitone % 2 == 0)
        throw std::invalid_argument("binsPerSemitone must be odd");
    if (s.lowestMidi < 0 || s.highestMidi <= s.lowestMidi) throw std::invalid_argument("bad pitch range");
    if (s.hopSeconds <= 0.0) throw std::invalid_argument("bad hop");
    if (s.fftSize != 0 && (!IsPowerOfTwo(s.fftSize) || s.fftSize < 256))
        throw std::invalid_argument("fftSize must be a power of two of at least 256");
    if (midiToHz(s.highestMidi + 0.5) >= samplerate / 2.0)
        throw std::invalid_argument("pitch range above the Nyquist frequency");
}

}  // namespace

int decimationFactor(int samplerate, double minRate) {
    int factor = 1;
    if (minRate <= 0.0) return 1;
    while (factor < 8 && samplerate / (2.0 * factor) >= minRate) factor *= 2;
    return factor;
}

namespace {

// Eight floats operated on element by element (GCC's and Clang's vector extension).
typedef float Floats8 __attribute__((vector_size(32)));

// out[o] = the filter (taps, padded to a multiple of eight) applied to in + o * factor, for count outputs: eight
// partial sums per output, added in a fixed order, so that the loop vectorises and gives the same sums
// whatever the vector width. Padded is a constant (P) for the usual factors, so that the taps stay in
// registers; P = 0 reads it from padded.
template <int P>
inline void filterOutputs(const float* __restrict in, int factor, long count, const float* __restrict taps,
                          int padded, float* __restrict out) {
    const int len = P > 0 ? P : padded;
    for (long o = 0; o < count; ++o) {
        const float* s = in + o * factor;
        Floats8 acc = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < len; i += 8) {
            Floats8 t, x;
            std::memcpy(&t, taps + i, sizeof t);
            std::memcpy(&x, s + i, sizeof x);
            acc += t * x;
        }
        out[o] = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    }
}

CORVISO_VECTOR_CLONES
void filterRun(const float* in, int factor, long count, const float* taps, int padded, float* out) {
    switch (padded) {  // 10 * factor + 1 taps for the factors 2, 4 and 8
        case 24: filterOutputs<24>(in, factor, count, taps, padded, out); break;
        case 48: filterOutputs<48>(in, factor, count, taps, padded, out); break;
        case 88: filterOutputs<88>(in, factor, count, taps, padded, out); break;
        default: filterOutputs<0>(in, factor, count, taps, padded, out); break;
    }
}

// The decimation filter fed a chunk at a time. Output o is the low-pass filter centred on input o * factor;
// it is computed as soon as every input it reads has arrived and the inputs no later output needs are
// dropped, so only about one filter length of input is held. The song's length is known in advance, so the
// outputs whose filter reaches past either end take the same edge path as when the whole song is at hand.
class StreamDecimator {
public:
    StreamDecimator(int factor, long totalFrames)
        : mFactor(factor), mHalf(5 * factor), mTotal(std::max(0L, totalFrames)),
          mOutLen((mTotal + factor - 1) / factor) {
        const double cutoff = 0.5 / factor;  // of the old sample rate: the new Nyquist frequency
        const int len = 2 * mHalf + 1;
        mPadded = (len + 7) / 8 * 8;  // taps in groups of eight, the last ones zero
        mTaps.assign(mPadded, 0.0f);
        double sum = 0.0;
        for (int i = -mHalf; i <= mHalf; ++i) {
            const double x = 2.0 * cutoff * i;
            const double sinc = i == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
            const double w = 0.42 + 0.5 * std::cos(kPi * i / mHalf) + 0.08 * std::cos(2.0 * kPi * i / mHalf);
            mTaps[i + mHalf] = static_cast<float>(sinc * w);
            sum += sinc * w;
        }
        for (float& t : mTaps) t = static_cast<float>(t / sum);
    }

    long outputs() const { return mOutLen; }

    // Appends the outputs that the new samples complete to out.
    void push(const float* samples, long count, std::vector<float>& out) {
        mIn.insert(mIn.end(), samples, samples + count);
        const long have = mInBase + static_cast<long>(mIn.size());
        const float* taps = mTaps.data();
        for (; mNext < mOutLen; ++mNext) {
            const long centre = mNext * mFactor;
            if (have < std::min(mTotal, centre - mHalf + mPadded)) break;
            if (centre - mHalf >= 0 && centre - mHalf + mPadded <= mTotal) {
                // The run of outputs from here whose filter lies inside the song and the input at hand.
                const long last = std::min({mOutLen - 1, (have - mPadded + mHalf) / mFactor,
                                            (mTotal - mPadded + mHalf) / mFactor});
                const long count = last - mNext + 1;
                const size_t at = out.size();
                out.resize(at + count);
                filterRun(mIn.data() + (centre - mHalf - mInBase), mFactor, count, taps, mPadded, out.data() + at);
                mNext = last;
            } else {
                float acc = 0.0f;
                for (int i = -mHalf; i <= mHalf; ++i) {
                    const long k = centre + i;
                    if (k >= 0 && k < mTotal) acc += taps[i + mHalf] * mIn[k - mInBase];
                }
                out.push_back(acc);
            }
        }
        const long keep = std::max(mInBase, std::min(have, mNext * mFactor - mHalf));
        mIn.erase(mIn.begin(), mIn.begin() + (keep - mInBase));
        mInBase = keep;
    }

private:
    int mFactor;
    int mHalf;
    int mPadded = 0;
    long mTotal;
    long mOutLen;
    std::vector<float> mTaps;
    std::vector<float> mIn;  // inputs from mInBase on
    long mInBase = 0;
    long mNext = 0;          // the next output
};

}  // namespace

std::vector<float> decimate(const float* samples, long frames, int factor) {
    if (factor <= 1 || frames <= 0) return std::vector<float>(samples, samples + std::max(0L, frames));
    StreamDecimator d(factor, frames);
    std::vector<float> out;
    out.reserve(d.outputs());
    d.push(samples, frames, out);
    return out;
}

int logSpectrumFftSize(int samplerate) {
    const double target = samplerate * 0.0929;
    int n = 256;
    while (n * 2 <= 65536 && std::fabs(std::log2(n * 2.0 / target)) < std::fabs(std::log2(n / target))) n *= 2;
    return n;
}

// out[i] = samples[i] * window[i] for n samples.
CORVISO_VECTOR_CLONES
void windowInside(const float* __restrict samples, const float* __restrict window, int n, float* __restrict out) {
    for (int i = 0; i < n; ++i) out[i] = samples[i] * window[i];
}

// Four floats, four doubles, operated on element by element (GCC's and Clang's vector extension).
typedef float Floats4 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));

// The sum of x[i]^2 in double: four partial sums (over i mod 4; each square is exact in double), added as
// (s0 + s1) + (s2 + s3), so that the loop vectorises. n a multiple of 4.
CORVISO_VECTOR_CLONES
double sumSquares(const float* x, int n) {
    Doubles4 sum = {0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < n; i += 4) {
        Floats4 v;
        std::memcpy(&v, x + i, sizeof v);
        const Doubles4 d = __builtin_convertvector(v, Doubles4);
        sum += d * d;
    }
    return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

// The length given to the decimator of an open-ended stream: no sample comes near it, so every output
// takes the filter's inner path.
const long kOpenEnded = std::numeric_limits<long>::max() / 16;

struct LogSpectrogramStream::State {
    State(int rate, long total, bool openEnded, const LogSpectrumSettings& settings)
        : factor(decimationFactor(rate, settings.minAnalysisRate)), open(openEnded),
          decimator(factor, open ? kOpenEnded : total), inputTotal(open ? kOpenEnded : std::max(0L, total)) {
        const int samplerate = rate / factor;
        ls.samplerate = samplerate;
        ls.fftSize = settings.fftSize ? settings.fftSize : logSpectrumFftSize(samplerate);
        ls.hop = std::max(1, static_cast<int>(std::lround(settings.hopSeconds * samplerate)));
        ls.hopSeconds = static_cast<double>(ls.hop) / samplerate;
        ls.binsPerSemitone = settings.binsPerSemitone;
        ls.lowestMidi = settings.lowestMidi;
        ls.numBins = (settings.highestMidi - settings.lowestMidi + 1) * settings.binsPerSemitone;
        decTotal = factor > 1 ? decimator.outputs() : inputTotal;
        ls.frames = open ? 0 : static_cast<int>(std::max<long>(1, (decTotal + ls.hop - 1) / ls.hop));
        assignLarge(ls.data, static_cast<size_t>(ls.frames) * ls.numBins, 0.0f);
        ls.energy.assign(ls.frames, 0.0f);

        const int n = ls.fftSize;
        map = buildLogMap(samplerate, n, ls.binsPerSemitone, ls.lowestMidi, ls.numBins);
        window.resize(n);
        double windowSum = 0.0;
        for (int i = 0; i < n; ++i) {
            window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * i / n));
            windowSum += window[i];
        }
        // A sinusoid of amplitude A gives a peak magnitude of A after this scaling.
        scale = static_cast<float>(2.0 / windowSum);
        fft.reset(new RealFFT(n));
        buf.resize(n);
        mag.resize(n / 2 + 1);
    }

    // Frame f from the analysis samples dec[f * hop - n/2, f * hop + n/2), zeros outside the song.
    // Frame f is kept as row f - frameBase (frames handed out by takeFrames are gone).
    void transformFrame(int f) {
        const int n = ls.fftSize;
        const long start = static_cast<long>(f) * ls.hop - n / 2;
        if (start >= 0 && start + n <= decTotal)
            windowInside(dec.data() + (start - decBase), window.data(), n, buf.data());
        else
            for (int i = 0; i < n; ++i) {
                const long s = start + i;
                buf[i] = (s >= 0 && s < decTotal) ? dec[s - decBase] * window[i] : 0.0f;
            }
        const double e = sumSquares(buf.data(), n);
        if (open) {
            ls.frames = f - frameBase + 1;
            ls.data.resize(static_cast<size_t>(ls.frames) * ls.numBins, 0.0f);
            ls.energy.resize(ls.frames, 0.0f);
        }
        f -= frameBase;
        ls.energy[f] = static_cast<float>(e / n);
        if (e == 0.0) return;
        fft->magnitudes(buf.data(), scale, mag.data());
        float* row = ls.frame(f);
        for (int b = 0; b < ls.numBins; ++b) {
            const LogMapRow& m = map[b];
            float acc = 0.0f;
            for (size_t j = 0; j < m.weights.size(); ++j) acc += m.weights[j] * mag[m.first + j];
            row[b] = acc;
        }
    }

    // Transforms every frame whose samples are all in, then drops the samples no later frame reads.
    void transformReady() {
        const int n = ls.fftSize;
        const long have = decBase + static_cast<long>(dec.size());
        for (; open || nextFrame < ls.frames; ++nextFrame)
            if (have >= std::min(decTotal, static_cast<long>(nextFrame) * ls.hop + n / 2))
                transformFrame(nextFrame);
            else
                break;
        const long keep = std::max(decBase, std::min(have, static_cast<long>(nextFrame) * ls.hop - n / 2));
        dec.erase(dec.begin(), dec.begin() + (keep - decBase));
        decBase = keep;
    }

    int factor;
    bool open;                   // length unknown: frames are taken as they come (takeFrames)
    int frameBase = 0;           // the first frame still in ls
    StreamDecimator decimator;
    long inputTotal;
    long inputSeen = 0;
    long decTotal = 0;           // analysis samples of the whole song
    std::vector<float> dec;      // analysis samples from decBase on
    long decBase = 0;
    int nextFrame = 0;
    bool finished = false;
    LogSpectrogram ls;
    std::vector<LogMapRow> map;
    std::vector<float> window;
    float scale = 1.0f;
    std::unique_ptr<RealFFT> fft;
    std::vector<float> buf;
    std::vector<float> mag;
};

LogSpectrogramStream::LogSpectrogramStream(int samplerate, long totalFrames, const LogSpectrumSettings& settings) {
    checkSettings(samplerate, settings);
    mState.reset(new State(samplerate, totalFrames, false, settings));
}

LogSpectrogramStream::LogSpectrogramStream(int samplerate, const LogSpectrumSettings& settings) {
    checkSettings(samplerate, settings);
    mState.reset(new State(samplerate, 0, true, settings));
}

LogSpectrogramStream::~LogSpectrogramStream() = default;

LogSpectrogram LogSpectrogramStream::takeFrames() {
    State& st = *mState;
    if (!st.open) throw std::logic_error("LogSpectrogramStream: takeFrames needs an open-ended stream");
    LogSpectrogram out = st.ls;  // the layout, with the frames completed since the last call
    st.frameBase += st.ls.frames;
    st.ls.frames = 0;
    st.ls.data.clear();
    st.ls.energy.clear();
    return out;
}

int LogSpectrogramStream::framesTaken() const { return mState->frameBase; }

void LogSpectrogramStream::push(const float* samples, long count) {
    State& st = *mState;
    if (st.finished) throw std::logic_error("LogSpectrogramStream: samples after finish");
    if (count <= 0) return;
    if (count > st.inputTotal - st.inputSeen)
        throw std::logic_error("LogSpectrogramStream: more samples than announced");
    st.inputSeen += count;
    if (st.factor > 1)
        st.decimator.push(samples, count, st.dec);
    else
        st.dec.insert(st.dec.end(), samples, samples + count);
    st.transformReady();
}

LogSpectrogram LogSpectrogramStream::finish() {
    State& st = *mState;
    if (st.finished) throw std::logic_error("LogSpectrogramStream: finished twice");
    if (st.open) throw std::logic_error("LogSpectrogramStream: an open-ended stream has no finish");
    if (st.inputSeen != st.inputTotal) throw std::logic_error("LogSpectrogramStream: fewer samples than announced");
    st.finished = true;
    st.transformReady();  // a song without samples still has its one silent frame
    return std::move(st.ls);
}

LogSpectrogram computeLogSpectrogram(const float* samples, long frames, int samplerate,
                                     const LogSpectrumSettings& settings) {
    if (frames < 0 || samples == nullptr) frames = 0;
    LogSpectrogramStream stream(samplerate, frames, settings);
    stream.push(samples, frames);
    return stream.finish();
}

double estimateTuning(const LogSpectrogram& ls) {
    const int bps = ls.binsPerSemitone;
    if (ls.frames == 0 || ls.numBins == 0 || bps < 2) return 0.0;
    std::vector<double> mean(ls.numBins, 0.0);
    for (int f = 0; f < ls.frames; ++f) {
        const float* row = ls.frame(f);
        for (int b = 0; b < ls.numBins; ++b) mean[b] += row[b];
    }
    // Only bins at least one FFT bin apart: below that the log bins interpolate between FFT bins, so a
    // peak there sits at the nearest FFT-bin frequency and the periodicity would measure the FFT grid.
    double re = 0.0, im = 0.0;
    int firstBin = std::min(ls.numBins - 1, 2 * 12 * bps);
    if (ls.samplerate > 0 && ls.fftSize > 0) {
        const double df = static_cast<double>(ls.samplerate) / ls.fftSize;
        const double ratio = std::pow(2.0, 1.0 / (12.0 * bps)) - 1.0;
        firstBin = 0;
        while (firstBin < ls.numBins && midiToHz(ls.binPitch(firstBin)) * ratio < df) ++firstBin;
        firstBin += (bps - firstBin % bps) % bps;  // whole semitones: a flat spectrum has no periodicity
        if (ls.numBins - firstBin < 2 * bps) return 0.0;  // no resolved bins in the range
    }
    // Too little in the resolved bins (low sine tones, say): nothing to measure there.
    double all = 0.0, resolved = 0.0;
    for (int b = 0; b < ls.numBins; ++b) (b < firstBin ? all : resolved) += mean[b];
    if (resolved < 0.01 * (all + resolved)) return 0.0;
    for (int b = firstBin; b < ls.numBins; ++b) {
        const double phase = 2.0 * kPi * b / bps;
        re += mean[b] * std::cos(phase);
        im += mean[b] * std::sin(phase);
    }
    if (re == 0.0 && im == 0.0) return 0.0;
    // A peak at bin bps*k + bps/2 + d (d in bins) has the phase 2 pi (bps/2 + d) / bps.
    double d = std::atan2(im, re) / (2.0 * kPi) * bps - bps / 2;
    while (d >= bps / 2.0) d -= bps;
    while (d < -bps / 2.0) d += bps;
    return d * 100.0 / bps;
}

void applyTuning(LogSpectrogram& ls, double cents) {
    const double shift = cents / 100.0 * ls.binsPerSemitone;  // bins
    ls.tuningCents = cents;
    if (std::fabs(shift) < 1e-6) return;
    // The shift is the same for every frame: bin b reads bins i0[b] and i0[b] + 1 (-1 for a bin outside the
    // spectrum, read as 0) with the weights 1 - frac and frac.
    const int nb = ls.numBins;
    std::vector<int> lo(nb), hi(nb);
    std::vector<double> wLo(nb), wHi(nb);
    for (int b = 0; b < nb; ++b) {
        const double src = b + shift;
        const int i0 = static_cast<int>(std::floor(src));
        const double frac = src - i0;
        lo[b] = i0 >= 0 && i0 < nb ? i0 : -1;
        hi[b] = i0 + 1 >= 0 && i0 + 1 < nb ? i0 + 1 : -1;
        wLo[b] = 1.0 - frac;
        wHi[b] = frac;
    }
    std::vector<float> tmp(nb);
    for (int f = 0; f < ls.frames; ++f) {
        float* row = ls.frame(f);
        for (int b = 0; b < nb; ++b) {
            const float v0 = lo[b] >= 0 ? row[lo[b]] : 0.0f;
            const float v1 = hi[b] >= 0 ? row[hi[b]] : 0.0f;
            tmp[b] = static_cast<float>(wLo[b] * v0 + wHi[b] * v1);
        }
        std::copy(tmp.begin(), tmp.end(), row);
    }
}

void addSinusoidImage(const LogSpectrogram& layout, const std::vector<Partial>& partials, float* out) {
    const int n = layout.fftSize;
    const double df = static_cast<double>(layout.samplerate) / n;
    const std::vector<LogMapRow> map =
        buildLogMap(layout.samplerate, n, layout.binsPerSemitone, layout.lowestMidi, layout.numBins);
    for (const Partial& p : partials) {
        const double f0 = midiToHz(p.midiPitch);
        if (f0 >= layout.samplerate / 2.0) continue;
        const double pos = f0 / df;
        for (int b = 0; b < layout.numBins; ++b) {
            const LogMapRow& m = map[b];
            if (m.first > pos + 3.0 || m.first + static_cast<double>(m.weights.size()) < pos - 3.0) continue;
            double acc = 0.0;
            for (size_t j = 0; j < m.weights.size(); ++j) acc += m.weights[j] * hannKernel(m.first + j - pos);
            out[b] += static_cast<float>(p.amplitude * acc);
        }
    }
}

}  // namespace corviso
