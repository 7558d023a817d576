// -v's proof that the bytes a conversion decoded were its source's: the
// ranges its stream handed out are read again, in order, and must give the
// same digest.
#ifndef KALVENOR_VERIFY_SOURCE_H
#define KALVENOR_VERIFY_SOURCE_H

class ProgressStream;

// 0 when the second read of what stream recorded (source_reads_confirm)
// gives the same bytes; else 4 with a "Verification failed: ..." sentence
// (other bytes, or the file cannot be read again), or 5 without memory.
int verify_source(const ProgressStream *stream, char *message, int size);

#endif
