// Live chords against the offline engine on rendered songs: accuracy (majmin, as mir_eval scores it), the
// delay from a chord's start to its report, and the CPU time the live engine takes.
//
// Use:
//  1. build/bench/live_bench SONG_DIR REF_DIR                 // SONG_DIR/NAME.wav, REF_DIR/NAME.txt
//        ("time<TAB>label" per line as eval/gen_songs.py writes them, toolkit chord names; the last line's
//        time ends the song). The songs are fed as fast as they go, 10 ms at a time; per song:
//        "NAME  offline 0.912  online 0.897  delay median 0.262 p95 0.480  found 41/44  cpu 0.9 %"
//        and the totals (majmin weighted by duration; delays over all songs).
//  2. ... --realtime: fed at the pace of the sound (a 45 s song takes 45 s), the delay measured on the wall
//        clock from the song's start; cpu is the process's CPU time over the wall time.
//  3. ... --lag 0.1: the decoder's delay in seconds (LiveSettings::lagSeconds); --prior 1: the power of the
//        learned chord-transition prior in the live decoder (LiveSettings::transitionPriorWeight, 0 none).
// The delay of a reference chord change (not N) is the time from its start to the first reported chord
// that equals it in majmin and starts within 0.5 s before to 1 s after it; changes without one count as
// not found. A benchmark, not a test: it prints numbers and ends with status 0 (1 on bad arguments).
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AccurateRecogniser.h"
#include "ChordVocabulary.h"
#include "LiveRecogniser.h"
#include "MirexScore.h"
#include "Sounddata.h"

using namespace corviso;

namespace {

struct RefChord {
    double start, end;
    ChordLabel chord;
};

std::vector<RefChord> readReference(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::pair<double, std::string>> lines;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        double t;
        std::string label;
        if (!(ls >> t)) continue;
        ls >> label;
        lines.push_back({t, label});
    }
    std::vector<RefChord> out;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        ChordLabel c;
        if (lines[i].second != "N") parseChordName(lines[i].second, c);
        out.push_back({lines[i].first, lines[i + 1].first, c});
    }
    return out;
}

std::vector<ChordInterval> refIntervals(const std::vector<RefChord>& ref) {
    std::vector<ChordInterval> out;
    for (const RefChord& r : ref) out.push_back({r.start, r.end, harteName(r.chord, false), 0});
    return out;
}

std::vector<ChordInterval> estimateIntervals(const AccurateResult& r) {
    std::vector<ChordInterval> out;
    for (size_t i = 0; i < r.segments.size(); ++i) {
        const double end = i + 1 < r.segments.size() ? r.segments[i + 1].start : r.seconds;
        if (end <= r.segments[i].start) continue;
        out.push_back({r.segments[i].start, end, harteName(candidateChord(r.segments[i], 0), false), 0});
    }
    if (!out.empty()) out.front().start = 0.0;
    return out;
}

bool sameMajmin(const ChordLabel& a, const ChordLabel& b) {
    const ChordLabel x = simplifiedChord(a, ChordReduction::MajMin), y = simplifiedChord(b, ChordReduction::MajMin);
    return x.root == y.root && (x.isNoChord() || x.quality == y.quality);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * (v.size() - 1) + 0.5)];
}

double cpuSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    bool realtime = false;
    LiveSettings live;
    std::vector<std::string> dirs;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--realtime")) realtime = true;
        else if (!std::strcmp(argv[i], "--lag") && i + 1 < argc) live.lagSeconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--prior") && i + 1 < argc) live.transitionPriorWeight = std::atof(argv[++i]);
        else dirs.push_back(argv[i]);
    }
    if (dirs.size() != 2) {
        std::fprintf(stderr, "usage: live_bench [--realtime] [--lag SECONDS] [--prior WEIGHT] SONG_DIR REF_DIR\n");
        return 1;
    }
    std::vector<std::string> names;
    if (DIR* d = opendir(dirs[0].c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.substr(n.size() - 4) == ".wav") names.push_back(n.substr(0, n.size() - 4));
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    MirexTotals offTotal, onTotal;
    std::vector<double> allDelays;
    long found = 0, changes = 0;
    double cpuAll = 0.0, wallAll = 0.0, audioAll = 0.0;
    for (const std::string& name : names) {
        const std::vector<RefChord> ref = readReference(dirs[1] + "/" + name + ".txt");
        if (ref.empty()) continue;
        Sounddata sd(dirs[0] + "/" + name + ".wav");
        const float* x = sd.srcbuffer();
        const long n = sd.frames();
        const int rate = sd.samplerate();

        AccurateSettings offline = live.accurate;
        const AccurateResult off = accurateRecognise(sd, offline);

        LiveRecogniser rec(rate, live);
        std::vector<LiveEvent> chords;
        const long chunk = rate / 100;
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpuSeconds();
        double processing = 0.0;
        for (long at = 0; at < n; at += chunk) {
            if (realtime) std::this_thread::sleep_until(t0 + std::chrono::microseconds(static_cast<long>(1e6 * at / rate)));
            const auto p0 = std::chrono::steady_clock::now();
            rec.push(x + at, std::min(chunk, n - at));
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            for (LiveEvent& e : rec.poll())
                if (e.kind == LiveEvent::Kind::Chord) {
                    // Fed in real time the wall clock is the delay's end; fed fast, the stream's length plus
                    // the time this chunk took.
                    e.heard = realtime ? wall : e.heard + std::chrono::duration<double>(std::chrono::steady_clock::now() - p0).count();
                    chords.push_back(e);
                }
            processing += std::chrono::duration<double>(std::chrono::steady_clock::now() - p0).count();
        }
        rec.finish();
        const double cpu = cpuSeconds() - c0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (const LiveEvent& e : rec.poll())
            if (e.kind == LiveEvent::Kind::Chord) chords.push_back(e);
        const AccurateResult on = rec.result();

        std::vector<double> delays;
        int songChanges = 0, songFound = 0;
        for (size_t i = 0; i < ref.size(); ++i) {
            if (ref[i].chord.isNoChord() || (i > 0 && sameMajmin(ref[i].chord, ref[i - 1].chord))) continue;
            ++songChanges;
            for (const LiveEvent& e : chords)
                if (e.time >= ref[i].start - 0.5 && e.time <= ref[i].start + 1.0 &&
                    sameMajmin(chordLabelOf(e.chord), ref[i].chord)) {
                    delays.push_back(e.heard - ref[i].start);
                    ++songFound;
                    break;
                }
        }
        const MirexScores so = mirexEvaluate(refIntervals(ref), estimateIntervals(off));
        const MirexScores sn = mirexEvaluate(refIntervals(ref), estimateIntervals(on));
        offTotal.add(so);
        onTotal.add(sn);
        allDelays.insert(allDelays.end(), delays.begin(), delays.end());
        found += songFound;
        changes += songChanges;
        const double seconds = static_cast<double>(n) / rate;
        cpuAll += realtime ? cpu : processing;
        wallAll += realtime ? wall : seconds;
        audioAll += seconds;
        std::printf("%s\toffline %.3f\tonline %.3f\tdelay median %.3f p95 %.3f\tfound %d/%d\tcpu %.2f %%\n",
                    name.c_str(), so.score(kMajmin), sn.score(kMajmin), percentile(delays, 0.5),
                    percentile(delays, 0.95), songFound, songChanges,
                    100.0 * (realtime ? cpu / wall : processing / seconds));
        std::fflush(stdout);
    }
    std::printf("all\toffline %.3f\tonline %.3f\tdelay median %.3f p95 %.3f\tfound %ld/%ld\tcpu %.2f %%\t(%.0f s of audio)\n",
                offTotal.score(kMajmin), onTotal.score(kMajmin), percentile(allDelays, 0.5),
                percentile(allDelays, 0.95), found, changes, 100.0 * cpuAll / std::max(1e-9, wallAll), audioAll);
    return 0;
}
