/*
 * Runs external readers on a DNG and turns their exit codes and output into gtest failures or
 * small report structs. The validator's findings are filtered through the file's own crop
 * geometry, read separately with the tests' TIFF reader, so that padding complaints the crop
 * explains do not fail a test. The rendering half drives raw developers into temporary directories
 * and either checks that an image came out or compares two of them. Most checks skip an absent
 * program, but the validator is required.
 */
#include "dng_readers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "command_process.h"
#include "test_env.h"
#include "tiff_reader.h"

// An environment variable that is set but empty counts as unset. Either candidate must exist on
// disk, so an override naming a missing file gives "" and does not fall back to the default.
std::string dng_validate_path() {
    const char *env = std::getenv("KALVENOR_DNG_VALIDATE");
    std::string p = env && *env ? env : std::string(KALVENOR_SOURCE_DIR) + "/../shared/tools/dng_validate";
    return file_exists(p) ? p : "";
}

ValidatorReport run_dng_validate(const std::string &path) {
    ValidatorReport report;
    std::string tool = dng_validate_path();
    // The exit code stays -1 here, so a missing tool can't pass for a successful run.
    if (tool.empty()) return report;
    RunResult r = run_command({tool, path});
    report.exit_code = r.exit_code;
    report.output = r.out + r.err;
    std::istringstream lines(report.output);
    for (std::string line; std::getline(lines, line);)
        if (line.find("***") != std::string::npos) report.findings.push_back(line);
    return report;
}

DngCrop dng_default_crop(const std::string &path) {
    DngCrop c;
    ReadTiff file;
    ReadIfd ifd0, raw;
    if (!tiffr_load(path, &file, nullptr) || !tiffr_read_ifd(file, file.first_ifd, &ifd0, nullptr))
        return c;
    // The raw image: IFD0 or the first SubIFD whose NewSubFileType is 0.
    raw = ifd0;
    std::vector<uint32_t> type = tiffr_uints(file, tiffr_find(ifd0, 254));
    // IFD0 without a NewSubFileType counts as the main image, as does a SubIFD without one below.
    // Only a nonzero type sends the search to the SubIFDs.
    if (!type.empty() && type[0] != 0) {
        bool found = false;
        for (uint32_t at : tiffr_uints(file, tiffr_find(ifd0, 330))) {
            ReadIfd sub;
            // The first match wins, and a SubIFD that can't be read is passed over rather than
            // ending the search.
            if (found || !tiffr_read_ifd(file, at, &sub, nullptr)) continue;
            std::vector<uint32_t> t = tiffr_uints(file, tiffr_find(sub, 254));
            if (t.empty() || t[0] == 0) raw = sub, found = true;
        }
        if (!found) return c;
    }
    // Reads element i of a tag of the raw IFD, as an integer if there is one and otherwise as a
    // rational. A missing element or a zero denominator gives the fallback.
    auto number = [&](uint16_t tag, size_t i, double absent) {
        const ReadEntry *e = tiffr_find(raw, tag);
        std::vector<uint32_t> u = tiffr_uints(file, e);
        if (i < u.size()) return (double)u[i];
        auto r = tiffr_rationals(file, e);
        if (i < r.size() && r[i].second != 0) return (double)r[i].first / r[i].second;
        return absent;
    };
    c.image_width = number(256, 0, 0);   // ImageWidth
    c.image_height = number(257, 0, 0);  // ImageLength
    std::vector<uint32_t> area = tiffr_uints(file, tiffr_find(raw, 50829));  // ActiveArea
    if (area.size() == 4) {
        // The cast comes before the subtraction so that it is not done in unsigned arithmetic. An
        // area of {10, 20, 1010, 1520} gives a width of 1500 and a height of 1000.
        c.image_width = (double)area[3] - area[1];
        c.image_height = (double)area[2] - area[0];
    }
    c.x = number(50719, 0, 0);  // DefaultCropOrigin
    c.y = number(50719, 1, 0);
    // The origin has to be read first: without a crop size, the crop runs from the origin to the
    // far edge of the area.
    c.width = number(50720, 0, c.image_width - c.x);  // DefaultCropSize
    c.height = number(50720, 1, c.image_height - c.y);
    c.ok = c.image_width > 0 && c.image_height > 0;
    return c;
}

bool dng_validate_expected(const std::string &finding, const std::string &path) {
    if (finding.find("Neither AsShotNeutral nor AsShotWhiteXY included") != std::string::npos)
        return true;
    if (finding.find("Too little padding on ") == std::string::npos) return false;
    static const char *const edges[4] = {"left edge", "top edge", "right edge", "bottom edge"};
    DngCrop c = dng_default_crop(path);
    // The order must match the edge names above. With an image width of 6000, x = 1 and a crop
    // width of 5990, the left margin is 1, which is expected, and the right margin is 9, which is
    // not.
    const double margins[4] = {c.x, c.y, c.image_width - c.x - c.width,
                               c.image_height - c.y - c.height};
    // The first edge name found in the text decides the result. An unreadable crop explains
    // nothing, so the finding then stands.
    for (int i = 0; i < 4; i++)
        if (finding.find(edges[i]) != std::string::npos) return c.ok && margins[i] < 2;
    return false;
}

void expect_dng_validate_clean(const std::string &path) {
    if (dng_validate_path().empty()) {
        ADD_FAILURE() << "dng_validate is missing (../shared/tools)";
        return;
    }
    ValidatorReport r = run_dng_validate(path);
    EXPECT_EQ(r.exit_code, 0) << path << "\n" << r.output;
    for (const std::string &f : r.findings)
        EXPECT_TRUE(dng_validate_expected(f, path)) << path << ": " << f;
}

void expect_exiftool_clean(const std::string &path) {
    if (!file_exists("/usr/bin/exiftool")) return;
    RunResult r = run_command({"/usr/bin/exiftool", "-validate", "-warning", "-a", path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The Validate line has to be present as well; otherwise empty output would satisfy the search
    // for warnings.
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
// Returns -1 when the file can't be examined, which keeps a missing file apart from an empty one.
long long file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}
}  // namespace

namespace {
// Renders path into out (an 8-bit TIFF) with one developer, its own
// configuration in conf_dir; false with the reader's output in why.
bool render_with(RenderReader reader, const std::string &path, const std::string &out,
                 const std::string &conf_dir, std::string *why) {
    std::vector<std::string> argv;
    switch (reader) {
    case RenderReader::rawtherapee:
        argv = {"/usr/bin/rawtherapee-cli", "-q", "-o", out, "-t", "-b8", "-Y", "-d", "-c", path};
        break;
    case RenderReader::darktable:
    case RenderReader::darktable_plain:
        // A configuration of its own: darktable keeps state between runs.
        argv = {"/usr/bin/darktable-cli", path, out, "--core", "--configdir", conf_dir,
                "--library", ":memory:", "--conf", "plugins/imageio/format/tiff/bpp=8",
                "--conf", "plugins/imageio/format/tiff/compress=0"};
        // The extra setting is appended at the end because it has to follow --core, where
        // darktable's own options begin.
        if (reader == RenderReader::darktable_plain)
            argv.insert(argv.end(), {"--conf", "plugins/darkroom/workflow=none"});
        break;
    case RenderReader::sdk:
        // The last four characters are cut off, so out must end in ".tif": "a.tif" is passed as
        // "a". The size test below still looks for the full name.
        argv = {dng_validate_path(), "-tif", out.substr(0, out.size() - 4), path};
        break;
    }
    RunResult r = run_command(argv);
    *why = r.out + r.err;
    // Exit code 0 is not enough: the output must also exist and hold at least one byte.
    return r.exit_code == 0 && file_size(out) > 0;
}

bool reader_present(RenderReader reader) {
    switch (reader) {
    case RenderReader::rawtherapee: return file_exists("/usr/bin/rawtherapee-cli");
    case RenderReader::sdk: return !dng_validate_path().empty();
    // Both darktable variants run the same program and differ only in their arguments.
    default: return file_exists("/usr/bin/darktable-cli");
    }
}
}  // namespace

void expect_raw_developers_render(const std::string &path) {
    TempDir dir;
    ASSERT_GE(file_size(path), 0) << path;
    for (RenderReader reader : {RenderReader::rawtherapee, RenderReader::darktable}) {
        if (!reader_present(reader)) continue;
        if (reader == RenderReader::rawtherapee && file_size(path) < 100000) continue;
        std::string why;
        EXPECT_TRUE(render_with(reader, path, dir.file("out.tif"), dir.file("conf"), &why))
            << "cannot render " << path << "\n" << why;
    }
}

RenderDifference render_difference(RenderReader reader, const std::string &a, const std::string &b) {
    RenderDifference d;
    if (!reader_present(reader) || !file_exists(KALVENOR_RENDER_DIFF)) return d;
    // Set before rendering, so a caller can tell a skipped comparison (present false) from a
    // failed one (present true, ok false).
    d.present = true;
    TempDir dir;
    std::string why;
    // If the first render fails the second is not run, so why holds the output of the one that
    // failed.
    if (!render_with(reader, a, dir.file("a.tif"), dir.file("conf-a"), &why) ||
        !render_with(reader, b, dir.file("b.tif"), dir.file("conf-b"), &why)) {
        ADD_FAILURE() << "cannot render " << a << " or " << b << "\n" << why;
        return d;
    }
    RunResult r = run_command({KALVENOR_RENDER_DIFF, dir.file("a.tif"), dir.file("b.tif")});
    d.line = r.out + r.err;
    std::istringstream words(r.out);
    std::string head;
    // The report must start with the word mad and three numbers: "mad 0.5 0.25 0.75" fills the
    // array in that order. Another first word or a missing number leaves ok false.
    d.ok = r.exit_code == 0 && (words >> head >> d.mad[0] >> d.mad[1] >> d.mad[2]) && head == "mad";
    if (!d.ok) ADD_FAILURE() << "render_diff: " << d.line;
    return d;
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
    // The extracted bytes go through a temporary file because md5sum is given a path to read.
    EXPECT_TRUE(write_file(copy, value.out));
    RunResult sum = run_command({"/usr/bin/md5sum", copy});
    // md5sum prints the digest before the file name, so its first 32 characters are the hash. The
    // recorded digest is cut at its line end so that the two strings compare directly.
    return {recorded.out.substr(0, recorded.out.find('\n')), sum.out.substr(0, 32)};
}
