/*
 * Keeps one private folder per process, made on first use and removed at exit, with fixed names
 * for input and output. Each call overwrites the input or deletes the old output, so one run's
 * files never reach the next.
 */
#include "fuzz_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

static std::string dir;

static void remove_folder() {
    unlink((dir + "/input.raw").c_str());
    unlink((dir + "/output.dng").c_str());
    // rmdir takes only an empty folder, so both files go first.
    rmdir(dir.c_str());
}

static std::string folder() {
    if (dir.empty()) {
        struct stat st;
        const char *base = stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp";
        char tmpl[64];
        snprintf(tmpl, sizeof tmpl, "%s/kalvenor-fuzz-XXXXXX", base);
        if (mkdtemp(tmpl)) {
            dir = tmpl;
            atexit(remove_folder);
        }
    }
    return dir;
}

std::string fuzz_write_input(const uint8_t *data, size_t size) {
    std::string dir = folder();
    if (dir.empty()) return "";
    std::string path = dir + "/input.raw";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return "";
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    close(fd);
    // A short write also gives "", so no caller tests a truncated input.
    return done == size ? path : "";
}

std::string fuzz_output_path() {
    std::string dir = folder();
    if (dir.empty()) return "";
    std::string path = dir + "/output.dng";
    unlink(path.c_str());
    return path;
}
