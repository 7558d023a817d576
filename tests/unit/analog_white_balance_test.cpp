// A camera that balances its channels before digitising them records the
// gains it set (the Nikon D1's WB_RBLevels); LibRaw leaves its cam_mul at
// unity, and the DNG's AsShotNeutral must still be the balance every raw
// developer applies to the original: compared with exiftool's reading of the
// maker note, and the rule held to the one camera whose gains it knows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "convert/analog_white_balance.h"
#include "dng_readers.h"
#include "exiftool_json.h"
#include "kalvenor.h"
#include "test_env.h"

namespace {

bool numbers(const std::vector<std::string> &values, double *out, int count) {
    if (values.size() != 1) return false;
    const char *s = values[0].c_str();
    for (int i = 0; i < count; i++) {
        char *end = nullptr;
        out[i] = std::strtod(s, &end);
        if (end == s) return false;
        s = end;
    }
    return true;
}

}  // namespace

TEST(AnalogWhiteBalance, TheD1sNeutralIsItsRecordedGainsOverItsBalancedSettings) {
    REQUIRE_SAMPLE(path, "hb_RAW_NIKON_D1.NEF");
    double levels[2];
    ASSERT_TRUE(numbers(exif_values(exiftool_fields(path), "Nikon", "WB_RBLevels"), levels, 2))
        << "exiftool reads no WB_RBLevels";
    TempDir dir;
    const std::string out = dir.file("d1.dng");
    char message[512] = "";
    ASSERT_EQ(kalvenor_convert(path.c_str(), out.c_str(), message, sizeof message), 0) << message;
    double neutral[3];
    ASSERT_TRUE(numbers(exif_values(exiftool_fields(out), "IFD0", "AsShotNeutral"), neutral, 3));
    // Rationals of a millionth.
    EXPECT_NEAR(neutral[0], 527.0 / 256 / levels[0], 1e-6);
    EXPECT_EQ(neutral[1], 1.0);
    EXPECT_NEAR(neutral[2], 317.0 / 256 / levels[1], 1e-6);
    expect_readers_accept(out);
}

TEST(AnalogWhiteBalance, OnlyTheTablesCameraWithUnityMultipliersAndRecordedGains) {
    REQUIRE_SAMPLE(path, "hb_RAW_NIKON_D1.NEF");
    struct Case {
        const char *name;
        const char *model;
        float cam_red, gain_red;
        bool taken;
    } cases[] = {
        {"the D1 as LibRaw reads it", "D1", 1, -1, true},
        {"another model", "D1X", 1, -1, false},
        {"a cam_mul of its own", "D1", 2.0f, -1, false},
        {"no recorded gains", "D1", 1, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<LibRaw> p(new LibRaw(0));
        ASSERT_EQ(p->open_file(path.c_str()), 0);
        libraw_data_t &d = p->imgdata;
        const float red = d.other.analogbalance[0], blue = d.other.analogbalance[2];
        std::snprintf(d.idata.model, sizeof d.idata.model, "%s", c.model);
        d.color.cam_mul[0] = c.cam_red;
        if (c.gain_red >= 0) d.other.analogbalance[0] = c.gain_red;
        float mul[4] = {-7, -7, -7, -7};
        ASSERT_EQ(analog_white_balance(p.get(), mul), c.taken);
        if (!c.taken) {
            EXPECT_EQ(mul[0], -7);
            continue;
        }
        EXPECT_FLOAT_EQ(mul[0], red * 256 / 527);
        EXPECT_FLOAT_EQ(mul[1], 1);
        EXPECT_FLOAT_EQ(mul[2], blue * 256 / 317);
    }
}
