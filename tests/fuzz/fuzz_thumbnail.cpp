// A thumbnail of one fuzzed file: whatever the bytes, a valid result code, a
// terminated message, and after success a whole JPEG of at most 256 pixels
// on its long side. Inputs that begin as a JPEG also go straight to the
// decoder of embedded JPEGs: a valid status, and an image of the size it
// promises.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "picture/jpeg_reduce.h"
#include "fuzz_input.h"
#include "kalvenor.h"

static void check_decoder(const uint8_t *data, size_t size) {
    uint32_t side = 1u << (size % 10);
    RgbImage image;
    int d = jpeg_decode_reduced(data, size, side, 1u << 24, &image);
    if (d != JPEG_DECODE_OK && d != JPEG_DECODE_BAD && d != JPEG_DECODE_NO_MEMORY) __builtin_trap();
    if (d != JPEG_DECODE_OK) {
        if (image.pixels || image.width || image.height) __builtin_trap();
        return;
    }
    if (!image.pixels || image.width < 1 || image.height < 1) __builtin_trap();
    rgb_free(&image);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) check_decoder(data, size);
    std::string path = fuzz_write_input(data, size);
    std::string out = fuzz_output_path();
    if (path.empty() || out.empty()) return 0;
    int fd = open(out.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return 0;
    char message[512];
    memset(message, 'x', sizeof message);
    kalvenor_set_english(size & 1);
    int rc = kalvenor_thumbnail(path.c_str(), fd, out.c_str(), message, sizeof message);
    if (rc < 0 || rc == 1 || rc > 5) __builtin_trap();
    if (rc != 0 && strnlen(message, sizeof message) >= sizeof message) __builtin_trap();
    if (rc == 0) {
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_size < 4) __builtin_trap();
        std::string jpeg((size_t)st.st_size, '\0');
        if (pread(fd, &jpeg[0], jpeg.size(), 0) != (ssize_t)jpeg.size()) __builtin_trap();
        RgbImage image;
        if (jpeg_decode_reduced(reinterpret_cast<const uint8_t *>(jpeg.data()), jpeg.size(), 65535,
                                1u << 20, &image) != JPEG_DECODE_OK)
            __builtin_trap();
        if (image.width > 256 || image.height > 256) __builtin_trap();
        rgb_free(&image);
    }
    close(fd);
    unlink(out.c_str());
    return 0;
}
