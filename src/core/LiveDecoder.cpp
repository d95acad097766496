/*
 * Runs the Viterbi recursion one frame at a time, with just enough back pointers to settle each
 * frame mLag frames late. push() settles at most one frame and flush() the rest, both advancing
 * mDecided so none is settled twice.
 */
#include "LiveDecoder.h"

#include <algorithm>

#include "ChordHMM.h"

namespace corviso {

FixedLagViterbi::FixedLagViterbi(int lag, double selfTransition)
    : mLag(std::max(0, lag)), mSelf(selfTransition), mMoves(viterbiMoves(selfTransition)), mDelta(kChordStates),
      mNext(kChordStates), mBack(static_cast<size_t>(mLag + 1) * kChordStates) {}

void FixedLagViterbi::setChangeTo(const std::vector<float>& changeTo) { mMoves = viterbiMoves(mSelf, changeTo); }

int FixedLagViterbi::guess() const {
    if (mFrames == 0) return -1;
    return static_cast<int>(std::max_element(mDelta.begin(), mDelta.end()) - mDelta.begin());
}

// The state of frame `until` on the best path of the newest frame.
int FixedLagViterbi::traceBack(long until) const {
    int state = guess();
    const size_t rows = static_cast<size_t>(mLag + 1);
    // Row t leads from a state at frame t to its predecessor at t - 1, so from push() the walk
    // reads mLag rows, all still in the ring.
    for (long t = mFrames - 1; t > until; --t) state = mBack[(t % rows) * kChordStates + state];
    return state;
}

int FixedLagViterbi::push(const float* scores, const float* changeAt) {
    const size_t rows = static_cast<size_t>(mLag + 1);
    if (mFrames == 0) {
        // No predecessor exists yet, so no back pointers are written; neither trace reads any for
        // frame 0.
        std::copy(scores, scores + kChordStates, mDelta.begin());
    } else {
        viterbiStep(mDelta.data(), scores, mSelf, mMoves, changeAt, mNext.data(),
                    mBack.data() + (mFrames % rows) * kChordStates);
        mDelta.swap(mNext);
    }
    ++mFrames;
    // With mLag 2 the third push gives 3 - 1 - 2 = 0 and settles frame 0.
    if (mFrames - 1 - mLag < mDecided) return -1;
    return traceBack(mDecided++);
}

std::vector<int> FixedLagViterbi::flush() {
    std::vector<int> states(static_cast<size_t>(mFrames - mDecided));
    if (states.empty()) return states;
    const size_t rows = static_cast<size_t>(mLag + 1);
    int state = guess();
    for (long t = mFrames - 1; t >= mDecided; --t) {
        states[static_cast<size_t>(t - mDecided)] = state;
        if (t > mDecided) state = mBack[(t % rows) * kChordStates + state];
    }
    mDecided = mFrames;
    return states;
}

}  // namespace corviso
