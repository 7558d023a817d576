// Taking the original out of one fuzzed DNG: whatever the bytes, valid result
// codes, terminated messages, a name that is one safe path component, an
// output file exactly when extraction succeeds, and the two calls agreeing on
// whether an original is there.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "kalvenor.h"

static bool safe_name(const char *name) {
    size_t n = strlen(name);
    if (n == 0 || n > KALVENOR_NAME_MAX || strchr(name, '/')) return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)name[i] < 0x20 || name[i] == 0x7F) return false;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path = fuzz_write_input(data, size);
    std::string out = fuzz_output_path();
    if (path.empty() || out.empty()) return 0;
    kalvenor_set_english(size & 1);

    char name[KALVENOR_NAME_MAX + 1];
    char message[512];
    memset(message, 'x', sizeof message);
    int named = kalvenor_original_name(path.c_str(), name, sizeof name, message, sizeof message);
    if (named != 0 && named != 2 && named != 3 && named != 5) __builtin_trap();
    if (named == 0 && !safe_name(name)) __builtin_trap();
    if (named != 0 && (name[0] != 0 || strnlen(message, sizeof message) >= sizeof message))
        __builtin_trap();

    memset(message, 'x', sizeof message);
    int rc = kalvenor_extract(path.c_str(), out.c_str(), message, sizeof message);
    struct stat st;
    bool exists = stat(out.c_str(), &st) == 0;
    if (rc < 0 || rc == 1 || rc > 5) __builtin_trap();
    if (rc == 0 && !exists) __builtin_trap();
    if (rc != 0 && (exists || strnlen(message, sizeof message) >= sizeof message)) __builtin_trap();
    if ((rc == 2) != (named == 2)) __builtin_trap();
    unlink(out.c_str());
    return 0;
}
