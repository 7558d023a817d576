// Conversion of one fuzzed file: whatever the bytes, a valid result code, a
// terminated message, and no output file left after a failure.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "kalvenor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path = fuzz_write_input(data, size);
    std::string out = fuzz_output_path();
    if (path.empty() || out.empty()) return 0;
    char message[512];
    memset(message, 'x', sizeof message);
    kalvenor_set_english(1);
    kalvenor_set_look(size & 1);
    // Both storages, threads, every preview size and the embedded original,
    // from bits of the size.
    kalvenor_set_compression((size >> 1) & 1);
    kalvenor_set_threads(size & 4 ? 3 : 1);
    kalvenor_set_preview((int)((size >> 3) % 3));
    kalvenor_set_embed_original((size >> 5) & 1);
    int rc = kalvenor_convert(path.c_str(), out.c_str(), message, sizeof message);
    struct stat st;
    bool exists = stat(out.c_str(), &st) == 0;
    if (rc < 0 || rc == 1 || rc > 5) __builtin_trap();
    if (rc == 0 && !exists) __builtin_trap();
    if (rc != 0 && (exists || strnlen(message, sizeof message) >= sizeof message)) __builtin_trap();
    unlink(out.c_str());
    return 0;
}
