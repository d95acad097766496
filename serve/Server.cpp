/*
 * Serves the player's page and its song library over HTTP. An upload is stored in the Library and
 * queued in Analyses; the page then asks for state, result, corrections, audio and exports under
 * the song's id. Corrections live in edits.json beside the untouched result.json and are applied
 * when a song is exported. Each request first passes a check of its Host, body length and Origin,
 * then reaches a handler. run() blocks the stop signals before it starts a thread, listens until
 * one arrives, then shuts down the server and the analyses in that order.
 */
#include "Server.h"

#include <fcntl.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "Analyses.h"
#include "ChordVocabulary.h"
#include "Formats.h"
#include "Library.h"
#include "LiveSessions.h"
#include "Reporter.h"
#include "StoredResult.h"
#include "WebAssets.h"

namespace corviso {
namespace serve {

namespace {

using nlohmann::json;

// Sent with each page and asset. Scripts and styles load only from this server, so an inline
// script or style added to a page would not run or apply.
const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; media-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The parentheses make the id req.matches[1] in the handlers. The pattern accepts what
// Library::validId() accepts, so an id in uppercase matches no route.
const char* kIdPattern = "([0-9a-f]{64})";

// The largest body of a request other than an upload (the corrections of a song are a few kB).
const std::uint64_t kMaxRequestBody = 4u << 20;

// A name without a dot is taken whole as the extension, since npos + 1 is 0. Extensions without a
// line here, such as "caf" or "snd", are sent as plain bytes.
std::string mimeOf(const std::string& name) {
    const std::string ext = name.substr(name.rfind('.') + 1);
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "js") return "text/javascript; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "mp3") return "audio/mpeg";
    if (ext == "wav" || ext == "w64") return "audio/wav";
    if (ext == "flac") return "audio/flac";
    if (ext == "ogg") return "audio/ogg";
    if (ext == "aiff") return "audio/aiff";
    return "application/octet-stream";
}

// File names from uploads end up in these answers and may hold bytes that are not UTF-8; dump()
// would throw on them without the replacing handler. The -1 keeps the JSON on one line.
void sendJson(httplib::Response& res, const json& j, int status = 200) {
    res.status = status;
    res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& message) {
    sendJson(res, json{{"error", message}}, status);
}

// "a%20b" becomes "a b". A '%' without two hex digits after it stays as it is, so "100%" is
// unchanged, and stoi is given nothing it would throw on. A '+' is not turned into a space.
std::string urlDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A download's file name from the song's name: letters, digits, '-', '_' and '.' only.
std::string downloadName(const std::string& name, const std::string& ext) {
    // "My song.v2.mp3" gives "My_song_v2" and then the export's extension: only the last dot cuts,
    // the others become '_'. No quote or line break from the name can get into the quoted header
    // value.
    std::string base = name.substr(0, name.rfind('.'));
    std::string out;
    for (char c : base) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    if (out.empty()) out = "song";
    return out.substr(0, 80) + ext;
}

// The core's formats offered as exports: all but the label file of -v 1 (its own line format) and the
// read-only page.
bool exportable(const std::string& format) { return format != "txt" && format != "html"; }

bool isLoopback(const std::string& host) {
    return host == "127.0.0.1" || host == "::1" || host == "localhost" || host.rfind("127.", 0) == 0;
}

// Holds only references, so the options, the library and the analyses must outlive it. Its methods
// run on several server threads at once, and it has no changing state of its own.
class App {
public:
    App(const Options& o, Library& lib, Analyses& analyses) : o_(o), lib_(lib), analyses_(analyses) {}

    void routes(httplib::Server& svr) {
        svr.Get("/", [](const httplib::Request&, httplib::Response& res) { page(res, "index.html"); });
        for (const WebAsset& a : webAssets()) {
            // Copied into the handler, which runs long after this loop has ended.
            const std::string name = a.name;
            svr.Get("/" + name, [name](const httplib::Request&, httplib::Response& res) { page(res, name); });
        }
        svr.Get("/api/songs", [this](const httplib::Request&, httplib::Response& res) { list(res); });
        // The form with a ContentReader hands the body over in pieces, so a song is not held in
        // memory whole.
        svr.Post("/api/songs", [this](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) { upload(req, res, reader); });
        const std::string song = std::string("/api/songs/") + kIdPattern;
        svr.Get(song, [this](const httplib::Request& req, httplib::Response& res) {
            // known() has already sent the 404 when it returns false, so handlers just return.
            if (!known(req, res)) return;
            sendJson(res, status(req.matches[1]));
        });
        svr.Get(song + "/result", [this](const httplib::Request& req, httplib::Response& res) { result(req, res); });
        svr.Get(song + "/edits", [this](const httplib::Request& req, httplib::Response& res) {
            std::string text;
            if (!known(req, res)) return;
            if (!lib_.read(req.matches[1], "edits.json", text)) return sendError(res, 404, "no corrections");
            res.set_content(text, "application/json");
        });
        svr.Put(song + "/edits", [this](const httplib::Request& req, httplib::Response& res) { saveEdits(req, res); });
        svr.Delete(song + "/edits", [this](const httplib::Request& req, httplib::Response& res) {
            if (!known(req, res)) return;
            // A missing file is not reported, so deleting corrections that do not exist also
            // answers ok.
            lib_.remove(req.matches[1], "edits.json");
            sendJson(res, json{{"ok", true}});
        });
        svr.Get(song + "/audio", [this](const httplib::Request& req, httplib::Response& res) { audio(req, res); });
        svr.Get(song + "/svg", [this](const httplib::Request& req, httplib::Response& res) {
            std::string text;
            if (!known(req, res)) return;
            if (!lib_.read(req.matches[1], "result.svg", text)) return sendError(res, 404, "no picture yet");
            // The picture gets a policy of its own: opened directly as a document it may use its
            // inline styles but load or run nothing else.
            res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
            res.set_content(text, "image/svg+xml");
        });
        // The format is the second group of the pattern, after the id, and so req.matches[2].
        svr.Get(song + "/export/([a-z]+)",
                [this](const httplib::Request& req, httplib::Response& res) { exportSong(req, res); });
        svr.Get("/api/limits", [this](const httplib::Request&, httplib::Response& res) {
            sendJson(res, json{{"max_upload_bytes", o_.maxUpload}});
        });
        svr.Get("/api/formats", [](const httplib::Request&, httplib::Response& res) {
            json f = json::array();
            for (const std::string& name : formatNames())
                if (exportable(name)) f.push_back(name);
            sendJson(res, f);
        });
        svr.Get("/api/vocabulary", [](const httplib::Request&, httplib::Response& res) {
            json q = json::array();
            for (const ChordQuality& c : chordQualities())
                q.push_back({{"name", c.name}, {"harte", c.harte}, {"symbol", c.symbol}, {"intervals", c.intervals}});
            sendJson(res, q);
        });
    }

private:
    static void page(httplib::Response& res, const std::string& name) {
        const WebAsset* a = webAsset(name);
        if (!a) return sendError(res, 404, "no such page");
        res.set_header("Content-Security-Policy", kPagePolicy);
        res.set_content(a->text, mimeOf(name));
    }

    // Asks for the audio and not just for the folder, so a song whose storing stopped before
    // meta.json was written counts as unknown. On false the answer is already set.
    bool known(const httplib::Request& req, httplib::Response& res) {
        if (lib_.hasAudio(req.matches[1])) return true;
        sendError(res, 404, "no such song");
        return false;
    }

    // Joins the state from the queue with the name kept on disk. Without a readable meta.json the
    // answer simply has no "name".
    json status(const std::string& id) {
        const Analyses::State s = analyses_.state(id);
        json j{{"id", id}, {"state", s.state}, {"percent", s.percent}, {"position", s.position}, {"message", s.message}};
        std::string meta;
        if (lib_.read(id, "meta.json", meta)) {
            const json m = json::parse(meta, nullptr, false);
            if (m.is_object()) j["name"] = m.value("name", "");
        }
        return j;
    }

    void list(httplib::Response& res) {
        json out = json::array();
        for (const std::string& id : lib_.songs()) {
            if (!lib_.hasAudio(id)) continue;
            json j = status(id);
            std::string text;
            // Only finished songs have their result read, for duration and key; the others are
            // listed with their state alone. If the stored JSON is not an object, both fields are
            // left out.
            if (j["state"] == "done" && lib_.read(id, "result.json", text)) {
                const json r = json::parse(text, nullptr, false);
                if (r.is_object()) {
                    j["duration"] = r.value("duration", 0.0);
                    if (r.contains("key") && r["key"].is_object()) j["key"] = r["key"].value("name", "");
                }
            }
            out.push_back(j);
        }
        sendJson(res, out);
    }

    void upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        // The page sends the name percent-encoded, since a header is no place for arbitrary
        // characters.
        const std::string name = urlDecode(req.get_header_value("X-Filename"));
        std::uint64_t expected = 0;
        const bool hasLength = req.has_header("Content-Length");
        if (hasLength) {
            expected = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
            // A length that is too large is refused before any of the body is stored.
            if (expected > o_.maxUpload) return sendError(res, 413, tooLarge());
        }
        try {
            Upload up(lib_);
            bool over = false;
            const bool complete = reader([&](const char* data, size_t n) {
                // Counted again while reading, because the length may not have been given. The
                // reader returns false both here and on a broken connection; the flag tells the
                // two apart.
                if (up.bytes() + n > o_.maxUpload) {
                    over = true;
                    return false;
                }
                up.write(data, n);
                return true;
            });
            if (over) return sendError(res, 413, tooLarge());
            // A body shorter than announced is refused, so half a song is not stored. Returning
            // destroys the Upload, which removes its temporary file.
            if (!complete || (hasLength && up.bytes() != expected))
                return sendError(res, 400, "the upload was cut off: " + std::to_string(up.bytes()) + " of " +
                                               (hasLength ? std::to_string(expected) : std::string("the")) +
                                               " bytes arrived; please send the file again");
            const Stored s = up.finish(name);
            // Queued before status() is asked, so the answer already shows the new state. This is
            // done for content that was there before, too.
            analyses_.enqueue(s.id);
            json j = status(s.id);
            // 201 when the content was new, 200 when the library already had it.
            sendJson(res, j, s.fresh ? 201 : 200);
        } catch (const UploadError& e) {
            // This handler must come first: UploadError derives from std::runtime_error and would
            // otherwise be answered as a 500.
            sendError(res, 415, e.what());
        } catch (const std::exception& e) {
            sendError(res, 500, e.what());
        }
    }

    std::string tooLarge() const {
        // The shift gives whole megabytes: 209715200 bytes is 200 MB.
        return "the file is larger than the upload limit of " + std::to_string(o_.maxUpload >> 20) +
               " MB (corviso_serve --max-upload-mb)";
    }

    void result(const httplib::Request& req, httplib::Response& res) {
        if (!known(req, res)) return;
        std::string text;
        // The file decides first, so a stored result is sent without asking the queue. Otherwise
        // 422 means the analysis failed and 409 that it is still to come, with the percentage.
        if (lib_.read(req.matches[1], "result.json", text)) return res.set_content(text, "application/json");
        const json s = status(req.matches[1]);
        if (s["state"] == "failed") return sendJson(res, json{{"error", s["message"]}, {"state", "failed"}}, 422);
        sendJson(res, json{{"error", "not analysed yet"}, {"state", s["state"]}, {"percent", s["percent"]}}, 409);
    }

    // Fills r from the stored analysis, with the corrections on top when corrected is true. On
    // false the error answer has been sent and the caller must only return. A song without
    // edits.json is no error: r then holds the plain analysis.
    bool loadResult(const std::string& id, bool corrected, Result& r, httplib::Response& res) {
        std::string text;
        if (!lib_.read(id, "result.json", text)) {
            sendError(res, 409, "not analysed yet");
            return false;
        }
        try {
            r = resultFromJson(text);
        } catch (const std::exception& e) {
            sendError(res, 500, e.what());
            return false;
        }
        std::string edits;
        if (corrected && lib_.read(id, "edits.json", edits)) {
            const std::string error = applyEdits(r, json::parse(edits, nullptr, false));
            if (!error.empty()) {
                sendError(res, 500, "stored corrections unreadable: " + error);
                return false;
            }
        }
        return true;
    }

    void saveEdits(const httplib::Request& req, httplib::Response& res) {
        if (!known(req, res)) return;
        const std::string id = req.matches[1];
        Result r;
        // New corrections are tried on the plain analysis, not on top of earlier ones, because
        // they replace the stored file as a whole.
        if (!loadResult(id, false, r, res)) return;
        const json edits = json::parse(req.body, nullptr, false);
        if (edits.is_discarded()) return sendError(res, 400, "the corrections are not JSON");
        // r serves only as a trial here and is thrown away; an empty string means the corrections
        // could be applied.
        const std::string error = applyEdits(r, edits);
        if (!error.empty()) return sendError(res, 400, error);
        // Rebuilt from the three known keys, so anything else in the request is not stored. The
        // keys are read without a test of their own, so this must stay behind applyEdits().
        json clean{{"segments", json::array()}};
        for (const json& s : edits["segments"])
            clean["segments"].push_back({{"start", s["start"]}, {"end", s["end"]}, {"chord", s["chord"]}});
        try {
            lib_.writeAtomically(id, "edits.json", clean.dump() + "\n");
        } catch (const std::exception& e) {
            return sendError(res, 500, e.what());
        }
        sendJson(res, json{{"ok", true}});
    }

    void audio(const httplib::Request& req, httplib::Response& res) {
        if (!known(req, res)) return;
        const std::string name = lib_.audioName(req.matches[1]);
        std::uint64_t size = 0;
        const int fd = lib_.open(req.matches[1], name, &size);
        if (fd < 0) return sendError(res, 404, "no audio");
        // The content provider is called after this handler has returned, and it may be copied.
        // The shared pointer closes the descriptor when the last copy goes, also when the client
        // leaves early.
        auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
            close(*f);
            delete f;
        });
        res.set_content_provider(static_cast<size_t>(size), mimeOf(name),
                                 [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                     char buf[65536];
                                     // pread takes the offset from the call, so a range in the
                                     // middle of the song works without a file position to keep.
                                     // One call sends at most 65536 bytes and the server asks
                                     // again for the rest: 200000 bytes take four calls.
                                     const ssize_t n = pread(*file, buf, std::min(length, sizeof buf),
                                                             static_cast<off_t>(offset));
                                     // Nothing read before the announced size is reached ends the
                                     // transfer as failed.
                                     if (n <= 0) return false;
                                     sink.write(buf, static_cast<size_t>(n));
                                     return true;
                                 });
    }

    void exportSong(const httplib::Request& req, httplib::Response& res) {
        if (!known(req, res)) return;
        const std::string id = req.matches[1];
        const std::string format = req.matches[2];
        const auto& names = formatNames();
        // The pattern allows any lowercase word, so the name is checked against the core's list
        // here.
        if (!exportable(format) || std::find(names.begin(), names.end(), format) == names.end())
            return sendError(res, 404, "no export format '" + format + "'");
        Result r;
        if (!loadResult(id, true, r, res)) return;
        std::string meta, songName = "song";
        if (lib_.read(id, "meta.json", meta)) {
            const json m = json::parse(meta, nullptr, false);
            if (m.is_object()) songName = m.value("name", "song");
        }
        // The export carries the song's name as its source in place of what the analysis stored
        // there.
        r.source = songName;
        try {
            // Beats for the sheets come from the stored analysis; without them the sheets count half-second
            // beats: analysing the song again for beats would also bring back its chords, not the corrected ones.
            if ((format == "sheet" || format == "chordpro" || format == "musicxml") && r.beats.empty())
                for (double t = 0; t < r.seconds; t += 0.5) r.beats.push_back(t);
            // The text is made before the download header is set, so a failure is answered as
            // plain JSON and not as an attachment. With the fallback above, a song of 1.8 s gets
            // beats at 0, 0.5, 1.0 and 1.5.
            const std::string text = formatText(format, r);  // a pure function of the stored result
            res.set_header("Content-Disposition",
                           "attachment; filename=\"" + downloadName(songName, formatExtension(format)) + "\"");
            res.set_content(text, format == "json" ? "application/json"
                                  : format == "svg" ? "image/svg+xml"
                                  : format == "musicxml" ? "application/vnd.recordare.musicxml+xml"
                                                         : "text/plain; charset=utf-8");
        } catch (const std::exception& e) {
            sendError(res, 500, std::string("export failed: ") + e.what());
        }
    }

    const Options& o_;
    Library& lib_;
    Analyses& analyses_;
};

}  // namespace

// A relative XDG_DATA_HOME is ignored. Without HOME, or with an empty one, the library lies under
// the current folder.
std::string defaultLibrary() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/corviso";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/corviso";
}

// Returns 1 when the library cannot be opened or the address cannot be bound, and 0 after a stop.
// The early returns lie before the stopper thread starts, so they leave no thread to join.
int run(const Options& o, std::ostream& out, std::ostream& err) {
    // SIGINT and SIGTERM end the server from a thread of their own (no work in a signal handler);
    // every thread started from here on inherits the blocked set.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed then gives an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<Library> lib;
    try {
        lib = std::make_unique<Library>(o.library.empty() ? defaultLibrary() : o.library);
    } catch (const std::exception& e) {
        err << "corviso_serve: " << e.what() << std::endl;
        return 1;
    }
    Analyses analyses(*lib, o.jobs);
    App app(o, *lib, analyses);

    httplib::Server svr;
    svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Where size_t has 32 bits, the minimum keeps a larger limit from wrapping to a small one.
    svr.set_payload_max_length(static_cast<size_t>(std::min<std::uint64_t>(o.maxUpload, SIZE_MAX)));
    svr.set_read_timeout(10, 0);
    svr.set_write_timeout(10, 0);
    svr.set_keep_alive_max_count(100);
    svr.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                             {"Referrer-Policy", "no-referrer"},
                             {"Cache-Control", "no-store"},
                             {"Cross-Origin-Resource-Policy", "same-origin"}});
    const bool loopback = isLoopback(o.listen);
    // The address as a Host header names it: "127.0.0.2", "[::1]".
    const std::string listenName = o.listen.find(':') != std::string::npos ? "[" + o.listen + "]" : o.listen;
    // Captured by reference below, because with port 0 the real number is known only after
    // binding. It is not changed once the server listens.
    int port = o.port;
    svr.set_pre_routing_handler([&port, loopback, listenName](const httplib::Request& req, httplib::Response& res) {
        if (loopback) {
            // Only names of this machine's loopback address: a page of another site that resolves its
            // own name to 127.0.0.1 (DNS rebinding) is refused.
            const std::string host = req.get_header_value("Host");
            // With port 8123, "localhost:8123" passes and "example.org:8123" does not, even if
            // that name leads to this machine.
            const std::string p = ":" + std::to_string(port);
            if (host != "127.0.0.1" + p && host != "localhost" + p && host != "[::1]" + p && host != listenName + p) {
                sendError(res, 403, "unexpected Host header");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        // Only the upload streams its body (into its file, up to --max-upload-mb); any other body is read
        // whole into memory before its handler runs, so it is refused here, unread, when it is large or
        // its length is not given.
        if (!(req.method == "POST" && req.path == "/api/songs")) {
            if (req.has_header("Transfer-Encoding")) {
                // The body stays unread, so the connection must close: its bytes would otherwise
                // be taken for the next request.
                res.set_header("Connection", "close");
                sendError(res, 411, "a request body needs a Content-Length");
                return httplib::Server::HandlerResponse::Handled;
            }
            // The limit is 4194304 bytes. The largest live request, 4 s at 192000 samples per
            // second, is 3072000 bytes and fits.
            if (req.has_header("Content-Length") &&
                std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) > kMaxRequestBody) {
                res.set_header("Connection", "close");
                sendError(res, 413, "the request is larger than " + std::to_string(kMaxRequestBody >> 20) + " MB");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        // Browsers name the calling page in Origin when a request may change something. Requests
        // without the header, as from command-line tools, pass.
        if (req.method != "GET" && req.method != "HEAD" && req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            if (origin != "http://" + req.get_header_value("Host")) {
                sendError(res, 403, "requests from other sites are refused");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // An error that a handler has already described keeps its message; the texts below are for
        // those the server raises itself, such as an unknown address.
        if (!res.body.empty()) return;
        const std::string what = res.status == 404   ? "not found"
                                 : res.status == 413 ? "too large"
                                 : res.status == 414 ? "address too long"
                                 : res.status == 400 ? "bad request"
                                                     : "request failed";
        sendError(res, res.status, what);
    });
    // Takes exceptions that leave a handler. The client gets a fixed text without the reason.
    svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        sendError(res, 500, "internal error");
    });
    app.routes(svr);
    LiveSessions live;  // the page's Live tab
    live.routes(svr);

    if (o.port == 0) {
        // The system picks a free port; the Host check and the address printed below use that
        // number.
        port = svr.bind_to_any_port(o.listen);
        if (port <= 0) {
            err << "corviso_serve: cannot listen on " << o.listen << std::endl;
            return 1;
        }
    } else if (!svr.bind_to_port(o.listen, o.port)) {
        err << "corviso_serve: cannot listen on " << o.listen << " port " << o.port
            << " (in use? try --port with another number)" << std::endl;
        return 1;
    }
    if (!loopback)
        err << "corviso_serve: warning: listening on " << o.listen
            << ", not only this machine's loopback address: anyone who can reach it can upload songs and read "
               "the library"
            << std::endl;
    const std::string host = o.listen.find(':') != std::string::npos ? "[" + o.listen + "]" : o.listen;
    out << "corviso_serve: http://" << host << ":" << port << "/" << std::endl;
    out << "corviso_serve: library " << lib->root() << ", " << o.jobs << " analysis job" << (o.jobs == 1 ? "" : "s")
        << std::endl;

    std::atomic<bool> signalled{false};
    // sigwait takes a signal only if it is blocked in every thread, which the mask set at the
    // start of run() ensures. stop() makes listen_after_bind() return in the main thread.
    std::thread stopper([&svr, &signalled, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        // Set before stop(), so the main thread finds it true once the listener returns and sends
        // no second signal.
        signalled = true;
        svr.stop();
    });
    svr.listen_after_bind();
    // Stopped without a signal (the socket failed): wake the stopper with one.
    if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
    // The stopper uses svr and signalled by reference, so it must end before they go out of scope.
    stopper.join();
    // Comes after the HTTP side has ended, so no upload can queue another song. It waits for the
    // analyses that are still running.
    analyses.stop();
    return 0;
}

}  // namespace serve
}  // namespace corviso
