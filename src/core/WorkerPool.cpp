/*
 * Runs numbered tasks in forked worker processes and hands back their reports and printed text.
 * submit gives an index to an idle worker, forking one if the slot is empty, with two temporary
 * files that become its stdout and stderr; serve runs the task there and answers on the socket
 * with a length and the report. wait blocks until a busy worker answers or dies, then frees its
 * slot. Since submit fails while all workers are busy, callers need wait in between.
 */
#include "WorkerPool.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace corviso {

namespace {

// Workers alive now, for signalAll (slots of 0 are free).
volatile pid_t gPids[256];

void registerPid(pid_t pid) {
    for (volatile pid_t& slot : gPids)
        if (slot == 0) {
            slot = pid;
            return;
        }
}

void unregisterPid(pid_t pid) {
    for (volatile pid_t& slot : gPids)
        if (slot == pid) slot = 0;
}

// send may take only part of the data, so the loop goes on from there; MSG_NOSIGNAL makes a
// vanished peer a false return, not a SIGPIPE.
bool writeFull(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool readFull(int fd, void* data, size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t k = read(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Everything written to a temporary file so far.
std::string fileText(int fd) {
    std::string text;
    // The worker's writes moved the offset, which both processes share through the passed
    // descriptor, so reading must first go back to 0.
    if (lseek(fd, 0, SEEK_SET) < 0) return text;
    char buffer[65536];
    ssize_t k;
    while ((k = read(fd, buffer, sizeof buffer)) != 0) {
        if (k < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<size_t>(k));
    }
    return text;
}

// An unnamed temporary file, as a descriptor; -1 when none can be made.
int temporaryFile() {
    FILE* f = std::tmpfile();
    if (!f) return -1;
    const int fd = dup(fileno(f));
    std::fclose(f);
    return fd;
}

// The message of one task: its index as data, beside it the two descriptors its printed text goes to.
struct TaskMessage {
    uint64_t index = 0;
    struct iovec iov {};
    alignas(struct cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    struct msghdr msg {};

    TaskMessage() {
        iov.iov_base = &index;
        iov.iov_len = sizeof index;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    // msg and iov point into this object's own members, so a copy would still refer to the
    // original.
    TaskMessage(const TaskMessage&) = delete;
};

bool sendTask(int socket, uint64_t index, int out, int err) {
    TaskMessage m;
    m.index = index;
    struct cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    // SCM_RIGHTS gives the worker its own duplicates of the descriptors, so the parent's stay open
    // for wait to read.
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int fds[2] = {out, err};
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    ssize_t k;
    while ((k = sendmsg(socket, &m.msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return k == static_cast<ssize_t>(sizeof index);
}

// The next task; false at the end of the tasks (the parent closed its end) or on a broken message.
bool receiveTask(int socket, uint64_t& index, int& out, int& err) {
    TaskMessage m;
    ssize_t k;
    while ((k = recvmsg(socket, &m.msg, 0)) < 0 && errno == EINTR) {
    }
    if (k != static_cast<ssize_t>(sizeof index)) return false;
    struct cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    if (!c || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(2 * sizeof(int))) return false;
    int fds[2];
    std::memcpy(fds, CMSG_DATA(c), sizeof fds);
    index = m.index;
    out = fds[0];
    err = fds[1];
    return true;
}

}  // namespace

WorkerPool::WorkerPool(unsigned workers, Task task) : task_(std::move(task)), workers_(workers ? workers : 1) {}

WorkerPool::~WorkerPool() {
    // Idle workers end when their socket closes; busy ones are stopped.
    for (Worker& w : workers_) {
        if (w.pid <= 0) continue;
        if (w.busy) kill(w.pid, SIGTERM);
        reap(w, nullptr);
        if (w.out >= 0) close(w.out);
        if (w.err >= 0) close(w.err);
    }
}

// Walks a plain array and calls only kill, which a signal handler may do; slots of 0 are skipped
// because kill(0, sig) would reach the whole process group.
void WorkerPool::signalAll(int sig) {
    for (volatile pid_t& pid : gPids)
        if (pid > 0) kill(pid, sig);
}

size_t WorkerPool::busy() const {
    size_t n = 0;
    for (const Worker& w : workers_) n += w.busy ? 1 : 0;
    return n;
}

bool WorkerPool::start(Worker& w) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) < 0) return false;
    // Text still buffered at the fork would be copied into the child and written a second time,
    // there into a task's output file.
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(pair[0]);
        close(pair[1]);
        return false;
    }
    if (pid == 0) {
        close(pair[0]);
        // The copied table names the parent's other workers; clearing it keeps a signalAll in the
        // child from reaching its siblings.
        for (volatile pid_t& slot : gPids) slot = 0;
        // Other workers' sockets stay with the parent only, so each worker sees its own end of tasks.
        for (const Worker& other : workers_) {
            if (other.socket >= 0) close(other.socket);
            if (other.out >= 0) close(other.out);
            if (other.err >= 0) close(other.err);
        }
        serve(pair[1]);
    }
    // With the parent's copy of the worker's end closed, the worker's death ends the stream and
    // wakes wait.
    close(pair[1]);
    w.pid = pid;
    w.socket = pair[0];
    w.busy = false;
    registerPid(pid);
    return true;
}

void WorkerPool::serve(int socket) {
    uint64_t index;
    int out, err;
    while (receiveTask(socket, index, out, err)) {
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
        std::string report;
        try {
            report = task_(static_cast<size_t>(index));
        } catch (...) {
            _exit(1);
        }
        // Flushed before the report is sent, because wait reads the output files once the report
        // is in, and _exit would not flush them.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(stdout);
        std::fflush(stderr);
        const uint64_t size = report.size();
        if (!writeFull(socket, &size, sizeof size) || !writeFull(socket, report.data(), report.size())) _exit(1);
    }
    _exit(0);
}

bool WorkerPool::submit(size_t index) {
    for (Worker& w : workers_) {
        if (w.busy) continue;
        // An idle worker may have died since its last task; the send then fails and the second
        // round forks a new one. A death after a successful send shows up in wait.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (w.pid <= 0 && !start(w)) return false;
            w.out = temporaryFile();
            w.err = temporaryFile();
            if (w.out < 0 || w.err < 0) {
                if (w.out >= 0) close(w.out);
                if (w.err >= 0) close(w.err);
                w.out = w.err = -1;
                return false;
            }
            if (!sendTask(w.socket, index, w.out, w.err)) {
                close(w.out);
                close(w.err);
                w.out = w.err = -1;
                reap(w, nullptr);  // the worker is gone: start another once
                continue;
            }
            w.busy = true;
            w.index = index;
            return true;
        }
        return false;
    }
    return false;
}

WorkerPool::Finished WorkerPool::wait() {
    Finished f;
    std::vector<struct pollfd> fds;
    std::vector<Worker*> owners;
    for (Worker& w : workers_)
        if (w.busy) {
            fds.push_back({w.socket, POLLIN, 0});
            owners.push_back(&w);
        }
    if (fds.empty()) return f;
    // poll reports a hang-up although only POLLIN is asked for, so a dead worker ends the wait
    // too. If several are ready, the first is taken and the others stay ready for the next call.
    while (poll(fds.data(), fds.size(), -1) < 0 && errno == EINTR) {
    }
    size_t k = 0;
    while (k + 1 < fds.size() && fds[k].revents == 0) ++k;
    Worker& w = *owners[k];
    f.index = w.index;
    uint64_t size = 0;
    if (readFull(w.socket, &size, sizeof size)) {
        f.report.resize(static_cast<size_t>(size));
        f.completed = readFull(w.socket, &f.report[0], f.report.size());
    }
    if (!f.completed) {
        // A report cut off midway is dropped; reap clears the pid, so the next submit to this slot
        // forks again.
        f.report.clear();
        reap(w, &f.signal);
    }
    f.out = fileText(w.out);
    f.err = fileText(w.err);
    close(w.out);
    close(w.err);
    w.out = w.err = -1;
    w.busy = false;
    return f;
}

void WorkerPool::reap(Worker& w, int* signal) {
    // Closed before waitpid: an idle worker leaves serve only when its socket ends, so the other
    // order would wait forever.
    if (w.socket >= 0) close(w.socket);
    w.socket = -1;
    int status = 0;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    unregisterPid(w.pid);
    // For example 9 after a SIGKILL, but 0 when the worker left through _exit(1).
    if (signal) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    w.pid = -1;
}

// Unlike the destructor this kills idle workers too, and it resets the slots, so a later submit
// can fork again; the tasks cut off get no Finished.
void WorkerPool::terminate() {
    for (Worker& w : workers_) {
        if (w.pid <= 0) continue;
        kill(w.pid, SIGTERM);
        reap(w, nullptr);
        if (w.out >= 0) close(w.out);
        if (w.err >= 0) close(w.err);
        w.out = w.err = -1;
        w.busy = false;
    }
}

}  // namespace corviso
