// Identification of one fuzzed file, in both languages.
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "kalvenor.h"

// Size alone steers the run: 7 bytes identify in English, 8 in Japanese.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path = fuzz_write_input(data, size);
    if (path.empty()) return 0;
    char text[512];
    kalvenor_set_english(size & 1);
    int rc = kalvenor_identify(path.c_str(), text, sizeof text);
    if (rc != 0 && rc != 2 && rc != 3 && rc != 5) __builtin_trap();
    // 512 from strnlen means no terminator was found, which is refused after failures too.
    if (strnlen(text, sizeof text) >= sizeof text) __builtin_trap();
    return 0;
}
