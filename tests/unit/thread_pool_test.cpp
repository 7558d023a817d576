// The thread pool: every index runs once, calls running at the same time
// never share a slot, and a pool of one (or none) runs on the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/thread_pool.h"

namespace {

// What the calls of one run share. The counters are atomic because tasks on several threads update
// them, and the caller's id is taken at construction, so a Loop has to be built on the thread that
// starts the run.
struct Loop {
    std::vector<std::atomic<int>> runs;
    std::vector<std::atomic<int>> in_slot;
    std::atomic<int> slot_clashes{0};
    std::atomic<int> bad_slots{0};
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> off_caller{0};
    int slots;
    Loop(int count, int slots) : runs(count), in_slot(slots), slots(slots) {}
};

void task(void *context, int index, int slot) {
    Loop *l = static_cast<Loop *>(context);
    // Checked before in_slot is indexed. A call turned away here is not counted in runs either.
    if (slot < 0 || slot >= l->slots) {
        l->bad_slots++;
        return;
    }
    // fetch_add returns the count before this call entered, so anything but 0 means another call
    // is still inside the slot.
    if (l->in_slot[slot].fetch_add(1) != 0) l->slot_clashes++;
    if (std::this_thread::get_id() != l->caller) l->off_caller++;
    // Long enough for the threads to overlap.
    volatile unsigned spin = 0;
    // The volatile variable keeps the compiler from dropping the loop.
    for (int i = 0; i < 20000; i++) spin = spin + (unsigned)i;
    l->runs[index]++;
    // Leaving comes last, so the slot counts as taken for the whole call.
    l->in_slot[slot]--;
}

}  // namespace

TEST(ThreadPool, EveryIndexOnceAndSlotsNeverShared) {
    for (int threads : {1, 2, 8}) {
        ThreadPool *pool = pool_create(threads);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool_threads(pool), threads);
        // No work at all, fewer indices than threads, and far more than threads.
        for (int count : {0, 1, 7, 500}) {
            for (int round = 0; round < 3; round++) {
                // Each round reuses the pool with a new Loop on the stack, so no task may still be
                // running once pool_run returns.
                Loop l(count, pool_threads(pool));
                pool_run(pool, count, task, &l);
                for (int i = 0; i < count; i++) EXPECT_EQ(l.runs[i].load(), 1) << i;
                EXPECT_EQ(l.slot_clashes.load(), 0);
                EXPECT_EQ(l.bad_slots.load(), 0);
                if (threads == 1) {
                    EXPECT_EQ(l.off_caller.load(), 0);
                }
            }
        }
        pool_destroy(pool);
    }
}

TEST(ThreadPool, NullPoolRunsOnTheCaller) {
    EXPECT_EQ(pool_threads(nullptr), 1);
    Loop l(5, 1);
    pool_run(nullptr, 5, task, &l);
    for (int i = 0; i < 5; i++) EXPECT_EQ(l.runs[i].load(), 1);
    EXPECT_EQ(l.off_caller.load(), 0);
    pool_destroy(nullptr);
}

TEST(ThreadPool, StartAndFinishAroundTheCallersOwnWork) {
    for (int threads : {1, 4}) {
        ThreadPool *pool = pool_create(threads);
        for (int round = 0; round < 20; round++) {
            Loop l(300, pool_threads(pool));
            // The tasks hold a pointer to l from here on, so pool_finish has to come before l goes
            // out of scope and before the counters are read.
            pool_start(pool, 300, task, &l);
            volatile unsigned own = 0;  // the caller's work meanwhile
            for (int i = 0; i < 100000; i++) own = own + (unsigned)i;
            pool_finish(pool);
            for (int i = 0; i < 300; i++) EXPECT_EQ(l.runs[i].load(), 1) << i;
            EXPECT_EQ(l.slot_clashes.load(), 0);
            // With one thread the caller runs the tasks itself, somewhere between pool_start and
            // the return of pool_finish.
            if (threads == 1) {
                EXPECT_EQ(l.off_caller.load(), 0);
            }
        }
        pool_finish(pool);  // nothing started: harmless
        pool_destroy(pool);
    }
    Loop l(3, 1);
    // Without a pool nothing is deferred: the counts are already complete before pool_finish is
    // called.
    pool_start(nullptr, 3, task, &l);
    for (int i = 0; i < 3; i++) EXPECT_EQ(l.runs[i].load(), 1) << "runs inside pool_start";
    pool_finish(nullptr);
}
