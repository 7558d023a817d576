// Camera-like default settings, one row per picture style or film simulation.
#include "look/look_table.h"

#include <cstring>

#include "look/make_name.h"

// Row indices the selection refers to.
enum {
    // Each value is a position in look_table, so the two lists must keep the same order:
    // ROW_PROVIA is 8, the ninth row. A row added or moved in one has to be added or moved in the
    // other.
    ROW_STANDARD, ROW_PORTRAIT, ROW_LANDSCAPE, ROW_VIVID, ROW_NEUTRAL, ROW_FAITHFUL,
    ROW_FLAT, ROW_MONOCHROME, ROW_PROVIA, ROW_VELVIA, ROW_ASTIA, ROW_CLASSIC_CHROME,
    ROW_PRO_NEG_STD, ROW_PRO_NEG_HI, ROW_ETERNA, ROW_CLASSIC_NEG, ROW_ETERNA_BLEACH,
    ROW_NOSTALGIC_NEG, ROW_REALA_ACE
};

// The columns follow LookEntry: Portrait has exposure 0.35, shadows 6, brightness 55, contrast 35,
// saturation 5 and tone curve 1, Medium Contrast. Monochrome takes its colour away through
// saturation -100.
const LookEntry look_table[LOOK_TABLE_SIZE] = {
    {"標準", "Standard", 0.35, 8, 55, 50, 15, 2},
    {"ポートレート", "Portrait", 0.35, 6, 55, 35, 5, 1},
    {"風景", "Landscape", 0.35, 10, 55, 60, 25, 2},
    {"ビビッド", "Vivid", 0.35, 10, 55, 65, 35, 2},
    {"ニュートラル", "Neutral", 0.20, 5, 50, 25, 0, 1},
    {"忠実設定", "Faithful", 0.20, 5, 50, 25, 0, 1},
    {"フラット", "Flat", 0.20, 3, 50, 10, 0, 1},
    {"モノクロ", "Monochrome", 0.35, 8, 55, 50, -100, 2},
    {"PROVIA", "PROVIA", 0.30, 8, 55, 45, 10, 2},
    {"Velvia", "Velvia", 0.30, 10, 55, 65, 35, 2},
    {"ASTIA", "ASTIA", 0.30, 6, 55, 30, 10, 1},
    {"クラシッククローム", "Classic Chrome", 0.25, 8, 50, 45, -20, 2},
    {"PRO Neg. Std", "PRO Neg. Std", 0.25, 5, 50, 15, -5, 1},
    {"PRO Neg. Hi", "PRO Neg. Hi", 0.25, 6, 50, 35, 0, 1},
    {"ETERNA", "ETERNA", 0.25, 3, 50, 5, -25, 1},
    {"クラシックネガ", "Classic Neg.", 0.25, 10, 50, 55, -10, 2},
    {"ETERNA ブリーチバイパス", "ETERNA Bleach Bypass", 0.20, 10, 50, 70, -50, 2},
    {"ノスタルジックネガ", "Nostalgic Neg.", 0.30, 6, 55, 35, 5, 1},
    {"REALA ACE", "REALA ACE", 0.30, 8, 55, 45, 10, 2},
};

// Rows name a curve by its position here, so reordering would silently change the looks. Both
// contrast curves keep 128 where it is; at 32 the medium one gives 22 and the strong one 16.
const ToneCurve tone_curves[TONE_CURVE_COUNT] = {
    {"Linear", "<rdf:li>0, 0</rdf:li><rdf:li>255, 255</rdf:li>"},
    {"Medium Contrast",
     "<rdf:li>0, 0</rdf:li><rdf:li>32, 22</rdf:li><rdf:li>64, 56</rdf:li>"
     "<rdf:li>128, 128</rdf:li><rdf:li>192, 196</rdf:li><rdf:li>255, 255</rdf:li>"},
    {"Strong Contrast",
     "<rdf:li>0, 0</rdf:li><rdf:li>32, 16</rdf:li><rdf:li>64, 50</rdf:li>"
     "<rdf:li>128, 128</rdf:li><rdf:li>192, 202</rdf:li><rdf:li>255, 255</rdf:li>"},
};

static int canon_row(int picture_style) {
    switch (picture_style) {
    case 130: return ROW_PORTRAIT;
    case 131: return ROW_LANDSCAPE;
    case 132: return ROW_NEUTRAL;
    case 133: return ROW_FAITHFUL;
    case 134: return ROW_MONOCHROME;
    // Any other style number gets the standard look too, so an unknown one is no error.
    default: return ROW_STANDARD;
    }
}

static int nikon_row(const char *name) {
    // The order matters: a name matching several keywords takes the first.
    static const struct { const char *keyword; int row; } keywords[] = {
        {"MONO", ROW_MONOCHROME}, {"PORTRAIT", ROW_PORTRAIT}, {"LANDSCAPE", ROW_LANDSCAPE},
        {"VIVID", ROW_VIVID},     {"NEUTRAL", ROW_NEUTRAL},   {"FLAT", ROW_FLAT},
    };
    // The search is for a part of the name and minds case: "VIVID-02" finds VIVID, and "FLAT
    // MONOCHROME" takes the monochrome row because MONO is tried before FLAT.
    for (const auto &k : keywords)
        if (strstr(name, k.keyword)) return k.row;
    return ROW_STANDARD;
}

static int fuji_row(unsigned film_mode) {
    switch (film_mode) {
    // Several film modes share a row where the table has no look of their own.
    case 0x100: case 0x110: case 0x130: case 0x300: return ROW_PORTRAIT;
    case 0x120: return ROW_ASTIA;
    case 0x200: case 0x400: return ROW_VELVIA;
    case 0x500: return ROW_PRO_NEG_STD;
    case 0x501: return ROW_PRO_NEG_HI;
    case 0x600: return ROW_CLASSIC_CHROME;
    case 0x700: return ROW_ETERNA;
    case 0x800: return ROW_CLASSIC_NEG;
    case 0x900: return ROW_ETERNA_BLEACH;
    case 0xA00: return ROW_NOSTALGIC_NEG;
    case 0xB00: return ROW_REALA_ACE;
    // Mode 0 and unknown modes land here, so a Fujifilm file never gets the Standard row.
    default: return ROW_PROVIA;
    }
}

int look_select_row(const char *make, int picture_style, const char *picture_control,
                    unsigned film_mode) {
    // LibRaw's make field is 64 bytes; never look further.
    const size_t limit = 64;
    // A Canon file without a captured style (-1) fails this test and the two after it, and ends at
    // Standard.
    if (look_make_is(make, limit, "Canon") && picture_style >= 0) return canon_row(picture_style);
    // The test for null and for an empty name comes first because nikon_row hands the name to
    // strstr, which needs a string.
    if (look_make_is(make, limit, "Nikon") && picture_control && picture_control[0])
        return nikon_row(picture_control);
    // Only the low 16 bits count: 0x10500 is looked up as 0x500.
    if (look_make_is(make, limit, "Fujifilm")) return fuji_row(film_mode & 0xFFFF);
    return ROW_STANDARD;
}
