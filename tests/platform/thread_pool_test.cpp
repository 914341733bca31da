// Pool tasks, bounded parallel loops and named semaphores.
#include "platform/os/thread_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace platform::os;

namespace {

// Counts the bodies running at once and the most seen.
struct Overlap {
    std::atomic<int> now{0}, most{0};
    void Enter() {
        const int n = ++now;
        int seen = most.load();
        // A failed exchange reloads seen, so the loop ends once this thread has stored n or
        // another has stored at least as much. With n 3 and seen 2, a rival storing 4 first ends
        // it without a write.
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
        // Holds the body open for a moment so that bodies allowed to run together really overlap.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void Leave() { --now; }
};

TEST(ThreadPool, ParallelForRunsEveryIndexOnceWithinItsBound) {
    for (int bound : {1, 3, 16}) {
        Overlap overlap;
        std::vector<std::atomic<int>> runs(40);
        // Both ends are included: 10 to 49 makes 40 runs, and i - 10 maps them to slots 0 to 39.
        ParallelFor(10, 49, bound, [&](int i) {
            overlap.Enter();
            ++runs[i - 10];
            overlap.Leave();
        });
        for (const auto &r : runs)
            EXPECT_EQ(r, 1);
        EXPECT_LE(overlap.most, bound);
        EXPECT_GE(overlap.most, 1);
    }
}

TEST(ThreadPool, LoopsSharingANamedSemaphoreStayUnderItTogether) {
    TSemaphore &gate = NamedSemaphore("ThreadPoolTestDownloads", 3);
    // The count matters only when a name is first used; asking again with 10 returns the same
    // semaphore, still at 3.
    EXPECT_EQ(&NamedSemaphore("ThreadPoolTestDownloads", 10), &gate);
    Overlap overlap;
    auto loop = [&] {
        ParallelFor(0, 19, gate, [&](int) {
            overlap.Enter();
            overlap.Leave();
        });
    };
    // Two loops with separate limits could reach 6 bodies at once; the shared gate must hold them
    // to 3 together.
    std::thread a(loop), b(loop);
    a.join();
    b.join();
    EXPECT_LE(overlap.most, 3);
    // Both loops must have given back each permit they took.
    EXPECT_EQ(gate.Available(), 3);
}

TEST(ThreadPool, TheFirstErrorOfALoopIsRaisedAfterAllBodiesEnded) {
    std::atomic<int> running{0};
    EXPECT_THROW(ParallelFor(0, 30, 4,
                             [&](int i) {
                                 ++running;
                                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                 // Lowered before the throw, so the failing body does not leave
                                 // the count at 1.
                                 --running;
                                 if (i == 3)
                                     throw std::runtime_error("bad index");
                             }),
                 std::runtime_error);
    // The bodies use this local by reference, so none may still be running when the error leaves
    // ParallelFor.
    EXPECT_EQ(running, 0);
}

TEST(ThreadPool, LoopsInsidePoolTasksFinishWhenThePoolIsBusy) {
    // Twice as many tasks as threads can occupy the whole pool, so an inner loop that needed a
    // free pool thread would never finish.
    const int tasks = PoolThreadCount() * 2;
    std::atomic<int> total{0};
    std::vector<std::shared_ptr<TTask>> started;
    for (int t = 0; t < tasks; ++t) {
        started.push_back(TTask::Create([&] { ParallelFor(0, 9, 4, [&](int) { ++total; }); }));
        started.back()->Start();
    }
    for (auto &task : started)
        EXPECT_TRUE(task->Wait());
    EXPECT_EQ(total, tasks * 10);
}

TEST(ThreadPool, ATaskRunsOnceAndKeepsItsError) {
    auto ok = TTask::Create([] {});
    EXPECT_EQ(ok->Status(), TTaskStatus::Created);
    ok->Start();
    EXPECT_TRUE(ok->Wait());
    EXPECT_EQ(ok->Status(), TTaskStatus::Completed);
    // A task cannot be started again, whether it completed or, as below, failed.
    EXPECT_THROW(ok->Start(), ETaskError);

    auto failing = TTask::Create([] { throw std::runtime_error("no data"); });
    failing->Start();
    // Wait reports the failure as false and does not throw; the exception stays in the task until
    // Error is asked for it.
    EXPECT_FALSE(failing->Wait());
    EXPECT_EQ(failing->Status(), TTaskStatus::Exception);
    EXPECT_TRUE(failing->Finished());
    EXPECT_THROW(std::rethrow_exception(failing->Error()), std::runtime_error);
    EXPECT_THROW(failing->Start(), ETaskError);
}

} // namespace
