// Six-by-six sensors stored as their mosaic on request (the command's -m cfa):
// the DNG holds the samples exactly as LibRaw unpacked them under LibRaw's
// six-by-six pattern, in both storages, read back and checked by the
// conversion itself, and accepted by every independent reader; linear stays
// the default.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/libraw_compat.h"
#include "dng_fixture.h"
#include "dng_readers.h"
#include "kalvenor.h"
#include "raw_samples.h"
#include "test_env.h"

namespace {

// A LibRaw processor holding the unpacked file.
std::unique_ptr<LibRaw> unpacked(const std::string &path) {
    std::unique_ptr<LibRaw> p(new LibRaw(0));
    EXPECT_EQ(p->open_file(path.c_str()), 0) << path;
    EXPECT_EQ(p->unpack(), 0) << path;
    return p;
}

// The DNG holds the source's visible samples, its six-by-six pattern and its
// black levels, cell by cell.
void expect_same_mosaic(const std::string &source, const std::string &dng) {
    EXPECT_EQ(sample_mismatch(dng, source), "");
    std::unique_ptr<LibRaw> a = unpacked(source), b = unpacked(dng);
    const libraw_data_t &s = a->imgdata, &d = b->imgdata;
    ASSERT_EQ(d.idata.filters, 9u);
    for (int r = 0; r < 6; r++)
        for (int c = 0; c < 6; c++) EXPECT_EQ(d.idata.xtrans[r][c], s.idata.xtrans[r][c]) << r << "," << c;
    EXPECT_EQ(d.color.maximum, s.color.maximum);
    // LibRaw's level of a cell: the common one, its colour's, its pattern's.
    auto level = [](const LibRaw *p, int r, int c) {
        const libraw_colordata_t &k = p->imgdata.color;
        unsigned v = k.black + k.cblack[const_cast<LibRaw *>(p)->COLOR(r, c)];
        if (k.cblack[4] && k.cblack[5]) v += k.cblack[6 + (r % k.cblack[4]) * k.cblack[5] + c % k.cblack[5]];
        return v;
    };
    for (int r = 0; r < 6; r++)
        for (int c = 0; c < 6; c++) EXPECT_EQ(level(b.get(), r, c), level(a.get(), r, c)) << r << "," << c;
}

}  // namespace

TEST(SixBySixMosaic, KeptAsRecordedInBothStorages) {
    TempDir dir;
    // Odd sizes; the larger one passes RawTherapee's size test.
    FixtureSpec small = fixture_xtrans_spec();
    small.width = 97;
    small.height = 61;
    FixtureSpec large = fixture_xtrans_spec();
    large.width = 301;
    large.height = 199;
    large.black_rows = 3;
    large.black_cols = 2;
    large.black = {250, 251, 252, 253, 254, 255};
    ASSERT_TRUE(fixture_write(dir.file("small.dng"), small));
    ASSERT_TRUE(fixture_write(dir.file("large.dng"), large));
    kalvenor_set_english(1);
    kalvenor_set_verify(1);
    kalvenor_set_six_by_six(KALVENOR_SIX_BY_SIX_CFA);
    for (const char *name : {"small.dng", "large.dng"})
        for (int compress : {0, 1}) {
            SCOPED_TRACE(std::string(name) + (compress ? " -c" : ""));
            std::string out = dir.file(std::string(compress ? "c-" : "u-") + name);
            kalvenor_set_compression(compress);
            char message[512] = "";
            ASSERT_EQ(kalvenor_convert(dir.file(name).c_str(), out.c_str(), message, sizeof message), 0)
                << message;
            expect_same_mosaic(dir.file(name), out);
            expect_readers_accept(out);
            expect_raw_developers_render(out);
        }
    kalvenor_set_compression(0);
    kalvenor_set_verify(0);
    // Any other value leaves the setting; linear is the default again.
    kalvenor_set_six_by_six(7);
    kalvenor_set_six_by_six(KALVENOR_SIX_BY_SIX_LINEAR);
    char message[512] = "";
    std::string linear = dir.file("linear.dng");
    ASSERT_EQ(kalvenor_convert(dir.file("small.dng").c_str(), linear.c_str(), message, sizeof message), 0)
        << message;
    EXPECT_EQ(unpacked(linear)->imgdata.idata.filters, 0u);
}

TEST(SixBySixMosaic, IdentifyTellsTheStorage) {
    TempDir dir;
    ASSERT_TRUE(fixture_write(dir.file("x.dng"), fixture_xtrans_spec()));
    kalvenor_set_english(1);
    char text[1024];
    for (int storage : {KALVENOR_SIX_BY_SIX_CFA, KALVENOR_SIX_BY_SIX_LINEAR}) {
        kalvenor_set_six_by_six(storage);
        ASSERT_EQ(kalvenor_identify(dir.file("x.dng").c_str(), text, sizeof text), 0) << text;
        EXPECT_NE(std::string(text).find(storage == KALVENOR_SIX_BY_SIX_CFA
                                             ? "Supported (raw data stored as is)"
                                             : "Supported (linear DNG, demosaic only)"),
                  std::string::npos)
            << text;
    }
}
