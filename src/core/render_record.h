// RenderTags: a DNG source's rendering tags (profile, matrices, calibration,
// opcode lists, noise, levels, crops) as the DNG writer carries them:
// verbatim, values big-endian, each marked with the directory it goes into.
// Filled by meta/dng_render_tags.h.
#ifndef KALVENOR_RENDER_RECORD_H
#define KALVENOR_RENDER_RECORD_H

#include <cstdint>

#define RENDER_MAX_TAGS 64
#define RENDER_MAX_BYTES (32u << 20)  // all values together

enum RenderHome { RENDER_IFD0 = 0, RENDER_RAW = 1 };

struct RenderTag {
    uint16_t tag;
    uint16_t type;    // TIFF field type 1..12
    uint32_t count;
    uint32_t length;  // bytes of the value
    uint32_t at;      // where the value starts in bytes
    uint8_t home;     // RenderHome: the DNG directory it goes into
};

struct RenderTags {
    RenderTag tags[RENDER_MAX_TAGS];
    int count;
    uint8_t *bytes;   // the values, big-endian (malloc)
    uint32_t used;
    uint8_t backward_version[4];  // the source's DNGBackwardVersion; zeros: none
    uint32_t xmp_at, xmp_length;  // the source's XMP packet in bytes; length 0: none
};

// An empty record; render_tags_free releases it (safe to call again).
void render_tags_init(RenderTags *out);
void render_tags_free(RenderTags *out);

// The tag, or null (out may be null).
const RenderTag *render_tags_find(const RenderTags *out, uint16_t tag);

#endif
