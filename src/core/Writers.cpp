#include "Writers.h"

#include <algorithm>
#include <sstream>

#include "Chordsequence.h"
#include "Key.h"
#include "Labelfile.h"
#include "PCP.h"
#include "PitchName.h"
#include "utilities.h"

namespace corviso {

std::string labelText(const Result& r, unsigned chordsPerLine, bool showScores) {
    const bool flats = r.key.root >= 0 && flatkey(r.key.root);
    // Segments hold the best chord of their first block; more chords per line show how the ranking
    // changes from block to block, so then every block is written.
    const bool everyBlock = r.engine == Engine::Standard && chordsPerLine != 1;
    const std::vector<Segment>& rows = everyBlock ? r.blocks : r.segments;
    std::vector<LabelLine> lines;
    for (const Segment& s : rows) {
        LabelLine line;
        line.start = s.start;
        const size_t written =
            chordsPerLine == 0 ? s.candidates.size() : std::min<size_t>(s.candidates.size(), chordsPerLine);
        for (size_t j = 0; j < written; ++j) {
            line.chords.push_back(s.candidates[j].name(flats));
            line.scores.push_back(s.candidates[j].score);
        }
        lines.push_back(line);
    }
    // The label file names the key in its own words: "Cdur", "F#moll".
    return labelFileText(r.key.root >= 0 ? Key(r.key.root, r.key.minor ? "moll" : "dur").tostring() : std::string("-1"),
                         lines, showScores);
}

std::string scoreText(const Result& r) {
    const std::vector<Segment>& rows = r.blocks.empty() ? r.segments : r.blocks;
    std::vector<ScoreChord> chords;
    for (const Segment& s : rows) {
        // Starts are block starts in float seconds (exact in the double); no chord plays as root 0.
        const Candidate best = s.candidates.empty() ? Candidate() : s.candidates[0];
        chords.push_back(ScoreChord{static_cast<float>(s.start), std::max(best.root, 0), best.type});
    }
    return csoundScoreText(chords);
}

std::string profileText(const Result& r) {
    std::ostringstream out;
    if (r.engine == Engine::Accurate) {
        for (const BlockProfile& b : r.profiles) {
            out << fixedDecimals(b.start, 3);
            for (float v : b.values) out << "\t" << fixedDecimals(v, 3);
            out << "\n";
        }
        return decimalComma(out.str());
    }
    for (const BlockProfile& b : r.profiles) {
        const PCP p(b.values.data(), b.counts.data());
        out << "------------------ " << static_cast<float>(b.start) << " sec ------------------\n";
        out << p.bargraph() << "\n";
        out << p.tostring() << "\n";
    }
    return out.str();
}

}  // namespace corviso
