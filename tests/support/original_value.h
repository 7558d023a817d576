// OriginalRawFileData values built and taken apart by the tests with zlib
// alone, apart from the product's container code, and the three IFD0 tags
// that carry one in a fixture DNG.
#ifndef KALVENOR_ORIGINAL_VALUE_H
#define KALVENOR_ORIGINAL_VALUE_H

#include <cstdint>
#include <string>
#include <vector>

#include "dng_fixture.h"

// A value from a declared fork length, the stored (compressed) blocks and
// what follows the data fork; block offsets count from the start of the fork.
// gap bytes of zeros lie between the index and the first block.
std::string original_value_of_blocks(uint32_t fork_length, const std::vector<std::string> &blocks,
                                     const std::string &tail, uint32_t gap = 0);

// The zlib stream of data (compress2 at level).
std::string zlib_stream(const std::string &data, int level = 6);

// The value of a whole file: 64 KiB blocks compressed at level, then
// trailing_forks zero fork lengths (1: the empty resource fork).
std::string original_value(const std::string &data, int level = 6, int trailing_forks = 1);

// The data fork taken out of a value, or "" with *error set when the layout
// is not the one written: blocks + 1 offsets from the fork start, the first
// right after the index, each block one zlib stream of 64 KiB (the last of
// the rest), then an empty fork ending the value.
std::string original_value_data(const std::string &value, std::string *error);

// The spec with OriginalRawFileName (unless name is empty),
// OriginalRawFileData and, when digest is 16 bytes, OriginalRawFileDigest
// added to IFD0.
FixtureSpec fixture_with_original(FixtureSpec spec, const std::string &value,
                                  const std::string &digest, const std::string &name);

// Deterministic bytes for a source of n bytes: runs, ramps and noise mixed,
// so that some blocks compress and some do not.
std::string original_test_bytes(size_t n, uint32_t seed = 1);

#endif
