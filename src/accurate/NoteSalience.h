// Approximate note transcription and bass/treble chroma: the harmonic suppression of the accurate mode.
//
// Use:
//  1. LogSpectrogram ls = ...;                   // tuned, see LogFrequency.h
//  2. NoteSalienceSettings s;                   // partialDecay 0.6, partials 20, whitenSemitones 4,
//                                               // sweeps 30
//  3. NoteSaliences ns = transcribeNotes(ls, s); // ns.numNotes 64 (A1..C7), ns.frames as ls.frames
//  4. Chromagram cg = foldChroma(ns);           // cg.treble[f][pc], cg.bass[f][pc], pc 0 = C
//  5. NoteTranscriber tr(ls, s);                 // the profiles and Gram matrix once, for many spectrograms
//     NoteSaliences same = tr.transcribe(ls, 8); // equal to ns bit for bit, 8 frames at a time
//
// Every frame of the log spectrum is first whitened (the running mean over one octave is subtracted and
// the rest scaled by the frame's spread), then explained as a non-negative sum of note profiles by
// non-negative least squares, as in Mauch & Dixon (2010), "Approximate note transcription for the improved
// identification of difficult chords", ISMIR. A note profile holds the partials h = 1, 2, ... of the note
// with amplitudes partialDecay^(h-1), each drawn with the exact peak shape of the spectrogram. Because a
// note's upper partials are explained by the note itself, they no longer add their own pitch classes (the
// fifth and the major third above every note) to the chroma. The least-squares problem is solved by
// projected coordinate descent on the Gram matrix of the profiles, which converges to the same optimum
// as the active-set method of Lawson & Hanson (1974); the sweeps are the sequential coordinate-wise updates
// of Franc, Hlavac & Navara (2005), "Sequential coordinate-wise algorithm for the non-negative least squares
// problem", CAIP, each note's step projected onto x >= 0, at most `sweeps` sweeps, stopped once no note
// moves by 1e-4. A frame's sweeps are a chain of dependent steps, so transcribe solves 4 to 16 frames at
// once, each in its own lane of the vector registers, with every lane's operations those of its frame alone.
//
// Each frame's tonality is the share of its whitened spectrum's power that the notes explain (1 - residual
// power / power): near 1 for harmonic sounds, low for drums and noise, whose peaks fit no note profile.
//
// The saliences are folded into two chromas: the bass chroma weights notes around E2 (a raised-cosine
// window from A1 to A3), the treble chroma the notes above about A2, fading out towards C7.
#pragma once

#include <array>
#include <vector>

#include "LogFrequency.h"

namespace corviso {

struct NoteSalienceSettings {
    double partialDecay = 0.6;     // amplitude ratio of successive partials (real mixes: voices, guitars
                                   // and old recordings have weak upper partials)
    int partials = 20;             // partials per note profile (those above the range are left out)
    double whitenSemitones = 4.0;  // width of the running mean that is subtracted
    int sweeps = 30;               // coordinate-descent sweeps per frame
};

struct NoteSaliences {
    int frames = 0;
    int numNotes = 0;
    int lowestMidi = 33;
    double hopSeconds = 0.0;
    std::vector<float> data;    // frames * numNotes
    std::vector<float> energy;  // per frame, copied from the spectrogram
    std::vector<float> tonality;  // per frame, share of the whitened spectrum's power the notes explain, 0..1

    const float* frame(int i) const { return data.data() + static_cast<size_t>(i) * numNotes; }
};

struct Chromagram {
    int frames = 0;
    double hopSeconds = 0.0;
    std::vector<std::array<float, 12>> treble;
    std::vector<std::array<float, 12>> bass;
    std::vector<float> energy;  // per frame, mean square of the windowed signal
    std::vector<float> tonality;  // per frame, copied from the note saliences
};

// The note profiles (numBins values per note, note after note) for the layout of ls.
std::vector<float> noteProfiles(const LogSpectrogram& ls, const NoteSalienceSettings& s);

// Whitening of one frame of numBins values, in place.
void whitenFrame(float* row, int numBins, int halfWidthBins);

NoteSaliences transcribeNotes(const LogSpectrogram& ls, const NoteSalienceSettings& s);

// transcribeNotes in two steps, for frames that arrive a few at a time (live input): the note profiles and
// their Gram matrix are built once for a layout (bins, pitch range, rate and FFT size of a spectrogram),
// then transcribe() runs on any spectrograms of that layout; transcribeNotes(ls, s) equals
// NoteTranscriber(ls, s).transcribe(ls), and each frame's result does not depend on the other frames.
// A spectrogram of another bin count gives all-zero saliences.
class NoteTranscriber {
public:
    NoteTranscriber(const LogSpectrogram& layout, const NoteSalienceSettings& s);
    // The frames are solved several at a time, one in each lane of the vector registers: 16 with AVX-512, 8
    // with AVX2, else 4. transcribe(ls, lanes) takes at most that many (4, 8 or 16; below 8 gives 4); the
    // results never depend on the width.
    NoteSaliences transcribe(const LogSpectrogram& ls) const;
    NoteSaliences transcribe(const LogSpectrogram& ls, int lanes) const;
    // The same computed plainly, frame by frame (each note's product with the frame over its own stretch of
    // bins, scalar loops), kept as the reference of transcribe: their results are equal bit for bit.
    NoteSaliences transcribeReference(const LogSpectrogram& ls) const;

    struct Batch;  // what a batch of frames reads (NoteSalience.cpp)

private:
    int mBins, mNotes, mSweeps, mHalfWidth;
    std::vector<float> mProfiles, mGram;
    std::vector<int> mFirst, mLast;
    std::vector<int> mEntryStart, mEntryBin;  // each note's non-zero profile values on its stretch, bin order
    std::vector<float> mEntryValue;
};

// Bass and treble weight of a MIDI note, 0 to 1.
double bassWeight(int midi);
double trebleWeight(int midi);

Chromagram foldChroma(const NoteSaliences& ns);

}  // namespace corviso
