// A small pool of threads for one conversion: it runs the indices of one
// parallel loop at a time, the calling thread taking part. Results never
// depend on the number of threads: each index is one call whose inputs and
// outputs are its own.
#ifndef KALVENOR_THREAD_POOL_H
#define KALVENOR_THREAD_POOL_H

struct ThreadPool;

// A pool of `threads` threads in all, the caller included: threads - 1 are
// started (none for 1 or less). When the system refuses a thread the pool
// keeps those it has. Returns null only when the pool's record cannot be
// allocated; every function takes a null pool as a pool of one thread.
ThreadPool *pool_create(int threads);

// Stops and joins the threads and releases the pool; harmless on null.
void pool_destroy(ThreadPool *pool);

// Threads that run a loop, the caller included: 1 for null.
int pool_threads(const ThreadPool *pool);

// Calls task(context, index, slot) once for every index from 0 to count - 1
// and returns when every call has returned. Calls run on the pool's threads
// and the caller's, in any order and at the same time; slot (0 to
// pool_threads - 1) differs between calls running at the same time, so that
// per-thread scratch can be indexed by it. Tasks must not throw. One loop at
// a time: not to be called from inside a task.
void pool_run(ThreadPool *pool, int count, void (*task)(void *context, int index, int slot),
              void *context);

// The same loop in two halves, so that the caller can do work of its own
// while the pool's threads run it: pool_start hands the loop to the threads
// and returns; pool_finish takes part in what is left and returns when every
// call has returned. Nothing else may use the pool in between. Without
// threads (or with a null pool) every call runs inside pool_start.
void pool_start(ThreadPool *pool, int count, void (*task)(void *context, int index, int slot),
                void *context);
void pool_finish(ThreadPool *pool);

#endif
