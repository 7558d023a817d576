// A stand-in for the kalvenor command that only talks: for the window's
// benchmark, the status lines of a conversion at the rate a pipe takes
// them, each line flushed as the real command flushes it.
//   fake_kalvenor [options] -- file...   (-i: ID lines; else START, PROG, OK;
//   -r: a folder argument stands for its files, in name order, as the
//   command's walk gives them)
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    bool identify = false, recursive = false;
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--"); i++) {
        if (!strcmp(argv[i], "-i")) identify = true;
        if (!strcmp(argv[i], "-r")) recursive = true;
    }
    std::vector<std::string> files;
    for (i++; i < argc; i++) {
        struct stat st;
        DIR *d = recursive && stat(argv[i], &st) == 0 && S_ISDIR(st.st_mode) ? opendir(argv[i])
                                                                           : nullptr;
        if (!d) {
            files.push_back(argv[i]);
            continue;
        }
        std::vector<std::string> names;
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(std::string(argv[i]) + "/" + e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        files.insert(files.end(), names.begin(), names.end());
    }
    for (const std::string &name : files) {
        const char *f = name.c_str();
        if (identify) {
            printf("ID\t%s\tFake camera  6000x4000  Supported (raw data stored as is)  "
                   "Look: Standard  Baseline exposure +0.00 EV\n", f);
            fflush(stdout);
            continue;
        }
        printf("START\t%s\n", f);
        fflush(stdout);
        for (int p = 0; p <= 1000; p += 10) {
            printf("PROG\t%s\t%d\t%d\n", f, p, p < 650 ? 650 : 1000);
            fflush(stdout);
        }
        printf("OK\t%s\t%s.dng\n", f, f);
        fflush(stdout);
    }
    return 0;
}
