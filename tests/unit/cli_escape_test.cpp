#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/escape.h"

namespace {

std::string escaped(const std::string &path) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    escape_put(f, path.c_str());
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

std::string decoded(const std::string &text) {
    std::string out(text.size(), '\0');
    out.resize(escape_decode(text.data(), text.size(), &out[0]));
    return out;
}

}  // namespace

TEST(CliEscape, ControlBytesAndTheBackslashBecomeHex) {
    struct Case {
        std::string path, line;
    } cases[] = {
        {"plain/IMG 0001.CR2", "plain/IMG 0001.CR2"},
        {"c\nOK\tvictim.NEF", "c\\x0AOK\\x09victim.NEF"},
        {"back\\slash", "back\\x5Cslash"},
        {"\\x41", "\\x5Cx41"},  // looks escaped: must not read back as "A"
        {std::string("\x01\x1f\x7f\r", 4), "\\x01\\x1F\\x7F\\x0D"},
        {"写真 é\x80\xff", "写真 é\x80\xff"},  // any byte from 0x80 on, as it is
    };
    for (const auto &c : cases) {
        EXPECT_EQ(escaped(c.path), c.line) << c.path;
        EXPECT_EQ(decoded(c.line), c.path) << c.line;
    }
    // Every byte a path can hold comes back; no escaped path has a tab or line feed.
    std::string all;
    for (int b = 1; b < 256; b++) all += (char)b;
    std::string line = escaped(all);
    EXPECT_EQ(line.find_first_of("\t\n\r"), std::string::npos);
    EXPECT_EQ(decoded(line), all);
    // What is not a complete escape stays as it is.
    EXPECT_EQ(decoded("\\x4"), "\\x4");
    EXPECT_EQ(decoded("\\xZZ\\x4a"), "\\xZZJ");
}
