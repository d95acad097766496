// The worker pool behind corviso --jobs: tasks run in worker processes, their printed text and
// results come back whole, a crashing task costs only itself, and workers are reused.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/WorkerPool.h"

using namespace corviso;

namespace {

// Task i prints to both streams and returns its worker's process id; task 3 is killed half-way (as by the
// out-of-memory killer).
std::string task(size_t i) {
    std::cout << "song " << i << " starts" << std::endl;
    std::printf("printf %zu\n", i);
    std::cerr << "warning " << i << std::endl;
    if (i == 3) raise(SIGKILL);
    return std::to_string(i) + " " + std::to_string(getpid());
}

}  // namespace

TEST(WorkerPool, RunsEveryTaskOnceCapturesItsTextAndSurvivesACrash) {
    const size_t tasks = 8;
    corviso::WorkerPool pool(2, task);
    std::map<size_t, corviso::WorkerPool::Finished> done;
    size_t next = 0;
    while (done.size() < tasks) {
        while (next < tasks && pool.submit(next)) ++next;
        ASSERT_GT(pool.busy(), 0u);
        EXPECT_LE(pool.busy(), 2u);
        corviso::WorkerPool::Finished f = pool.wait();
        EXPECT_TRUE(done.find(f.index) == done.end());
        done[f.index] = f;
    }
    std::set<std::string> workers;
    for (const auto& d : done) {
        const size_t i = d.first;
        const corviso::WorkerPool::Finished& f = d.second;
        SCOPED_TRACE(i);
        EXPECT_EQ(f.index, i);
        // Text printed before a crash is kept too.
        EXPECT_EQ(f.out.substr(0, f.out.find('\n') + 1), "song " + std::to_string(i) + " starts\n");
        EXPECT_EQ(f.err, "warning " + std::to_string(i) + "\n");
        if (i == 3) {
            EXPECT_FALSE(f.completed);
            EXPECT_EQ(f.signal, SIGKILL);
            EXPECT_EQ(f.report, "");
        } else {
            EXPECT_TRUE(f.completed);
            EXPECT_EQ(f.out, "song " + std::to_string(i) + " starts\nprintf " + std::to_string(i) + "\n");
            EXPECT_EQ(f.report.substr(0, f.report.find(' ')), std::to_string(i));
            workers.insert(f.report.substr(f.report.find(' ') + 1));
        }
    }
    // Two workers at first, one more after the crash: processes are reused, not one per task.
    EXPECT_GE(workers.size(), 2u);
    EXPECT_LE(workers.size(), 3u);
    EXPECT_EQ(workers.count(std::to_string(getpid())), 0u);
}

TEST(WorkerPool, WaitWithNothingRunningAndTerminateWhileBusy) {
    corviso::WorkerPool pool(1, [](size_t) {
        pause();
        return std::string();
    });
    EXPECT_EQ(pool.busy(), 0u);
    EXPECT_FALSE(pool.wait().completed);
    ASSERT_TRUE(pool.submit(0));
    EXPECT_FALSE(pool.submit(1));  // the only worker is busy
    pool.terminate();
    EXPECT_EQ(pool.busy(), 0u);
}
