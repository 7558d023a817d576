/*
 * Checks the DNG of each OK line against its source. The lines are split into fields and unescaped
 * into pairs; for each pair LibRaw unpacks both files and their samples are compared, then the
 * independent readers run on a copy. The comparison returns its finding as text, and the expect
 * functions turn it into test failures.
 */
#include "e2e_output_check.h"

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <cctype>
#include <memory>

#include "dng_readers.h"
#include "e2e_process.h"
#include "test_env.h"

namespace {

// The window's reading of a path field, written apart from the product's.
std::string unescaped(const std::string &field) {
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        // An escape takes four characters, and one cut short is copied as it stands. In "a\x09b"
        // the escape at 1 gives a tab, i goes to 4, and the loop's step goes on to the b at 5.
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

// rc keeps the first LibRaw error, 0 once the file is open and unpacked; at() may be called only
// then, and only when raw_image is set.
struct Unpacked {
    std::unique_ptr<LibRaw> p{new LibRaw(0)};
    int rc;
    explicit Unpacked(const std::string &path) {
        rc = p->open_file(path.c_str());
        if (rc == 0) rc = p->unpack();
    }
    unsigned at(int y, int x) const {
        const libraw_data_t &d = p->imgdata;
        // raw_pitch counts bytes and a sample has two. With a pitch of 4096 bytes and margins of 2
        // rows and 8 columns, at(0, 0) reads sample 2 * 2048 + 8 = 4104.
        size_t pitch = d.sizes.raw_pitch / 2;
        return d.rawdata.raw_image[(size_t)(y + d.sizes.top_margin) * pitch + x +
                                   d.sizes.left_margin];
    }
};

}  // namespace

std::vector<std::string> fields_of(const std::string &line) {
    std::vector<std::string> fields;
    size_t pos = 0;
    for (;;) {
        size_t tab = line.find('\t', pos);
        // Unescaped only after the split, so an escaped tab stays inside its field. For the last
        // field tab - pos is far past the end, and substr stops at the end of the line.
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

std::string sample_mismatch(const std::string &dng, const std::string &source) {
    Unpacked d(dng), s(source);
    if (d.rc != 0) return "LibRaw cannot unpack the DNG: " + std::string(libraw_strerror(d.rc));
    if (s.rc != 0) return "LibRaw cannot unpack the source: " + std::string(libraw_strerror(s.rc));
    const libraw_image_sizes_t &dz = d.p->imgdata.sizes, &sz = s.p->imgdata.sizes;
    // The loops below index both images by the DNG's size, so the sizes must agree first.
    if (dz.width != sz.width || dz.height != sz.height)
        return "size " + std::to_string(dz.width) + "x" + std::to_string(dz.height) +
               ", the source's " + std::to_string(sz.width) + "x" + std::to_string(sz.height);
    // A linear DNG has three or four colors per pixel and no raw_image, so the equal size is all
    // that is compared.
    if (!d.p->imgdata.rawdata.raw_image)
        return d.p->imgdata.rawdata.color3_image || d.p->imgdata.rawdata.color4_image
                   ? ""
                   : "the DNG has no image";
    if (!s.p->imgdata.rawdata.raw_image) return "the source has no CFA samples";
    long long differ = 0;
    for (int y = 0; y < dz.height; y++)
        for (int x = 0; x < dz.width; x++) differ += d.at(y, x) != s.at(y, x);
    return differ ? std::to_string(differ) + " samples differ from the source's" : "";
}

void expect_dng_of_source(const std::string &dng, const std::string &source,
                          const std::string &cwd) {
    const std::string dng_path = in(cwd, dng), source_path = in(cwd, source);
    EXPECT_EQ(sample_mismatch(dng_path, source_path), "") << dng << " of " << source;
    TempDir copy;
    // A failed copy ends the check of this DNG only; the caller's loop goes on to the next pair.
    ASSERT_TRUE(copy_file(dng_path, copy.file("out.dng"))) << dng;
    expect_readers_accept(copy.file("out.dng"));
}

void expect_every_ok_line_true(const std::string &out, const std::string &cwd) {
    for (const auto &p : ok_pairs(out)) expect_dng_of_source(p.second, p.first, cwd);
}
