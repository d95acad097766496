// The server's live sessions over real HTTP on 127.0.0.1: a rendered song sent as the page sends the
// microphone (float32 chunks of a quarter second) gives its chords back in order; bad requests get their
// reason and the server goes on.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "Sounddata.h"
#include "render.h"
#include "test_support.h"

using namespace testsupport;
using nlohmann::json;

namespace {

// corviso_serve on a free loopback port with a temporary library, stopped with SIGTERM.
struct Serve {
    TempDir dir;
    pid_t pid = -1;
    // Stays 0 when the pipe fails or the server's first line has no colon, so each test asserts a
    // port above 0 before it sends anything.
    int port = 0;
    Serve() {
        int out[2];
        if (pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            // The child's standard output becomes the pipe, through which the parent learns the
            // port, while standard error goes to /dev/null and stays out of the test's output.
            dup2(out[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(out[0]);
            const std::string server = bin("corviso_serve"), library = dir.path + "/library";
            // Port 0 lets the system pick a free one. execl returns only on failure; _exit then
            // ends the child without running the test program's exit handlers.
            execl(server.c_str(), server.c_str(), "--port", "0", "--library", library.c_str(), (char*)nullptr);
            _exit(127);
        }
        // The parent gives up its own writing end, or a server that dies before printing a line
        // would leave the read below waiting forever instead of seeing the end of the pipe.
        close(out[1]);
        std::string line;
        // Reading byte by byte stops right at the first newline. It blocks until the server has
        // announced itself, so no test sends a request before that.
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        const auto colon = line.rfind(':');
        if (colon != std::string::npos) port = std::atoi(line.c_str() + colon + 1);
    }
    ~Serve() {
        kill(pid, SIGTERM);
        int st = 0;
        waitpid(pid, &st, 0);
    }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(30, 0);
        return c;
    }
};

std::string startSession(httplib::Client& c, int rate) {
    // A failed start is recorded without ending the test, as a function that returns a value
    // cannot use ASSERT. The caller gets an empty id, which its check for 32 characters catches.
    const auto r = c.Post("/api/live", json{{"rate", rate}}.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 200);
    return r && r->status == 200 ? json::parse(r->body)["id"].get<std::string>() : "";
}

}  // namespace

TEST(LiveServe, ASongSentInChunksComesBackAsItsChordsInOrder) {
    Serve serve;
    ASSERT_GT(serve.port, 0);
    TempDir dir;
    std::string err;
    ASSERT_TRUE(render::renderLabelText("0\tCMaj\n1,5\tAMin\n3\tFMaj\n4,5\tGMaj\n6\n", dir.path + "/s.wav",
                                        render::Options(), &err)) << err;
    Sounddata sd(dir.path + "/s.wav");
    httplib::Client c = serve.client();
    const std::string id = startSession(c, 44100);
    ASSERT_EQ(id.size(), 32u);
    std::vector<std::string> chords;
    double heard = 0.0;
    // An ASSERT in here leaves only the lambda, so after a failed reply the test goes on with the
    // next chunk.
    auto take = [&](const httplib::Result& r) {
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        const json j = json::parse(r->body);
        for (const json& e : j["events"])
            if (e["type"] == "chord" && e["chord"] != "N") chords.push_back(e["chord"]);
        if (j.contains("heard")) heard = j["heard"].get<double>();
    };
    // A quarter of a second at 44100 samples per second; the 6 s song makes 264600 samples, or 24
    // such chunks.
    const long quarter = 11025;
    for (long at = 0; at < sd.frames(); at += quarter) {
        const long n = std::min(quarter, sd.frames() - at);
        take(c.Post("/api/live/" + id + "/audio",
                    std::string(reinterpret_cast<const char*>(sd.srcbuffer() + at), n * sizeof(float)),
                    "application/octet-stream"));
    }
    EXPECT_NEAR(heard, 6.0, 1e-3);
    // The reply to the end of the session is taken like the others because it can bring the last
    // chords, so the chords are compared only after it.
    take(c.Delete("/api/live/" + id));
    EXPECT_EQ(chords, (std::vector<std::string>{"C", "Am", "F", "G"}));
    // The session is gone once ended.
    const auto gone = c.Post("/api/live/" + id + "/audio", std::string(16, '\0'), "application/octet-stream");
    // Sixteen zero bytes are four whole samples, so the 404 comes from the session and not from
    // the body.
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
}

TEST(LiveServe, BadRequestsGetTheirReasonAndTheServerGoesOn) {
    Serve serve;
    ASSERT_GT(serve.port, 0);
    httplib::Client c = serve.client();
    struct Case {
        std::string what, body;
        int status;
        std::string error;
    };
    for (const Case& k : {Case{"no rate", "{}", 400, "samples per second"}, Case{"not JSON", "rate=44100", 400, "expected"},
                          Case{"too low", "{\"rate\": 4000}", 400, "from 8000 to 192000"},
                          Case{"not whole", "{\"rate\": 44100.5}", 400, "whole number"}}) {
        const auto r = c.Post("/api/live", k.body, "application/json");
        ASSERT_TRUE(r) << k.what;
        EXPECT_EQ(r->status, k.status) << k.what;
        EXPECT_NE(r->body.find(k.error), std::string::npos) << k.what << ": " << r->body;
    }
    // The low rate keeps the limit small: 4 s of 8000 samples of 4 bytes are 128000 bytes, and the
    // body one sample longer is already refused.
    const std::string id = startSession(c, 8000);
    struct Chunk {
        std::string what, body;
        int status;
        std::string error;
    };
    // All four go to the same session in this order, so the two refused chunks must leave it
    // usable. Six bytes are one and a half samples; bytes of 0xff make each sample a NaN, which is
    // still answered with 200.
    for (const Chunk& k : {Chunk{"cut sample", std::string(6, '\0'), 400, "whole float32"},
                           Chunk{"over 4 s", std::string(8000 * 4 * 4 + 4, '\0'), 413, "at most 4 s"},
                           Chunk{"garbage", std::string(4000, '\xff'), 200, "\"events\""},
                           Chunk{"empty", "", 200, "\"events\""}}) {
        const auto r = c.Post("/api/live/" + id + "/audio", k.body, "application/octet-stream");
        ASSERT_TRUE(r) << k.what;
        EXPECT_EQ(r->status, k.status) << k.what;
        EXPECT_NE(r->body.find(k.error), std::string::npos) << k.what << ": " << r->body;
    }
    // Unknown sessions, ids that are no ids, and a page of another site.
    EXPECT_EQ(c.Post("/api/live/" + std::string(32, 'a') + "/audio", "", "application/octet-stream")->status, 404);
    // The encoded slashes decode to ../../etc, which gets the same 404 as a well-formed id that
    // nobody holds.
    EXPECT_EQ(c.Post("/api/live/..%2f..%2fetc/audio", "", "application/octet-stream")->status, 404);
    EXPECT_EQ(c.Delete("/api/live/" + std::string(32, 'b'))->status, 404);
    const auto foreign = c.Post("/api/live", httplib::Headers{{"Origin", "http://evil.example"}}, "{\"rate\": 44100}",
                                "application/json");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    // At most eight listeners at once; the ninth is told so.
    std::vector<std::string> ids{id};
    // Counting starts at 1 because the session opened above is still running: one and seven more
    // make eight.
    for (int i = 1; i < 8; ++i) ids.push_back(startSession(c, 44100));
    const auto ninth = c.Post("/api/live", "{\"rate\": 44100}", "application/json");
    ASSERT_TRUE(ninth);
    EXPECT_EQ(ninth->status, 503);
    EXPECT_NE(ninth->body.find("too many live listeners"), std::string::npos);
    // Ending one session must free its place at once, so the next start succeeds where the ninth
    // was refused.
    EXPECT_EQ(c.Delete("/api/live/" + ids.back())->status, 200);
    EXPECT_EQ(startSession(c, 44100).size(), 32u);
    EXPECT_EQ(c.Get("/api/songs")->status, 200);
}
