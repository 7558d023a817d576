// The independent readers every DNG the tests write must satisfy: the DNG
// SDK's validator, exiftool's validation, and Debian's LibRaw 0.20 tools.
// Each check adds a gtest failure with the reader's output when it objects.
#ifndef KALVENOR_DNG_READERS_H
#define KALVENOR_DNG_READERS_H

#include <string>
#include <vector>

// The SDK's validator (KALVENOR_DNG_VALIDATE overrides ../shared/tools/
// dng_validate), or "" when it is absent.
std::string dng_validate_path();

// What the validator said of a file: its exit code and every "***" line.
struct ValidatorReport {
    int exit_code = -1;
    std::vector<std::string> findings;  // the "***" lines, in order
    std::string output;                 // everything it printed
};
ValidatorReport run_dng_validate(const std::string &path);

// The raw image's default crop as a DNG states it, inside the active area
// (the whole of it without DefaultCrop tags); ok false when unreadable.
struct DngCrop {
    bool ok = false;
    double x = 0, y = 0, width = 0, height = 0;  // DefaultCropOrigin, DefaultCropSize
    double image_width = 0, image_height = 0;    // the active area
};
DngCrop dng_default_crop(const std::string &path);

// The findings that the design of the file at path explains: too little
// padding on an edge that its default crop leaves less than 2 pixels from
// (the crop is the camera's or the whole stored image), and a missing
// as-shot white balance when the source had none.
bool dng_validate_expected(const std::string &finding, const std::string &path);

// Exit 0 and no finding beyond the expected ones (a failure otherwise).
void expect_dng_validate_clean(const std::string &path);

// exiftool -validate -warning -a: "OK" and no warning.
void expect_exiftool_clean(const std::string &path);

// raw-identify -v and unprocessed_raw open the file.
void expect_libraw_tools_open(const std::string &path);

// All three of the above.
void expect_readers_accept(const std::string &path);

// rawtherapee-cli and darktable-cli each render the file into a TIFF of
// its own (RawTherapee only for files of 100,000 bytes or more: it refuses
// smaller ones by a size test of its own); skipped where a reader is absent.
void expect_raw_developers_render(const std::string &path);

// The readers that render a raw file: RawTherapee with its defaults,
// darktable with its defaults, darktable without its workflow's automatic
// modules (the exposure and tone mapping it applies to mosaic files only),
// and the DNG SDK (dng_validate -tif; DNG sources only).
enum class RenderReader { rawtherapee, darktable, darktable_plain, sdk };

// Two files rendered by one reader, compared by bench's render_diff: the mean
// absolute difference per channel (0-255) at their best alignment. present
// false when the reader or render_diff is absent; a failure when a render fails.
struct RenderDifference {
    bool present = false, ok = false;
    double mad[3] = {0, 0, 0};
    std::string line;  // render_diff's whole report
};
RenderDifference render_difference(RenderReader reader, const std::string &a, const std::string &b);

// exiftool's own extraction of the original raw file a DNG carries
// (-b -OriginalRawImage): its bytes, "" when there is none.
std::string exiftool_original(const std::string &path);

// OriginalRawFileDigest as exiftool reads it, and coreutils' MD5 of
// OriginalRawFileData as exiftool reads it: both apart from the product,
// 32 hex digits each when the DNG carries an original.
struct OriginalDigests {
    std::string recorded, computed;
};
OriginalDigests independent_original_digests(const std::string &path);

#endif
