// Exposure offset of the DNG: the source DNG's own value and two camera
// settings that shift the recorded exposure.
#include "look/baseline_exposure.h"

#include "look/make_name.h"

double look_baseline_exposure(LibRaw *processor) {
    if (!processor) return 0.0;
    const libraw_data_t &d = processor->imgdata;
    const char *make = d.idata.make;
    double ev = 0.0;
    // NaN fails every comparison below, so it is ignored like out-of-range values.
    if (d.idata.dng_version != 0) {
        double b = d.color.dng_levels.baseline_exposure;
        if (b > -10.0 && b < 10.0) ev += b;
    }
    if (look_make_is(make, sizeof d.idata.make, "Fujifilm")) {
        double s = d.makernotes.fuji.ExpoMidPointShift;
        if (s > -4.0 && s < 4.0) ev -= s;
    }
    if (look_make_is(make, sizeof d.idata.make, "Canon") &&
        d.makernotes.canon.HighlightTonePriority >= 1)
        ev += 1.0;
    return ev;
}
