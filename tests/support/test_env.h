// Paths, folders and files shared by the tests (programs are run by
// command_process.h).
#ifndef KALVENOR_TEST_ENV_H
#define KALVENOR_TEST_ENV_H

#include <cstddef>
#include <string>
#include <vector>

// The folder of real camera samples (KALVENOR_SAMPLES overrides the default
// ../shared/samples beside the project), or "" when it is absent.
std::string samples_dir();

// Full path of one sample, or "" when the samples folder or the file is absent.
std::string sample_path(const std::string &name);

// The full Canon EOS 30D CR2 of Debian's rawtran-doc.
extern const char kCr2Path[];

// Every real camera file there is: that CR2 when installed, then each file
// of the samples folder (its README.md and MANIFEST.tsv left out).
std::vector<std::string> real_sample_files();

// Skips the current test with a message when the sample is not there.
#define REQUIRE_SAMPLE(var, name)                                               \
    std::string var = sample_path(name);                                        \
    if (var.empty()) GTEST_SKIP() << "sample " << (name) << " not available (" \
                                  << "../shared/samples absent)"

// The built kalvenor command.
std::string kalvenor_bin();

// A fresh temporary folder, removed with its contents when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Whole file as bytes ("" when unreadable), and writing one.
std::string read_file(const std::string &path);
bool write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);

// Names in a folder (without . and ..), sorted.
std::vector<std::string> list_dir(const std::string &path);

// Bytes of address space this process has mapped now (/proc/self/statm).
size_t address_space_in_use();

// Copies a file; false on failure.
bool copy_file(const std::string &from, const std::string &to);

#endif
