// Writes the synthetic fixtures that seed the fuzzers and the corruption soak:
// one small file for each kind of input the converter distinguishes, for
// each kind of metadata, well-formed or spoilt, and for thumbnails.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/md5.h"
#include "picture/jpeg_encode.h"
#include "dng_fixture.h"
#include "kalvenor.h"
#include "original_value.h"
#include "test_env.h"

namespace {

// The digest as 16 raw bytes, not as hex text: fixture_with_original adds the digest tag only for
// a string of exactly that length.
std::string md5_bytes(const std::string &s) {
    uint8_t d[16];
    md5_of(s.data(), s.size(), d);
    return std::string(reinterpret_cast<char *>(d), 16);
}

// Overwrites four bytes in place, highest first, whatever the byte order of the DNG around them:
// 0x00010000 is stored as 0, 1, 0, 0. The string must already reach at + 4.
void put32(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (24 - 8 * i));
}

// DNGs carrying an original of about two and a half blocks: whole, in other
// writers' layouts, and damaged in each way the extractor must refuse.
void add_originals(std::vector<std::pair<std::string, FixtureSpec>> &seeds) {
    // 150000 bytes make two blocks of 65536 and a last one of 18928. Three blocks need four
    // offsets, so with the fork length before them the first block starts at byte 20 of the value.
    const std::string data = original_test_bytes(150000, 17);
    const std::string value = original_value(data);
    const std::string digest = md5_bytes(value);
    FixtureSpec be;
    be.big_endian = true;
    be.unique_camera_model = be.model;
    // Every seed below differs from the good value in what it passes here; the byte order of the
    // DNG comes from base, while the value's own bytes stay the same.
    auto with = [&](const char *file, const std::string &v, const std::string &d,
                    const std::string &name, const FixtureSpec &base) {
        seeds.push_back({file, fixture_with_original(base, v, d, name)});
    };
    with("original.dng", value, digest, "IMG_0001.CR2", be);
    with("original_le.dng", value, digest, "IMG_0001.CR2", FixtureSpec());
    // Level 0 stores the blocks uncompressed, seven empty forks follow the data instead of one,
    // and the empty digest leaves its tag out.
    with("original_stored_no_digest.dng", original_value(data, 0, 7), "", "DSC_0001.NEF", be);
    std::string v = value;
    // Bytes 8 to 11 hold the second offset, so this flips bit 18 of it and sends the end of the
    // first block 262144 bytes on, past the end of the value.
    v[9] ^= 4;
    with("original_bad_index.dng", v, digest, "IMG_0001.CR2", be);
    v = value;
    // Far behind the 20 bytes of length and index, so the layout still reads well and the damage
    // lies in the compressed data. The digest is still that of the undamaged value.
    v[30000] ^= 0x20;
    with("original_bad_block.dng", v, digest, "IMG_0001.CR2", be);
    std::string d = digest;
    // Here the value is whole and one bit of the digest is wrong.
    d[3] ^= 1;
    with("original_bad_digest.dng", value, d, "IMG_0001.CR2", be);
    // The cut keeps the index whole, but its last offset now points beyond the bytes that are
    // left.
    with("original_truncated.dng", value.substr(0, value.size() / 2), digest, "IMG_0001.CR2", be);
    v = value;
    // The fork now claims 215536 bytes, which is four blocks, while the index has offsets for
    // three. The digest is taken anew from the changed value, so it matches and the length itself
    // has to be found wrong.
    put32(v, 0, (uint32_t)data.size() + 65536);
    with("original_long_fork.dng", v, md5_bytes(v), "IMG_0001.CR2", be);
    // From here on value and digest are good and the stored name is the odd part: folders in it,
    // no file name at all, or a control character.
    with("original_name_path.dng", value, digest, "../../DCIM/IMG_0001.CR2", be);
    with("original_name_dotdot.dng", value, digest, "..", be);
    with("original_name_control.dng", value, digest, "IMG\t0001.CR2", be);
}

// For thumbnails: a JPEG of its own, and a DNG of kalvenor's with a JPEG
// preview large enough to be taken.
bool add_thumbnail_sources(const std::string &dir) {
    std::vector<uint8_t> rgb;
    // A gradient that differs in each channel, three bytes a pixel and 180000 in all; x starts
    // again from 0 at column 256.
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 300; x++) rgb.insert(rgb.end(), {(uint8_t)x, (uint8_t)y, (uint8_t)(x ^ y)});
    JpegImage jpeg;
    if (jpeg_encode_rgb(rgb.data(), 300, 200, 90, &jpeg) != 0) return false;
    bool ok = write_file(dir + "/thumbnail.jpg", std::string(reinterpret_cast<char *>(jpeg.data), jpeg.size));
    // The encoder's buffer is released whether or not the write succeeded; the bytes were copied
    // into a string before.
    jpeg_image_free(&jpeg);
    FixtureSpec big;
    big.width = 320;
    big.height = 240;
    std::string source = dir + "/preview_source.dng", made = dir + "/kalvenor_preview.dng";
    char message[512] = "";
    // The preview size is a setting that outlasts the call, so it is set before the conversion and
    // put back to small after it.
    kalvenor_set_preview(KALVENOR_PREVIEW_MEDIUM);
    ok = ok && fixture_write(source, big) &&
         kalvenor_convert(source.c_str(), made.c_str(), message, sizeof message) == 0;
    kalvenor_set_preview(KALVENOR_PREVIEW_SMALL);
    // The source was needed just to make the converted DNG and is removed on failure too, so that
    // it does not stay among the seeds.
    unlink(source.c_str());
    if (!ok) fprintf(stderr, "fuzz_seeds: cannot write the thumbnail sources: %s\n", message);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds folder\n");
        return 1;
    }
    std::string dir = argv[1];
    std::vector<std::pair<std::string, FixtureSpec>> seeds;

    seeds.push_back({"bayer.dng", FixtureSpec()});
    FixtureSpec be;
    be.big_endian = true;
    be.orientation = 6;
    seeds.push_back({"bayer_be.dng", be});
    seeds.push_back({"rows4.dng", fixture_cfa_rows_spec(4)});
    seeds.push_back({"rows8.dng", fixture_cfa_rows_spec(8)});
    FixtureSpec x = fixture_xtrans_spec();
    x.black_rows = 2;
    x.black_cols = 2;
    // One level for each cell of the 2 by 2 repeat, so the count must be black_rows times
    // black_cols.
    x.black = {510, 512, 512, 514};
    seeds.push_back({"xtrans.dng", x});
    FixtureSpec packed;
    packed.bits_per_sample = 12;
    // The largest value 12 bits can hold, to go with the packed sample size.
    packed.white = 4095;
    seeds.push_back({"packed12.dng", packed});
    FixtureSpec canon;
    canon.maker_note = FixtureMakerNote::canon;
    canon.canon_picture_style = 131;
    canon.canon_highlight_tone_priority = 1;
    canon.exposure_time = 1.0 / 250;
    canon.f_number = 5.6;
    canon.iso = 400;
    canon.focal_length = 35;
    canon.date_time_original = "2026:12:20 10:11:12";
    seeds.push_back({"canon_mn.dng", canon});
    FixtureSpec nikon;
    nikon.make = "NIKON CORPORATION";
    nikon.model = "NIKON D850";
    nikon.maker_note = FixtureMakerNote::nikon;
    nikon.nikon_picture_control_version = "0310";
    nikon.nikon_picture_control_name = "VIVID";
    seeds.push_back({"nikon_mn.dng", nikon});
    FixtureSpec fuji;
    fuji.make = "FUJIFILM";
    fuji.model = "X-T5";
    fuji.maker_note = FixtureMakerNote::fujifilm;
    fuji.fuji_film_mode = 0x600;
    seeds.push_back({"fuji_mn.dng", fuji});
    FixtureSpec blackpat;
    blackpat.black_rows = 2;
    blackpat.black_cols = 2;
    blackpat.black = {256, 260, 258, 262};
    // A second colour matrix and a negative exposure offset share this file with four unequal
    // black levels.
    blackpat.color_matrix2 = {0.7, -0.1, -0.1, -0.4, 1.2, 0.2, -0.1, 0.2, 0.6};
    blackpat.has_baseline_exposure = true;
    blackpat.baseline_exposure = -0.5;
    seeds.push_back({"black_pattern.dng", blackpat});
    add_originals(seeds);
    // Metadata: everything a camera writes, and each way of spoiling it.
    seeds.push_back({"meta_canon.dng", fixture_full_metadata_spec(FixtureMakerNote::canon)});
    seeds.push_back({"meta_nikon.dng", fixture_full_metadata_spec(FixtureMakerNote::nikon)});
    FixtureSpec meta_fuji = fixture_full_metadata_spec(FixtureMakerNote::fujifilm);
    meta_fuji.big_endian = true;
    seeds.push_back({"meta_fuji_be.dng", meta_fuji});
    // One file for each spoilt spec, named after it; two specs of the same name would overwrite
    // each other.
    for (const FixtureMalformed &m : fixture_malformed_metadata_specs())
        seeds.push_back({"meta_bad_" + m.name + ".dng", m.spec});

    for (const auto &s : seeds) {
        std::string path = dir + "/" + s.first;
        if (!fixture_write(path, s.second)) {
            fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    // Runs last because it goes through the converter itself; any failure here or above ends the
    // program with 1.
    return add_thumbnail_sources(dir) ? 0 : 1;
}
