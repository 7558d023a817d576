/*
 * Helpers for the window's tests that keep copies and settings inside the folder a test gives.
 * Failures come back as false or an empty string, except in write_script, which records them
 * itself.
 */
#include "gui_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTest>

bool wait_until(const std::function<bool()> &done, int ms) {
    return QTest::qWaitFor(done, ms);
}

std::string copy_sample(const std::string &folder, const std::string &name,
                        const std::string &as_name) {
    // A name with a slash is taken as a path; a bare one is looked up among the samples.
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
