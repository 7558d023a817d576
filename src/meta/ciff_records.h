// The records of a Canon CIFF file (CRW) that LibRaw does not keep and EXIF
// has tags for: the camera's own make and model text and the exposure
// compensation of its shot information. Read by a walk of the heaps that
// trusts no offset or size (nesting, entries and the file's size bound it).
#ifndef KALVENOR_CIFF_RECORDS_H
#define KALVENOR_CIFF_RECORDS_H

#include <cstdint>

#include "core/source_file.h"

struct CiffRecords {
    bool has_model;
    char model[64];           // as the camera wrote it, "Canon EOS D30"
    bool has_compensation;
    int32_t compensation[2];  // EV as numerator, denominator (thirds exact)
};

// Reads the CIFF file that in reads (file_size bytes). true
// when it is one (out filled, each has_ telling whether its record was
// there and well-formed); false for any other file or a read that failed.
bool ciff_read(const SourceReader *in, uint64_t file_size, CiffRecords *out);

// Canon's EV code (1/32 EV steps, 0x0C and 0x14 standing for 1/3 and 2/3)
// as a fraction: -20 gives -2/3, 0x2C gives 4/3, 8 gives 1/4.
void ciff_canon_ev(int16_t code, int32_t out[2]);

#endif
