// Identifies every file named on the command line, one line each, so that a
// memory checker can watch the whole identification path over real files.
#include <cstdio>

#include "kalvenor.h"

int main(int argc, char **argv) {
    kalvenor_set_english(1);
    for (int i = 1; i < argc; i++) {
        char text[512];
        int result = kalvenor_identify(argv[i], text, sizeof text);
        printf("%d\t%s\t%s\n", result, argv[i], text);
    }
    return 0;
}
