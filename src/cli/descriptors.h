// A worker keeps only the descriptors that are its own: in a parallel batch
// it would otherwise hold the other conversions' temporary files and pipes
// open for as long as it runs.
#ifndef KALVENOR_DESCRIPTORS_H
#define KALVENOR_DESCRIPTORS_H

// Closes every descriptor of this process from 3 up except those in
// keep[0..count). Never fails: what cannot be closed stays open.
void descriptors_close_except(const int *keep, int count);

#endif
