// The chord HMM decoded online with a fixed decision delay, for live input.
//
// Use:
//  1. corviso::FixedLagViterbi dec(15, 0.99);        // decide each frame 15 frames (0.3 s) after it arrived
//  2. dec.setChangeTo(keyChangePrior(9, true, 1.0)); // optional: changes led by a key (A minor), from now on
//     (or dec.setChangeTo(chordTransitionPrior(0.5)): by the chord left, a kChordStates^2 matrix)
//  3. int s = dec.push(scores, nullptr);             // scores: kChordStates log emissions of the newest
//                                                    // frame; s the state decided for the frame 15 back,
//                                                    // or -1 while fewer than 16 frames are in
//  4. dec.guess()                                    // the likeliest state of the newest frame: 7 (GMaj)
//  5. std::vector<int> rest = dec.flush();           // at the end: every frame not yet decided, in order
//
// Each push runs one step of the Viterbi recursion (viterbiStep, ChordHMM.h) and traces the best path of
// the newest frame back over the last `lag` frames to decide the frame that lies `lag` frames back: the
// truncated path memory of Forney, "The Viterbi algorithm", Proc. IEEE 61(3), 1973, which shows that the
// paths of all states almost always merge within a few times the memory of the process, so the decision
// rarely differs from the one the whole sequence would give. A lag at least as long as the input leaves
// every decision to flush(), which then equals viterbiDecode on the same scores.
//
// Contract: O(kChordStates * (1 + lag)) per frame (with a matrix changeTo kChordStates^2 more, vectorised);
// memory (lag + 1) * kChordStates bytes. Scores must be
// finite (scoreFrame's are); a lag below 0 counts as 0.
#pragma once

#include <vector>

namespace corviso {

class FixedLagViterbi {
public:
    FixedLagViterbi(int lag, double selfTransition);

    // Log-probabilities of the state a change enters (kChordStates values, or kChordStates x kChordStates
    // by the state left, as viterbiDecode's changeTo); empty or another size: every other state alike.
    void setChangeTo(const std::vector<float>& changeTo);

    // Adds one frame; changeAt (or nullptr) scales the change probability into it, as in viterbiDecode.
    // Returns the state of frame frames() - 1 - lag, or -1 when there is none yet.
    int push(const float* scores, const float* changeAt);

    // The likeliest state of the newest frame (-1 before the first).
    int guess() const;

    // The states of the frames not decided yet, from the best path of the newest frame.
    std::vector<int> flush();

    long frames() const { return mFrames; }
    long decided() const { return mDecided; }
    int lag() const { return mLag; }

private:
    int mLag;
    double mSelf;
    std::vector<float> mMoves;
    std::vector<float> mDelta, mNext;
    std::vector<unsigned char> mBack;  // (lag + 1) rows of back pointers, row t % (lag + 1) for frame t
    long mFrames = 0;
    long mDecided = 0;
    int traceBack(long until) const;
};

}  // namespace corviso
