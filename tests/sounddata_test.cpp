// Loading sound files into one mono buffer: channel mixing, error messages, MP3 through lame.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sounddata.h"
#include "render.h"
#include "test_support.h"

using namespace corviso;

using testsupport::TempDir;

namespace {

// Runs f, expects std::runtime_error(what) and returns what was written to stderr.
template <class F>
std::string expectError(F f, const std::string& what) {
    // Both streams are captured while f runs, and gtest allows one capturer per stream, so f must
    // not capture either stream itself and no caller may have a capture open.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    try {
        f();
        // ADD_FAILURE does not return, so a missing exception is recorded and both captures below
        // are still closed. An ASSERT here would leave them open and abort the next test that
        // captures.
        ADD_FAILURE() << "no exception, expected " << what;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), what);
    }
    // Standard output, such as the decoder's banner, is dropped. Only the error text goes back,
    // for callers that compare it.
    testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr();
}

// Returns the first executable match in PATH order, or "" when there is none, which the MP3 tests
// use to skip.
std::string findOnPath(const std::string& prog) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "";
    size_t start = 0;
    // The <= lets the empty entry after a trailing colon be tried too. With "/a:/b" the entries
    // are cut at 0..2 and 3..5, then start becomes 6, past the size of 5, and the loop ends.
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string cand = p.substr(start, end - start) + "/" + prog;
        if (access(cand.c_str(), X_OK) == 0) return cand;
        start = end + 1;
    }
    return "";
}

// A FLAC file of `frames` frames whose header claims `claimed` frames (STREAMINFO total samples).
std::string flacWithClaim(const std::string& path, int channels, int frames, int claimed) {
    // libsndfile needs the rate, channels and format set before a file is opened for writing; the
    // rest stays zero. The helper returns "" on success and a reason otherwise, because gtest's
    // ASSERT macros only work in functions returning void. Callers compare the result with "".
    SF_INFO info = {};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return "cannot write flac";
    std::vector<float> d(size_t(frames) * channels, 0.25f);
    sf_writef_float(f, d.data(), frames);
    // Closing flushes the audio and completes the header, so this must come before the file is
    // read back and patched.
    sf_close(f);
    std::string bytes = testsupport::readFile(path);
    // The header field sits after the 4-byte marker, the 4-byte block header and 10 bytes of block
    // and frame sizes. The size check makes sure bytes 18..25 exist before they are indexed.
    if (bytes.size() < 26 || bytes.compare(0, 4, "fLaC") != 0) return "unexpected flac layout";
    // Bytes 18..25: sample rate (20 bits), channels (3), bits (5), total samples (36), big-endian.
    unsigned long long v = 0;
    // The cast stops sign extension: at 44100 Hz (0x0AC44) byte 19 is 0xC4, which as a signed char
    // would set all the higher bits of v.
    for (int i = 18; i < 26; i++) v = (v << 8) | (unsigned char)bytes[i];
    // Only the low 36 bits are replaced, so rate, channels and sample width survive. For 1000
    // frames claimed as 1002, 0x3E8 becomes 0x3EA. A negative claim would spill ones into the
    // upper fields.
    v = (v & ~((1ULL << 36) - 1)) | (unsigned long long)claimed;
    // Writes v back from its lowest byte, so the order stays big-endian: for 1002, byte 25 gets
    // 0xEA and byte 24 gets 0x03. The audio behind the header is untouched and still holds
    // `frames` frames.
    for (int i = 25; i >= 18; i--, v >>= 8) bytes[i] = char(v & 0xff);
    testsupport::writeFile(path, bytes);
    return "";
}

}  // namespace

TEST(Sounddata, EmptyObjectHoldsNoSamples) {
    Sounddata s;
    EXPECT_EQ(s.frames(), 0);
    EXPECT_EQ(s.srcbuffer(), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.hasSample(0));
    // The value for an index without a sample lies far outside the -1..1 range of audio, so it
    // can't be mistaken for a real sample.
    EXPECT_EQ(s.getsample(0), -100.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the caller (the menu) says what was wrong
}

TEST(Sounddata, MonoLoadsUnchangedAndGetsampleChecksTheRange) {
    TempDir dir;
    const std::string path = dir.path + "/tone.wav";
    std::vector<float> tone = render::sine(440.0, 0.1, 22050, 0.5);
    ASSERT_TRUE(render::writeWav(path, tone, 22050, 1));
    Sounddata s(path);
    ASSERT_EQ(s.frames(), long(tone.size()));
    EXPECT_EQ(s.samplerate(), 22050);
    // The WAV stores 16-bit samples, so each value may move by up to one step of 1/32768. The
    // frame count is asserted first, which keeps the index inside the buffer.
    for (size_t i = 0; i < tone.size(); i++) ASSERT_NEAR(s.srcbuffer()[i], tone[i], 1.0 / 32768) << i;

    EXPECT_EQ(s.getsample(s.frames() - 1), s.srcbuffer()[s.frames() - 1]);
    EXPECT_TRUE(s.hasSample(0));
    EXPECT_TRUE(s.hasSample(s.frames() - 1));
    // frames() is the first index past the end; together with -1 it checks both edges, and the
    // third value lies well beyond.
    for (long bad : {s.frames(), -1L, s.frames() + 1000}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(s.hasSample(bad)) << bad;
        EXPECT_EQ(s.getsample(bad), -100.0f) << bad;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << bad;
    }
}

TEST(Sounddata, ChannelsAreAveraged) {
    TempDir dir;
    // The second file has no extension, so it loads only if the format is taken from the content
    // and not from the name.
    const std::string stereo = dir.path + "/stereo.wav", three = dir.path + "/three";  // no extension
    std::vector<float> lr, abc;
    for (int i = 0; i < 1000; i++) {
        lr.insert(lr.end(), {0.5f, -0.5f});
        abc.insert(abc.end(), {0.5f, 0.25f, 0.0f});
    }
    ASSERT_TRUE(render::writeWav(stereo, lr, 44100, 2));
    ASSERT_TRUE(render::writeWav(three, abc, 8000, 3));
    Sounddata s(stereo);
    ASSERT_EQ(s.frames(), 1000);
    // 0.5 and -0.5 cancel exactly, so this comparison is exact. The three-channel mean, (0.5 +
    // 0.25 + 0) / 3 = 0.25, passes through 16-bit rounding and a division and gets a tolerance
    // below.
    for (long i = 0; i < s.frames(); i++) ASSERT_EQ(s.srcbuffer()[i], 0.0f) << i;
    // The second load must replace both the samples and the rate: 8000 Hz here, not the 44100 Hz
    // left from the stereo file.
    s.init(three);  // reload into the same object
    ASSERT_EQ(s.frames(), 1000);
    EXPECT_EQ(s.samplerate(), 8000);
    for (long i = 0; i < s.frames(); i++) ASSERT_NEAR(s.srcbuffer()[i], 0.25f, 1e-6) << i;
}

// Samples already in memory (a plugin's buffered input) are copied.
TEST(Sounddata, SamplesInMemory) {
    const std::vector<float> samples = render::sine(440.0, 0.5, 22050);
    const Sounddata s(samples.data(), static_cast<long>(samples.size()), 22050);
    EXPECT_EQ(s.samplerate(), 22050);
    ASSERT_EQ(s.frames(), static_cast<long>(samples.size()));
    // Different addresses show that the object has its own buffer, so the caller may reuse or free
    // its samples afterwards.
    EXPECT_NE(s.srcbuffer(), samples.data());
    for (long i = 0; i < s.frames(); i++) ASSERT_EQ(s.srcbuffer()[i], samples[i]) << i;
    // A null pointer is accepted together with a count of 0.
    const Sounddata empty(nullptr, 0, 8000);
    EXPECT_EQ(empty.frames(), 0);
}

TEST(Sounddata, UnreadableFilesRaiseSoundfileerror) {
    TempDir dir;
    testsupport::writeFile(dir.path + "/corrupt.wav", "this is not a sound file at all, just text");
    testsupport::writeFile(dir.path + "/song.MP3", "not an mp3 either");
    for (const std::string name : {"/missing.wav", "/corrupt.wav", "/song.MP3"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.path + name;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        try {
            Sounddata s(path);
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "soundfileerror");
        }
        // Both captures end before the first ASSERT, which returns from the test on failure and
        // would otherwise leave them open.
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        // (libsndfile's MP3 decoder may print notes of its own before our line.)
        size_t at = err.find("import: soundfile error: ");
        // This must be fatal: the next checks index err at at - 1 and call back(), which need a
        // found position and a non-empty string.
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_TRUE(at == 0 || err[at - 1] == '\n') << err;
        EXPECT_EQ(err.back(), '\n');
        EXPECT_EQ(out.find("Decoding"), std::string::npos);  // upper-case .MP3 is not decoded
    }
    EXPECT_FALSE(testsupport::fileExists(dir.path + "/song.MP3.wav"));
}

TEST(Sounddata, FailedInitLeavesNoSamples) {
    TempDir dir;
    const std::string good = dir.path + "/good.wav";
    ASSERT_TRUE(render::writeWav(good, render::sine(220.0, 0.05, 44100), 44100, 1));
    Sounddata s(good);
    ASSERT_GT(s.frames(), 0);
    // A failed reload also drops the samples loaded before, so stale audio can't be taken for the
    // new file. The object stays usable, as the next init shows.
    expectError([&] { s.init(dir.path + "/missing.wav"); }, "soundfileerror");
    EXPECT_EQ(s.frames(), 0);
    EXPECT_EQ(s.srcbuffer(), nullptr);
    s.init(good);
    EXPECT_GT(s.frames(), 0);
}

TEST(Sounddata, HeaderPromisingMoreFramesThanTheFileHolds) {
    // libsndfile trims a WAV data chunk to the file size, so a FLAC stream header does the lying.
    TempDir dir;
    struct Case { int channels; std::string message; };
    // The mono and multichannel wordings differ, and each is compared whole, spacing included.
    for (const Case& c : {Case{1, "File contains 1002 frames. But1000 have been read.\n"},
                          Case{2, "File contains 1002 frames for each of 2channels. But 1000 have been read.\n"}}) {
        const std::string path = dir.path + "/short" + std::to_string(c.channels) + ".flac";
        ASSERT_EQ(flacWithClaim(path, c.channels, 1000, 1002), "");
        std::string err = expectError([&] { Sounddata s(path); }, "soundfileerror");
        EXPECT_EQ(err, c.message);
        // The stream finds it out when it gets there, with the same words.
        SoundStream in(path);
        std::vector<float> chunk(300);
        // Opening the stream succeeds; the error comes from a read. Three reads of 300 cover 900
        // of the 1000 real frames, so the gap to 1002 shows only later. If read returned 0 instead
        // of throwing, the loop would end and expectError would report it.
        err = expectError([&] { while (in.read(chunk.data(), 300) > 0) {} }, "soundfileerror");
        EXPECT_EQ(err, c.message);
    }
}

TEST(SoundStream, ReadsWhatSounddataLoads) {
    struct Case {
        int rate, channels;
        long chunk;
    };
    TempDir dir;
    // The chunks cover single frames, one request larger than the file (65536 against 22050
    // frames), an uneven split (22050 frames by 1000 leaves 50), and a multichannel file shorter
    // than its chunk (4000 frames against 20000).
    for (const Case& c : {Case{22050, 1, 1}, Case{44100, 1, 65536}, Case{44100, 2, 1000}, Case{8000, 3, 20000}}) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, chunks of " + std::to_string(c.chunk));
        const std::string path = dir.path + "/s" + std::to_string(c.channels) + ".wav";
        std::vector<float> frames;
        for (int i = 0; i < c.rate / 2; i++)
            for (int ch = 0; ch < c.channels; ch++) frames.push_back(std::sin(0.01 * i * (ch + 1)) * 0.3f);
        ASSERT_TRUE(render::writeWav(path, frames, c.rate, c.channels));
        const Sounddata whole(path);
        SoundStream in(path);
        EXPECT_EQ(in.samplerate(), c.rate);
        EXPECT_EQ(in.frames(), whole.frames());
        // The buffer holds c.chunk floats whatever the channel count, because read counts frames
        // and delivers one mixed value per frame.
        std::vector<float> read, chunk(c.chunk);
        while (const long n = in.read(chunk.data(), c.chunk)) read.insert(read.end(), chunk.begin(), chunk.begin() + n);
        EXPECT_EQ(in.position(), whole.frames());
        EXPECT_EQ(in.read(chunk.data(), c.chunk), 0);
        // Exact equality: mixing in pieces must give the same floats as loading at once. Comparing
        // to a bool keeps a failure from printing thousands of values.
        EXPECT_TRUE(read == std::vector<float>(whole.srcbuffer(), whole.srcbuffer() + whole.frames()));
    }
    expectError([&] { SoundStream missing(dir.path + "/missing.wav"); }, "soundfileerror");
}

TEST(Sounddata, Mp3IsDecodedWithLame) {
    const std::string lame = findOnPath("lame");
    if (lame.empty()) GTEST_SKIP() << "lame not installed";
    TempDir dir;
    const std::string wav = dir.path + "/src.wav", mp3 = dir.path + "/a.mp3";
    render::Options opt;
    ASSERT_TRUE(render::renderLabelText("0\tAMaj\n1\n", wav, opt));
    auto enc = testsupport::runProgram({lame, "--quiet", "-b", "128", wav, mp3});
    ASSERT_EQ(enc.status, 0) << enc.err;

    testing::internal::CaptureStdout();
    Sounddata s(mp3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "-------Decoding MP3 file using L.A.M.E.-----------\n");
    EXPECT_TRUE(testsupport::fileExists(mp3 + ".wav"));
    EXPECT_EQ(s.samplerate(), 44100);
    // 3000 frames are about 68 ms at 44100 Hz.
    EXPECT_NEAR(s.frames(), 44100, 3000);  // the codec may pad a little
    double energy = 0;
    for (long i = 0; i < s.frames(); i++) energy += s.srcbuffer()[i] * s.srcbuffer()[i];
    // The mean square must exceed 1e-3, an RMS of about 0.03, so a decode of the right length but
    // silent fails.
    EXPECT_GT(energy / s.frames(), 1e-3);
}

TEST(Sounddata, Mp3DecodingFailures) {
    TempDir dir;
    const std::string bad = dir.path + "/bad.mp3";
    testsupport::writeFile(bad, "no mp3 data in here");
    const std::string message = "corviso: importMP3: lame decoding of mp3 failed\n";
    if (!findOnPath("lame").empty()) {
        EXPECT_EQ(expectError([&] { Sounddata s(bad); }, "Lame decoding error"), message);
    }
    // This case needs no installed lame, since a missing input and a missing decoder end in the
    // same error.
    EXPECT_EQ(expectError([&] { Sounddata s(dir.path + "/missing.mp3"); }, "Lame decoding error"), message);

    // Decoder not installed at all.
    const char* oldPath = std::getenv("PATH");
    // The value is copied because setenv may invalidate the pointer getenv returned. PATH belongs
    // to the whole process, so it must be put back for later tests.
    std::string saved = oldPath ? oldPath : "";
    setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(expectError([&] { Sounddata s(bad); }, "Lame decoding error"), message);
    setenv("PATH", saved.c_str(), 1);
}

// A decoder that exits with 0 after writing only part of the song (a full disk, a broken stand-in) is a
// failed decoding: nothing cut off is analysed or left under NAME.mp3.wav, and the complete file of an
// earlier decoding stays as it was. The failures name their cause.
TEST(Sounddata, CutOffMp3DecodeIsRefused) {
    const std::string lame = findOnPath("lame");
    if (lame.empty()) GTEST_SKIP() << "lame not installed";
    TempDir dir;
    const std::string wav = dir.path + "/src.wav", mp3 = dir.path + "/a.mp3";
    render::Options opt;
    ASSERT_TRUE(render::renderLabelText("0\tAMaj\n4\n", wav, opt));
    ASSERT_EQ(testsupport::runProgram({lame, "--quiet", "-b", "128", wav, mp3}).status, 0);
    // The stand-in decodes with the real lame, keeps the first half of its file and reports success.
    testsupport::writeFile(dir.path + "/lame", "#!/bin/sh\n" + lame + " \"$@\" || exit 1\n"
                                               "size=$(stat -c %s \"$3\")\ntruncate -s $((size / 2)) \"$3\"\n");
    // The execute bit is needed for the PATH search to pick the script. The script cuts its third
    // argument, so it depends on the loader passing the output file there.
    ASSERT_EQ(chmod((dir.path + "/lame").c_str(), 0755), 0);
    testsupport::writeFile(mp3 + ".wav", "an earlier complete decoding");

    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.path + ":" + saved).c_str(), 1);
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "SoundStream" : "Sounddata");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        try {
            if (stream)
                SoundStream in(mp3);
            else
                Sounddata s(mp3);
            ADD_FAILURE() << "the cut-off decoding was taken";
        } catch (const SoundfileError& e) {
            EXPECT_EQ(std::string(e.what()), "Lame decoding error");
            EXPECT_EQ(e.failure(), SoundFailure::Decode);
            EXPECT_NE(e.message().find("lame decoding of mp3 failed: the decoder wrote "), std::string::npos)
                << e.message();
        }
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("of the MP3's 4.0 s"), std::string::npos) << err;
    }
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(testsupport::readFile(mp3 + ".wav"), "an earlier complete decoding");
    // The full listing proves that neither failed attempt left a temporary file beside the song.
    EXPECT_EQ(testsupport::runProgram({"/bin/ls", dir.path}).out, "a.mp3\na.mp3.wav\nlame\nsrc.wav\n");

    // The real decoder's complete file replaces the old one.
    Sounddata whole(mp3, std::cout, nullptr);
    EXPECT_NEAR(whole.frames(), 4 * 44100, 3000);
}

// Each cause of a failed load has its own name, and a loader given no error stream prints nothing.
TEST(Sounddata, FailuresNameTheirCause) {
    TempDir dir;
    testsupport::writeFile(dir.path + "/text.wav", "not a sound file");
    const std::string shortFlac = dir.path + "/short.flac", nan = dir.path + "/nan.wav";
    ASSERT_EQ(flacWithClaim(shortFlac, 1, 1000, 1002), "");
    SF_INFO info = {};
    info.samplerate = 8000;
    info.channels = 1;
    // A float format is needed because 16-bit samples can't hold a NaN. It sits at index 2, the
    // number the message reports, counted from 0.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(nan.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    const float samples[4] = {0.0f, 0.5f, NAN, 0.1f};
    sf_writef_float(f, samples, 4);
    sf_close(f);
    struct Case {
        std::string path;
        SoundFailure failure;
        std::string message;
    };
    const Case cases[] = {
        {dir.path + "/missing.wav", SoundFailure::Missing, "import: soundfile error: System error"},
        {dir.path, SoundFailure::Missing, "import: soundfile error: "},
        {dir.path + "/text.wav", SoundFailure::Format, "import: soundfile error: Format not recognised"},
        {shortFlac, SoundFailure::Truncated, "File contains 1002 frames. But1000 have been read."},
        {nan, SoundFailure::Sample, "import: soundfile error: sample 2 is not a finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStderr();
        try {
            Sounddata s(c.path, std::cout, nullptr);
            ADD_FAILURE() << "loaded";
        } catch (const SoundfileError& e) {
            EXPECT_EQ(e.failure(), c.failure);
            // rfind with position 0 is a prefix test, so text after the prefix may vary; for the
            // directory only the fixed start is checked.
            EXPECT_EQ(e.message().rfind(c.message, 0), 0u) << e.message();
            EXPECT_EQ(std::string(e.what()), "soundfileerror");
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(Sounddata, PrintSfInfo) {
    TempDir dir;
    const std::string wav = dir.path + "/info.wav";
    // 2 * 22050 interleaved values make 22050 stereo frames, printed as 1.0 s. The printed format
    // 10002 is hexadecimal: WAV (0x10000) plus 16-bit PCM (0x0002).
    std::vector<float> frames(2 * 22050, 0.1f);
    ASSERT_TRUE(render::writeWav(wav, frames, 22050, 2));
    const std::string stars = "********* File Information *************\n";

    testing::internal::CaptureStdout();
    printSfInfo(wav);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              stars + "length: 1.0s\n\nframes: 22050\nsamplerate: 22050\nchannels: 2\nformat: 10002\n"
                      "sections: 1\nseekable 1\n" + stars + "\n");

    testing::internal::CaptureStdout();
    // The file doesn't exist and still no exception comes, so an .mp3 name is reported by its
    // extension alone.
    printSfInfo(dir.path + "/never-opened.mp3");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), stars + "type:\tMP3\n" + stars + "\n");

    // The reason comes back in the exception, nothing on the error stream; the first star line is printed.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    try {
        printSfInfo(dir.path + "/missing.wav");
        ADD_FAILURE() << "no exception";
    } catch (const SoundfileError& e) {
        EXPECT_STREQ(e.what(), "soundfileerror");
        EXPECT_EQ(e.failure(), SoundFailure::Missing);
        EXPECT_EQ(e.message().rfind("import: soundfile error: ", 0), 0u) << e.message();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), stars);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SoundStream, SixteenBitSamplesEqualTheLibrarysConversion) {
    // Mono 16-bit files are read as integers and scaled by the stream itself: every value (both extremes,
    // zero, odd values) must come out as libsndfile's own float reading gives it, bit for bit, in WAV and FLAC
    // and across the stream's internal chunks (16384 frames).
    TempDir dir;
    std::vector<short> values;
    // The odd step alternates even and odd values. It ends at 32766 and passes over 0, so the
    // upper extreme and zero are added by hand.
    for (int v = -32768; v <= 32767; v += 7) values.push_back(static_cast<short>(v));
    values.push_back(32767);
    values.push_back(0);
    values.push_back(-1);
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}) {
        const std::string path = dir.path + ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV ? "/s.wav" : "/s.flac");
        SF_INFO info = {};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = format;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(sf_writef_short(f, values.data(), static_cast<sf_count_t>(values.size())),
                  static_cast<sf_count_t>(values.size()));
        sf_close(f);
        SF_INFO readInfo = {};
        SNDFILE* r = sf_open(path.c_str(), SFM_READ, &readInfo);
        ASSERT_NE(r, nullptr);
        std::vector<float> expected(values.size());
        ASSERT_EQ(sf_readf_float(r, expected.data(), static_cast<sf_count_t>(expected.size())),
                  static_cast<sf_count_t>(expected.size()));
        sf_close(r);
        // 1000 splits the 9366 values over at least ten reads, while 65536 asks for more than the
        // file holds.
        for (long chunk : {1000L, 65536L}) {
            SoundStream in(path);
            std::vector<float> got, buffer(chunk);
            while (const long n = in.read(buffer.data(), chunk)) got.insert(got.end(), buffer.begin(), buffer.begin() + n);
            ASSERT_EQ(got.size(), expected.size());
            // memcmp compares bits, so even 0.0 against -0.0 would fail. The sizes are asserted
            // equal first, which keeps it within both buffers.
            EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0) << path << ", " << chunk;
        }
        const Sounddata whole(path);
        ASSERT_EQ(whole.frames(), static_cast<long>(expected.size()));
        EXPECT_EQ(std::memcmp(whole.srcbuffer(), expected.data(), expected.size() * sizeof(float)), 0) << path;
    }
}
