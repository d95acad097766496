// Pitch class profiles: construction, peak picking, analysis, text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "PCP.h"

using namespace corviso;

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream is(text);
    std::string l;
    while (std::getline(is, l)) out.push_back(l);
    return out;
}

std::string repeated(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

std::vector<float> sine(double hz, long n, int rate) {
    std::vector<float> s(n);
    for (long i = 0; i < n; ++i) s[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * i / rate));
    return s;
}

// Lags at which getPeaks centred its peaks (the middle of every seven points).
std::vector<int> peakLags(const std::vector<pitch>& pts, int rate) {
    std::vector<int> lags;
    for (size_t i = 3; i < pts.size(); i += 7) lags.push_back(static_cast<int>(std::lround(rate / pts[i].herz)));
    return lags;
}

const float kSentinel = -7777.0f;

}  // namespace

TEST(PCP, ConstructorsAndTable) {
    const std::vector<std::string> zero = lines(PCP().tostring());
    ASSERT_EQ(zero.size(), 3u);
    EXPECT_EQ(zero[0], "C\tC#\tD\tD#\tE\tF\tF#\tG\tG#\tA\tBb\tB");
    EXPECT_EQ(zero[1], repeated("0.00\t", 12));
    EXPECT_EQ(zero[2], repeated("0.00\t", 12));

    float v[PCPLEN] = {0};
    v[0] = 1.0f;
    v[4] = 0.5f;
    v[7] = 0.75f;
    const std::vector<std::string> t = lines(PCP(v).tostring());
    EXPECT_EQ(t[1], "1.00\t0.00\t0.00\t0.00\t0.50\t0.00\t0.00\t0.75\t0.00\t0.00\t0.00\t0.00\t");
    EXPECT_EQ(t[2], repeated("1.00\t", 12));

    float counts[PCPLEN];
    for (int i = 0; i < PCPLEN; ++i) counts[i] = static_cast<float>(i);
    const PCP both(v, counts);
    EXPECT_FLOAT_EQ(both.pcp[7], 0.75f);
    EXPECT_FLOAT_EQ(both.pcpCountPeaks[11], 11.0f);
}

TEST(PCP, AddTransposesDown) {
    float v[PCPLEN], c[PCPLEN];
    for (int i = 0; i < PCPLEN; ++i) {
        v[i] = static_cast<float>(i + 1);
        c[i] = static_cast<float>(10 * (i + 1));
    }
    PCP sum;
    sum.addPCP(PCP(v, c), 7);
    EXPECT_FLOAT_EQ(sum.pcp[0], 8.0f);  // G lands on C
    EXPECT_FLOAT_EQ(sum.pcp[5], 1.0f);  // C lands on F
    EXPECT_FLOAT_EQ(sum.pcpCountPeaks[0], 80.0f);
    sum.addPCP(PCP(v, c), 0);
    EXPECT_FLOAT_EQ(sum.pcp[0], 9.0f);
}

TEST(PCP, Bargraph) {
    float v[PCPLEN] = {0};
    v[0] = 4.5f;    // full column
    v[4] = 2.25f;   // half
    v[10] = 0.5f;   // more than a tenth
    const std::vector<std::string> g = lines(PCP(v).bargraph());
    ASSERT_EQ(g.size(), 14u);
    EXPECT_EQ(g[0], "4.5");
    EXPECT_EQ(g[1], "\t^");
    EXPECT_EQ(g[2], "\t|x                       ");  // s = 10
    EXPECT_EQ(g[7], "\t|x       x               ");  // s = 5
    EXPECT_EQ(g[11], "\t|x       x           x   ");  // s = 1
    EXPECT_EQ(g[12], "0\t|------------------------");
    EXPECT_EQ(g[13], "\t|C C#D D#E F F#G G#A A#B ");

    const std::vector<std::string> z = lines(PCP().bargraph());
    EXPECT_EQ(z[0], "0");
    for (int s = 2; s < 12; ++s) EXPECT_EQ(z[s], "\t|" + repeated(" ", 24));
}

TEST(GetPeaks, OnePeakPerMountain) {
    // Two mountains separated by an exact 0; the second has two local maxima.
    std::vector<float> f(1024, 0.0f);
    const float first[] = {1, 3, 5, 3, 1};
    for (int i = 0; i < 5; ++i) f[100 + i] = first[i];
    const float second[] = {1, 4, 2, 6, 2, 1};
    for (int i = 0; i < 6; ++i) f[300 + i] = second[i];
    f[0] = 42.0f;
    for (int i = 900; i < 1024; ++i) f[i] = kSentinel;  // beyond the lag range: stays untouched

    std::vector<float> work = f;
    const std::vector<pitch> pts = getPeaks(work.data(), 900, 44100, true);
    ASSERT_EQ(pts.size(), 14u);
    EXPECT_EQ(peakLags(pts, 44100), (std::vector<int>{102, 303}));
    EXPECT_FLOAT_EQ(pts[3].db, 5.0f);
    EXPECT_FLOAT_EQ(pts[0].db, f[99]);
    EXPECT_FLOAT_EQ(pts[0].herz, 44100.0f / 99);
    EXPECT_FLOAT_EQ(pts[6].herz, 44100.0f / 105);
    EXPECT_FLOAT_EQ(pts[10].db, 6.0f);
    EXPECT_EQ(work[0], 0.0f);
    for (size_t i = 1; i < f.size(); ++i) ASSERT_EQ(work[i], f[i]) << i;
}

TEST(GetPeaks, AllPeaksStandingOut) {
    // Maximum 10, so a peak must rise more than 1 above its valley to count separately.
    std::vector<float> f(1024, 0.0f);
    const float m[] = {2, 10, 9.2f, 9.5f, 3, 7, 2, 2.5f, 2.2f, 4, 1};
    for (int i = 0; i < 11; ++i) f[200 + i] = m[i];
    std::vector<float> work = f;
    const std::vector<pitch> pts = getPeaks(work.data(), 1024, 44100, false);
    // 10 at 201 (the valley 9.2 is not deep enough, 9.5 is not higher) ends at the valley 3;
    // 7 at 205 ends at the valley 2; 2.5 at 207 rises only 0.5 above that valley; 4 at 209 is
    // still pending when the scan ends.
    EXPECT_EQ(peakLags(pts, 44100), (std::vector<int>{201, 205, 209}));
    EXPECT_EQ(pts.size() % 7, 0u);

    // Within one mountain and without a deep valley only the highest maximum is kept.
    std::vector<float> g(1024, 0.0f);
    const float n[] = {5, 9, 8.5f, 9.5f, 9, 0};
    for (int i = 0; i < 6; ++i) g[400 + i] = n[i];
    EXPECT_EQ(peakLags(getPeaks(g.data(), 1024, 44100, false), 44100), (std::vector<int>{403}));
}

TEST(GetPeaks, EmptyCurve) {
    float f[4] = {3, 1, 2, 3};
    EXPECT_TRUE(getPeaks(f, 0, 44100, true).empty());
    EXPECT_TRUE(getPeaks(f, 0, 44100, false).empty());
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_EQ(f[1], 1.0f);
}

// A 220.5 Hz sine has a period of 200 samples at 44100 Hz; the enhanced autocorrelation keeps
// its fundamental (class 9, A) and a weaker peak near three periods (73.5 Hz, class 2, D).
TEST(PCP, SineOfPeriod200) {
    const std::vector<float> s = sine(220.5, 4410, 44100);
    for (int algo = 1; algo <= 3; ++algo) {
        SCOPED_TRACE(algo);
        const PCP p(s.data(), static_cast<long>(s.size()), 2048, 44100, algo, 0);
        for (int c = 0; c < PCPLEN; ++c) EXPECT_FLOAT_EQ(p.pcpCountPeaks[c], (c == 9 || c == 2) ? 1.0f : 0.0f) << c;
        for (int c = 0; c < PCPLEN; ++c) {
            if (c != 9) {
                EXPECT_GT(p.pcp[9], p.pcp[c]) << c;
            }
        }
        EXPECT_GT(p.pcp[2], 0.0f);
        int nonZero = 0;
        for (int c = 0; c < PCPLEN; ++c) nonZero += p.pcp[c] != 0.0f;
        if (algo < 3) {
            EXPECT_EQ(nonZero, 2);
        } else {
            EXPECT_GT(nonZero, 6);
        }
    }
}

TEST(PCP, TooShortOrUnknownAlgorithmGivesZeros) {
    const std::vector<float> s = sine(220.5, 4410, 44100);
    const std::string zeros = PCP().tostring();
    EXPECT_EQ(PCP(s.data(), 2047, 2048, 44100, 3, 0).tostring(), zeros);
    EXPECT_EQ(PCP(s.data(), 4410, 2048, 44100, 4, 0).tostring(), zeros);
    EXPECT_EQ(PCP(s.data(), 4410, 2048, 44100, 0, 0).tostring(), zeros);
    EXPECT_EQ(PCP(s.data(), 0, 2048, 44100, 2, 5000).tostring(), zeros);
}

// Sub-blocks are analysed one by one and summed; a last one shorter than the window adds nothing.
TEST(PCP, SubBlocksAddUp) {
    const int rate = 8000;  // 5000 ms = 40000 samples
    std::vector<float> s = sine(110.0, 2 * 40000 + 1000, rate);
    const PCP whole(s.data(), static_cast<long>(s.size()), 1024, rate, 2, 5000);
    const PCP a(s.data(), 40000, 1024, rate, 2, 0);
    const PCP b(s.data() + 40000, 40000, 1024, rate, 2, 0);
    for (int c = 0; c < PCPLEN; ++c) {
        EXPECT_NEAR(whole.pcp[c], a.pcp[c] + b.pcp[c], 1e-3 * (1 + whole.pcp[c])) << c;
        EXPECT_NEAR(whole.pcpCountPeaks[c], a.pcpCountPeaks[c] + b.pcpCountPeaks[c], 1e-4) << c;
    }
    EXPECT_GT(whole.pcp[9], 0.0f);
}
