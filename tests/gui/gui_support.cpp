/*
 * Does the chores the window tests have in common: it runs Qt's event loop, sets up files,
 * settings and scripts in a folder the caller gives, and compares two raw files through LibRaw. No
 * state is kept between calls. A failed ASSERT in the void functions returns from that function
 * alone, so the calling test is marked failed but runs on.
 */
#include "gui_support.h"

#include <gtest/gtest.h>
#include <libraw/libraw.h>
#include <sys/stat.h>

#include <QTest>

bool wait_until(const std::function<bool()> &done, int ms) {
    return QTest::qWaitFor(done, ms);
}

std::string copy_sample(const std::string &folder, const std::string &name,
                        const std::string &as_name) {
    // A name with a slash is a path of its own; any other is looked up among the samples.
    std::string from = name.find('/') != std::string::npos ? name : sample_path(name);
    if (from.empty() || !file_exists(from)) return "";
    std::string base = as_name.empty() ? from.substr(from.rfind('/') + 1) : as_name;
    std::string to = folder + "/" + base;
    return copy_file(from, to) ? to : "";
}

std::unique_ptr<QSettings> settings_in(const std::string &folder) {
    return std::make_unique<QSettings>(QString::fromStdString(folder + "/settings.ini"),
                                       QSettings::IniFormat);
}

void write_script(const std::string &path, const std::string &body) {
    ASSERT_TRUE(write_file(path, "#!/bin/sh\n" + body));
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

void expect_same_raw_samples(const std::string &source, const std::string &dng) {
    std::unique_ptr<LibRaw> a(new LibRaw(0)), b(new LibRaw(0));
    ASSERT_EQ(a->open_file(source.c_str()), 0) << source;
    ASSERT_EQ(a->unpack(), 0) << source;
    ASSERT_EQ(b->open_file(dng.c_str()), 0) << dng;
    ASSERT_EQ(b->unpack(), 0) << dng;
    const auto &sa = a->imgdata.sizes;
    const auto &sb = b->imgdata.sizes;
    ASSERT_EQ(sa.width, sb.width);
    ASSERT_EQ(sa.height, sb.height);
    ASSERT_NE(a->imgdata.rawdata.raw_image, nullptr);
    ASSERT_NE(b->imgdata.rawdata.raw_image, nullptr);
    // Counted and reported once, since a check per pixel could give millions of failures.
    size_t differ = 0;
    for (int y = 0; y < sa.height; y++)
        for (int x = 0; x < sa.width; x++) {
            // raw_pitch is in bytes, so half of it is the samples in a row. Each file's own
            // margins are skipped, which lets a DNG with other borders still match.
            unsigned short va = a->imgdata.rawdata.raw_image[(size_t)(y + sa.top_margin) *
                                                                 (sa.raw_pitch / 2) +
                                                             x + sa.left_margin];
            unsigned short vb = b->imgdata.rawdata.raw_image[(size_t)(y + sb.top_margin) *
                                                                 (sb.raw_pitch / 2) +
                                                             x + sb.left_margin];
            differ += va != vb;
        }
    EXPECT_EQ(differ, 0u) << source << " -> " << dng;
}
