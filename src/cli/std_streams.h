// Standard streams a parent left closed.
#ifndef KALVENOR_STD_STREAMS_H
#define KALVENOR_STD_STREAMS_H

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no pipe or file of ours ever takes their place (a worker's message pipe on
// descriptor 1 would receive its progress lines and hang both processes).
// Returns 0, or -1 when one could not be filled.
int std_streams_fill(void);

#endif
