// The cameras whose recorded gains LibRaw moves out of cam_mul, and what each
// reader divides them by: the Nikon D1 records its red and blue gains in
// 256ths, and dcraw, RawTherapee and darktable all take 527 and 317 as the
// settings at which red and blue match green.
#include "convert/analog_white_balance.h"

#include <cstring>

namespace {

struct AnalogCamera {
    unsigned maker;  // LibRaw's maker index
    const char *model;
    float red_unity, blue_unity;
};

const AnalogCamera kAnalogCameras[] = {
    {LIBRAW_CAMERAMAKER_Nikon, "D1", 527.0f / 256, 317.0f / 256},
};

}  // namespace

bool analog_white_balance(const LibRaw *processor, float mul[4]) {
    const libraw_data_t &d = processor->imgdata;
    const float *cam = d.color.cam_mul, *gain = d.other.analogbalance;
    if (!(cam[0] == 1 && cam[1] == 1 && cam[2] == 1)) return false;
    if (!(gain[0] > 0 && gain[1] > 0 && gain[2] > 0)) return false;
    for (const AnalogCamera &c : kAnalogCameras) {
        if (d.idata.maker_index != c.maker || std::strcmp(d.idata.model, c.model) != 0) continue;
        mul[0] = gain[0] / c.red_unity;
        mul[1] = mul[3] = gain[1];
        mul[2] = gain[2] / c.blue_unity;
        return true;
    }
    return false;
}
