#include <gtest/gtest.h>

#include <string>

#include "protocol/escape.h"

namespace {

std::string escaped(const std::string &path) {
    std::string s(status_escape_size(path.c_str()), '\0');
    EXPECT_EQ(status_escape_to(&s[0], path.c_str()), s.size());
    return s;
}

// "<refused>" when the reader refuses the text.
std::string decoded(const std::string &text) {
    std::string out = "<refused>";
    status_unescape(text.data(), text.size(), &out);
    return out;
}

}  // namespace

TEST(ProtocolEscape, ControlBytesAndTheBackslashBecomeHex) {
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
    // What the writer never writes is refused whole, never half read.
    for (const char *broken : {"\\x4", "a\\xZZ", "\\x4a", "\\", "\\y41"})
        EXPECT_EQ(decoded(broken), "<refused>") << broken;
}
