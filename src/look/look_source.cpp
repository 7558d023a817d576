// Capture of the picture style from Canon's processing-information entry.
#include "look/look_source.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/libraw_compat.h"
#include "tiff/tiff_tags.h"

void look_init(LookSource *look) {
    if (!look) return;
    look->picture_style = -1;
    memset(look->picture_control, 0, sizeof look->picture_control);
}

void look_makernote_cb(void *context, int tag, int type, int count, unsigned byte_order,
                       void *stream, long long /*base*/) {
    if (!context || !stream) return;
    // LibRaw may put an enclosing tag's number into the upper bits.
    if ((tag & 0xFFFF) != MAKERNOTE_CanonProcessingInfo || type != 3 || count < 11 || count > 64) return;
    unsigned char value[22];
    LibRaw_abstract_datastream *in = static_cast<LibRaw_abstract_datastream *>(stream);
    if (in->read(value, 1, sizeof value) != (int)sizeof value) return;
    unsigned style = order_get16(value + 20, byte_order);
    static_cast<LookSource *>(context)->picture_style = (int32_t)style;
}
