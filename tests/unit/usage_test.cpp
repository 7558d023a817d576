/*
 * Captures the usage text in English and in Japanese and checks that each shows its percentage
 * with a single percent sign, with no doubled format escape left over.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "captured_stream.h"
#include "cli/usage.h"
#include "kalvenor.h"

static std::string usage_text(int english) {
    kalvenor_set_english(english);
    return captured(print_usage);
}

TEST(Usage, PercentSignsComeOutSingle) {
    std::string en = usage_text(1);
    EXPECT_NE(en.find("about 40%\n"), std::string::npos);
    EXPECT_EQ(en.find("%%"), std::string::npos);
    std::string ja = usage_text(0);
    EXPECT_NE(ja.find("約60%に抑える(既定)\n"), std::string::npos);
    EXPECT_EQ(ja.find("%%"), std::string::npos);
}
