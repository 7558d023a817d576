// LibRaw's own reading of two files compared: the one check of a DNG's
// samples against its source's (or against another DNG's), for the tests
// and the benchmarks alike. No gtest: the answer is a sentence.
#ifndef KALVENOR_RAW_SAMPLES_H
#define KALVENOR_RAW_SAMPLES_H

#include <string>

enum SampleMatch {
    // A DNG of this source: a CFA DNG carries exactly the source's visible
    // samples; a linear one (demosaiced) has the source's size.
    MATCH_SOURCE,
    // The same samples: both CFA or both linear, every visible sample (every
    // colour of a linear pixel) equal.
    MATCH_EXACT,
};

// "" when LibRaw unpacks dng and other and they match under the rule, else
// what differs (also when either cannot be unpacked).
std::string sample_mismatch(const std::string &dng, const std::string &other,
                            SampleMatch rule = MATCH_SOURCE);

// What LibRaw unpacks from path, for a person: "CFA", "linear, 3 samples",
// "linear, 4 samples" or "no image", with the size, make and model; "" and
// *error set when it cannot.
std::string raw_samples_summary(const std::string &path, std::string *error);

#endif
