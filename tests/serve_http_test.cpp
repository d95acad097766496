// corviso_serve through real HTTP on 127.0.0.1: the server program runs on a free port with a
// temporary library; uploads, analyses, results, corrections and exports, a restart, bad uploads,
// path traversal, malformed requests and load (bounded counts and times).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "render.h"
#include "test_support.h"

using namespace testsupport;
using nlohmann::json;

namespace {

// The server program on a free loopback port; stopped with SIGTERM, which must end it with status 0.
class Server {
public:
    explicit Server(const std::string& library, std::vector<std::string> extra = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The server ends with the test, even when the test is killed; its messages go nowhere.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(out[0]);
            std::vector<std::string> argv{bin("corviso_serve"), "--port", "0", "--library", library, "--jobs", "2"};
            argv.insert(argv.end(), extra.begin(), extra.end());
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        // The first line names the URL: "corviso_serve: http://127.0.0.1:PORT/" (or the --listen address).
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        const auto colon = line.rfind(':');
        if (line.rfind("corviso_serve: http://", 0) == 0 && colon != std::string::npos && colon > 22) {
            port_ = std::atoi(line.c_str() + colon + 1);
            host_ = line.substr(22, colon - 22);
        }
    }
    ~Server() {
        if (pid_ > 0) stop();
    }
    int stop() {
        kill(pid_, SIGTERM);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& host() const { return host_; }
    httplib::Client client() const {
        httplib::Client c(host_, port_);
        c.set_read_timeout(30, 0);
        c.set_connection_timeout(5, 0);
        return c;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string host_ = "127.0.0.1";
};

std::string song(const std::string& path, const std::string& labels) {
    render::Options opt;
    std::string err;
    EXPECT_TRUE(render::renderLabelText(labels, path, opt, &err)) << err;
    return readFile(path);
}

httplib::Result upload(httplib::Client& c, const std::string& body, const std::string& name = "song.wav") {
    return c.Post("/api/songs", {{"X-Filename", name}}, body, "application/octet-stream");
}

// Polls the song's state until it is done or failed (at most 60 s).
json waitFor(httplib::Client& c, const std::string& id) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    json s;
    while (std::chrono::steady_clock::now() < until) {
        auto r = c.Get(("/api/songs/" + id).c_str());
        if (!r || r->status != 200) return json{{"state", "no answer"}};
        s = json::parse(r->body);
        if (s["state"] == "done" || s["state"] == "failed") return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return s;
}

// One raw request on a fresh connection: what came back before the server closed it (bounded wait).
// halfClose: the request is complete (the server reads an end); otherwise the connection stays open for
// the answer, or with leave the client goes away at once, without reading anything.
std::string raw(int port, const std::string& request, bool halfClose = true, bool leave = false) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return "no connection";
    }
    timeval tv{15, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    if (leave) {
        close(fd);
        return "";
    }
    if (halfClose) shutdown(fd, SHUT_WR);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

int files(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// A client that writes to a connection the server has closed (a refused upload) must not die of SIGPIPE.
const bool kNoSigpipe = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

const char* kSong = "0\tCMaj\n2\tAMin\n4\tFMaj\n6\tGMaj7\n8\tCMaj\n10\n";

}  // namespace

TEST(Serve, UploadAnalyseCorrectExportAndRestart) {
    ASSERT_TRUE(kNoSigpipe);
    TempDir dir;
    const std::string lib = dir.path + "/library";
    const std::string wav = song(dir.path + "/a.wav", kSong);
    std::string id, result;
    {
        Server server(lib);
        ASSERT_GT(server.port(), 0);
        auto c = server.client();

        auto page = c.Get("/");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
        EXPECT_NE(page->body.find("app.js"), std::string::npos);
        auto js = c.Get("/app.js");
        ASSERT_TRUE(js);
        EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

        auto up = upload(c, wav, "My%20Song.wav");
        ASSERT_TRUE(up);
        ASSERT_EQ(up->status, 201) << up->body;
        id = json::parse(up->body)["id"];
        EXPECT_EQ(id.size(), 64u);
        EXPECT_EQ(waitFor(c, id)["state"], "done");

        auto r = c.Get(("/api/songs/" + id + "/result").c_str());
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        result = r->body;
        const json j = json::parse(result);
        std::vector<std::string> labels;
        for (const json& s : j["segments"]) labels.push_back(s["label"]);
        EXPECT_EQ(labels, (std::vector<std::string>{"C", "Am", "F", "G7", "C"}));
        EXPECT_EQ(j["key"]["name"], "C major");

        // The same content again is the same song, analysed once.
        auto again = upload(c, wav, "copy.wav");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 200);
        EXPECT_EQ(json::parse(again->body)["id"], id);

        // Seeking: a byte range of the audio.
        auto part = c.Get(("/api/songs/" + id + "/audio").c_str(), {{"Range", "bytes=100-199"}});
        ASSERT_TRUE(part);
        EXPECT_EQ(part->status, 206);
        EXPECT_EQ(part->body, wav.substr(100, 100));

        // A correction: the F becomes Dm7, split at 5 s; the exports carry it.
        json edits{{"segments",
                    {{{"start", 0}, {"end", 2}, {"chord", "CMaj"}},
                     {{"start", 2}, {"end", 4}, {"chord", "AMin"}},
                     {{"start", 4}, {"end", 5}, {"chord", "DMin7"}},
                     {{"start", 5}, {"end", 6}, {"chord", "FMaj/A"}},
                     {{"start", 6}, {"end", 8}, {"chord", "GMaj7"}},
                     {{"start", 8}, {"end", 10}, {"chord", "CMaj"}}}}};
        auto put = c.Put(("/api/songs/" + id + "/edits").c_str(), edits.dump(), "application/json");
        ASSERT_TRUE(put);
        EXPECT_EQ(put->status, 200) << put->body;
        auto lab = c.Get(("/api/songs/" + id + "/export/lab").c_str());
        ASSERT_TRUE(lab);
        EXPECT_EQ(lab->status, 200);
        EXPECT_NE(lab->body.find("4.000 5.000 D:min7\n5.000 6.000 F:maj/3\n"), std::string::npos) << lab->body;
        EXPECT_NE(lab->get_header_value("Content-Disposition").find("My_Song.lab"), std::string::npos);
        for (const std::string format : {"sheet", "chordpro", "musicxml"}) {
            auto sheet = c.Get(("/api/songs/" + id + "/export/" + format).c_str());
            ASSERT_TRUE(sheet);
            EXPECT_EQ(sheet->status, 200) << format;
            EXPECT_NE(sheet->body.find(format == "musicxml" ? "<kind text=\"m7\"" : "Dm7"), std::string::npos) << sheet->body;
            if (format == "chordpro") {
                EXPECT_NE(sheet->body.find("{title: My Song}"), std::string::npos) << sheet->body;
            }
        }

        // Corrections that do not fit are refused with their reason, and the saved ones stay.
        const std::vector<std::pair<std::string, std::string>> bad{
            {"not json", "not JSON"},
            {R"({"segments": [{"start": 0, "end": 2, "chord": "Hmaj"}]})", "unknown chord 'Hmaj'"},
            {R"({"segments": [{"start": 0, "end": 3, "chord": "CMaj"}, {"start": 2, "end": 4, "chord": "CMaj"}]})",
             "segment 2 starts before segment 1 ends"},
            {R"({"segments": [{"start": 0, "end": 99, "chord": "CMaj"}]})", "outside the song"},
            {R"({"segments": []})", "no segments"}};
        for (const auto& [body, reason] : bad) {
            auto b = c.Put(("/api/songs/" + id + "/edits").c_str(), body, "application/json");
            ASSERT_TRUE(b);
            EXPECT_EQ(b->status, 400) << body;
            EXPECT_NE(b->body.find(reason), std::string::npos) << b->body;
        }
        auto json2 = c.Get(("/api/songs/" + id + "/export/json").c_str());
        ASSERT_TRUE(json2);
        EXPECT_NE(json2->body.find("\"Dm7\""), std::string::npos);
        auto none = c.Get(("/api/songs/" + id + "/export/html").c_str());
        ASSERT_TRUE(none);
        EXPECT_EQ(none->status, 404);
        EXPECT_EQ(server.stop(), 0);
    }
    // A restart loses nothing: the song is listed as done, with the same result and the corrections.
    Server server(lib);
    auto c = server.client();
    auto list = c.Get("/api/songs");
    ASSERT_TRUE(list);
    const json songs = json::parse(list->body);
    ASSERT_EQ(songs.size(), 1u);
    EXPECT_EQ(songs[0]["id"], id);
    EXPECT_EQ(songs[0]["state"], "done");
    EXPECT_EQ(songs[0]["name"], "My Song.wav");
    auto r = c.Get(("/api/songs/" + id + "/result").c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, result);
    auto e = c.Get(("/api/songs/" + id + "/edits").c_str());
    ASSERT_TRUE(e);
    EXPECT_NE(e->body.find("DMin7"), std::string::npos);
}

TEST(Serve, Mp3SongsAreAnalysedAndTheirDecodedSamplesNotKept) {
    TempDir dir;
    song(dir.path + "/a.wav", kSong);
    const RunResult enc = runProgram({findOnPath("lame"), "--quiet", "-b", "128", dir.path + "/a.wav", dir.path + "/a.mp3"});
    ASSERT_EQ(enc.status, 0) << enc.err;
    Server server(dir.path + "/library");
    auto c = server.client();
    auto up = upload(c, readFile(dir.path + "/a.mp3"), "a.mp3");
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 201) << up->body;
    const std::string id = json::parse(up->body)["id"];
    EXPECT_EQ(waitFor(c, id)["state"], "done");
    auto r = c.Get(("/api/songs/" + id + "/result").c_str());
    ASSERT_TRUE(r);
    const json result = json::parse(r->body);
    std::vector<std::string> labels;
    for (const json& s : result["segments"])
        if (s["label"] != "N") labels.push_back(s["label"]);
    EXPECT_EQ(labels, (std::vector<std::string>{"C", "Am", "F", "G7", "C"}));
    auto audio = c.Get(("/api/songs/" + id + "/audio").c_str());
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->get_header_value("Content-Type"), "audio/mpeg");
    EXPECT_TRUE(fileExists(dir.path + "/library/songs/" + id + "/audio.mp3"));
    EXPECT_FALSE(fileExists(dir.path + "/library/songs/" + id + "/audio.mp3.wav"));

    // The server decodes the MP3 in-process; its chords are the ones corviso finds in the same file.
    const RunResult cli = runProgram({bin("corviso"), "--accurate", "-k", "--format", "json", dir.path + "/a.mp3",
                                      dir.path + "/"});
    ASSERT_EQ(cli.status, 0) << cli.err;
    const json expected = json::parse(readFile(dir.path + "/a.json"));
    ASSERT_EQ(result["segments"].size(), expected["segments"].size());
    for (size_t i = 0; i < expected["segments"].size(); ++i)
        for (const char* field : {"start", "end", "label"})
            EXPECT_EQ(result["segments"][i][field], expected["segments"][i][field]) << "segment " << i << " " << field;
    EXPECT_EQ(result["key"]["name"], expected["key"]["name"]);

    // An MP3 cut short (its length tag says more): the core's decoder names the shortfall.
    const std::string whole = readFile(dir.path + "/a.mp3");
    auto cut = upload(c, whole.substr(0, whole.size() / 2), "cut.mp3");
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->status, 201) << cut->body;
    const json state = waitFor(c, json::parse(cut->body)["id"]);
    EXPECT_EQ(state["state"], "failed");
    EXPECT_NE(state.value("message", "").find("decoder wrote"), std::string::npos) << state.dump();
}

TEST(Serve, BadUploadsGetTheirReasonAndTheServerGoesOn) {
    TempDir dir;
    Server server(dir.path + "/library", {"--max-upload-mb", "1"});
    ASSERT_GT(server.port(), 0);
    auto c = server.client();
    struct Case {
        std::string body;
        int status;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"just some text, not a song\n", 415, "not a sound file"},
        {"", 415, "the upload is empty"},
        {std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(20, '\0'), 415, "not a sound file"},
    };
    for (const Case& k : cases) {
        auto r = upload(c, k.body, "bad.bin");
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, k.status) << k.reason;
        EXPECT_NE(r->body.find(k.reason), std::string::npos) << r->body;
    }
    // Too large: refused on its Content-Length, before the body is read.
    const std::string large = raw(server.port(),
                                  "POST /api/songs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                      "\r\nConnection: close\r\nContent-Length: 1200000\r\n\r\n", false);
    EXPECT_EQ(large.rfind("HTTP/1.1 413", 0), 0u) << large;
    EXPECT_NE(large.find("larger than the upload limit of 1 MB"), std::string::npos) << large;
    // Cut off: the body ends before its Content-Length. Nothing is stored (the connection is closed:
    // the client has gone).
    const std::string cut = raw(server.port(),
                                "POST /api/songs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                    "\r\nContent-Length: 5000\r\n\r\n" + std::string(1000, 'R'));
    EXPECT_EQ(cut.find("HTTP/1.1 2"), std::string::npos) << cut;

    // Something that looks like MP3 but is not: accepted, then its analysis fails with a reason.
    auto fake = upload(c, "ID3" + std::string(5000, '\x01'), "fake.mp3");
    ASSERT_TRUE(fake);
    ASSERT_EQ(fake->status, 201);
    const std::string id = json::parse(fake->body)["id"];
    const json s = waitFor(c, id);
    EXPECT_EQ(s["state"], "failed");
    EXPECT_NE(s["message"].get<std::string>().find("could not be read as sound"), std::string::npos) << s;
    auto r = c.Get(("/api/songs/" + id + "/result").c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422);

    // Nothing half-received is left behind, and the server still answers: the fake MP3 is the only song.
    EXPECT_EQ(files(dir.path + "/library/incoming"), 0);
    auto list = c.Get("/api/songs");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    EXPECT_EQ(json::parse(list->body).size(), 1u);
    EXPECT_EQ(server.stop(), 0);
}

TEST(Serve, NoPathLeadsOutOfThePageOrTheLibrary) {
    TempDir dir;
    const std::string lib = dir.path + "/library";
    writeFile(dir.path + "/secret.txt", "top secret\n");
    Server server(lib);
    ASSERT_GT(server.port(), 0);
    // A song folder that is a link to a folder outside, and a real folder whose audio is a link.
    const std::string outside = dir.path + "/outside";
    mkdir(outside.c_str(), 0700);
    writeFile(outside + "/meta.json", R"({"name":"x","ext":"wav"})");
    ASSERT_EQ(symlink((dir.path + "/secret.txt").c_str(), (outside + "/audio.wav").c_str()), 0);
    const std::string linked(64, 'a'), inner(64, 'b');
    ASSERT_EQ(symlink(outside.c_str(), (lib + "/songs/" + linked).c_str()), 0);
    mkdir((lib + "/songs/" + inner).c_str(), 0700);
    writeFile(lib + "/songs/" + inner + "/meta.json", R"({"name":"x","ext":"wav"})");
    ASSERT_EQ(symlink((dir.path + "/secret.txt").c_str(), (lib + "/songs/" + inner + "/audio.wav").c_str()), 0);

    const std::vector<std::string> paths{
        "/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt", "/..%2f..%2fsecret.txt",
        "/api/songs/../../secret.txt", "/api/songs/%2e%2e%2f%2e%2e%2fsecret.txt", "/index.html/../../secret.txt",
        "/api/songs/" + linked + "/audio", "/api/songs/" + inner + "/audio", "/api/songs/" + linked,
        "/api/songs/" + inner + "/result", "/app.js%00.txt", "//secret.txt", "/api/songs/" + linked + "/../../..",
    };
    for (const std::string& p : paths) {
        const std::string answer = raw(server.port(), "GET " + p + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                          std::to_string(server.port()) + "\r\nConnection: close\r\n\r\n",
                                   false);
        EXPECT_EQ(answer.find("top secret"), std::string::npos) << p;
        EXPECT_TRUE(answer.rfind("HTTP/1.1 404", 0) == 0 || answer.rfind("HTTP/1.1 400", 0) == 0) << p << "\n" << answer;
    }
    // Another site's name for this address (DNS rebinding) and another origin's changes are refused.
    auto c = server.client();
    auto rebound = c.Get("/api/songs", {{"Host", "evil.example:" + std::to_string(server.port())}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    auto foreign = c.Post("/api/songs", {{"Origin", "http://evil.example"}}, "RIFF", "application/octet-stream");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
}

TEST(Serve, LoadUploadsResultPollingDisconnectsAndMalformedRequests) {
    TempDir dir;
    Server server(dir.path + "/library");
    ASSERT_GT(server.port(), 0);
    const int port = server.port();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

    // 20 different short songs uploaded at once.
    const char* chords[] = {"CMaj", "AMin", "FMaj", "GMaj", "DMin", "EMin", "BbMaj", "AMaj", "EMaj", "DMaj"};
    std::vector<std::string> bodies;
    for (int i = 0; i < 20; ++i)
        bodies.push_back(song(dir.path + "/s" + std::to_string(i) + ".wav",
                              std::string("0\t") + chords[i % 10] + "\n1.5\t" + chords[(i / 10 + i + 3) % 10] + "\n3\n"));
    std::vector<std::string> ids(20);
    std::vector<int> statuses(20, 0);
    std::vector<std::string> errors(20);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < 20; ++i)
            threads.emplace_back([&, i] {
                auto c = server.client();
                auto r = upload(c, bodies[i], "s" + std::to_string(i) + ".wav");
                if (!r) {
                    errors[i] = httplib::to_string(r.error());
                    return;
                }
                statuses[i] = r->status;
                if (r->status == 201) ids[i] = json::parse(r->body)["id"];
            });
        // Meanwhile: a client that leaves in the middle of its upload, and malformed requests.
        threads.emplace_back([&] {
            raw(port, "POST /api/songs HTTP/1.1\r\n" + host + "Content-Length: 800000\r\n\r\n" + std::string(200000, 'M'),
                false, true);
        });
        threads.emplace_back([&] {
            const std::vector<std::string> malformed{
                "GARBAGE\r\n\r\n",
                "GET\r\n\r\n",
                "GET / HTTP/9.9\r\n" + host + "\r\n",
                "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
                "GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(20000, 'b') + "\r\n\r\n",
                "POST /api/songs HTTP/1.1\r\n" + host + "Content-Length: abc\r\n\r\nRIFF",
                "POST /api/songs HTTP/1.1\r\n" + host + "Content-Length: -5\r\n\r\n",
                "POST /api/songs HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999999\r\n\r\n",
                "POST /api/songs HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nZZZ\r\nxx\r\n",
                std::string("\0\0\0\x16\x03\x01", 6),
            };
            for (const std::string& m : malformed) {
                const std::string answer = raw(port, m);
                EXPECT_EQ(answer.find("HTTP/1.1 2"), std::string::npos) << m.substr(0, 60) << "\n" << answer;
            }
        });
        for (std::thread& t : threads) t.join();
    }
    for (int i = 0; i < 20; ++i) ASSERT_EQ(statuses[i], 201) << i << " " << errors[i];

    // 200 result requests while the songs are analysed: each the result or "not analysed yet".
    std::atomic<int> answered{0}, odd{0};
    {
        std::vector<std::thread> pollers;
        for (int t = 0; t < 4; ++t)
            pollers.emplace_back([&, t] {
                auto c = server.client();
                for (int k = 0; k < 50; ++k) {
                    auto r = c.Get(("/api/songs/" + ids[(t * 50 + k) % 20] + "/result").c_str());
                    if (r && (r->status == 200 || r->status == 409)) ++answered;
                    else ++odd;
                }
            });
        for (std::thread& t : pollers) t.join();
    }
    EXPECT_EQ(answered, 200);
    EXPECT_EQ(odd, 0);

    auto c = server.client();
    for (const std::string& id : ids) EXPECT_EQ(waitFor(c, id)["state"], "done") << id;
    EXPECT_EQ(files(dir.path + "/library/incoming"), 0);
    auto list = c.Get("/api/songs");
    ASSERT_TRUE(list);
    EXPECT_EQ(json::parse(list->body).size(), 20u);

    // The server's peak memory through all of it.
    std::ifstream status("/proc/" + std::to_string(server.pid()) + "/status");
    std::string line;
    long peakKb = 0;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) peakKb = std::atol(line.c_str() + 6);
    std::printf("corviso_serve peak resident memory: %ld MB\n", peakKb / 1024);
    ::testing::Test::RecordProperty("peak_rss_mb", std::to_string(peakKb / 1024));
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, 1024L * 1024);
    EXPECT_EQ(server.stop(), 0);
}

TEST(Serve, CommandLineMistakesAreNamed) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--port", "http"}, "--port needs a number from 0 to 65535, not 'http'"},
        {{"--jobs", "0"}, "--jobs needs a number from 1 to 64, not '0'"},
        {{"--max-upload-mb", "-3"}, "--max-upload-mb needs a number"},
        {{"extra"}, "unexpected argument 'extra'"},
        {{"--library", "/proc/no/such/place"}, "cannot create the folder"},
    };
    for (const auto& [args, message] : cases) {
        std::vector<std::string> argv{bin("corviso_serve")};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult r = runProgram(argv);
        EXPECT_EQ(r.status, 1) << message;
        EXPECT_FALSE(r.signaled);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
}

// Request bodies other than an upload are read whole into memory: a large one is refused on its
// Content-Length before it is read, one without a length is not taken at all; the upload limit stays.
TEST(Serve, OnlyUploadsTakeLargeBodies) {
    TempDir dir;
    Server server(dir.path + "/library");
    ASSERT_GT(server.port(), 0);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\nConnection: close\r\n";
    const std::string edits = "PUT /api/songs/" + std::string(64, 'a') + "/edits HTTP/1.1\r\n" + host;
    struct Case {
        std::string request;
        std::string status;
    };
    const std::vector<Case> cases{
        {edits + "Content-Length: 100000000\r\n\r\n", "HTTP/1.1 413"},
        {edits + "Transfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 411"},
        {"POST /api/songs/" + std::string(64, 'a') + "/edits HTTP/1.1\r\n" + host + "Content-Length: 9000000\r\n\r\n",
         "HTTP/1.1 413"},
        {edits + "Content-Length: 2\r\n\r\n{}", "HTTP/1.1 404"},  // a small body reaches the route
    };
    for (const Case& k : cases) {
        // The body is never sent: an answer must come without it.
        const std::string answer = raw(server.port(), k.request, false);
        EXPECT_EQ(answer.rfind(k.status, 0), 0u) << k.request.substr(0, 90) << "\n" << answer;
    }
    // An upload of 5 MB (more than any other body may hold) still arrives and is judged as sound.
    auto c = server.client();
    auto big = upload(c, std::string(5 << 20, 'x'), "big.bin");
    ASSERT_TRUE(big) << httplib::to_string(big.error());
    EXPECT_EQ(big->status, 415);
    EXPECT_EQ(server.stop(), 0);
}

// Another loopback address (--listen 127.0.0.2): requests naming it in their Host header are served,
// names of other places still refused.
TEST(Serve, AnyLoopbackAddressServesItsOwnName) {
    TempDir dir;
    Server server(dir.path + "/library", {"--listen", "127.0.0.2"});
    ASSERT_GT(server.port(), 0);
    ASSERT_EQ(server.host(), "127.0.0.2");
    auto c = server.client();  // Host: 127.0.0.2:PORT
    auto r = c.Get("/api/songs");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200) << r->body;
    r = c.Get("/api/songs", {{"Host", "evil.example:" + std::to_string(server.port())}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(server.stop(), 0);
}

// A failed analysis whose error.txt cannot be written (here a folder stands in its place) is still
// reported as failed, with its reason, for as long as the server runs.
TEST(Serve, AFailureIsKeptWhenItCannotBeStored) {
    TempDir dir;
    const std::string body = "ID3" + std::string(5000, '\x01');  // looks like MP3, is none
    writeFile(dir.path + "/fake.mp3", body);
    const RunResult hash = runProgram({"/usr/bin/python3", "-c",
                                       "import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
                                       dir.path + "/fake.mp3"});
    ASSERT_EQ(hash.status, 0) << hash.err;
    const std::string id = hash.out.substr(0, 64);
    ASSERT_EQ(runProgram({"/bin/mkdir", "-p", dir.path + "/library/songs/" + id + "/error.txt"}).status, 0);
    Server server(dir.path + "/library");
    ASSERT_GT(server.port(), 0);
    auto c = server.client();
    auto r = upload(c, body, "fake.mp3");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 201) << r->body;
    ASSERT_EQ(json::parse(r->body)["id"], id);
    const json s = waitFor(c, id);
    EXPECT_EQ(s["state"], "failed") << s;
    EXPECT_NE(s.value("message", "").find("could not be read as sound"), std::string::npos) << s;
    EXPECT_EQ(server.stop(), 0);
}
