/*
 * Spreads the indices of one loop over worker threads and the calling thread. The caller fills in
 * the loop under the mutex and bumps a counter that wakes the workers; all of them then draw
 * indices from one shared atomic until none are left. The caller waits until each worker has left
 * the loop, so that the fields can be overwritten for the next.
 */
#include "core/thread_pool.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

struct ThreadPool {
    std::mutex mutex;
    std::condition_variable wake;      // workers: a new loop, or stop
    std::condition_variable finished;  // caller: every worker left the loop
    std::vector<std::thread> threads;
    void (*task)(void *, int, int) = nullptr;
    void *context = nullptr;
    int count = 0;
    std::atomic<int> next{0};
    int busy = 0;                      // workers not yet done with the loop
    uint64_t loop = 0;                 // bumped for every loop
    bool started = false;              // a loop handed out and not yet finished
    bool stop = false;
};

namespace {

void take_indices(ThreadPool *p, int slot) {
    for (;;) {
        // Relaxed order is enough: a draw only has to be unique, and the mutex has already
        // published the loop's fields. The counter runs past count, by one for each thread that
        // finds nothing left.
        int i = p->next.fetch_add(1, std::memory_order_relaxed);
        if (i >= p->count) return;
        p->task(p->context, i, slot);
    }
}

void work(ThreadPool *p, int slot) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(p->mutex);
    for (;;) {
        // Comparing loop with the last one seen catches a loop handed out before this worker began
        // to wait, when its notification is already gone.
        p->wake.wait(lock, [&] { return p->stop || p->loop != seen; });
        if (p->stop) return;
        seen = p->loop;
        lock.unlock();
        take_indices(p, slot);
        lock.lock();
        if (--p->busy == 0) p->finished.notify_one();
    }
}

}  // namespace

ThreadPool *pool_create(int threads) {
    ThreadPool *p = new (std::nothrow) ThreadPool;
    if (!p) return nullptr;
    try {
        p->threads.reserve(threads > 1 ? (size_t)threads - 1 : 0);
        // Slot 0 is the caller's, so 4 threads start workers 1 to 3.
        for (int slot = 1; slot < threads; slot++) p->threads.emplace_back(work, p, slot);
    } catch (...) {
        // Fewer threads only make the loops slower.
    }
    return p;
}

void pool_destroy(ThreadPool *pool) {
    if (!pool) return;
    {
        // Set under the mutex, so that a worker between its check and its sleep cannot miss it.
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->stop = true;
    }
    pool->wake.notify_all();
    for (std::thread &t : pool->threads) t.join();
    delete pool;
}

int pool_threads(const ThreadPool *pool) {
    return pool ? 1 + (int)pool->threads.size() : 1;
}

void pool_start(ThreadPool *pool, int count, void (*task)(void *context, int index, int slot),
                void *context) {
    if (count <= 0) return;
    if (!pool || pool->threads.empty()) {
        for (int i = 0; i < count; i++) task(context, i, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->task = task;
        pool->context = context;
        pool->count = count;
        pool->next.store(0, std::memory_order_relaxed);
        // Every worker is counted, even one that wakes too late to get an index, because it still
        // reads next and count.
        pool->busy = (int)pool->threads.size();
        pool->loop++;
        pool->started = true;
    }
    pool->wake.notify_all();
}

void pool_finish(ThreadPool *pool) {
    if (!pool || !pool->started) return;
    take_indices(pool, 0);
    std::unique_lock<std::mutex> lock(pool->mutex);
    pool->finished.wait(lock, [&] { return pool->busy == 0; });
    pool->started = false;
}

void pool_run(ThreadPool *pool, int count, void (*task)(void *context, int index, int slot),
              void *context) {
    if (count == 1 || !pool || pool->threads.empty()) {
        for (int i = 0; i < count; i++) task(context, i, 0);
        return;
    }
    pool_start(pool, count, task, context);
    pool_finish(pool);
}
