/*
 * Turns the status text of a run into pairs of source and DNG and checks each pair against the
 * files themselves. ok_pairs picks the lines and fields_of splits them; the pairs then go one by
 * one to expect_dng_of_source, which compares samples before it runs the readers. The checks
 * report through gtest and return nothing.
 */
#include "output_check.h"

#include <gtest/gtest.h>

#include <cctype>

#include "command_process.h"
#include "dng_readers.h"
#include "raw_samples.h"
#include "test_env.h"

namespace {

// The window's reading of a path field, written apart from the product's.
std::string unescaped(const std::string &field) {
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        // The four characters \x09 become one tab byte; a \x without two hex digits after it is
        // kept as it stands.
        if (field.compare(i, 2, "\\x") == 0 && i + 3 < field.size() &&
            isxdigit((unsigned char)field[i + 2]) && isxdigit((unsigned char)field[i + 3])) {
            out += (char)std::stoi(field.substr(i + 2, 2), nullptr, 16);
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::string in(const std::string &cwd, const std::string &path) {
    return cwd.empty() || (!path.empty() && path[0] == '/') ? path : cwd + "/" + path;
}

}  // namespace

std::vector<std::string> fields_of(const std::string &line) {
    std::vector<std::string> fields;
    size_t pos = 0;
    for (;;) {
        size_t tab = line.find('\t', pos);
        // Split first, unescape after: an escaped tab inside a name must not end its field. For
        // the last field the count is huge and substr stops at the end of the line.
        fields.push_back(unescaped(line.substr(pos, tab - pos)));
        if (tab == std::string::npos) return fields;
        pos = tab + 1;
    }
}

std::vector<std::pair<std::string, std::string>> ok_pairs(const std::string &out) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string &line : lines_of(out)) {
        if (line.rfind("OK\t", 0) != 0) continue;
        std::vector<std::string> f = fields_of(line);
        EXPECT_EQ(f.size(), 3u) << line;
        if (f.size() == 3) pairs.emplace_back(f[1], f[2]);
    }
    return pairs;
}

void expect_dng_of_source(const std::string &dng, const std::string &source,
                          const std::string &cwd) {
    const std::string dng_path = in(cwd, dng), source_path = in(cwd, source);
    EXPECT_EQ(sample_mismatch(dng_path, source_path), "") << dng << " of " << source;
    TempDir copy;
    // A failed copy leaves this function alone, so expect_every_ok_line_true still goes on to the
    // next pair.
    ASSERT_TRUE(copy_file(dng_path, copy.file("out.dng"))) << dng;
    expect_readers_accept(copy.file("out.dng"));
}

void expect_every_ok_line_true(const std::string &out, const std::string &cwd) {
    for (const auto &p : ok_pairs(out)) expect_dng_of_source(p.second, p.first, cwd);
}
