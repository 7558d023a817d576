// The fixed looks and tone curves, and the choice of a look for a file.
#ifndef KALVENOR_LOOK_TABLE_H
#define KALVENOR_LOOK_TABLE_H

struct LookEntry {
    const char *name_ja;
    const char *name_en;
    double exposure;  // crs:Exposure, EV
    int shadows;
    int brightness;
    int contrast;
    int saturation;
    int tone_curve;  // index into tone_curves
};

struct ToneCurve {
    const char *name;
    const char *points;  // "<rdf:li>in, out</rdf:li>" for each point, no separators
};

enum { LOOK_TABLE_SIZE = 19, TONE_CURVE_COUNT = 3 };

extern const LookEntry look_table[LOOK_TABLE_SIZE];
extern const ToneCurve tone_curves[TONE_CURVE_COUNT];

// Row of look_table for a file: make as LibRaw normalises it (may be null),
// Canon picture style (-1 for none), Nikon picture-control name (may be null)
// and Fujifilm film mode. Always a valid index; Standard (0) when nothing fits.
int look_select_row(const char *make, int picture_style, const char *picture_control,
                    unsigned film_mode);

#endif
