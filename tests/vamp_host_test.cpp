// The Vamp plugin under the SDK's command-line host, vamp-simple-host: listing and describing the
// plugins, and their chords on rendered songs at several sample rates, mono and stereo, against the
// label files corviso writes for the same songs.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "vamp_support.h"

using testsupport::findOnPath;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::RunResult;
using testsupport::TempDir;
using vampsupport::Label;

namespace {

#ifdef CORVISO_VAMP_DIR
// Runs vamp-simple-host as a separate program, parses the feature lines it writes to a file, and
// compares them with the labels or JSON that corviso writes for the same rendered song. The
// VampHost fixture holds the host's path and a temporary folder, and its features() supplies the
// parsed lists to the comparisons. The plugin folder is fixed at build time; when it is empty,
// SetUp() skips the tests.
const std::string kVampDir = CORVISO_VAMP_DIR;
#else
// Empty means no plugin was built. The tests still compile this way and are skipped at run time.
const std::string kVampDir;
#endif

// One feature line of vamp-simple-host: " 1.974467120, 2.024580499: Am" or " 0.020045351: 5.44 0.50 ...".
struct HostFeature {
    double time = 0.0;
    double duration = -1.0;  // -1 without a duration
    std::string rest;        // values and label
};

// GoogleTest builds a new fixture for each test, so every test works in its own temporary folder
// and files of the same name cannot meet.
class VampHost : public ::testing::Test {
protected:
    void SetUp() override {
        host = findOnPath("vamp-simple-host");
        // A skip in SetUp() returns from it at once and keeps the test body from running, so the
        // bodies may rely on both paths being set.
        if (kVampDir.empty()) GTEST_SKIP() << "the Vamp plugin is not built (no Vamp SDK)";
        if (host.empty()) GTEST_SKIP() << "vamp-simple-host is not installed (Debian vamp-examples)";
#ifdef CORVISO_VAMP_SANITIZED
        GTEST_SKIP() << "the sanitized plugin cannot load into the uninstrumented vamp-simple-host";
#endif
    }

    // Puts the host's path in front of the arguments and sets VAMP_PATH to the build's plugin
    // folder, so the host searches there and not in its default folders.
    RunResult host_(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {host};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, "", "", "VAMP_PATH=" + kVampDir);
    }

    // Runs plugin:output on wav and returns its features.
    std::vector<HostFeature> features(const std::string& pluginOutput, const std::string& wav) {
        // Each call uses the same name, so the file is read back before the function returns.
        const std::string out = dir.path + "/features.txt";
        const RunResult r = host_({pluginOutput, wav, "-o", out});
        // An ASSERT cannot be used in a function that returns a value. After a failed run the
        // parsing still goes on, and the callers' size checks stop the test.
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<HostFeature> list;
        std::istringstream in(readFile(out));
        std::string line;
        while (std::getline(in, line)) {
            HostFeature f;
            // The first colon ends the times; later ones belong to the label. " 1.974467120,
            // 2.024580499: Am" gives time 1.974467120, duration 2.024580499 and rest "Am". Lines
            // without a colon are skipped.
            const std::string::size_type colon = line.find(':');
            if (colon == std::string::npos) continue;
            const std::string times = line.substr(0, colon);
            const std::string::size_type comma = times.find(',');
            // Without a comma, find() gives npos and substr() takes the whole text, so lines with
            // and without a duration share this step.
            f.time = std::stod(times.substr(0, comma));
            if (comma != std::string::npos) f.duration = std::stod(times.substr(comma + 1));
            f.rest = line.substr(colon + 1);
            // Drops only the one separating blank, so that rest can be compared with a label
            // exactly.
            if (!f.rest.empty() && f.rest[0] == ' ') f.rest.erase(0, 1);
            list.push_back(f);
        }
        return list;
    }

    std::string host;
    TempDir dir;
};

TEST_F(VampHost, ListsBothPluginsWithAllOutputsAndDescribesThem) {
    const RunResult ids = host_({"--list-outputs"});
    ASSERT_EQ(ids.status, 0) << ids.err;
    // Each identifier is looked for as a substring, so the order of the listing does not matter.
    for (const char* output :
         {"vamp:corviso:chords:chords", "vamp:corviso:chords:key", "vamp:corviso:chords:bass_chroma",
          "vamp:corviso:chords:treble_chroma", "vamp:corviso:chords:chord_confidence", "vamp:corviso:chords:beats",
          "vamp:corviso:chords:chord_changes", "vamp:corviso:chords:bars", "vamp:corviso:pcp:chords",
          "vamp:corviso:pcp:pcp"})
        EXPECT_NE(ids.out.find(output), std::string::npos) << output << " missing in\n" << ids.out;

    // The full listing asks every plugin for its parameters and outputs; the category comes from corviso.cat.
    const RunResult full = host_({"--list-full"});
    ASSERT_EQ(full.status, 0) << full.err;
    for (const char* text : {"Corviso Chords", "Corviso PCP Chords", "smoothness", "blocklength", "Harte"})
        EXPECT_NE(full.out.find(text), std::string::npos) << text;
    const RunResult categories = host_({"--list-by-category"});
    EXPECT_NE(categories.out.find("Chords"), std::string::npos) << categories.out;
}

struct Format {
    int rate;
    int channels;
};

// Combines the fixture's skips and features() with GetParam(), so the whole comparison runs once
// per format.
class VampHostFormats : public VampHost, public ::testing::WithParamInterface<Format> {};

// Chords and key of corviso:chords equal those of `corviso --accurate -k` (one engine frame of about
// 20 ms for the times), those of corviso:pcp equal the default method's label file, and the dense
// outputs come in time order with twelve values each.
TEST_P(VampHostFormats, PluginsPrintTheChordsOfTheCommandLine) {
    const Format fmt = GetParam();
    const std::string wav = vampsupport::renderSong(dir.path, "song", fmt.rate, fmt.channels);

    const std::vector<Label> accurate = vampsupport::commandLineLabels({"--accurate", "-k"}, wav, dir.path);
    // The first entry holds the key and the chords follow it, hence the size less one and the
    // index i + 1 below.
    ASSERT_GE(accurate.size(), 2u);
    const std::vector<HostFeature> chords = features("corviso:chords:chords", wav);
    ASSERT_EQ(chords.size(), accurate.size() - 1);
    for (size_t i = 0; i < chords.size(); ++i) {
        EXPECT_EQ(chords[i].rest, vampsupport::musicianName(accurate[i + 1].text)) << "chord " << i;
        EXPECT_NEAR(chords[i].time, accurate[i + 1].time, 0.021) << "chord " << i;
        // Each region must end where the next one starts; the last has no successor to check
        // against.
        if (i + 1 < chords.size()) {
            EXPECT_NEAR(chords[i].time + chords[i].duration, chords[i + 1].time, 1e-6);
        }
    }
    EXPECT_EQ(chords.back().rest, "N");  // the closing silence
    const std::vector<HostFeature> key = features("corviso:chords:key", wav);
    ASSERT_EQ(key.size(), 1u);
    EXPECT_EQ(key[0].rest, vampsupport::keyName(accurate[0].text));
    EXPECT_EQ(key[0].rest, "F major");

    const std::vector<Label> pcp = vampsupport::commandLineLabels({}, wav, dir.path);
    const std::vector<HostFeature> pcpChords = features("corviso:pcp:chords", wav);
    // The first entry is left out here too, although -k was not passed.
    ASSERT_EQ(pcpChords.size(), pcp.size() - 1);
    for (size_t i = 0; i < pcpChords.size(); ++i) {
        EXPECT_EQ(pcpChords[i].rest, vampsupport::musicianName(pcp[i + 1].text)) << "chord " << i;
        EXPECT_NEAR(pcpChords[i].time, pcp[i + 1].time, 0.0011) << "chord " << i;
    }

    for (const char* output : {"corviso:chords:bass_chroma", "corviso:chords:treble_chroma", "corviso:pcp:pcp"}) {
        const std::vector<HostFeature> dense = features(output, wav);
        // Also keeps the loop from passing on an empty list and makes the later back() valid.
        ASSERT_GT(dense.size(), 50u) << output;
        for (size_t i = 0; i < dense.size(); ++i) {
            std::istringstream values(dense[i].rest);
            std::vector<double> v;
            // Reads until the text ends or something is not a number, so twelve values means
            // twelve readable numbers from the start of the line.
            for (double x; values >> x;) v.push_back(x);
            ASSERT_EQ(v.size(), 12u) << output << " at " << dense[i].time;
            if (i > 0) {
                ASSERT_GT(dense[i].time, dense[i - 1].time) << output;
            }
        }
        // Within the input: the 11 s song and the host's zero padding of its last block (4096 samples).
        EXPECT_LT(dense.back().time, 11.0 + 4096.0 / fmt.rate) << output;
    }
}

// A chord on every half second: the beats output numbers the beats that `corviso --accurate --format json`
// lists for the same song.
TEST_F(VampHost, BeatsAreThoseOfTheCommandLine) {
    std::string labels;
    const char* const names[] = {"CMaj", "FMaj", "GMaj", "AMin"};
    // Two labels per second: i = 0 gives "0", i = 1 gives "0,5" and i = 2 gives "1", each with the
    // next of the four chords. The 24 labels fill the 12 seconds up to the end mark.
    for (int i = 0; i < 24; ++i) labels += std::to_string(i / 2) + (i % 2 ? ",5\t" : "\t") + names[i % 4] + "\n";
    labels += "12\n";
    const std::string wav = vampsupport::renderSong(dir.path, "beats", 44100, 1, labels.c_str());
    // The trailing slash names a folder as the target; the file read next takes its name from the
    // song.
    ASSERT_EQ(runProgram({testsupport::bin("corviso"), "--accurate", "--format", "json", wav, dir.path + "/"}).status, 0);
    const std::string json = readFile(dir.path + "/beats.json");
    // The opening quote is part of the search, so the "downbeats" entry cannot match.
    const std::string::size_type from = json.find("\"beats\": [");
    ASSERT_NE(from, std::string::npos) << json;
    std::vector<double> expected;
    // The 10 is the length of the text searched for, so the list begins right after the bracket
    // and ends before the next closing one. The downbeats below use 14 in the same way.
    std::istringstream in(json.substr(from + 10, json.find(']', from) - from - 10));
    for (std::string item; std::getline(in, item, ',');) expected.push_back(std::stod(item));
    // Makes sure there is something to compare, and that beats 3 and 4 exist for the spacing check
    // below.
    ASSERT_GE(expected.size(), 20u);

    const std::vector<HostFeature> beats = features("corviso:chords:beats", wav);
    ASSERT_EQ(beats.size(), expected.size());
    for (size_t i = 0; i < beats.size(); ++i) {
        EXPECT_NEAR(beats[i].time, expected[i], 0.0011) << "beat " << i;
        EXPECT_EQ(beats[i].rest, std::to_string(i + 1));
    }
    // Ties the beats to the rendered song as well: two outputs that agreed on a wrong tempo would
    // pass the loop above.
    EXPECT_NEAR(beats[4].time - beats[3].time, 0.5, 0.03);

    // The bars output numbers the downbeats of the same run.
    const std::string::size_type down = json.find("\"downbeats\": [");
    ASSERT_NE(down, std::string::npos) << json;
    std::vector<double> downbeats;
    std::istringstream din(json.substr(down + 14, json.find(']', down) - down - 14));
    for (std::string item; std::getline(din, item, ',');) downbeats.push_back(std::stod(item));
    const std::vector<HostFeature> bars = features("corviso:chords:bars", wav);
    ASSERT_EQ(bars.size(), downbeats.size());
    // Two empty lists would satisfy the size check and skip the loop, so a minimum is asked for.
    ASSERT_GE(bars.size(), 4u);
    for (size_t i = 0; i < bars.size(); ++i) {
        EXPECT_NEAR(bars[i].time, downbeats[i], 0.0011) << "bar " << i;
        EXPECT_EQ(bars[i].rest, std::to_string(i + 1));
        // The parser leaves -1 where the host printed no duration, so this requires bars to be
        // instants.
        EXPECT_EQ(bars[i].duration, -1.0);
    }
}

// The chord-change instants are the chord regions' starts and names, without durations.
TEST_F(VampHost, ChordChangesAreInstantsAtTheChordRegions) {
    const std::string wav =
        vampsupport::renderSong(dir.path, "changes", 44100, 1, "0\tCMaj\n2\tAMin\n4\tFMaj\n6\tGMaj7\n8\tCMaj\n10\n");
    const std::vector<HostFeature> regions = features("corviso:chords:chords", wav);
    const std::vector<HostFeature> changes = features("corviso:chords:chord_changes", wav);
    ASSERT_EQ(changes.size(), regions.size());
    std::string names;
    for (size_t i = 0; i < changes.size(); ++i) {
        EXPECT_DOUBLE_EQ(changes[i].time, regions[i].time);
        EXPECT_EQ(changes[i].duration, -1.0);
        EXPECT_EQ(changes[i].rest, regions[i].rest);
        names += changes[i].rest + " ";
    }
    // Searching within the joined names allows a further label, such as silence, before or after
    // the five chords.
    EXPECT_NE(names.find("C Am F G7 C"), std::string::npos) << names;
}

INSTANTIATE_TEST_SUITE_P(RatesAndChannels, VampHostFormats,
                         ::testing::Values(Format{22050, 1}, Format{44100, 1}, Format{44100, 2}, Format{48000, 2}),
                         [](const ::testing::TestParamInfo<Format>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and each must be unique: Format{44100, 2} becomes
                             // "44100Hz_2ch".
                             return std::to_string(info.param.rate) + "Hz_" + std::to_string(info.param.channels) +
                                    "ch";
                         });

}  // namespace
