/*
 * Clears, releases and searches a tag record; freeing ends in the all-zero state, so a second free
 * only meets a null pointer.
 */
#include "core/render_record.h"

#include <cstdlib>
#include <cstring>

void render_tags_init(RenderTags *out) { memset(out, 0, sizeof *out); }

void render_tags_free(RenderTags *out) {
    free(out->bytes);
    render_tags_init(out);
}

const RenderTag *render_tags_find(const RenderTags *out, uint16_t tag) {
    if (!out) return nullptr;
    for (int i = 0; i < out->count; i++)
        if (out->tags[i].tag == tag) return &out->tags[i];
    return nullptr;
}
