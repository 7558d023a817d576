// The command line of kalvenor: language from the environment and the option
// grammar, decided into a plain record before any file is touched.
#ifndef KALVENOR_OPTIONS_H
#define KALVENOR_OPTIONS_H

#include "protocol/limits.h"

enum { SHARE_GENTLE = 40, SHARE_NORMAL = 60, SHARE_FAST = 100 };

// -j 0 asks for one conversion per processor (JOBS_MAX at most).
enum { JOBS_PER_CPU = 0 };

// What parse_options found the command line to ask for.
enum { PARSE_RUN = 0, PARSE_ERROR = -1, PARSE_HELP = 1, PARSE_VERSION = 2 };

struct CliOptions {
    int english;                // language after the options (at a usage error: at that moment)
    int share;                  // CPU share in percent: 40, 60 or 100
    const char *output_folder;  // borrowed from argv; null: next to each source
    int identify;               // -i
    int extract;                // -x: the originals back out of DNGs, into output_folder or beside them
    int thumbnails;             // -t folder: JPEG thumbnails, into output_folder
    int plain;                  // -n: no camera-like settings
    int compress;               // -c: the raw image as lossless JPEG
    int embed;                  // -e: the original file inside the DNG
    int verify;                 // -v: each DNG read back and compared before it is published
    int preview;                // -s: KALVENOR_PREVIEW_SMALL (default), _MEDIUM or _FULL
    int six_by_six;             // -m: KALVENOR_SIX_BY_SIX_LINEAR (default) or _CFA
    int progress;               // -P: PROG lines
    int jobs;                   // -j: 1 to JOBS_MAX, or JOBS_PER_CPU
    int recursive;              // -r: folders are walked
    int first_file;             // index into argv of the first file
};

// 1 for English, 0 for Japanese: the first of the three values that is
// non-null and non-empty decides ("ja" prefix: Japanese); none: English.
int language_from_env(const char *lc_all, const char *lc_messages, const char *lang);

// Parses argv[1..argc-1] starting in the given language. Returns PARSE_RUN
// with opts filled and at least one file left (-t sets output_folder to its
// folder); PARSE_HELP or PARSE_VERSION
// when "--help" or "--version" is the one and only argument; PARSE_ERROR on
// a usage error, which includes -x or -t with -i, with each other or with an
// option of conversions (-n, -c, -e, -v, -s, -m), and -t with -o. In every
// case opts->english is the language current at that point.
int parse_options(int argc, char *const *argv, int english, CliOptions *opts);

#endif
