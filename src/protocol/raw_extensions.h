// The extensions of the camera raw formats LibRaw reads: what a folder walk
// takes and what the window's add dialog offers, one table for both.
#ifndef KALVENOR_PROTOCOL_RAW_EXTENSIONS_H
#define KALVENOR_PROTOCOL_RAW_EXTENSIONS_H

// Lower case, without the dot, in byte order; a null pointer ends the list.
extern const char *const raw_extensions[];

#endif
