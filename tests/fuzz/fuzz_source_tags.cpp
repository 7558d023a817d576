// The readers that walk a source file of their own: a DNG source's rendering
// tags (with a geometry taken from the input's first bytes, so that the raw
// directory and the active area can match), the source's XMP (or the input
// itself) merged with a look's packet, and a CIFF file's records.
// Whatever the bytes: the record within its bounds, every tag's type, count
// and length consistent, text terminated.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "core/fd_io.h"
#include "core/meta_record.h"
#include "core/render_record.h"
#include "fuzz_input.h"
#include "look/xmp_merge.h"
#include "meta/ciff_records.h"
#include "meta/dng_render_tags.h"

static bool fd_read(void *context, uint64_t offset, void *data, size_t n) {
    return read_at(*static_cast<int *>(context), offset, data, n);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path = fuzz_write_input(data, size);
    if (path.empty()) return 0;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint8_t g[12] = {};
    memcpy(g, data, size < sizeof g ? size : sizeof g);
    RenderGeometry geometry = {(uint32_t)(g[0] | g[1] << 8), (uint32_t)(g[2] | g[3] << 8),
                               g[4], g[5], (uint32_t)(g[6] | g[7] << 8),
                               (uint32_t)(g[8] | g[9] << 8), (g[10] & 1) != 0};
    RenderTags render;
    render_tags_init(&render);
    SourceReader reader = {fd_read, &fd};
    render_tags_read(&reader, size, &geometry, &render);
    if (render.count > RENDER_MAX_TAGS || render.used > RENDER_MAX_BYTES) __builtin_trap();
    for (int i = 0; i < render.count; i++) {
        const RenderTag &t = render.tags[i];
        if (t.home > RENDER_RAW || (uint64_t)t.count * meta_type_size(t.type) != t.length ||
            t.length == 0 || (uint64_t)t.at + t.length > render.used)
            __builtin_trap();
    }
    // The source's packet, whatever it holds, merged with a look's.
    static const char own[] =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description rdf:about=\"\" "
        "crs:Exposure=\"+0.50\" crs:Contrast=\"+25\"><crs:ToneCurve><rdf:Seq/></crs:ToneCurve>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    const char *packet = reinterpret_cast<const char *>(render.xmp_length ? render.bytes + render.xmp_at : data);
    size_t packet_length = render.xmp_length ? render.xmp_length : size;
    std::string merged = xmp_merge(packet, packet_length, own, sizeof own - 1);
    if (merged.empty()) __builtin_trap();
    render_tags_free(&render);
    CiffRecords ciff;
    if (ciff_read(&reader, size, &ciff)) {
        if (ciff.has_model && strnlen(ciff.model, sizeof ciff.model) >= sizeof ciff.model)
            __builtin_trap();
        if (ciff.has_compensation && ciff.compensation[1] <= 0) __builtin_trap();
    }
    close(fd);
    return 0;
}
