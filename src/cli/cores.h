// How many processors a run may use, and how they are shared among its
// workers. None of it ever changes a byte of a DNG.
#ifndef KALVENOR_CORES_H
#define KALVENOR_CORES_H

// The processors this process may run on: the online ones, fewer when its
// affinity (taskset, a container) is narrower; at least 1.
int cores_usable(void);

// The number of workers for -j requested (1 to 256, or 0: one per usable
// processor, cores).
int cores_jobs(int requested, int cores);

// Threads for each worker's conversion: the usable processors shared among
// jobs workers (at least 1 each) without a CPU limit; 1 under a limit, whose
// duty cycle is a share of one processor.
int cores_threads_per_worker(int share, int jobs, int cores);

#endif
