/*
 * Turns the command line into a CliOptions in one pass from left to right, then checks which modes
 * were combined. Defaults are stored first and each option overwrites its field, so the last of a
 * repeated option wins. The pass ends at the first argument without a leading dash, or after "--";
 * what remains is files. An option that needs a value takes the next argument whatever it looks
 * like: -o -x names a folder "-x".
 */
#include "cli/options.h"

#include <cstring>

#include "kalvenor.h"

// The first variable that is set and not empty decides alone: with lc_all "" and lc_messages "C",
// a lang of "ja_JP.UTF-8" is not looked at, and the result is 1.
int language_from_env(const char *lc_all, const char *lc_messages, const char *lang) {
    const char *vars[3] = {lc_all, lc_messages, lang};
    for (const char *v : vars)
        if (v && *v) return strncmp(v, "ja", 2) != 0;
    return 1;
}

// The argument of -j: a decimal number from 0 to JOBS_MAX, digits only.
static int parse_jobs(const char *w, int *jobs) {
    int n = 0;
    if (!*w) return -1;
    for (const char *p = w; *p; p++) {
        if (*p < '0' || *p > '9') return -1;
        n = n * 10 + (*p - '0');
        // Checked after each digit, so n is at most JOBS_MAX before it is multiplied again: a long
        // run of digits is refused before it can overflow.
        if (n > JOBS_MAX) return -1;
    }
    *jobs = n;
    return 0;
}

int parse_options(int argc, char *const *argv, int english, CliOptions *opts) {
    // Stored before any return, since the caller reads english even after an error or --help.
    opts->english = english;
    opts->share = SHARE_NORMAL;
    opts->output_folder = nullptr;
    opts->identify = 0;
    opts->extract = 0;
    opts->thumbnails = 0;
    opts->plain = 0;
    opts->compress = 0;
    opts->embed = 0;
    opts->verify = 0;
    opts->preview = KALVENOR_PREVIEW_SMALL;
    opts->six_by_six = KALVENOR_SIX_BY_SIX_LINEAR;
    opts->progress = 0;
    opts->jobs = 1;
    opts->recursive = 0;
    opts->first_file = argc;
    if (argc < 2) return PARSE_ERROR;
    // Only alone: "--help" anywhere else is an unknown option.
    if (argc == 2 && !strcmp(argv[1], "--help")) return PARSE_HELP;
    if (argc == 2 && !strcmp(argv[1], "--version")) return PARSE_VERSION;

    // Options that shape a DNG, and whether -o was given: neither goes with
    // the modes that write something else.
    int conversion_options = 0, output_given = 0;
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
        } else if (!strcmp(a, "-x")) {
            opts->extract = 1;
        } else if (!strcmp(a, "-t")) {
            // -t shares output_folder with -o, but only -o sets output_given, which lets the check
            // at the end refuse the two together.
            if (i + 1 >= argc || !argv[i + 1][0]) return -1;
            opts->thumbnails = 1;
            opts->output_folder = argv[++i];
        } else if (!strcmp(a, "-n")) {
            opts->plain = 1;
            conversion_options++;
        } else if (!strcmp(a, "-c")) {
            opts->compress = 1;
            conversion_options++;
        } else if (!strcmp(a, "-e")) {
            opts->embed = 1;
            conversion_options++;
        } else if (!strcmp(a, "-v")) {
            opts->verify = 1;
            conversion_options++;
        } else if (!strcmp(a, "-P")) {
            opts->progress = 1;
        } else if (!strcmp(a, "-r")) {
            opts->recursive = 1;
        } else if (!strcmp(a, "-j")) {
            if (i + 1 >= argc || parse_jobs(argv[++i], &opts->jobs) != 0) return -1;
        } else if (!strcmp(a, "-o")) {
            if (i + 1 >= argc) return -1;
            opts->output_folder = argv[++i];
            output_given = 1;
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
            // Counted even when the value is the default: -x -s small is refused.
            conversion_options++;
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
        } else if (!strcmp(a, "-m")) {
            conversion_options++;
            if (i + 1 >= argc) return -1;
            const char *w = argv[++i];
            if (!strcmp(w, "linear"))
                opts->six_by_six = KALVENOR_SIX_BY_SIX_LINEAR;
            else if (!strcmp(w, "cfa"))
                opts->six_by_six = KALVENOR_SIX_BY_SIX_CFA;
            else
                return -1;
        } else if (!strcmp(a, "-l")) {
            // Takes effect as it is read: after "-l en -z" the usage text is in English although
            // parsing failed at -z.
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
    // Each mode is 0 or 1 however often it is given, so -i -i passes and -i -x does not. -i goes
    // with the conversion options, and -x with -o.
    int modes = opts->identify + opts->extract + opts->thumbnails;
    if (modes > 1 || ((opts->extract || opts->thumbnails) && conversion_options) ||
        (opts->thumbnails && output_given))
        return -1;
    opts->first_file = i;
    return PARSE_RUN;
}
