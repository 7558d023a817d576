// The metadata of one fuzzed file: LibRaw opens it with the capture
// installed, and the record is composed into directories. Whatever the
// bytes: the record within its bounds, every tag consistent, and every
// composition succeeding.
#include <cstdint>
#include <cstring>

#include "convert/open.h"
#include "convert/progress_stream.h"
#include "core/meta_record.h"
#include "dng/compose_meta.h"
#include "fuzz_input.h"
#include "kalvenor.h"
#include "look/look_source.h"

// Takes one input through opening, checking and composing, and turns each broken rule into a trap
// that the fuzzer sees as a crash. The outcome of opening is not looked at, so a record left by a
// failed open must keep the same rules as one from a good file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path = fuzz_write_input(data, size);
    if (path.empty()) return 0;
    kalvenor_set_english(1);
    LookSource look;
    MetaRecord meta;
    meta_record_init(&meta);
    ProgressStream *stream = nullptr;
    int result = 0;
    char message[256];
    LibRaw *processor = open_raw_file(path.c_str(), &stream, &look, &meta, &result, message,
                                      sizeof message);
    if (meta.tag_count > META_MAX_TAGS || meta.used > META_MAX_TOTAL_BYTES) __builtin_trap();
    for (int i = 0; i < meta.tag_count; i++) {
        const MetaTag &t = meta.tags[i];
        // The casts widen to 64 bits before multiplying and adding, so a huge count or offset
        // cannot wrap round and pass as consistent.
        if (t.dir > META_INTEROP || (uint64_t)t.count * meta_type_size(t.type) != t.length ||
            t.length == 0 || (uint64_t)t.at + t.length > meta.used)
            __builtin_trap();
        // Type 2 is TIFF's ASCII. The check above has ruled out a length of 0, so length - 1 stays
        // inside the value.
        if (t.type == 2 && meta_value(&meta, &t)[t.length - 1] != 0) __builtin_trap();
    }
    if (meta.private_data &&
        (meta.private_length > META_MAX_PRIVATE_BYTES || meta.private_length == 0))
        __builtin_trap();
    TiffDir dirs[4];
    for (TiffDir &d : dirs) tiff_dir_init(&d);
    // The first two must return exactly 0; for the other two only a negative result is a failure.
    if (compose_meta_ifd0(&meta, &dirs[0]) != 0 || compose_meta_exif(&meta, &dirs[1]) != 0 ||
        compose_meta_gps(&meta, &dirs[2]) < 0 || compose_meta_interop(&meta, &dirs[3]) < 0)
        __builtin_trap();
    for (TiffDir &d : dirs) {
        if (tiff_dir_size(&d) < 0) __builtin_trap();
        tiff_dir_free(&d);
    }
    delete processor;
    delete stream;
    meta_record_free(&meta);
    return 0;
}
