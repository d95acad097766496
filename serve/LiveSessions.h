// Live chords over HTTP: the page's "Live" tab sends the microphone's samples in chunked POSTs and gets
// the chords back as they are decided (corviso::LiveRecogniser, one per listener).
//
// Use:
//  1. LiveSessions live;  live.routes(svr);        // adds the three requests below to an httplib::Server
//  2. POST /api/live  {"rate": 48000}              -> {"id": "3f9c...(32 hex digits)"}
//  3. POST /api/live/ID/audio  (body: mono float32 little-endian samples, at most 4 s of them)
//        -> {"events": [{"type":"chord","time":2.47,"heard":2.74,"chord":"Am","harte":"A:min"}, ...],
//            "guess": "Am", "heard": 2.84}
//  4. DELETE /api/live/ID                           -> {"events": [...the last ones]} and the session is gone
//
// Contract: session ids are random (from /dev/urandom) and only ever looked up in memory, never turned
// into a path. At most kMaxSessions listeners at once (503 beyond: "too many live listeners"); a session
// idle for kIdleSeconds is dropped. A rate outside 8000..192000 Hz, a body that is not whole float32
// samples or longer than 4 s is refused with 400 or 413 and a message; samples that are not finite count
// as silence (the engine's contract). Requests of one session are handled one after another; sessions
// run side by side.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Server;
}

namespace corviso {
namespace serve {

class LiveSessions {
public:
    static constexpr int kMaxSessions = 8;
    static constexpr double kIdleSeconds = 60.0;

    LiveSessions();
    ~LiveSessions();
    void routes(httplib::Server& svr);

private:
    struct Session;
    std::mutex mMutex;
    std::map<std::string, std::shared_ptr<Session>> mSessions;
    std::shared_ptr<Session> find(const std::string& id);
    void dropIdle();
};

}  // namespace serve
}  // namespace corviso
