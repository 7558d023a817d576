// The fuzzed bytes as a file: the library takes paths, so each input is
// written to a private temporary file first.
#ifndef KALVENOR_FUZZ_INPUT_H
#define KALVENOR_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

// Writes data to a temporary file (in /dev/shm when it exists) and returns its
// path, or "" on failure. The same path is reused by every call of a process.
std::string fuzz_write_input(const uint8_t *data, size_t size);

// A path in the same folder for the DNG, never existing when returned.
std::string fuzz_output_path();

#endif
