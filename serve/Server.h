// corviso_serve's runner: the HTTP server of the chord player (cpp-httplib), its page and its JSON API.
//
// Use:
//  1. corviso::serve::Options o;  o.port = 0; o.library = "lib";       // 0: any free port
//  2. int status = corviso::serve::run(o, std::cout, std::cerr);
//        prints "corviso_serve: http://127.0.0.1:41234/" once listening, serves until SIGINT or SIGTERM,
//        returns 0; 1 with a message on err when the port cannot be bound or the library not made
//
// The API (every answer JSON unless said otherwise; failures {"error": "the reason"}):
//   GET  /                                 the page (index.html), and its files by their exact names
//   GET  /api/songs                        [{"id", "name", "state", "percent", "duration", "key"}, ...]
//   POST /api/songs                        the sound file as the body (X-Filename: its URL-encoded name)
//                                          -> 201 {"id", "state"}; 413 too large; 415 not audio;
//                                          400 cut off
//   GET  /api/songs/ID                     {"id", "name", "state", "percent", "position", "message"}
//   GET  /api/songs/ID/result              the analysis (the core's JSON); 409 while not analysed
//   GET  /api/songs/ID/edits               the corrected chords, 404 when none
//   PUT  /api/songs/ID/edits               {"segments": [{"start", "end", "chord"}, ...]}; 400 with the reason
//   DELETE /api/songs/ID/edits             back to the analysis
//   GET  /api/songs/ID/audio               the song (byte ranges for seeking)
//   GET  /api/songs/ID/svg                 the chord timeline picture
//   GET  /api/songs/ID/export/FORMAT       lab, json, sheet, ... (the core's writers, on the corrected chords)
//   GET  /api/limits                       {"max_upload_bytes": 524288000}
//   GET  /api/formats                      the export formats: ["lab", "json", "audacity", ...]
//   GET  /api/vocabulary                   the chord qualities: [{"name", "harte", "symbol", "intervals"}, ...]
// IDs are 64 hex digits (SHA-256 of the content); anything else is 404. With a loopback address the Host
// header must name it (no other site can reach the API through DNS rebinding), and requests that change
// something must come from the page's own origin.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace corviso {
namespace serve {

struct Options {
    int port = 8750;
    std::string listen = "127.0.0.1";
    std::string library;                     // "" = ~/.local/share/corviso
    unsigned jobs = 1;                       // analyses at once
    std::uint64_t maxUpload = 500ull << 20;  // bytes
};

int run(const Options& options, std::ostream& out, std::ostream& err);

// The default library folder: $XDG_DATA_HOME/corviso or $HOME/.local/share/corviso.
std::string defaultLibrary();

}  // namespace serve
}  // namespace corviso
