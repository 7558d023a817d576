// The look table, the choice of a row and the Camera Raw settings packet.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kalvenor.h"
#include "look/look_source.h"
#include "look/look_table.h"
#include "look/xmp_packet.h"

namespace {

// The rows as they must be, kept apart from the product's table.
struct Row {
    const char *en, *ja;
    const char *exposure;  // as printed
    int shadows, brightness, contrast, saturation;
    const char *curve;
};
// The order matters: rows[i] is held against look_table[i] and against reach[i] below, and row 0,
// Standard, is the one look_select_row gives for an unknown make. A new look has to go in at the
// same index in all three.
const Row rows[19] = {
    {"Standard", "標準", "+0.35", 8, 55, 50, 15, "Strong Contrast"},
    {"Portrait", "ポートレート", "+0.35", 6, 55, 35, 5, "Medium Contrast"},
    {"Landscape", "風景", "+0.35", 10, 55, 60, 25, "Strong Contrast"},
    {"Vivid", "ビビッド", "+0.35", 10, 55, 65, 35, "Strong Contrast"},
    {"Neutral", "ニュートラル", "+0.20", 5, 50, 25, 0, "Medium Contrast"},
    {"Faithful", "忠実設定", "+0.20", 5, 50, 25, 0, "Medium Contrast"},
    {"Flat", "フラット", "+0.20", 3, 50, 10, 0, "Medium Contrast"},
    {"Monochrome", "モノクロ", "+0.35", 8, 55, 50, -100, "Strong Contrast"},
    {"PROVIA", "PROVIA", "+0.30", 8, 55, 45, 10, "Strong Contrast"},
    {"Velvia", "Velvia", "+0.30", 10, 55, 65, 35, "Strong Contrast"},
    {"ASTIA", "ASTIA", "+0.30", 6, 55, 30, 10, "Medium Contrast"},
    {"Classic Chrome", "クラシッククローム", "+0.25", 8, 50, 45, -20, "Strong Contrast"},
    {"PRO Neg. Std", "PRO Neg. Std", "+0.25", 5, 50, 15, -5, "Medium Contrast"},
    {"PRO Neg. Hi", "PRO Neg. Hi", "+0.25", 6, 50, 35, 0, "Medium Contrast"},
    {"ETERNA", "ETERNA", "+0.25", 3, 50, 5, -25, "Medium Contrast"},
    {"Classic Neg.", "クラシックネガ", "+0.25", 10, 50, 55, -10, "Strong Contrast"},
    {"ETERNA Bleach Bypass", "ETERNA ブリーチバイパス", "+0.20", 10, 50, 70, -50,
     "Strong Contrast"},
    {"Nostalgic Neg.", "ノスタルジックネガ", "+0.30", 6, 55, 35, 5, "Medium Contrast"},
    {"REALA ACE", "REALA ACE", "+0.30", 8, 55, 45, 10, "Strong Contrast"},
};

// Gives the points for the two curves the rows use. A name other than "Medium Contrast" falls
// through to the strong points, so a row with a third curve would need its own branch. Both lists
// print to the same length, so the choice of curve does not change the packet's size.
std::string curve_points(const std::string &name) {
    auto li = [](int in, int out) {
        return "<rdf:li>" + std::to_string(in) + ", " + std::to_string(out) + "</rdf:li>";
    };
    if (name == "Medium Contrast")
        return li(0, 0) + li(32, 22) + li(64, 56) + li(128, 128) + li(192, 196) + li(255, 255);
    return li(0, 0) + li(32, 16) + li(64, 50) + li(128, 128) + li(192, 202) + li(255, 255);
}

// Zero counts as positive and prints as "+0", as Neutral's saturation does; a negative number
// brings its own sign from to_string, so -100 stays "-100".
std::string signed_int(int v) { return (v >= 0 ? "+" : "") + std::to_string(v); }

// The packet as a reader of the format expects it, line by line.
std::string expected_packet(const Row &r) {
    const std::string q = "\"";
    // The three bytes in the first line are UTF-8's byte order mark and count in the length.
    // Shadows is printed bare ("8") while brightness, contrast and saturation carry a sign
    // ("+55"), so signed_int must not be used for it.
    std::string lines[28] = {
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>",
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">",
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">",
        "  <rdf:Description rdf:about=\"\"",
        "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"",
        "   crs:Version=\"3.7\"",
        "   crs:HasSettings=\"True\"",
        "   crs:WhiteBalance=\"As Shot\"",
        "   crs:Exposure=" + q + r.exposure + q,
        "   crs:Shadows=" + q + std::to_string(r.shadows) + q,
        "   crs:Brightness=" + q + signed_int(r.brightness) + q,
        "   crs:Contrast=" + q + signed_int(r.contrast) + q,
        "   crs:Saturation=" + q + signed_int(r.saturation) + q,
        "   crs:Sharpness=\"25\"",
        "   crs:LuminanceSmoothing=\"0\"",
        "   crs:ColorNoiseReduction=\"25\"",
        "   crs:AutoExposure=\"False\"",
        "   crs:AutoShadows=\"False\"",
        "   crs:AutoBrightness=\"False\"",
        "   crs:AutoContrast=\"False\"",
        "   crs:ToneCurveName=" + q + r.curve + q + ">",
        "   <crs:ToneCurve>",
        "    <rdf:Seq>" + curve_points(r.curve) + "</rdf:Seq>",
        "   </crs:ToneCurve>",
        "  </rdf:Description>",
        " </rdf:RDF>",
        "</x:xmpmeta>",
        "<?xpacket end=\"w\"?>",
    };
    std::string s;
    // Newlines stand between the lines but not after the last, so the packet ends with "?>" and
    // its length takes in 27 newlines.
    for (int i = 0; i < 28; i++) s += lines[i] + (i < 27 ? "\n" : "");
    return s;
}

// What a file tells the look: LibRaw's fields and the capture record.
struct Source {
    const char *make;
    int picture_style;
    const char *picture_control;
    unsigned film_mode;
};

struct Built {
    int result;
    std::string packet;
    const char *name;
};

// Runs look_build_xmp once on a fresh LibRaw filled by hand, without opening a file. size is what
// the function is told, while the buffer behind it stays 3072 bytes, so small, zero and negative
// sizes can be tried. with_source false passes a null LookSource, which loses the picture style.
Built build(const Source &s, int size = 3072, bool with_source = true) {
    std::unique_ptr<LibRaw> raw(new LibRaw(0));
    snprintf(raw->imgdata.idata.make, sizeof raw->imgdata.idata.make, "%s", s.make);
    raw->imgdata.makernotes.fuji.FilmMode = (unsigned short)s.film_mode;
    LookSource look;
    look_init(&look);
    look.picture_style = s.picture_style;
#if KALVENOR_LIBRAW_MAKERNOTES_HANDLER
    // With the maker-notes handler the picture control is read from LibRaw's own field, otherwise
    // from the LookSource, so the name has to be put where the build under test looks for it.
    snprintf(raw->imgdata.makernotes.nikon.PictureControlName,
             sizeof raw->imgdata.makernotes.nikon.PictureControlName, "%s", s.picture_control);
#else
    snprintf(look.picture_control, sizeof look.picture_control, "%s", s.picture_control);
#endif
    // Filled with a byte that is neither zero nor part of a packet, so a test can tell an
    // untouched buffer from an emptied one.
    std::string buffer(3072, '\x7F');
    Built b;
    b.name = "unset";
    b.result = look_build_xmp(raw.get(), with_source ? &look : nullptr, &buffer[0], size, &b.name);
    // Copies up to the first zero. If the call wrote nothing, that is the whole 3072 bytes of
    // filler, ended by the zero std::string keeps after its last character.
    b.packet = buffer.c_str();
    return b;
}

// Sets the language for a scope and puts the former one back at its end, also when an ASSERT
// leaves the test early. The setting lives outside the test, so without this it would carry over
// into the tests that follow. The old value is read before the constructor's body sets the new
// one.
struct English {
    explicit English(int on) : saved(kalvenor_is_english()) { kalvenor_set_english(on); }
    ~English() { kalvenor_set_english(saved); }
    int saved;
};

}  // namespace

TEST(LookTable, ProductTableMatchesTheRows) {
    // The bound comes from the product while rows has 19 entries, so a look added to look_table
    // needs a row here too, or rows[i] would read past the end.
    for (int i = 0; i < LOOK_TABLE_SIZE; i++) {
        const LookEntry &e = look_table[i];
        SCOPED_TRACE(rows[i].en);
        EXPECT_STREQ(e.name_en, rows[i].en);
        EXPECT_STREQ(e.name_ja, rows[i].ja);
        char exposure[16];
        // 0.35 has no exact binary form, so the number is compared as printed to two decimals, the
        // same text that rows holds and the packet shows.
        snprintf(exposure, sizeof exposure, "%+.2f", e.exposure);
        EXPECT_STREQ(exposure, rows[i].exposure);
        EXPECT_EQ(e.shadows, rows[i].shadows);
        EXPECT_EQ(e.brightness, rows[i].brightness);
        EXPECT_EQ(e.contrast, rows[i].contrast);
        EXPECT_EQ(e.saturation, rows[i].saturation);
        ASSERT_GE(e.tone_curve, 1);  // no look uses the linear curve
        ASSERT_LT(e.tone_curve, TONE_CURVE_COUNT);
        EXPECT_STREQ(tone_curves[e.tone_curve].name, rows[i].curve);
        EXPECT_EQ(tone_curves[e.tone_curve].points, curve_points(rows[i].curve));
    }
    EXPECT_STREQ(tone_curves[0].name, "Linear");
    EXPECT_STREQ(tone_curves[0].points, "<rdf:li>0, 0</rdf:li><rdf:li>255, 255</rdf:li>");
}

// The make decides which other field counts: a Fujifilm with style 134 and control VIVID must
// still follow film mode 0x100 to Portrait. The make has to match in full but in either case, so
// CANON works and Canon EOS gives Standard. Nikon's control is searched for upper-case words,
// monochrome ahead of portrait and vivid ahead of flat, so "FLAT VIVID" is Vivid and "vivid" is
// Standard. An unlisted Fujifilm mode gives PROVIA, not Standard.
TEST(LookTable, SelectionRules) {
    struct Case {
        Source source;
        const char *row;
    } cases[] = {
        {{"Canon", 130, "", 0}, "Portrait"},
        {{"Canon", 131, "", 0}, "Landscape"},
        {{"Canon", 132, "", 0}, "Neutral"},
        {{"Canon", 133, "", 0}, "Faithful"},
        {{"Canon", 134, "", 0}, "Monochrome"},
        {{"Canon", 129, "", 0}, "Standard"},
        {{"Canon", 135, "", 0}, "Standard"},
        {{"Canon", 0, "", 0}, "Standard"},
        {{"Canon", -1, "VIVID", 0x120}, "Standard"},
        {{"CANON", 134, "", 0}, "Monochrome"},
        {{"Canon EOS", 134, "", 0}, "Standard"},
        {{"Nikon", 131, "MONOCHROME", 0}, "Monochrome"},
        {{"Nikon", -1, "PORTRAIT", 0}, "Portrait"},
        {{"Nikon", -1, "LANDSCAPE", 0}, "Landscape"},
        {{"Nikon", -1, "VIVID", 0}, "Vivid"},
        {{"Nikon", -1, "NEUTRAL", 0}, "Neutral"},
        {{"Nikon", -1, "FLAT", 0}, "Flat"},
        {{"Nikon", -1, "FLAT VIVID", 0}, "Vivid"},
        {{"Nikon", -1, "MY MONO PORTRAIT", 0}, "Monochrome"},
        {{"Nikon", -1, "STANDARD", 0}, "Standard"},
        {{"Nikon", -1, "vivid", 0}, "Standard"},
        {{"Nikon", 131, "", 0}, "Standard"},
        {{"NIKON", -1, "VIVID", 0}, "Vivid"},
        {{"Nikon Corporation", -1, "VIVID", 0}, "Standard"},
        {{"Fujifilm", 134, "VIVID", 0x100}, "Portrait"},
        {{"Fujifilm", -1, "", 0x110}, "Portrait"},
        {{"Fujifilm", -1, "", 0x130}, "Portrait"},
        {{"Fujifilm", -1, "", 0x300}, "Portrait"},
        {{"Fujifilm", -1, "", 0x120}, "ASTIA"},
        {{"Fujifilm", -1, "", 0x200}, "Velvia"},
        {{"Fujifilm", -1, "", 0x400}, "Velvia"},
        {{"Fujifilm", -1, "", 0x500}, "PRO Neg. Std"},
        {{"Fujifilm", -1, "", 0x501}, "PRO Neg. Hi"},
        {{"Fujifilm", -1, "", 0x600}, "Classic Chrome"},
        {{"Fujifilm", -1, "", 0x700}, "ETERNA"},
        {{"Fujifilm", -1, "", 0x800}, "Classic Neg."},
        {{"Fujifilm", -1, "", 0x900}, "ETERNA Bleach Bypass"},
        {{"Fujifilm", -1, "", 0xA00}, "Nostalgic Neg."},
        {{"Fujifilm", -1, "", 0xB00}, "REALA ACE"},
        {{"Fujifilm", -1, "", 0}, "PROVIA"},
        {{"Fujifilm", -1, "", 0xC00}, "PROVIA"},
        {{"Fujifilm", -1, "", 0xFFFF}, "PROVIA"},
        {{"FUJIFILM", -1, "", 0x120}, "ASTIA"},
        {{"Sony", 134, "MONOCHROME", 0x120}, "Standard"},
        {{"Pentax", -1, "", 0}, "Standard"},
        {{"", 130, "", 0}, "Standard"},
    };
    English english(1);
    for (const Case &c : cases) {
        Built b = build(c.source);
        EXPECT_STREQ(b.name, c.row) << c.source.make << " style " << c.source.picture_style
                                    << " control " << c.source.picture_control << " film 0x"
                                    << std::hex << c.source.film_mode;
        // The same choice asked for directly, with plain values, so that build's way through the
        // fields of LibRaw and LookSource must lead to the same row.
        int row = look_select_row(c.source.make, c.source.picture_style,
                                  c.source.picture_control, c.source.film_mode);
        EXPECT_STREQ(look_table[row].name_en, c.row);
    }
    // A missing record counts as no picture style.
    Built b = build({"Canon", 130, "", 0}, 3072, false);
    EXPECT_STREQ(b.name, "Standard");
    EXPECT_EQ(b.result, 948);
    EXPECT_EQ(look_select_row(nullptr, 130, nullptr, 0), 0);
    EXPECT_EQ(look_select_row("Nikon", -1, nullptr, 0), 0);
}

TEST(LookXmp, EveryRowsPacketByteForByte) {
    // One way to reach each row, in table order.
    const Source reach[19] = {
        {"Sony", -1, "", 0},         {"Canon", 130, "", 0},     {"Canon", 131, "", 0},
        {"Nikon", -1, "VIVID", 0},   {"Canon", 132, "", 0},     {"Canon", 133, "", 0},
        {"Nikon", -1, "FLAT", 0},    {"Canon", 134, "", 0},     {"Fujifilm", -1, "", 0},
        {"Fujifilm", -1, "", 0x200}, {"Fujifilm", -1, "", 0x120}, {"Fujifilm", -1, "", 0x600},
        {"Fujifilm", -1, "", 0x500}, {"Fujifilm", -1, "", 0x501}, {"Fujifilm", -1, "", 0x700},
        {"Fujifilm", -1, "", 0x800}, {"Fujifilm", -1, "", 0x900}, {"Fujifilm", -1, "", 0xA00},
        {"Fujifilm", -1, "", 0xB00},
    };
    English english(1);
    for (int i = 0; i < 19; i++) {
        SCOPED_TRACE(rows[i].en);
        Built b = build(reach[i]);
        EXPECT_STREQ(b.name, rows[i].en);
        std::string want = expected_packet(rows[i]);
        EXPECT_EQ(b.packet, want);
        EXPECT_EQ(b.result, (int)want.size());
        // The lengths differ through the digits of shadows, contrast and saturation: Standard has
        // "8" and "+15" and takes 948, Portrait's "+5" makes it 947, and Landscape's "10" makes it
        // 949.
        EXPECT_GE(b.result, 947);
        EXPECT_LE(b.result, 949);
    }
}

// The Standard packet spelled out in full, without expected_packet and its helpers, so that a
// mistake in those cannot hide here.
TEST(LookXmp, StandardPacketLiteral) {
    const char standard[] =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\"\n"
        "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
        "   crs:Version=\"3.7\"\n"
        "   crs:HasSettings=\"True\"\n"
        "   crs:WhiteBalance=\"As Shot\"\n"
        "   crs:Exposure=\"+0.35\"\n"
        "   crs:Shadows=\"8\"\n"
        "   crs:Brightness=\"+55\"\n"
        "   crs:Contrast=\"+50\"\n"
        "   crs:Saturation=\"+15\"\n"
        "   crs:Sharpness=\"25\"\n"
        "   crs:LuminanceSmoothing=\"0\"\n"
        "   crs:ColorNoiseReduction=\"25\"\n"
        "   crs:AutoExposure=\"False\"\n"
        "   crs:AutoShadows=\"False\"\n"
        "   crs:AutoBrightness=\"False\"\n"
        "   crs:AutoContrast=\"False\"\n"
        "   crs:ToneCurveName=\"Strong Contrast\">\n"
        "   <crs:ToneCurve>\n"
        "    <rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>32, 16</rdf:li><rdf:li>64, 50</rdf:li>"
        "<rdf:li>128, 128</rdf:li><rdf:li>192, 202</rdf:li><rdf:li>255, 255</rdf:li></rdf:Seq>\n"
        "   </crs:ToneCurve>\n"
        "  </rdf:Description>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>";
    // sizeof counts the literal's closing zero, which the returned length leaves out. A failure
    // here means the literal itself has the wrong length, so the test stops before comparing.
    ASSERT_EQ(sizeof standard - 1, 948u);
    Built b = build({"Pentax", -1, "", 0});
    EXPECT_EQ(b.result, 948);
    EXPECT_EQ(b.packet, standard);
}

TEST(LookXmp, SizeEdgesAndNameWhateverTheFate) {
    English english(1);
    struct Case {
        // The packet needs one byte more than its length for the closing zero: 948 bytes fit in
        // 949 and not in 948. Sizes of zero and below are refused as well.
        int size, result;
    } cases[] = {{949, 948}, {948, 0}, {947, 0}, {1, 0}, {0, 0}, {-5, 0}};
    for (const Case &c : cases) {
        Built b = build({"Sony", -1, "", 0}, c.size);  // Standard: 948 bytes
        SCOPED_TRACE(c.size);
        EXPECT_EQ(b.result, c.result);
        EXPECT_STREQ(b.name, "Standard");
        // Where there is room for at least one byte, a refusal must leave an empty string. At size
        // 0 or -5 there is no room even for the zero, so those cases are left out.
        if (c.result == 0 && c.size > 0) {
            EXPECT_EQ(b.packet, "");  // no half packet
        }
    }
    // Portrait is one byte shorter.
    EXPECT_EQ(build({"Canon", 130, "", 0}, 948).result, 947);
    // Size 0 writes nothing at all; a null buffer or name is allowed.
    Built untouched = build({"Canon", 130, "", 0}, 0);
    EXPECT_EQ(untouched.packet, std::string(3072, '\x7F'));
    std::unique_ptr<LibRaw> raw(new LibRaw(0));
    char buffer[3072];
    EXPECT_EQ(look_build_xmp(raw.get(), nullptr, buffer, sizeof buffer, nullptr), 948);
    const char *name = nullptr;
    // Even with no buffer the name is still chosen and handed back, while the result is 0.
    EXPECT_EQ(look_build_xmp(raw.get(), nullptr, nullptr, 3072, &name), 0);
    EXPECT_STREQ(name, "Standard");
}

TEST(LookXmp, NameFollowsTheLanguage) {
    std::string english_packet;
    {
        English english(1);
        Built b = build({"Canon", 130, "", 0});
        EXPECT_STREQ(b.name, "Portrait");
        english_packet = b.packet;
        EXPECT_STREQ(build({"Fujifilm", -1, "", 0}).name, "PROVIA");
    }
    {
        English japanese(0);
        Built b = build({"Canon", 130, "", 0});
        EXPECT_STREQ(b.name, "ポートレート");
        EXPECT_EQ(b.packet, english_packet);  // only the name changes
        EXPECT_STREQ(build({"Fujifilm", -1, "", 0}).name, "PROVIA");
        EXPECT_STREQ(build({"Fujifilm", -1, "", 0x900}).name, "ETERNA ブリーチバイパス");
    }
}
