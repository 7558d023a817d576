#include "cli/options.h"

#include <cstring>

#include "kalvenor.h"

int language_from_env(const char *lc_all, const char *lc_messages, const char *lang) {
    const char *vars[3] = {lc_all, lc_messages, lang};
    for (const char *v : vars)
        if (v && *v) return strncmp(v, "ja", 2) != 0;
    return 1;
}

int parse_options(int argc, char *const *argv, int english, CliOptions *opts) {
    opts->english = english;
    opts->share = SHARE_NORMAL;
    opts->output_folder = nullptr;
    opts->identify = 0;
    opts->plain = 0;
    opts->compress = 0;
    opts->verify = 0;
    opts->preview = KALVENOR_PREVIEW_SMALL;
    opts->progress = 0;
    opts->first_file = argc;
    if (argc < 2) return -1;

    int i = 1;
    for (; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-') break;
        if (!strcmp(a, "--")) {
            i++;
            break;
        }
        if (!strcmp(a, "-i")) {
            opts->identify = 1;
        } else if (!strcmp(a, "-n")) {
            opts->plain = 1;
        } else if (!strcmp(a, "-c")) {
            opts->compress = 1;
        } else if (!strcmp(a, "-v")) {
            opts->verify = 1;
        } else if (!strcmp(a, "-P")) {
            opts->progress = 1;
        } else if (!strcmp(a, "-o")) {
            if (i + 1 >= argc) return -1;
            opts->output_folder = argv[++i];
            // An empty folder would silently mean the root folder.
            if (!opts->output_folder[0]) return -1;
        } else if (!strcmp(a, "-p")) {
            if (i + 1 >= argc) return -1;
            const char *w = argv[++i];
            if (!strcmp(w, "gentle"))
                opts->share = SHARE_GENTLE;
            else if (!strcmp(w, "normal"))
                opts->share = SHARE_NORMAL;
            else if (!strcmp(w, "fast"))
                opts->share = SHARE_FAST;
            else
                return -1;
        } else if (!strcmp(a, "-s")) {
            if (i + 1 >= argc) return -1;
            const char *w = argv[++i];
            if (!strcmp(w, "small"))
                opts->preview = KALVENOR_PREVIEW_SMALL;
            else if (!strcmp(w, "medium"))
                opts->preview = KALVENOR_PREVIEW_MEDIUM;
            else if (!strcmp(w, "full"))
                opts->preview = KALVENOR_PREVIEW_FULL;
            else
                return -1;
        } else if (!strcmp(a, "-l")) {
            if (i + 1 >= argc) return -1;
            const char *w = argv[++i];
            if (!strcmp(w, "ja"))
                opts->english = 0;
            else if (!strcmp(w, "en"))
                opts->english = 1;
            else
                return -1;
        } else {
            return -1;
        }
    }
    if (i >= argc) return -1;
    opts->first_file = i;
    return 0;
}
