// The analysis queue of the player's server: songs analysed one after another on a fixed number of
// threads (--jobs), each with its state and progress, results written into the library.
//
// Each analysis is corviso::recognise() with the accurate engine and the key; its JSON (jsonText) and
// chord timeline (svgText) are written atomically into the song's folder as result.json and result.svg,
// or its failure as error.txt ("the file could not be read as sound (soundfileerror)"). A song folder
// with neither (a restart in the middle of an analysis) is queued again when the server starts.
// Threads rather than the core's WorkerPool: the server is a threaded process already (the HTTP
// threads), and forking it per worker would copy those threads' state; recognise() is safe on threads.
//
// Use:
//  1. corviso::serve::Analyses a(lib, 2);     // two analysis threads
//  2. a.enqueue(id);                           // queued (again) unless it is done, failed or in the queue
//  3. corviso::serve::Analyses::State s = a.state(id);
//        s.state "queued" (s.position 3: songs before it), "analysing" (s.percent 0..99), "done",
//        "failed" (s.message the reason), or "unknown" (no such song)
//  4. a.stop();                                // no new analyses; waits for the running ones (destructor too)
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Library.h"

namespace corviso {
namespace serve {

class Analyses {
public:
    struct State {
        std::string state;
        int percent = 0;
        int position = 0;
        std::string message;
    };

    Analyses(const Library& lib, unsigned jobs);
    ~Analyses();
    Analyses(const Analyses&) = delete;
    Analyses& operator=(const Analyses&) = delete;

    void enqueue(const std::string& id);
    State state(const std::string& id) const;
    void stop();

private:
    void run();
    void analyse(const std::string& id);

    const Library& lib_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    std::map<std::string, int> running_;  // id -> percent
    std::map<std::string, std::string> failures_;  // id -> reason, for failures error.txt could not keep
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace serve
}  // namespace corviso
