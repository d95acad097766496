// Helpers of the Vamp plugin tests: a rendered song, the labels corviso writes for it, and the
// musicians' names the plugins show for the program's chord names.
//
// Use:
//  1. TempDir dir;  std::string wav = renderSong(dir.path, "song", 44100, 2);   // kVampSong as a WAV
//  2. std::vector<Label> cli = commandLineLabels({"--accurate", "-k"}, wav, dir.path);
//     cli[0] {0.0, "Fdur"} is the key line, then {0.0, "FMaj"}, {1.98, "BbMaj"}, ...
//  3. musicianName("BbMaj7") == "Bb7", musicianName("DMin") == "Dm", musicianName("CMaj/E") == "C/E", musicianName("N") == "N"
//  4. keyName("Fdur") == "F major", keyName("A#moll", true) == "Bb minor", keyName("-1") == "N"
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "render.h"
#include "test_support.h"

namespace vampsupport {

// In F major with a flat chord, both seventh types, and a closing silence: the key decides the spelling,
// and every label type of the plugins shows up.
const char* const kVampSong = "0\tFMaj\n2\tBbMaj\n4\tCMaj7\n6\tDMin\n8\tGMin7\n10\tN\n11\n";

struct Label {
    double time;
    std::string text;
};

inline std::string renderSong(const std::string& dir, const std::string& name, int rate, int channels,
                              const char* labels = kVampSong) {
    render::Options opt;
    opt.samplerate = rate;
    opt.channels = channels;
    const std::string wav = dir + "/" + name + ".wav";
    std::string err;
    EXPECT_TRUE(render::renderLabelText(labels, wav, opt, &err)) << err;
    return wav;
}

// The label file corviso writes for wav with the given options: the key line first, then one label per
// chord change (the first alternative only), times read with their decimal comma.
inline std::vector<Label> commandLineLabels(const std::vector<std::string>& options, const std::string& wav,
                                            const std::string& outdir) {
    std::vector<std::string> argv = {testsupport::bin("corviso")};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(wav);
    argv.push_back(outdir + "/");
    const testsupport::RunResult r = testsupport::runProgram(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string base = wav.substr(wav.rfind('/') + 1, wav.rfind('.') - wav.rfind('/') - 1);
    std::istringstream in(testsupport::readFile(outdir + "/" + base + ".txt"));
    std::vector<Label> labels;
    std::string line;
    while (std::getline(in, line)) {
        const std::string::size_type tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string t = line.substr(0, tab);
        for (char& c : t)
            if (c == ',') c = '.';
        labels.push_back({std::stod(t), line.substr(tab + 1, line.find_first_of("/ ", tab + 1) - tab - 1)});
    }
    return labels;
}

// "CMaj" -> "C", "AMin" -> "Am", "BbMaj7" -> "Bb7" (the dominant seventh), "F#Min7" -> "F#m7", "N" -> "N".
inline std::string musicianName(const std::string& name) {
    if (name == "N") return "N";
    const size_t slash = name.find('/');
    if (slash != std::string::npos) return musicianName(name.substr(0, slash)) + name.substr(slash);
    const size_t rootLength = name.size() > 1 && (name[1] == '#' || name[1] == 'b') ? 2 : 1;
    const std::string root = name.substr(0, rootLength), type = name.substr(rootLength);
    if (type == "Maj") return root;
    if (type == "Min") return root + "m";
    if (type == "Maj7") return root + "7";
    if (type == "Min7") return root + "m7";
    return "?" + name;
}

// The program's key line text ("Cdur", "A#moll", "-1") as the plugin's key label; flats respells the root.
inline std::string keyName(const std::string& key, bool flats = false) {
    if (key == "-1") return "N";
    const char* const sharp[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const char* const flat[] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
    const size_t rootLength = key.size() > 1 && key[1] == '#' ? 2 : 1;
    const std::string root = key.substr(0, rootLength);
    for (int i = 0; i < 12; ++i)
        if (root == sharp[i]) return std::string(flats ? flat[i] : sharp[i]) + (key.substr(rootLength) == "moll" ? " minor" : " major");
    return "?" + key;
}

}  // namespace vampsupport
