// Converts every file named after the output folder, each into a DNG of its
// own there (the preview sizes in turn), so that a memory checker can watch successful and failing
// conversions alike; an existing output is converted once more on purpose to
// exercise the refusal path. Every other file is converted with its original
// embedded, which is then taken out of the new DNG; every second file is read
// back after it is written (-v), every fourth stored as lossless JPEG; every
// file also has its own embedded original (if any) read by name and taken out,
// and its thumbnail made.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kalvenor.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: convert_samples out_folder file...\n");
        return 1;
    }
    kalvenor_set_english(1);
    kalvenor_set_progress([](int, int) {});
    for (int i = 2; i < argc; i++) {
        std::string out = std::string(argv[1]) + "/" + std::to_string(i) + ".dng";
        char message[512] = "";
        // Every preview size in turn: small, medium, full.
        kalvenor_set_preview(i % 3);
        kalvenor_set_embed_original(i % 2);
        kalvenor_set_verify(i / 2 % 2);
        kalvenor_set_compression(i % 4 == 3);
        int result = kalvenor_convert(argv[i], out.c_str(), message, sizeof message);
        printf("%d\t%s\t%s\n", result, argv[i], message);
        if (result == 0 && i % 2) {
            std::string back = out + ".original";
            result = kalvenor_extract(out.c_str(), back.c_str(), message, sizeof message);
            printf("%d\t%s\tembedded %s\n", result, argv[i], message);
        }
        if (result == 0 && i == 2) {
            result = kalvenor_convert(argv[i], out.c_str(), message, sizeof message);
            printf("%d\t%s\t%s\n", result, argv[i], message);
        }
        char name[KALVENOR_NAME_MAX + 1];
        result = kalvenor_original_name(argv[i], name, sizeof name, message, sizeof message);
        printf("%d\t%s\tname %s\n", result, argv[i], result == 0 ? name : message);
        std::string original = std::string(argv[1]) + "/" + std::to_string(i) + ".original";
        result = kalvenor_extract(argv[i], original.c_str(), message, sizeof message);
        printf("%d\t%s\toriginal %s\n", result, argv[i], message);
        std::string thumb = std::string(argv[1]) + "/" + std::to_string(i) + ".jpg";
        int fd = open(thumb.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        result = kalvenor_thumbnail(argv[i], fd, thumb.c_str(), message, sizeof message);
        if (fd >= 0) close(fd);
        printf("%d\t%s\tthumbnail %s\n", result, argv[i], message);
    }
    return 0;
}
