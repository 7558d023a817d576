// -v against a file changed on the disk between the writer's fsync and the
// read-back (a preloaded shim inverts one byte or zeroes 4 KiB): a change in
// any region of the DNG, wherever it lies, is NG with the verification
// message, exit 2 and nothing in the output folder. The regions are found in
// the DNG that the same options give without the shim.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "command_process.h"
#include "output_check.h"
#include "test_env.h"
#include "tiff/tiff_tags.h"
#include "tiff_reader.h"

namespace {

// Changes one place of a freshly written DNG at a time and expects -v to notice. A first pass
// converts the sample once for each set of options without the shim and reads the directories of
// the result. A second pass goes through the regions, asks each for its offset in the matching
// reference, and converts again with the shim told to change the file there. This relies on the
// same options giving the same layout in both passes; the output folder and message language,
// which differ, must not move any bytes.
const char kCr2[] = "/usr/share/doc/rawtran/IMG_5952.CR2";

// The directories of a DNG as its links give them.
struct Dng {
    ReadTiff file;
    // The raw and JPEG directories hang from IFD0's SubIFDs, interop from the EXIF directory. The
    // jpeg member is filled only for the "-s medium" reference, so only regions with those options
    // may use it.
    ReadIfd ifd0, raw, exif, interop, jpeg;
};

// One tag can hold several directory offsets, and index picks one: in SubIFDs, 0 is the raw image
// and 1 the JPEG preview. False if the list is too short or the directory cannot be read.
bool read_linked(const ReadTiff &f, const ReadIfd &from, uint16_t tag, size_t index, ReadIfd *out) {
    std::vector<uint32_t> at = tiffr_uints(f, tiffr_find(from, tag));
    return at.size() > index && tiffr_read_ifd(f, at[index], out, nullptr);
}

// The middle byte of a tag's value.
uint32_t value_middle(const ReadIfd &ifd, uint16_t tag) {
    // A missing tag gives 0, which the test refuses as an offset. For a value of 72 bytes the
    // result is its offset plus 36.
    const ReadEntry *e = tiffr_find(ifd, tag);
    return e ? e->value_offset + (uint32_t)e->bytes.size() / 2 : 0;
}

// Where the middle one of the chunks (strips or tiles) has its middle byte.
uint32_t chunk_middle(const Dng &d, const ReadIfd &ifd) {
    // Strips are tried first, and tiles only when there are no strip offsets, so the same function
    // serves the default storage and -c.
    std::vector<uint32_t> at = tiffr_uints(d.file, tiffr_find(ifd, TAG_StripOffsets));
    std::vector<uint32_t> bytes;
    if (!at.empty()) {
        for (const ReadExtent &s : tiffr_strips(d.file, ifd)) bytes.push_back(s.length);
    } else {
        at = tiffr_uints(d.file, tiffr_find(ifd, TAG_TileOffsets));
        bytes = tiffr_uints(d.file, tiffr_find(ifd, TAG_TileByteCounts));
    }
    // 0 again stands for "not found", here also when offsets and lengths do not pair up.
    if (at.empty() || at.size() != bytes.size()) return 0;
    // With 5 chunks this takes index 2; if that chunk starts at 1000 and is 300 bytes long, the
    // result is 1150.
    return at[at.size() / 2] + bytes[at.size() / 2] / 2;
}

struct Region {
    const char *name;
    // Also the key of the reference map: regions with equal options share one reference DNG.
    std::vector<std::string> options;
    bool zero_block;  // 4 KiB zeroed there rather than one byte inverted
    // A function, because the offset is known only once the reference has been read.
    std::function<uint32_t(const Dng &)> at;
};

}  // namespace

TEST(E2eVerifyBytes, AChangeOnTheDiskInAnyRegionIsNg) {
    if (!file_exists(kCr2)) GTEST_SKIP() << kCr2 << " not available (rawtran-doc)";
    const std::vector<std::string> medium = {"-s", "medium"}, tiles = {"-c"}, original = {"-e"};
    // A TIFF directory is a 2-byte count followed by 12-byte entries: tag (2), type (2), count
    // (4), value or offset (4). So offset + 2 + 12 * 5 + 3 is the second byte of the sixth entry's
    // type, and offset + 2 + 12 * 2 + 7 the last byte of the third entry's count. Byte 3 of the
    // file belongs to the header's magic number.
    const std::vector<Region> regions = {
        {"the TIFF header", {}, false, [](const Dng &) { return 3u; }},
        {"IFD0's entry count", {}, false, [](const Dng &d) { return d.ifd0.offset + 1; }},
        {"an entry of IFD0", {}, false, [](const Dng &d) { return d.ifd0.offset + 2 + 12 * 5 + 3; }},
        {"the raw directory's entry count", {}, false, [](const Dng &d) { return d.raw.offset + 1; }},
        {"an entry of the raw directory", {}, false,
         [](const Dng &d) { return d.raw.offset + 2 + 12 * 2 + 7; }},
        {"the EXIF directory's entry count", {}, false, [](const Dng &d) { return d.exif.offset + 1; }},
        {"the Interoperability directory", {}, false, [](const Dng &d) { return d.interop.offset + 1; }},
        {"the JPEG preview's directory", medium, false, [](const Dng &d) { return d.jpeg.offset + 1; }},
        {"ColorMatrix1", {}, false, [](const Dng &d) { return value_middle(d.ifd0, TAG_ColorMatrix1); }},
        {"AsShotNeutral", {}, false, [](const Dng &d) { return value_middle(d.ifd0, TAG_AsShotNeutral); }},
        {"Orientation", {}, false,
         [](const Dng &d) { return tiffr_find(d.ifd0, TAG_Orientation)->value_offset + 1; }},
        {"Make", {}, false, [](const Dng &d) { return tiffr_find(d.ifd0, TAG_Make)->value_offset; }},
        {"the small preview", {}, false, [](const Dng &d) { return chunk_middle(d, d.ifd0); }},
        {"the JPEG preview", medium, false, [](const Dng &d) { return chunk_middle(d, d.jpeg); }},
        {"the XMP packet", {}, false, [](const Dng &d) { return value_middle(d.ifd0, TAG_XMP); }},
        {"the maker notes", {}, false, [](const Dng &d) { return value_middle(d.ifd0, TAG_DNGPrivateData); }},
        {"the raw strips", {}, false, [](const Dng &d) { return chunk_middle(d, d.raw); }},
        {"the raw tiles", tiles, false, [](const Dng &d) { return chunk_middle(d, d.raw); }},
        {"the embedded original", original, false,
         [](const Dng &d) { return value_middle(d.ifd0, TAG_OriginalRawFileData); }},
        {"4 KiB from IFD0 on", {}, true, [](const Dng &d) { return d.ifd0.offset; }},
        {"4 KiB of the raw strips", {}, true, [](const Dng &d) { return chunk_middle(d, d.raw); }},
        {"4 KiB of the embedded original", original, true,
         [](const Dng &d) { return value_middle(d.ifd0, TAG_OriginalRawFileData); }},
    };
    TempDir t;

    // Without the shim -v says OK, and the DNG shows where each region lies.
    std::map<std::vector<std::string>, Dng> reference;
    for (const Region &r : regions) {
        // Four different option sets occur, so four references are made, ref0 to ref3, however
        // many regions there are.
        if (reference.count(r.options)) continue;
        const std::string folder = "ref" + std::to_string(reference.size());
        ASSERT_EQ(mkdir(t.file(folder).c_str(), 0755), 0);
        std::vector<std::string> args = {"-p", "fast", "-v", "-o", folder};
        args.insert(args.end(), r.options.begin(), r.options.end());
        args.push_back(kCr2);
        RunResult f = run_kalvenor(args, t.path());
        ASSERT_EQ(f.exit_code, 0) << f.out << f.err;
        expect_every_ok_line_true(f.out, t.path());
        Dng &d = reference[r.options];
        ASSERT_TRUE(tiffr_load(t.file(folder + "/IMG_5952.dng"), &d.file, nullptr));
        // IFD0 has to be read first, as the links to the others start there, and EXIF before
        // interop.
        ASSERT_TRUE(tiffr_read_ifd(d.file, d.file.first_ifd, &d.ifd0, nullptr));
        ASSERT_TRUE(read_linked(d.file, d.ifd0, TAG_SubIFDs, 0, &d.raw));
        ASSERT_TRUE(read_linked(d.file, d.ifd0, TAG_ExifIFD, 0, &d.exif));
        ASSERT_TRUE(read_linked(d.file, d.exif, TAG_InteroperabilityIFD, 0, &d.interop));
        if (r.options == medium) {
            ASSERT_TRUE(read_linked(d.file, d.ifd0, TAG_SubIFDs, 1, &d.jpeg));
        }
    }

    int n = 0;
    for (const Region &r : regions) {
        SCOPED_TRACE(r.name);
        const Dng &d = reference[r.options];
        const uint32_t at = r.at(d);
        // An offset of 0 means the region was not found; without this check the shim would change
        // the file's first byte and the test would pass for the wrong region.
        ASSERT_GT(at, 0u);
        ASSERT_LT(at, d.file.data.size());
        // Both languages, in turn.
        const bool ja = n % 2 == 1;
        // The log lies beside the output folder, not in it, because that folder must be empty at
        // the end.
        const std::string folder = "out" + std::to_string(n++), log = t.file(folder + ".log");
        ASSERT_EQ(mkdir(t.file(folder).c_str(), 0755), 0);
        std::vector<std::string> args = {"-p", "fast", "-v", "-l", ja ? "ja" : "en", "-o", folder};
        args.insert(args.end(), r.options.begin(), r.options.end());
        args.push_back(kCr2);
        std::vector<std::string> env = {"LD_PRELOAD=" KALVENOR_CHANGE_SHIM, preload_asan_env(),
                                        "KALVENOR_CHANGE_AT=" + std::to_string(at),
                                        "KALVENOR_CHANGE_LOG=" + log};
        if (r.zero_block) env.push_back("KALVENOR_CHANGE_ZERO=1");
        RunResult f = run_kalvenor(args, t.path(), Stdout::pipe, env);
        // Proves that the shim did change the file. Otherwise a shim that was not loaded would
        // look like a verification that missed the change.
        ASSERT_EQ(read_file(log).rfind("changed ", 0), 0u) << read_file(log);
        EXPECT_EQ(f.exit_code, 2) << f.out << f.err;
        // Stays empty when there is no NG line, and the prefix test below then fails.
        std::string message;
        for (const std::string &line : lines_of(f.out))
            if (line.rfind("NG\t", 0) == 0) message = fields_of(line).at(2);
        EXPECT_EQ(message.rfind(ja ? "検証に失敗しました" : "Verification failed: ", 0), 0u) << f.out;
        // Neither the DNG nor a partly written file may remain.
        EXPECT_TRUE(list_dir(t.file(folder)).empty());
    }
}
