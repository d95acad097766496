// A fixed set of worker processes that run numbered tasks one after another, for directory runs that
// analyse several songs at once (corviso --jobs N).
//
// Each worker is forked once and takes task after task, so it reuses its memory from song to song: a
// process per song spent about a fifth of its time faulting in fresh pages for the samples. A task's
// standard output and error go to unnamed temporary files that the parent creates and hands over with
// the task (SCM_RIGHTS over a socket pair), so the parent keeps the printed text of a task even when its
// worker crashes, and prints it in input order. A crashed worker costs only its task; the next task
// gets a new worker.
//
// Use:
//  1. corviso::WorkerPool pool(2, [&](size_t i) { return analyse(songs[i]); });   // nothing forked yet
//  2. pool.submit(0); pool.submit(1);        // true: handed to a worker (forked at first use);
//                                            // false when every worker is busy or none can be started
//  3. corviso::WorkerPool::Finished f = pool.wait();   // blocks until a busy worker is done
//        f.index 1, f.completed true, f.report "512 180.0 0 0\n" (what the task returned),
//        f.out "######## b.wav ####...\n" (its standard output), f.err ""
//     A worker that died: f.completed false, f.signal 11 (0 when it exited), f.out what it printed.
//  4. pool.terminate();                      // SIGTERM to every worker, then reaped (also the destructor,
//                                            // which first lets idle workers end on their own)
//  5. corviso::WorkerPool::signalAll(SIGINT) // from a signal handler: async-signal-safe
//
// The task runs in the worker process: it must not rely on state the parent changes after the pool's
// first submit. Throwing from a task ends the worker like a crash (completed false).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace corviso {

class WorkerPool {
public:
    using Task = std::function<std::string(size_t index)>;

    struct Finished {
        size_t index = 0;
        bool completed = false;  // the task returned; false when its worker died
        int signal = 0;          // the signal that ended a dead worker, 0 if it exited
        std::string report;      // the task's return value (empty when not completed)
        std::string out;         // what the task printed on standard output
        std::string err;         // and on standard error
    };

    WorkerPool(unsigned workers, Task task);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    bool submit(size_t index);
    Finished wait();
    size_t busy() const;
    void terminate();

    static void signalAll(int sig);

private:
    struct Worker {
        pid_t pid = -1;
        int socket = -1;       // parent's end of the socket pair
        bool busy = false;
        size_t index = 0;      // task being run
        int out = -1, err = -1;  // the task's captured output (parent's descriptors)
    };
    bool start(Worker& w);
    void reap(Worker& w, int* signal);
    [[noreturn]] void serve(int socket);

    Task task_;
    std::vector<Worker> workers_;
};

}  // namespace corviso
