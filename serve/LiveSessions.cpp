/*
 * Keeps live recognisers in memory under random ids and serves them over three HTTP routes: one
 * opens a session, one pushes samples and returns the chords decided since, one finishes the
 * session and removes it. mMutex guards the map, and each session's own mutex guards its
 * recogniser and its time of last use, so a slow request in one session does not hold up the
 * others. A request holds a shared_ptr to its session, which keeps it alive even if a DELETE takes
 * it out of the map meanwhile.
 */
#include "LiveSessions.h"

#include <httplib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "LiveRecogniser.h"

namespace corviso {
namespace serve {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

void reply(httplib::Response& res, const json& j, int status = 200) {
    res.status = status;
    res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& message) { reply(res, json{{"error", message}}, status); }

// 32 hex digits from the system's random source; "" when it cannot be read.
std::string randomId() {
    unsigned char bytes[16];
    std::ifstream in("/dev/urandom", std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return "";
    std::string id;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        id += hex;
    }
    return id;
}

// liveEventJson gives text, which is parsed again so that events nest in the answer as objects,
// not as quoted strings.
json eventsJson(const std::vector<LiveEvent>& events) {
    json out = json::array();
    for (const LiveEvent& e : events) out.push_back(json::parse(liveEventJson(e)));
    return out;
}

}  // namespace

struct LiveSessions::Session {
    // The time starts at creation, so a session that never receives samples also grows idle.
    explicit Session(int rate) : rec(rate), used(Clock::now()) {}
    std::mutex mutex;
    LiveRecogniser rec;
    Clock::time_point used;
};

LiveSessions::LiveSessions() = default;
LiveSessions::~LiveSessions() = default;

std::shared_ptr<LiveSessions::Session> LiveSessions::find(const std::string& id) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mSessions.find(id);
    return it == mSessions.end() ? nullptr : it->second;
}

// The caller must hold mMutex. This runs only when a new session is asked for; until then a
// session idle for longer than kIdleSeconds can still be used.
void LiveSessions::dropIdle() {
    const Clock::time_point now = Clock::now();
    for (auto it = mSessions.begin(); it != mSessions.end();) {
        std::unique_lock<std::mutex> busy(it->second->mutex, std::try_to_lock);
        if (busy.owns_lock() && std::chrono::duration<double>(now - it->second->used).count() > kIdleSeconds)
            it = mSessions.erase(it);
        else
            ++it;
    }
}

void LiveSessions::routes(httplib::Server& svr) {
    svr.Post("/api/live", [this](const httplib::Request& req, httplib::Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("rate") || !body["rate"].is_number())
            return refuse(res, 400, "expected {\"rate\": samples per second}");
        const double rate = body["rate"].get<double>();
        // The rate is read as a double so that 44100.5 is refused instead of being cut to 44100.
        if (!(rate >= 8000 && rate <= 192000) || rate != std::floor(rate))
            return refuse(res, 400, "the sample rate must be a whole number from 8000 to 192000");
        const std::string id = randomId();
        if (id.empty()) return refuse(res, 500, "no random source for a session id");
        std::lock_guard<std::mutex> lock(mMutex);
        // Idle sessions go before the count, so they make room for the new one. Count and
        // insertion share one lock, so two requests cannot both take the last place.
        dropIdle();
        if (mSessions.size() >= static_cast<size_t>(kMaxSessions)) return refuse(res, 503, "too many live listeners");
        mSessions[id] = std::make_shared<Session>(static_cast<int>(rate));
        reply(res, json{{"id", id}});
    });
    svr.Post("/api/live/([0-9a-f]{32})/audio", [this](const httplib::Request& req, httplib::Response& res,
                                                       const httplib::ContentReader& reader) {
        const std::shared_ptr<Session> s = find(req.matches[1]);
        if (!s) return refuse(res, 404, "no such live session (it ended or was idle too long)");
        // Held while the body arrives too, so a second request for the same session waits and the
        // samples are pushed one body at a time.
        std::lock_guard<std::mutex> lock(s->mutex);
        // Read no more than 4 s of samples: a longer body is refused before it is all in memory.
        const size_t limit = 4 * sizeof(float) * static_cast<size_t>(s->rec.samplerate());
        std::string body;
        bool tooLong = false;
        reader([&](const char* data, size_t length) {
            // At 48000 samples per second the limit is 4 * 4 * 48000 = 768000 bytes. Returning
            // false stops the reader.
            if (body.size() + length > limit) {
                tooLong = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        if (tooLong) return refuse(res, 413, "at most 4 s of samples at once");
        if (body.size() % sizeof(float) != 0) return refuse(res, 400, "the body must be whole float32 samples");
        const size_t count = body.size() / sizeof(float);
        std::vector<float> samples(count);
        // Copied rather than cast, because the bytes of a string need not be aligned for float. An
        // empty body is accepted and merely asks for news.
        if (count) std::memcpy(samples.data(), body.data(), count * sizeof(float));
        s->rec.push(samples.data(), static_cast<long>(count));
        s->used = Clock::now();
        reply(res, json{{"events", eventsJson(s->rec.poll())}, {"guess", s->rec.guessName()},
                        {"heard", std::round(s->rec.heardSeconds() * 1000.0) / 1000.0}});
    });
    svr.Delete("/api/live/([0-9a-f]{32})", [this](const httplib::Request& req, httplib::Response& res) {
        // Declared before the session lock below, so the mutex is released before the last
        // reference can destroy the session.
        std::shared_ptr<Session> s;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            auto it = mSessions.find(req.matches[1]);
            if (it == mSessions.end()) return refuse(res, 404, "no such live session");
            s = it->second;
            mSessions.erase(it);
        }
        std::lock_guard<std::mutex> lock(s->mutex);
        // The session has already left the map, so no later request finds it; one still running
        // was waited for by the lock. finish() comes before poll() so that the last events are in
        // the answer.
        s->rec.finish();
        reply(res, json{{"events", eventsJson(s->rec.poll())}, {"heard", s->rec.heardSeconds()}});
    });
}

}  // namespace serve
}  // namespace corviso
