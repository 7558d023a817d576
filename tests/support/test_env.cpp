/*
 * Finds sample files, manages temporary folders, runs commands and handles small file jobs for the
 * tests. Lookups answer a missing folder or file with an empty string or list, so callers can skip
 * instead of failing. Running a command forks a child with a rebuilt environment, drains both of
 * its output pipes together and then collects its exit status. Temporary folders are deleted
 * recursively when their object is destroyed.
 */
#include "test_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

std::string samples_dir() {
    const char *env = std::getenv("KALVENOR_SAMPLES");
    // A variable set to the empty string counts as unset.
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
            // lstat keeps a symbolic link to a folder from being followed: the link itself is
            // unlinked and its target left alone.
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                // A test may have taken away the permissions needed to list or empty the
                // subfolder.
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
    // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated buffer.
    // If it fails, path_ stays empty and the destructor removes nothing.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
    if (!path_.empty()) remove_tree(path_);
}

RunResult run_command(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                      bool clear_lang) {
    // An exit code of -1 tells the caller that the pipes could not be created.
    RunResult r{"", "", -1};
    int out[2], err[2];
    if (pipe(out) != 0) return r;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    std::vector<std::string> envs;
    for (char **e = environ; *e; e++) {
        std::string s = *e;
        std::string name = s.substr(0, s.find('='));
        // Dropped from the inherited variables only; a LANG passed in env is still added below.
        if (clear_lang && (name == "LC_ALL" || name == "LC_MESSAGES" || name == "LANG")) continue;
        bool overridden = false;
        // With no '=' find returns npos and substr yields the whole string, so a bare name matches
        // too.
        for (const auto &o : env)
            if (o.substr(0, o.find('=')) == name) overridden = true;
        if (!overridden) envs.push_back(s);
    }
    // Bare names are not added back, which is what removes them from the child's environment.
    for (const auto &o : env)
        if (o.find('=') != std::string::npos) envs.push_back(o);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        std::vector<char *> a, e;
        for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        for (const auto &s : envs) e.push_back(const_cast<char *>(s.c_str()));
        e.push_back(nullptr);
        // execve does not search PATH, so argv[0] must be a path to the program.
        execve(a[0], a.data(), e.data());
        // _exit skips the exit handlers and stream flushing inherited from the test process; 127
        // is the shell's code for a command that was not found.
        _exit(127);
    }
    // While the parent held a write end open, reading that pipe would never reach end of file.
    close(out[1]);
    close(err[1]);
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    // Both pipes are served in one loop because a child blocked on a full stderr pipe would never
    // finish its stdout, and the reverse.
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            // A hang-up can arrive with data still buffered, so reading goes on until read returns
            // no bytes.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, n);
            } else {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the closed slot can stay in the array.
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 9 gives 137.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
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
    // lstat does not follow links, so a dangling symbolic link counts as existing, as does a
    // folder.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string &path) {
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    if (!d) return names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    // readdir promises no order; sorting keeps test runs repeatable.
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
        // The first number in statm is the total mapped size in pages. If it cannot be read, the
        // result is 0.
        if (fscanf(f, "%lu", &pages) != 1) pages = 0;
        fclose(f);
    }
    return pages * (size_t)sysconf(_SC_PAGESIZE);
}
