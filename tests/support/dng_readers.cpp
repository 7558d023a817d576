#include "dng_readers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "command_process.h"
#include "test_env.h"

std::string dng_validate_path() {
    const char *env = std::getenv("KALVENOR_DNG_VALIDATE");
    std::string p = env && *env ? env : std::string(KALVENOR_SOURCE_DIR) + "/../shared/tools/dng_validate";
    return file_exists(p) ? p : "";
}

ValidatorReport run_dng_validate(const std::string &path) {
    ValidatorReport report;
    std::string tool = dng_validate_path();
    if (tool.empty()) return report;
    RunResult r = run_command({tool, path});
    report.exit_code = r.exit_code;
    report.output = r.out + r.err;
    std::istringstream lines(report.output);
    for (std::string line; std::getline(lines, line);)
        if (line.find("***") != std::string::npos) report.findings.push_back(line);
    return report;
}

bool dng_validate_expected(const std::string &finding) {
    return finding.find("Too little padding on ") != std::string::npos ||
           finding.find("Neither AsShotNeutral nor AsShotWhiteXY included") != std::string::npos;
}

void expect_dng_validate_clean(const std::string &path) {
    if (dng_validate_path().empty()) {
        ADD_FAILURE() << "dng_validate is missing (../shared/tools)";
        return;
    }
    ValidatorReport r = run_dng_validate(path);
    EXPECT_EQ(r.exit_code, 0) << path << "\n" << r.output;
    for (const std::string &f : r.findings)
        EXPECT_TRUE(dng_validate_expected(f)) << path << ": " << f;
}

void expect_exiftool_clean(const std::string &path) {
    if (!file_exists("/usr/bin/exiftool")) return;
    RunResult r = run_command({"/usr/bin/exiftool", "-validate", "-warning", "-a", path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Validate"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": OK"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
}

void expect_libraw_tools_open(const std::string &path) {
    if (file_exists("/usr/bin/raw-identify")) {
        RunResult r = run_command({"/usr/bin/raw-identify", "-v", path});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("DNG Version"), std::string::npos) << r.out;
    }
    if (file_exists("/usr/bin/unprocessed_raw")) {
        RunResult r = run_command({"/usr/bin/unprocessed_raw", path});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
}

void expect_readers_accept(const std::string &path) {
    expect_dng_validate_clean(path);
    expect_exiftool_clean(path);
    expect_libraw_tools_open(path);
}

namespace {
long long file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}
}  // namespace

void expect_raw_developers_render(const std::string &path) {
    TempDir dir;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    if (file_exists("/usr/bin/rawtherapee-cli") && st.st_size >= 100000) {
        std::string out = dir.file("rt.tif");
        RunResult r = run_command(
            {"/usr/bin/rawtherapee-cli", "-q", "-o", out, "-t", "-b8", "-Y", "-d", "-c", path});
        EXPECT_EQ(r.exit_code, 0) << path << "\n" << r.out << r.err;
        EXPECT_GT(file_size(out), 0) << "RawTherapee rendered nothing of " << path << "\n"
                                     << r.out << r.err;
    }
    if (file_exists("/usr/bin/darktable-cli")) {
        // A configuration of its own: darktable keeps state between runs.
        std::string out = dir.file("dt.tif");
        RunResult r = run_command({"/usr/bin/darktable-cli", path, out, "--core", "--configdir",
                                   dir.file("dt-conf"), "--library", ":memory:"});
        EXPECT_EQ(r.exit_code, 0) << path << "\n" << r.out << r.err;
        EXPECT_GT(file_size(out), 0) << "darktable rendered nothing of " << path << "\n"
                                     << r.out << r.err;
    }
}

std::string exiftool_original(const std::string &path) {
    RunResult r = run_command({"/usr/bin/exiftool", "-b", "-OriginalRawImage", path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

OriginalDigests independent_original_digests(const std::string &path) {
    RunResult recorded = run_command({"/usr/bin/exiftool", "-s3", "-OriginalRawFileDigest", path});
    RunResult value = run_command({"/usr/bin/exiftool", "-b", "-OriginalRawFileData", path});
    TempDir dir;
    std::string copy = dir.file("value");
    EXPECT_TRUE(write_file(copy, value.out));
    RunResult sum = run_command({"/usr/bin/md5sum", copy});
    return {recorded.out.substr(0, recorded.out.find('\n')), sum.out.substr(0, 32)};
}
