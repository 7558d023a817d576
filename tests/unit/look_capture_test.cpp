// Picture-style capture from maker-note entries, and the baseline exposure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "look/baseline_exposure.h"
#include "look/look_source.h"

namespace {

// Value bytes of 0x00A0 whose eleventh SHORT is `style` in the given order.
std::vector<unsigned char> processing_info(unsigned style, bool little, size_t bytes = 22) {
    // The filler 0xEE makes a read at the wrong offset show up as 0xEEEE or similar instead of a
    // plausible style. A buffer under 22 bytes stays all filler, since the eleventh SHORT takes
    // bytes 20 and 21.
    std::vector<unsigned char> v(bytes, 0xEE);
    if (bytes >= 22) {
        // Style 130 is 0x0082: stored as 82 00 when little, as 00 82 otherwise.
        v[20] = (unsigned char)(little ? style & 0xFF : style >> 8);
        v[21] = (unsigned char)(little ? style >> 8 : style & 0xFF);
    }
    return v;
}

// Feeds one entry to the callback and returns the style it leaves behind. `before` plays the value
// of an earlier entry, so getting it back means the entry was refused. `count` is passed on as
// given and need not match the size of `value`: the case with count 64 still supplies only 22
// bytes.
int capture(int tag, int type, int count, unsigned order, const std::vector<unsigned char> &value,
            int before = -1) {
    LookSource look;
    look_init(&look);
    // Has to follow look_init, which would reset the style to -1.
    look.picture_style = before;
    LibRaw_buffer_datastream stream(value.data(), value.size());
    look_makernote_cb(&look, tag, type, count, order, &stream, 0);
    return look.picture_style;
}

}  // namespace

TEST(LookCapture, InitClearsEverything) {
    LookSource look;
    // A nonzero pattern first, so that a field look_init leaves alone cannot pass by luck.
    memset(&look, 0x55, sizeof look);
    look_init(&look);
    EXPECT_EQ(look.picture_style, -1);
    EXPECT_EQ(look.picture_control[0], '\0');
    EXPECT_EQ(look.picture_control[20], '\0');
}

TEST(LookCapture, AcceptsOnlyTheProcessingInfoEntry) {
    const unsigned II = 0x4949, MM = 0x4D4D;
    // Counts 11 and 64 are the accepted ends, 10 and 65 the first refused on either side. The tag
    // is compared in its low 16 bits: 0x200A0 passes, while 0x01A0 shows that the low byte alone
    // is not enough.
    struct Case {
        int tag, type, count;
        unsigned order;
        bool little;
        int expected;
    } cases[] = {
        {0x00A0, 3, 11, II, true, 130},
        {0x00A0, 3, 11, MM, false, 130},
        {0x00A0, 3, 64, II, true, 130},
        {0x00A0, 3, 10, II, true, -1},
        {0x00A0, 3, 65, II, true, -1},
        {0x00A0, 4, 11, II, true, -1},  // LONG
        {0x00A1, 3, 11, II, true, -1},
        {0x00A0 | 0x20000, 3, 11, II, true, 130},  // enclosing tag in the upper bits
        {(int)(0x927Cu << 16 | 0x00A0), 3, 11, MM, false, 130},
        {0x01A0, 3, 11, II, true, -1},
        // Anything but "II" reads big-endian.
        {0x00A0, 3, 11, 0x1234, false, 130},
    };
    for (const Case &c : cases)
        EXPECT_EQ(capture(c.tag, c.type, c.count, c.order, processing_info(130, c.little)),
                  c.expected)
            << std::hex << "tag " << c.tag << " type " << c.type << std::dec << " count "
            << c.count << " order " << std::hex << c.order;
    // The full 16-bit range, and the byte order really matters.
    EXPECT_EQ(capture(0xA0, 3, 11, II, processing_info(0xFF81, true)), 0xFF81);
    // The bytes 82 00, written little-endian but announced as MM, must come out as 0x8200 and not
    // 0x0082.
    EXPECT_EQ(capture(0xA0, 3, 11, MM, processing_info(0x0082, true)), 0x8200);
}

TEST(LookCapture, ShortReadKeepsEarlierValueAndLaterEntryReplacesIt) {
    // With 21 bytes the stream ends halfway through the eleventh SHORT; the half-read value must
    // not overwrite 133.
    EXPECT_EQ(capture(0xA0, 3, 11, 0x4949, processing_info(131, true, 21), 133), 133);
    EXPECT_EQ(capture(0xA0, 3, 11, 0x4949, {}, 133), 133);
    EXPECT_EQ(capture(0xA0, 3, 11, 0x4949, processing_info(131, true), 133), 131);
}

TEST(LookCapture, NullContextOrStreamIsHarmless) {
    auto value = processing_info(130, true);
    LibRaw_buffer_datastream stream(value.data(), value.size());
    // Nothing to compare here: the call passes by returning without a crash.
    look_makernote_cb(nullptr, 0xA0, 3, 11, 0x4949, &stream, 0);
    LookSource look;
    look_init(&look);
    look_makernote_cb(&look, 0xA0, 3, 11, 0x4949, nullptr, 0);
    EXPECT_EQ(look.picture_style, -1);
}

TEST(LookBaseline, SourceDngAndCameraCorrections) {
    const double nan = std::nan("");
    // The expected value is a sum: the DNG's own baseline, counted only when dng_version is set,
    // plus the maker's correction. Fujifilm subtracts the mid-point shift, Canon adds 1.0 for any
    // of the nonzero priorities listed. The last row gives 0.25 - 1.0 = -0.75. A baseline of ±10,
    // a shift of ±4 and NaN count as 0. The make must match as a whole, in upper or lower case.
    struct Case {
        const char *make;
        unsigned dng_version;
        float baseline, mid_shift;
        int htp;
        double expected;
    } cases[] = {
        {"Sony", 0, 0.5f, -1.5f, 2, 0.0},
        {"Pentax", 0, 0.0f, 0.0f, 0, 0.0},
        {"Sony", 0x1040000, 0.5f, 0, 0, 0.5},
        {"Sony", 0, 0.5f, 0, 0, 0.0},  // not a DNG: its field is not ours
        {"Sony", 0x1040000, 10.0f, 0, 0, 0.0},
        {"Sony", 0x1040000, -10.0f, 0, 0, 0.0},
        {"Sony", 0x1040000, 9.99f, 0, 0, (double)9.99f},
        {"Sony", 0x1040000, -9.99f, 0, 0, -(double)9.99f},
        {"Sony", 0x1040000, (float)nan, 0, 0, 0.0},
        {"Fujifilm", 0, 0, -1.5f, 0, 1.5},
        {"FUJIFILM", 0, 0, 0.75f, 0, -0.75},
        {"Fujifilm", 0, 0, 4.0f, 0, 0.0},
        {"Fujifilm", 0, 0, -4.0f, 0, 0.0},
        {"Fujifilm", 0, 0, (float)nan, 0, 0.0},
        {"Fujifilm", 0, 0, -1.5f, 2, 1.5},  // highlight priority is Canon's only
        {"Canon", 0, 0, -1.5f, 2, 1.0},     // mid-point shift is Fujifilm's only
        {"Canon", 0, 0, 0, 1, 1.0},
        {"Canon", 0, 0, 0, 5, 1.0},
        {"Canon", 0, 0, 0, 0, 0.0},
        {"CANON", 0, 0, 0, 3, 1.0},
        {"canon", 0, 0, 0, 3, 1.0},
        {"Canon EOS", 0, 0, 0, 3, 0.0},
        {"Cano", 0, 0, 0, 3, 0.0},
        {"Fujifilm X", 0, 0, -1.5f, 0, 0.0},
        {"", 0, 0, -1.5f, 3, 0.0},
        // A DNG made from a Canon or Fujifilm file gets both.
        {"Canon", 0x1040000, 0.5f, 0, 2, 1.5},
        {"Fujifilm", 0x1010000, 0.25f, 1.0f, 0, -0.75},
    };
    std::unique_ptr<LibRaw> raw(new LibRaw(0));
    for (const Case &c : cases) {
        // One LibRaw serves all cases, so each must set all five fields, or values of the case
        // before would leak into it.
        libraw_data_t &d = raw->imgdata;
        snprintf(d.idata.make, sizeof d.idata.make, "%s", c.make);
        d.idata.dng_version = c.dng_version;
        d.color.dng_levels.baseline_exposure = c.baseline;
        d.makernotes.fuji.ExpoMidPointShift = c.mid_shift;
        d.makernotes.canon.HighlightTonePriority = c.htp;
        double first = look_baseline_exposure(raw.get());
        EXPECT_DOUBLE_EQ(first, c.expected)
            << c.make << " dng " << c.dng_version << " b " << c.baseline << " s " << c.mid_shift
            << " htp " << c.htp;
        // A second call on the same data would differ if the first had written its result back
        // into the fields it reads.
        EXPECT_EQ(look_baseline_exposure(raw.get()), first);  // no state kept
    }
}
