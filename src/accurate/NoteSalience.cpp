#include "NoteSalience.h"

#include <algorithm>
#include <cmath>

#include "VectorClones.h"
#include "utilities.h"

namespace corviso {

namespace {
const double kPi = 3.14159265358979323846;

// Saliences of numNotes notes for the frames of ls, all 0 (tonality too).
NoteSaliences silentSaliences(const LogSpectrogram& ls, int numNotes) {
    NoteSaliences ns;
    ns.frames = ls.frames;
    ns.numNotes = numNotes;
    ns.lowestMidi = ls.lowestMidi;
    ns.hopSeconds = ls.hopSeconds;
    ns.energy = ls.energy;
    ns.tonality.assign(ns.frames, 0.0f);
    assignLarge(ns.data, static_cast<size_t>(ns.frames) * ns.numNotes, 0.0f);
    return ns;
}

// whitenFrame with the caller's scratch space: prefix numBins + 1 doubles, out numBins floats.
void whitenWith(float* row, int numBins, int halfWidthBins, double* prefix, float* out) {
    prefix[0] = 0.0;
    for (int b = 0; b < numBins; ++b) prefix[b + 1] = prefix[b] + row[b];
    double sumsq = 0.0;
    for (int b = 0; b < numBins; ++b) {
        const int lo = std::max(0, b - halfWidthBins);
        const int hi = std::min(numBins, b + halfWidthBins + 1);
        const double mean = (prefix[hi] - prefix[lo]) / (hi - lo);
        const double v = row[b] - mean;
        out[b] = v > 0.0 ? static_cast<float>(v) : 0.0f;
        sumsq += v * v;
    }
    const double spread = std::sqrt(sumsq / numBins);
    const float scale = spread > 0.0 ? static_cast<float>(1.0 / spread) : 0.0f;
    for (int b = 0; b < numBins; ++b) row[b] = out[b] * scale;
}
}  // namespace

std::vector<float> noteProfiles(const LogSpectrogram& ls, const NoteSalienceSettings& s) {
    const int numNotes = ls.numBins / ls.binsPerSemitone;
    const double top = ls.binPitch(ls.numBins - 1) + 0.5;
    std::vector<float> profiles(static_cast<size_t>(numNotes) * ls.numBins, 0.0f);
    for (int n = 0; n < numNotes; ++n) {
        std::vector<Partial> partials;
        double amp = 1.0;
        for (int h = 1; h <= s.partials; ++h) {
            const double pitch = ls.lowestMidi + n + 12.0 * std::log2(static_cast<double>(h));
            if (pitch > top) break;
            partials.push_back({pitch, amp});
            amp *= s.partialDecay;
        }
        float* col = profiles.data() + static_cast<size_t>(n) * ls.numBins;
        addSinusoidImage(ls, partials, col);
        // Unit length, so that every note is equally easy to pick.
        double norm = 0.0;
        for (int b = 0; b < ls.numBins; ++b) norm += static_cast<double>(col[b]) * col[b];
        norm = std::sqrt(norm);
        if (norm > 0.0)
            for (int b = 0; b < ls.numBins; ++b) col[b] = static_cast<float>(col[b] / norm);
    }
    return profiles;
}

void whitenFrame(float* row, int numBins, int halfWidthBins) {
    if (numBins <= 0) return;
    std::vector<double> prefix(numBins + 1);
    std::vector<float> out(numBins);
    whitenWith(row, numBins, halfWidthBins, prefix.data(), out.data());
}

NoteTranscriber::NoteTranscriber(const LogSpectrogram& layout, const NoteSalienceSettings& s)
    : mBins(layout.numBins), mNotes(layout.binsPerSemitone > 0 ? layout.numBins / layout.binsPerSemitone : 0),
      mSweeps(s.sweeps),
      mHalfWidth(static_cast<int>(std::lround(s.whitenSemitones * layout.binsPerSemitone / 2.0))) {
    const int nb = mBins;
    const int nn = mNotes;
    if (nn == 0) return;
    mProfiles = noteProfiles(layout, s);
    // Non-zero stretch of every profile, to keep the products short.
    mFirst.assign(nn, nb);
    mLast.assign(nn, -1);
    for (int n = 0; n < nn; ++n) {
        const float* col = mProfiles.data() + static_cast<size_t>(n) * nb;
        for (int b = 0; b < nb; ++b)
            if (col[b] > 1e-6f) {
                mFirst[n] = std::min(mFirst[n], b);
                mLast[n] = b;
            }
    }
    // The profiles bin by bin, each note's value kept only on its stretch (what the plain products read).
    mProfilesByBin.assign(static_cast<size_t>(nb) * nn, 0.0f);
    for (int n = 0; n < nn; ++n)
        for (int b = mFirst[n]; b <= mLast[n]; ++b)
            mProfilesByBin[static_cast<size_t>(b) * nn + n] = mProfiles[static_cast<size_t>(n) * nb + b];
    // Gram matrix of the profiles.
    mGram.assign(static_cast<size_t>(nn) * nn, 0.0f);
    for (int i = 0; i < nn; ++i)
        for (int j = i; j < nn; ++j) {
            const float* a = mProfiles.data() + static_cast<size_t>(i) * nb;
            const float* b = mProfiles.data() + static_cast<size_t>(j) * nb;
            double acc = 0.0;
            const int lo = std::max(mFirst[i], mFirst[j]), hi = std::min(mLast[i], mLast[j]);
            for (int k = lo; k <= hi; ++k) acc += static_cast<double>(a[k]) * b[k];
            mGram[static_cast<size_t>(i) * nn + j] = mGram[static_cast<size_t>(j) * nn + i] = static_cast<float>(acc);
        }
}

namespace {

// The vector parts of transcribe for one frame, with the profiles stored bin by bin (pt: row k holds every
// note's value at bin k, zero outside the note's stretch [first, last]). -P^T y is summed bin after bin for
// all notes at once: each note's sum adds the same products in the same order as the plain loop over its
// stretch, and bins where y is 0 add exact zeros (y and the profiles are never negative), so they are
// skipped. The gradient updates of the coordinate descent are element-wise. Leaves -P^T y in pty and
// G x - P^T y in grad; returns whether any note has a positive product with y (else x stays 0 and nothing is
// solved).
CORVISO_VECTOR_CLONES
bool solveFrame(const float* __restrict pt, int nb, int nn, const float* __restrict gram, const float* __restrict y,
                int sweeps, float* __restrict grad, float* __restrict pty, float* __restrict x) {
    for (int n = 0; n < nn; ++n) {
        grad[n] = 0.0f;
        x[n] = 0.0f;
    }
    for (int k = 0; k < nb; ++k) {
        const float yk = y[k];
        if (yk == 0.0f) continue;
        const float* row = pt + static_cast<size_t>(k) * nn;
        for (int n = 0; n < nn; ++n) grad[n] += row[n] * yk;
    }
    bool any = false;
    for (int n = 0; n < nn; ++n) {
        if (grad[n] > 0.0f) any = true;
        grad[n] = -grad[n];
        pty[n] = grad[n];
    }
    if (!any) return false;
    for (int sweep = 0; sweep < sweeps; ++sweep) {
        float change = 0.0f;
        for (int n = 0; n < nn; ++n) {
            const float gnn = gram[static_cast<size_t>(n) * nn + n];
            if (gnn <= 0.0f) continue;
            if (x[n] == 0.0f && grad[n] >= 0.0f) continue;
            const float nx = std::max(0.0f, x[n] - grad[n] / gnn);
            const float d = nx - x[n];
            if (d == 0.0f) continue;
            x[n] = nx;
            const float* g = gram + static_cast<size_t>(n) * nn;
            for (int k = 0; k < nn; ++k) grad[k] += d * g[k];
            change = std::max(change, std::fabs(d));
        }
        if (change < 1e-4f) break;
    }
    return true;
}

}  // namespace

NoteSaliences NoteTranscriber::transcribe(const LogSpectrogram& ls) const {
    NoteSaliences ns = silentSaliences(ls, mNotes);
    const int nb = mBins;
    const int nn = mNotes;
    if (nn == 0 || ns.frames == 0 || ls.numBins != nb) return ns;
    std::vector<float> y(nb), grad(nn), pty(nn), white(nb);
    std::vector<double> prefix(nb + 1);
    for (int f = 0; f < ns.frames; ++f) {
        std::copy(ls.frame(f), ls.frame(f) + nb, y.begin());
        whitenWith(y.data(), nb, mHalfWidth, prefix.data(), white.data());
        float* x = ns.data.data() + static_cast<size_t>(f) * nn;
        if (!solveFrame(mProfilesByBin.data(), nb, nn, mGram.data(), y.data(), mSweeps, grad.data(), pty.data(), x))
            continue;
        // |y - P x|^2 = |y|^2 + x.(G x - P^T y) - x.P^T y, with grad = G x - P^T y (the notes at 0 add nothing).
        double power = 0.0;
        for (int k = 0; k < nb; ++k) power += static_cast<double>(y[k]) * y[k];
        double residual = power;
        for (int n = 0; n < nn; ++n)
            if (x[n] != 0.0f) residual += static_cast<double>(x[n]) * (grad[n] + pty[n]);
        if (power > 0.0) ns.tonality[f] = static_cast<float>(std::min(1.0, std::max(0.0, 1.0 - residual / power)));
    }
    return ns;
}

NoteSaliences NoteTranscriber::transcribeReference(const LogSpectrogram& ls) const {
    NoteSaliences ns = silentSaliences(ls, mNotes);
    const int nb = mBins;
    const int nn = mNotes;
    if (nn == 0 || ns.frames == 0 || ls.numBins != nb) return ns;
    const std::vector<float>& prof = mProfiles;
    const std::vector<float>& gram = mGram;
    const int halfWidth = mHalfWidth;
    std::vector<float> y(nb), grad(nn), x(nn), pty(nn);
    for (int f = 0; f < ns.frames; ++f) {
        std::copy(ls.frame(f), ls.frame(f) + nb, y.begin());
        whitenFrame(y.data(), nb, halfWidth);
        // grad = G x - P^T y with x = 0.
        bool any = false;
        for (int n = 0; n < nn; ++n) {
            const float* col = prof.data() + static_cast<size_t>(n) * nb;
            float acc = 0.0f;
            for (int k = mFirst[n]; k <= mLast[n]; ++k) acc += col[k] * y[k];
            grad[n] = -acc;
            x[n] = 0.0f;
            if (acc > 0.0f) any = true;
        }
        if (!any) continue;
        std::copy(grad.begin(), grad.end(), pty.begin());  // -P^T y
        double power = 0.0;
        for (int k = 0; k < nb; ++k) power += static_cast<double>(y[k]) * y[k];
        for (int sweep = 0; sweep < mSweeps; ++sweep) {
            float change = 0.0f;
            for (int n = 0; n < nn; ++n) {
                const float gnn = gram[static_cast<size_t>(n) * nn + n];
                if (gnn <= 0.0f) continue;
                if (x[n] == 0.0f && grad[n] >= 0.0f) continue;
                const float nx = std::max(0.0f, x[n] - grad[n] / gnn);
                const float d = nx - x[n];
                if (d == 0.0f) continue;
                x[n] = nx;
                const float* g = gram.data() + static_cast<size_t>(n) * nn;
                for (int k = 0; k < nn; ++k) grad[k] += d * g[k];
                change = std::max(change, std::fabs(d));
            }
            if (change < 1e-4f) break;
        }
        // |y - P x|^2 = |y|^2 + x.(G x - P^T y) - x.P^T y, with grad = G x - P^T y.
        double residual = power;
        for (int n = 0; n < nn; ++n) residual += static_cast<double>(x[n]) * (grad[n] + pty[n]);
        if (power > 0.0) ns.tonality[f] = static_cast<float>(std::min(1.0, std::max(0.0, 1.0 - residual / power)));
        std::copy(x.begin(), x.end(), ns.data.begin() + static_cast<size_t>(f) * nn);
    }
    return ns;
}

NoteSaliences transcribeNotes(const LogSpectrogram& ls, const NoteSalienceSettings& s) {
    if (ls.frames == 0 || ls.binsPerSemitone <= 0 || ls.numBins / ls.binsPerSemitone == 0) {
        // Nothing to transcribe: the empty result without building the profiles.
        return silentSaliences(ls, ls.binsPerSemitone > 0 ? ls.numBins / ls.binsPerSemitone : 0);
    }
    return NoteTranscriber(ls, s).transcribe(ls);
}

double bassWeight(int midi) {
    // Raised cosine from A1 (33) to A3 (57), largest at A2 (45).
    const double x = (midi - 45) / 12.0;
    if (std::fabs(x) >= 1.0) return 0.0;
    return 0.5 + 0.5 * std::cos(kPi * x);
}

double trebleWeight(int midi) {
    // Rises from A1 to A3, flat up to C6, falls towards C7.
    if (midi <= 33 || midi >= 97) return 0.0;
    if (midi < 57) return 0.5 - 0.5 * std::cos(kPi * (midi - 33) / 24.0);
    if (midi <= 84) return 1.0;
    return 0.5 + 0.5 * std::cos(kPi * (midi - 84) / 13.0);
}

Chromagram foldChroma(const NoteSaliences& ns) {
    Chromagram cg;
    cg.frames = ns.frames;
    cg.hopSeconds = ns.hopSeconds;
    cg.energy = ns.energy;
    cg.tonality = ns.tonality;
    cg.treble.assign(ns.frames, {});
    cg.bass.assign(ns.frames, {});
    std::vector<float> wb(ns.numNotes), wt(ns.numNotes);
    for (int n = 0; n < ns.numNotes; ++n) {
        wb[n] = static_cast<float>(bassWeight(ns.lowestMidi + n));
        wt[n] = static_cast<float>(trebleWeight(ns.lowestMidi + n));
    }
    for (int f = 0; f < ns.frames; ++f) {
        const float* x = ns.frame(f);
        std::array<float, 12>& t = cg.treble[f];
        std::array<float, 12>& b = cg.bass[f];
        t.fill(0.0f);
        b.fill(0.0f);
        for (int n = 0; n < ns.numNotes; ++n) {
            const int pc = (ns.lowestMidi + n) % 12;
            t[pc] += wt[n] * x[n];
            b[pc] += wb[n] * x[n];
        }
    }
    return cg;
}

}  // namespace corviso
