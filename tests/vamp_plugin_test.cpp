// The Vamp plugin loaded in process through the Vamp host SDK, as Sonic Visualiser and Audacity load it:
// any block and step size, parameters against the command line's options, and the checks a host or the
// SDK's plugin tester makes (separate instances, reset, interleaved instances, odd input, defaults,
// refused sample rates, timestamps within the input).
#include <gtest/gtest.h>

#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "vamp_support.h"

#ifdef CORVISO_VAMP_HOSTSDK
#include <vamp-hostsdk/PluginLoader.h>

using testsupport::TempDir;
using vampsupport::Label;
using Vamp::Plugin;
using Vamp::RealTime;
using Vamp::HostExt::PluginLoader;

namespace {

// Loads the plugin through the host SDK, feeds it audio block by block and compares its features
// with the command line's labels, with another instance's features or with fixed names. Audio
// holds interleaved samples, Feeder splits them into one buffer per channel, and run() makes a
// whole pass: initialise(), process() up to the end of the input, then getRemainingFeatures().
// Feeder drops what process() returns, so only the features handed over at the end are compared.
// An instance that was reset is fed again without a second initialise().
struct Audio {
    int rate = 0;
    int channels = 0;
    std::vector<float> interleaved;
    // A frame is one sample of every channel: 10 values in 2 channels are 5 frames. The channel
    // count must be set before this is called.
    long frames() const { return static_cast<long>(interleaved.size() / channels); }
};

Audio readWav(const std::string& path) {
    Audio a;
    // libsndfile expects the format field to be zero when a file is opened for reading, hence the
    // braces.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path;
    // The failed expectation does not leave the function, so an empty Audio is returned here
    // before the null handle is used.
    if (!f) return a;
    a.rate = info.samplerate;
    a.channels = info.channels;
    a.interleaved.resize(static_cast<size_t>(info.frames) * info.channels);
    // This call counts frames, not single values, which is why the buffer was sized as frames
    // times channels.
    sf_readf_float(f, a.interleaved.data(), info.frames);
    sf_close(f);
    return a;
}

// Sets VAMP_PATH before the loader is used, since that is where it looks for the library. The
// caller owns the returned plugin and has to check it for null. Passing 0 for adapters gives the
// plugin without the SDK's wrappers.
std::unique_ptr<Plugin> load(const std::string& id, float rate, int adapters = PluginLoader::ADAPT_ALL_SAFE) {
    setenv("VAMP_PATH", CORVISO_VAMP_DIR, 1);
    PluginLoader* loader = PluginLoader::getInstance();
    return std::unique_ptr<Plugin>(
        loader->loadPlugin(loader->composePluginKey("corviso", id), rate, adapters));
}

// Feeds a host's way: blocks of `block` frames every `step` frames, zero-padded past the end, until a
// block has reached the end of the input.
class Feeder {
public:
    // Keeps references to the plugin and the audio, so both must outlive the feeder.
    Feeder(Plugin& p, const Audio& a, size_t block, size_t step) : mPlugin(p), mAudio(a), mBlock(block), mStep(step) {
        mChannels.assign(a.channels, std::vector<float>(block));
        // The pointers are taken once the buffers have their final size. Resizing mChannels or one
        // of its buffers later would leave them dangling.
        for (auto& c : mChannels) mPointers.push_back(c.data());
    }
    bool done() const { return mDone; }
    void next() {
        const long start = mPosition;
        for (size_t i = 0; i < mBlock; ++i) {
            const long t = start + static_cast<long>(i);
            for (int c = 0; c < mAudio.channels; ++c)
                mChannels[c][i] = t < mAudio.frames() ? mAudio.interleaved[static_cast<size_t>(t) * mAudio.channels + c] : 0.0f;
        }
        // The timestamp is that of the block's first frame, not of its end.
        mPlugin.process(mPointers.data(), RealTime::frame2RealTime(start, mAudio.rate));
        mPosition += static_cast<long>(mStep);
        // Stops after the first block that reaches the end. With 485100 frames, block 1024 and
        // step 512, the last block starts at 484352 and carries 276 zeros.
        mDone = start + static_cast<long>(mBlock) >= mAudio.frames();
    }

private:
    Plugin& mPlugin;
    const Audio& mAudio;
    size_t mBlock, mStep;
    long mPosition = 0;
    // Starts false, so even an input shorter than one block is fed once.
    bool mDone = false;
    std::vector<std::vector<float>> mChannels;
    std::vector<float*> mPointers;
};

// Makes one complete pass and returns the features left at its end. Pass initialise = false only
// for an instance that was initialised earlier with the same sizes and then reset.
Plugin::FeatureSet run(Plugin& p, const Audio& a, size_t block, size_t step, bool initialise = true) {
    if (initialise) {
        // The SDK takes the step before the block, the reverse of this function's own parameters.
        EXPECT_TRUE(p.initialise(a.channels, step, block));
    }
    Feeder feed(p, a, block, step);
    while (!feed.done()) feed.next();
    return p.getRemainingFeatures();
}

// Compares times, values and labels exactly, with no tolerance. Equal sizes together with every
// output of a being found in b mean that both hold the same outputs.
void expectSameFeatures(const Plugin::FeatureSet& a, const Plugin::FeatureSet& b) {
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [output, list] : a) {
        ASSERT_TRUE(b.count(output)) << "output " << output;
        const Plugin::FeatureList& other = b.at(output);
        ASSERT_EQ(list.size(), other.size()) << "output " << output;
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].timestamp, other[i].timestamp) << output << "/" << i;
            EXPECT_EQ(list[i].duration, other[i].duration) << output << "/" << i;
            EXPECT_EQ(list[i].values, other[i].values) << output << "/" << i;
            EXPECT_EQ(list[i].label, other[i].label) << output << "/" << i;
        }
    }
}

// Chord events (start, label) of an output.
std::vector<Label> events(const Plugin::FeatureList& list) {
    std::vector<Label> e;
    // RealTime keeps whole seconds and nanoseconds apart; 1 s and 500000000 ns become 1.5.
    for (const Plugin::Feature& f : list) e.push_back({f.timestamp.sec + f.timestamp.nsec * 1e-9, f.label});
    return e;
}

// The command line's list has one entry more, at its front, so plugin chord i is compared with
// entry i + 1.
void expectCommandLineChords(const std::vector<Label>& plugin, const std::vector<Label>& cli, double tolerance) {
    ASSERT_EQ(plugin.size() + 1, cli.size());
    for (size_t i = 0; i < plugin.size(); ++i) {
        EXPECT_EQ(plugin[i].text, vampsupport::musicianName(cli[i + 1].text)) << "chord " << i;
        EXPECT_NEAR(plugin[i].time, cli[i + 1].time, tolerance) << "chord " << i;
    }
}

class VampPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        wav = vampsupport::renderSong(dir.path, "song", 44100, 2);
        song = readWav(wav);
        // Confirms the length of 11 s at 44100 Hz. This also stops the test if the file could not
        // be read, provided channels is set.
        ASSERT_EQ(song.frames(), 11 * 44100);
    }
    TempDir dir;
    std::string wav;
    Audio song;
};

TEST_F(VampPlugin, ChordsEqualTheCommandLineForAnyBlockAndStepSize) {
    const std::vector<Label> cli = vampsupport::commandLineLabels({"--accurate", "-k"}, wav, dir.path);
    struct Sizes {
        size_t block, step;
    };
    // Covers overlapping blocks, blocks laid end to end, and a pair that is neither a power of two
    // nor a whole multiple: 1000 is not divisible by 333.
    for (const Sizes s : {Sizes{512, 256}, Sizes{1024, 1024}, Sizes{1024, 512}, Sizes{4096, 1024}, Sizes{1000, 333}}) {
        SCOPED_TRACE("block " + std::to_string(s.block) + " step " + std::to_string(s.step));
        std::unique_ptr<Plugin> p = load("chords", 44100);
        ASSERT_TRUE(p);
        const Plugin::FeatureSet fs = run(*p, song, s.block, s.step);
        // Features are keyed by the output's position in the plugin's list: 0 is the chords and 1
        // the key.
        expectCommandLineChords(events(fs.at(0)), cli, 0.021);
        ASSERT_EQ(fs.at(1).size(), 1u);
        EXPECT_EQ(fs.at(1)[0].label, vampsupport::keyName(cli[0].text));
    }
}

// Each parameter set of corviso:pcp gives the labels of the program with the same options.
TEST_F(VampPlugin, PcpParametersActAsTheCommandLineOptions) {
    struct Case {
        float algorithm, blocklength, key, smoothing;
        std::vector<std::string> options;
    };
    // The numbers are plugin parameters and the strings the matching options. A parameter at the
    // program's default has no option, so algorithm 3 and block length 100 appear without one, as
    // in the first row.
    const std::vector<Case> cases = {{3, 100, 0, 0, {}},
                                     {1, 250, 0, 0, {"-a", "1", "-b", "250"}},
                                     {2, 100, 1, 0, {"-a", "2", "-k"}},
                                     {3, 200, 1, 1, {"-b", "200", "-k", "-o"}},
                                     {1, 100, 0, 1, {"-a", "1", "-o"}}};
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& o : c.options) trace += o + " ";
        SCOPED_TRACE("corviso " + trace);
        std::unique_ptr<Plugin> p = load("pcp", 44100);
        ASSERT_TRUE(p);
        p->setParameter("algorithm", c.algorithm);
        p->setParameter("blocklength", c.blocklength);
        p->setParameter("key", c.key);
        // All parameters are set before run() calls initialise().
        p->setParameter("smoothing", c.smoothing);
        const Plugin::FeatureSet fs = run(*p, song, 2048, 512);
        expectCommandLineChords(events(fs.at(0)), vampsupport::commandLineLabels(c.options, wav, dir.path), 0.0011);
        ASSERT_FALSE(fs.at(1).empty());
        // The second entry lies one block after the start: a block length of 250 ms puts it at
        // 0.25 s.
        EXPECT_NEAR(fs.at(1)[1].timestamp.sec + fs.at(1)[1].timestamp.nsec * 1e-9, c.blocklength / 1000.0, 1e-6);
    }
}

TEST_F(VampPlugin, HarteNamesAndTheTriadVocabulary) {
    std::unique_ptr<Plugin> p = load("chords", 44100);
    ASSERT_TRUE(p);
    p->setParameter("harte", 1);
    std::vector<std::string> labels;
    // events() copies the labels out, so the loop does not depend on the temporary feature set
    // that run() returned.
    for (const Label& l : events(run(*p, song, 4096, 4096).at(0))) labels.push_back(l.text);
    EXPECT_EQ(labels, (std::vector<std::string>{"F:maj", "Bb:maj", "C:7", "D:min", "G:min7", "N"}));

    // Inversions carry their bass, as the label file writes them ("CMaj/E").
    const Audio inverted = readWav(vampsupport::renderSong(dir.path, "inverted", 44100, 1, "0\tCMaj/E\n2\tGMaj\n4\n"));
    // The two styles write the bass differently: plain names give the note, C/E, and Harte names
    // its interval above the root, C:maj/3.
    for (const bool harteNames : {false, true}) {
        p = load("chords", 44100);
        p->setParameter("harte", harteNames ? 1 : 0);
        labels.clear();
        for (const Label& l : events(run(*p, inverted, 4096, 4096).at(0))) labels.push_back(l.text);
        EXPECT_EQ(labels, harteNames ? (std::vector<std::string>{"C:maj/3", "G:maj"}) : (std::vector<std::string>{"C/E", "G"}));
    }

    // Sevenths named by their triad; a seventh after its own triad continues that chord.
    const Audio merged = readWav(vampsupport::renderSong(dir.path, "merged", 44100, 1, "0\tCMaj\n2\tCMaj7\n4\tAMin7\n6\n"));
    p = load("chords", 44100);
    p->setParameter("vocabulary", 1);
    // The three rendered chords become two labels: CMaj and CMaj7 both reduce to C and join, and
    // AMin7 becomes Am.
    const Plugin::FeatureSet fs = run(*p, merged, 4096, 4096);
    labels.clear();
    for (const Label& l : events(fs.at(0))) labels.push_back(l.text);
    EXPECT_EQ(labels, (std::vector<std::string>{"C", "Am"}));
    ASSERT_EQ(fs.at(4).size(), 2u);  // one confidence per label
}

// Features of two fresh instances, of one instance after reset(), and of two instances fed in turns.
TEST_F(VampPlugin, InstancesShareNoStateAndResetStartsAfresh) {
    const Audio other = readWav(vampsupport::renderSong(dir.path, "other", 44100, 2, "0\tDMin\n3\tAMaj7\n6\n"));
    for (const char* id : {"chords", "pcp"}) {
        SCOPED_TRACE(id);
        std::unique_ptr<Plugin> a = load(id, 44100), b = load(id, 44100);
        ASSERT_TRUE(a && b);
        // The reference for the checks that follow: a second instance, this one after a reset, and
        // one fed in turns with another.
        const Plugin::FeatureSet first = run(*a, song, 1024, 512);
        expectSameFeatures(first, run(*b, song, 1024, 512));
        a->reset();
        // No second initialise() here, so reset() alone has to clear what the first pass left
        // behind.
        expectSameFeatures(first, run(*a, song, 1024, 512, false));
        // This instance has already analysed the other song, and initialise() is called on it
        // again without a reset. The result is later compared with a fresh instance.
        const Plugin::FeatureSet otherAlone = run(*b, other, 1024, 512);

        std::unique_ptr<Plugin> x = load(id, 44100), y = load(id, 44100);
        ASSERT_TRUE(x->initialise(2, 512, 1024));
        ASSERT_TRUE(y->initialise(2, 512, 1024));
        Feeder fx(*x, song, 1024, 512), fy(*y, other, 1024, 512);
        // The songs last 11 s and 6 s, so the blocks alternate until the shorter song is done and
        // the longer one then runs on alone.
        while (!fx.done() || !fy.done()) {
            if (!fx.done()) fx.next();
            if (!fy.done()) fy.next();
        }
        expectSameFeatures(first, x->getRemainingFeatures());
        expectSameFeatures(otherAlone, y->getRemainingFeatures());
    }
}

// A host runs transforms on threads of their own: instances of both plugins finishing at the same time
// give the features they give alone.
TEST_F(VampPlugin, InstancesOnSeveralThreadsGiveTheirSerialResults) {
    const Audio other = readWav(vampsupport::renderSong(dir.path, "other", 22050, 1, "0\tDMin\n3\tAMaj7\n6\n"));
    struct Job {
        const char* id;
        const Audio* audio;
        Plugin::FeatureSet serial, threaded;
    };
    // The jobs hold pointers to song and other, which must stay in place until the threads are
    // joined. The two songs differ in sample rate and channel count.
    std::vector<Job> jobs = {{"chords", &song, {}, {}}, {"pcp", &song, {}, {}}, {"chords", &other, {}, {}},
                             {"pcp", &other, {}, {}}};
    std::vector<std::unique_ptr<Plugin>> plugins;
    for (Job& j : jobs) {
        plugins.push_back(load(j.id, static_cast<float>(j.audio->rate)));
        ASSERT_TRUE(plugins.back());
        j.serial = run(*plugins.back(), *j.audio, 2048, 1024);
        // Clears the serial pass, so the thread can feed the same instance again without
        // initialising it.
        plugins.back()->reset();
    }
    std::vector<std::thread> threads;
    // Each thread uses only its own job and plugin, and neither vector grows after this point, so
    // no lock is needed. The index is captured by value because the loop goes on changing it.
    for (size_t i = 0; i < jobs.size(); ++i)
        threads.emplace_back([&, i] { jobs[i].threaded = run(*plugins[i], *jobs[i].audio, 2048, 1024, false); });
    // The results may be read only after every thread has been joined.
    for (std::thread& t : threads) t.join();
    for (const Job& j : jobs) {
        SCOPED_TRACE(j.id);
        expectSameFeatures(j.serial, j.threaded);
    }
}

// Silence, input far beyond +-1, noise, a single short block and no input at all: finite values, and
// every event starts in order within the input and ends within it.
TEST_F(VampPlugin, OddInputGivesFiniteFeaturesWithinTheInput) {
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    struct Input {
        const char* name;
        Audio audio;
    };
    std::vector<Input> inputs;
    // The sampler is a generic parameter, so each input can pass its own lambda from frame number
    // to value.
    auto make = [&](const char* name, long frames, auto sample) {
        Audio a;
        a.rate = 44100;
        a.channels = 1;
        for (long i = 0; i < frames; ++i) a.interleaved.push_back(sample(i));
        inputs.push_back({name, a});
    };
    make("silence", 5 * 44100, [](long) { return 0.0f; });
    // The two sines can add up to 65 in magnitude, far beyond full scale.
    make("loud", 5 * 44100, [](long i) { return 40.0f * std::sin(i * 0.0627f) + 25.0f * std::sin(i * 0.094f); });
    make("noise", 5 * 44100, [&](long) { return noise(random); });
    // Shorter than the block of 1024, so the plugin sees a single block with 324 zeros at its end.
    make("one block", 700, [&](long) { return noise(random); });
    for (const char* id : {"chords", "pcp"}) {
        for (const Input& in : inputs) {
            SCOPED_TRACE(std::string(id) + " on " + in.name);
            std::unique_ptr<Plugin> p = load(id, 44100);
            ASSERT_TRUE(p);
            const Plugin::FeatureSet fs = run(*p, in.audio, 1024, 512);
            // One block is allowed on top of the input: 700 frames give (700 + 1024) / 44100,
            // about 0.039 s.
            const double length = in.audio.frames() / 44100.0 + 1024 / 44100.0;  // with the padded block
            for (const auto& [output, list] : fs) {
                double previous = 0.0;
                for (const Plugin::Feature& f : list) {
                    const double t = f.timestamp.sec + f.timestamp.nsec * 1e-9;
                    const double d = f.hasDuration ? f.duration.sec + f.duration.nsec * 1e-9 : 0.0;
                    // Equal starts are allowed, and because previous begins at 0 the first event
                    // cannot have a negative time.
                    EXPECT_GE(t, previous) << "output " << output;
                    EXPECT_GE(d, 0.0) << "output " << output;
                    EXPECT_LE(t + d, length + 1e-9) << "output " << output;
                    previous = t;
                    for (float v : f.values) ASSERT_TRUE(std::isfinite(v)) << "output " << output << " at " << t;
                }
            }
        }
        std::unique_ptr<Plugin> p = load(id, 44100);
        ASSERT_TRUE(p->initialise(1, 512, 1024));
        EXPECT_TRUE(p->getRemainingFeatures().empty());  // nothing was processed
    }
}

// Takes the plugin's own descriptors as the reference, so a parameter added later is covered
// without a change here.
TEST(VampPluginSetup, DefaultsMatchTheDescriptorsAndSurviveReset) {
    for (const char* id : {"chords", "pcp"}) {
        SCOPED_TRACE(id);
        std::unique_ptr<Plugin> p = load(id, 44100);
        ASSERT_TRUE(p);
        const Plugin::ParameterList params = p->getParameterDescriptors();
        ASSERT_FALSE(params.empty());
        for (const auto& d : params) {
            EXPECT_EQ(p->getParameter(d.identifier), d.defaultValue) << d.identifier;
            EXPECT_GE(d.defaultValue, d.minValue) << d.identifier;
            EXPECT_LE(d.defaultValue, d.maxValue) << d.identifier;
        }
        ASSERT_TRUE(p->initialise(1, 1024, 1024));
        p->reset();
        for (const auto& d : params) EXPECT_EQ(p->getParameter(d.identifier), d.defaultValue) << d.identifier;
        // A value set by the host stays through reset; one outside the range is kept within it.
        p->setParameter(params[0].identifier, params[0].maxValue);
        // Asks for far more than the maximum and expects exactly the maximum after the reset. Both
        // plugins need at least two parameters for these lines.
        p->setParameter(params[1].identifier, params[1].maxValue + 1000.0f);
        p->reset();
        EXPECT_EQ(p->getParameter(params[0].identifier), params[0].maxValue);
        EXPECT_EQ(p->getParameter(params[1].identifier), params[1].maxValue);
    }
}

TEST(VampPluginSetup, SampleRatesTheEnginesCannotUseAreRefusedInInitialise) {
    struct Case {
        const char* id;
        float rate;
        float blocklength;  // pcp only
        bool accepted;
    };
    // For pcp the rate and the block length count together: at 8000 Hz a block of 100 ms is 800
    // samples and is refused, while 200 ms, 1600 samples, is accepted. A fractional rate such as
    // 44100.5 is refused too.
    const Case cases[] = {{"chords", 8000, 0, true},      {"chords", 22050, 0, true},  {"chords", 96000, 0, true},
                          {"chords", 4000, 0, false},     {"chords", 44100.5f, 0, false},
                          {"pcp", 22050, 100, true},      {"pcp", 48000, 100, true},   {"pcp", 8000, 100, false},
                          {"pcp", 8000, 200, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " at " + std::to_string(c.rate) + " Hz");
        std::unique_ptr<Plugin> p = load(c.id, c.rate);
        // Loading must succeed at every rate, even a refused one; the refusal comes from
        // initialise().
        ASSERT_TRUE(p);
        // A block length of 0 in the table leaves the plugin's default, which the chords rows rely
        // on.
        if (c.blocklength > 0) p->setParameter("blocklength", c.blocklength);
        EXPECT_EQ(p->initialise(2, 1024, 1024), c.accepted);
    }
    // More channels than the plugin mixes itself (a host's channel adapter would mix them first).
    std::unique_ptr<Plugin> p = load("chords", 44100, 0);
    ASSERT_TRUE(p);
    // The same instance is refused 17 channels and then accepts 16, so a failed initialise() must
    // leave it usable.
    EXPECT_FALSE(p->initialise(17, 1024, 1024));
    EXPECT_TRUE(p->initialise(16, 1024, 1024));
}

}  // namespace

#else

// Stands in when the plugin or the SDK is absent, so the test report shows a skip with its reason.
TEST(VampPluginSetup, NeedsThePluginAndTheHostSdk) { GTEST_SKIP() << "the Vamp plugin or host SDK is not built"; }

#endif
