// What an OK line promises, checked from outside: the DNG it names is a
// complete DNG of its own source. LibRaw reads both files: a CFA DNG must
// carry exactly the source's visible samples, a linear one the source's
// size; the independent readers (DNG SDK validator, exiftool, LibRaw's
// tools) must accept it.
#ifndef KALVENOR_OUTPUT_CHECK_H
#define KALVENOR_OUTPUT_CHECK_H

#include <string>
#include <utility>
#include <vector>

#include "raw_samples.h"

// The (source, DNG) pairs of the OK lines in out, unescaped back to the
// real names, in order. A malformed OK line is a test failure.
std::vector<std::pair<std::string, std::string>> ok_pairs(const std::string &out);

// The fields of one status line, split at its tabs and unescaped.
std::vector<std::string> fields_of(const std::string &line);

// The samples check and every independent reader, on a copy of the DNG (the
// readers write files of their own beside what they read). Paths relative
// to cwd when not absolute.
void expect_dng_of_source(const std::string &dng, const std::string &source,
                          const std::string &cwd = "");

// expect_dng_of_source for every OK line of out.
void expect_every_ok_line_true(const std::string &out, const std::string &cwd = "");

#endif
