/*
 * Finds the sample files the tests read and gives them scratch folders and plain file helpers.
 * Absence is told by an empty string or list, not by an error: samples_dir passes it to
 * sample_path, on which REQUIRE_SAMPLE skips the test. TempDir owns its folder from constructor to
 * destructor, where remove_tree clears it.
 */
#include "test_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

std::string samples_dir() {
    const char *env = std::getenv("KALVENOR_SAMPLES");
    // A variable set to nothing counts as unset.
    std::string dir = env && *env ? env : std::string(KALVENOR_SOURCE_DIR) + "/../shared/samples";
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    return dir;
}

std::string sample_path(const std::string &name) {
    std::string dir = samples_dir();
    if (dir.empty()) return "";
    std::string p = dir + "/" + name;
    return file_exists(p) ? p : "";
}

// A const array would be private to this file by default; the extern declaration in the header is
// what lets other files link to it.
const char kCr2Path[] = "/usr/share/doc/rawtran/IMG_5952.CR2";

std::vector<std::string> real_sample_files() {
    std::vector<std::string> paths;
    if (file_exists(kCr2Path)) paths.push_back(kCr2Path);
    std::string samples = samples_dir();
    if (!samples.empty())
        for (const std::string &name : list_dir(samples))
            if (name != "README.md" && name != "MANIFEST.tsv") paths.push_back(samples + "/" + name);
    return paths;
}

std::string kalvenor_bin() { return KALVENOR_BIN; }

static void remove_tree(const std::string &path) {
    DIR *d = opendir(path.c_str());
    if (d) {
        while (struct dirent *e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            std::string p = path + "/" + e->d_name;
            struct stat st;
            // lstat does not follow links, so a link to a folder is unlinked itself and the folder
            // it points to keeps its contents.
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                // A test may have taken the permissions off a subfolder; without them back its
                // entries could not be listed or removed.
                chmod(p.c_str(), 0700);
                remove_tree(p);
            } else {
                unlink(p.c_str());
            }
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kalvenor-test-XXXXXX";
    // mkdtemp writes the chosen name over the XXXXXX, so it needs a writable copy ending in a zero
    // byte. If it fails, path_ stays empty and the destructor removes nothing.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
    if (!path_.empty()) remove_tree(path_);
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool write_file(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(bytes.data(), bytes.size());
    return bool(f);
}

bool file_exists(const std::string &path) {
    struct stat st;
    // True for a folder too, and for a link whose target is gone.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string &path) {
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    if (!d) return names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    // readdir gives names in no fixed order; sorting keeps runs repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

bool copy_file(const std::string &from, const std::string &to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::ofstream o(to, std::ios::binary | std::ios::trunc);
    o << in.rdbuf();
    return bool(o);
}

size_t address_space_in_use() {
    FILE *f = fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f) {
        // The first number in statm is the total mapped size in pages: 1000 pages of 4096 bytes
        // give 4096000. When it cannot be read the result is 0.
        if (fscanf(f, "%lu", &pages) != 1) pages = 0;
        fclose(f);
    }
    return pages * (size_t)sysconf(_SC_PAGESIZE);
}
