// The command with -x: the original inside each DNG back out, byte for
// byte, under its own name beside the DNG or in the -o folder; never
// replacing anything, never writing outside the folder, leaving nothing
// after a damaged DNG; -j and -r as for conversions. The DNGs come from the
// command's own -e where it has one, and from fixtures whose original is
// built by the tests' own container writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/md5.h"
#include "dng_fixture.h"
#include "dng_readers.h"
#include "e2e_lines.h"
#include "output_check.h"
#include "command_process.h"
#include "kalvenor.h"
#include "original_value.h"
#include "test_env.h"
#include "tiff_reader.h"

namespace {


// Whether the command embeds originals (-e) at all.
// A fixture DNG carrying data as its original, recorded under name.
std::string dng_carrying(const std::string &data, const std::string &name) {
    // The digest covers the whole stored value, container included, and not the bare original. It
    // is passed with an explicit length of 16 because a digest may contain zero bytes. The file is
    // big-endian, which the damage test relies on when it reads the count field by hand.
    std::string value = original_value(data);
    uint8_t digest[16];
    md5_of(value.data(), value.size(), digest);
    FixtureSpec spec;
    spec.big_endian = true;
    spec.unique_camera_model = spec.model;
    return fixture_dng_bytes(
        fixture_with_original(spec, value, std::string(reinterpret_cast<char *>(digest), 16), name));
}

// Where the value of an IFD0 tag lies, and the entry's count field.
size_t value_at(const std::string &dng, uint16_t tag, bool count_field = false) {
    // A directory starts with a 2-byte entry count, followed by 12-byte entries: tag 2, type 2,
    // count 4, value 4. The count of entry i thus lies at offset + 2 + 12i + 4; for i = 3 that is
    // offset + 42. A missing tag is reported as a test failure and gives 0, since ASSERT cannot be
    // used in a function that returns a value.
    ReadTiff f;
    ReadIfd ifd;
    std::string error;
    EXPECT_TRUE(tiffr_open(dng, &f, &error) && tiffr_read_ifd(f, f.first_ifd, &ifd, &error)) << error;
    for (size_t i = 0; i < ifd.entries.size(); i++)
        if (ifd.entries[i].tag == tag)
            return count_field ? ifd.offset + 2 + 12 * i + 4 : ifd.entries[i].value_offset;
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

// The OK lines of out: DNG -> the original's path.
std::map<std::string, std::string> outputs(const std::string &out) {
    std::map<std::string, std::string> m;
    // If a DNG has several OK lines, the last one stays.
    for (const auto &p : ok_pairs(out)) m[p.first] = p.second;
    return m;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

TEST(E2eExtract, EveryRealSampleThatConvertsComesBackByteForByte) {
    std::vector<std::string> sources = real_sample_files();
    if (sources.empty()) GTEST_SKIP() << "no real samples here";
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "-c" : "uncompressed");
        TempDir t;
        ASSERT_EQ(mkdir(t.file("dng").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(t.file("back").c_str(), 0755), 0);
        std::vector<std::string> args = {"-l", "en", "-e", "-p", "fast", "-j", "4", "-o", "dng"};
        if (compress) args.push_back("-c");
        args.insert(args.end(), sources.begin(), sources.end());
        RunResult made = run_kalvenor(args, t.path());
        auto dngs = ok_pairs(made.out);
        ASSERT_GE(dngs.size(), 4u) << made.out;
        expect_every_ok_line_true(made.out, t.path());

        args = {"-l", "en", "-x", "-p", "fast", "-j", "3", "-P", "-o", "back"};
        for (const auto &p : dngs) args.push_back(p.second);
        RunResult f = run_kalvenor(args, t.path());
        EXPECT_EQ(f.exit_code, 0) << f.out;
        BatchLines lines = read_batch_lines(f.out);
        EXPECT_TRUE(lines.problems.empty()) << f.out;
        std::map<std::string, std::string> back = outputs(f.out);
        for (const auto &p : dngs) {
            SCOPED_TRACE(p.first);
            ASSERT_TRUE(back.count(p.second)) << f.out;
            EXPECT_EQ(back[p.second], "back/" + base_name(p.first));
            EXPECT_TRUE(read_file(t.file(back[p.second])) == read_file(p.first)) << "not the original";
        }
        EXPECT_EQ(list_dir(t.file("back")).size(), dngs.size());
    }
}

TEST(E2eExtract, NamesAreNeverReplacedAndNeverLeaveTheFolder) {
    TempDir t;
    ASSERT_EQ(mkdir(t.file("in").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(t.file("in/out").c_str(), 0755), 0);
    struct Case {
        const char *dng;
        size_t bytes;
        std::string recorded;
        const char *back;  // in in/out; null: refused
    } cases[] = {
        {"block.dng", 65536, "IMG_0001.CR2", "IMG_0001.CR2"},
        {"block1.dng", 65537, "/Volumes/EOS_DIGITAL/DCIM/100CANON/IMG_0002.CR2", "IMG_0002.CR2"},
        {"large.dng", 3 * 1048576 + 5, "DSC 0003.NEF", "DSC 0003.NEF"},
        {"escape.dng", 1000, "../../escaped.CR2", "escaped.CR2"},
        {"dots.dng", 1000, "..", nullptr},
        {"slash.dng", 1000, "DCIM/", nullptr},
        {"control.dng", 1000, "IMG\n0004.CR2", nullptr},
    };
    std::map<std::string, std::string> data;
    for (const Case &c : cases) {
        data[c.dng] = original_test_bytes(c.bytes, (uint32_t)c.bytes);
        ASSERT_TRUE(write_file(t.file(std::string("in/") + c.dng), dng_carrying(data[c.dng], c.recorded)));
    }
    for (const char *dng : {"block.dng", "block1.dng", "large.dng"}) expect_readers_accept(t.file(std::string("in/") + dng));
    const std::vector<std::string> around = list_dir(t.path());
    std::vector<std::string> args = {"-l", "en", "-x", "-j", "2", "-o", "out"};
    for (const Case &c : cases) args.push_back(c.dng);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        RunResult f = run_kalvenor(args, t.file("in"));
        EXPECT_EQ(f.exit_code, 2) << f.out;
        BatchLines lines = read_batch_lines(f.out);
        EXPECT_TRUE(lines.problems.empty()) << f.out;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.dng);
            if (!c.back) {
                EXPECT_EQ(lines.ending[c.dng],
                          std::string("NG\t") + c.dng +
                              "\tThe original raw file's name recorded in this DNG cannot be used as a file name");
                continue;
            }
            // The second time, the first one's file keeps its name.
            std::string name = c.back;
            if (round == 1) name.insert(name.rfind('.'), "-1");
            EXPECT_EQ(lines.ending[c.dng], std::string("OK\t") + c.dng + "\tout/" + name);
            EXPECT_TRUE(read_file(t.file("in/out/" + name)) == data[c.dng]);
        }
        // Refused ones had no START line.
        EXPECT_EQ(lines.started.size(), 4u);
    }
    EXPECT_EQ(list_dir(t.file("in/out")).size(), 8u);
    EXPECT_TRUE(part_files(t.file("in/out")).empty());
    EXPECT_EQ(list_dir(t.path()), around);  // nothing written above the folders
    EXPECT_FALSE(file_exists(t.file("escaped.CR2")));

    // Beside the DNG, without -o.
    RunResult f = run_kalvenor({"-x", "in/block.dng"}, t.path());
    EXPECT_EQ(f.out, "START\tin/block.dng\nOK\tin/block.dng\tin/IMG_0001.CR2\n");
    EXPECT_TRUE(read_file(t.file("in/IMG_0001.CR2")) == data["block.dng"]);
}

TEST(E2eExtract, DamagedDngsAndDngsWithoutAnOriginalLeaveNothing) {
    TempDir t;
    const std::string data = original_test_bytes(300000, 8);
    const std::string good = dng_carrying(data, "IMG_0009.CR2");
    const size_t at = value_at(good, 50828), digest_at = value_at(good, 50973);
    const size_t count_at = value_at(good, 50828, true);
    const std::string value_length = good.substr(count_at, 4);
    const size_t value_bytes = (size_t)(uint8_t)value_length[0] << 24 | (size_t)(uint8_t)value_length[1] << 16 |
                               (size_t)(uint8_t)value_length[2] << 8 | (uint8_t)value_length[3];
    const char *damaged = "The original raw file inside this DNG is damaged";
    struct Case {
        const char *name;
        std::function<void(std::string &)> damage;
        const char *message;
    } cases[] = {
        {"index.dng", [&](std::string &d) { d[at + 11] ^= 2; }, damaged},
        {"block.dng", [&](std::string &d) { d[at + 70000] ^= 0x40; }, damaged},
        {"digest.dng", [&](std::string &d) { d[digest_at + 7] ^= 0x10; },
         "The original raw file inside this DNG does not match its digest"},
        {"fork.dng", [&](std::string &d) { d[at + 1] += 1; }, damaged},
        {"cut.dng", [&](std::string &d) { d.resize(at + 100000); }, damaged},
        {"cut1.dng", [&](std::string &d) { d.resize(at + value_bytes - 1); }, damaged},
        {"header.dng", [&](std::string &d) { d.resize(20); }, "The DNG file is damaged"},
    };
    std::vector<std::string> args = {"-l", "en", "-x", "-P", "-j", "3", "-o", "out"};
    for (const Case &c : cases) {
        std::string d = good;
        c.damage(d);
        ASSERT_TRUE(write_file(t.file(c.name), d));
        args.push_back(c.name);
    }
    ASSERT_TRUE(write_file(t.file("plain.dng"), fixture_dng_bytes(FixtureSpec())));
    ASSERT_TRUE(write_file(t.file("text.dng"), "not a TIFF file"));
    args.insert(args.end(), {"plain.dng", "text.dng", "missing.dng"});
    ASSERT_EQ(mkdir(t.file("out").c_str(), 0755), 0);
    RunResult f = run_kalvenor(args, t.path());
    EXPECT_EQ(f.exit_code, 2);
    BatchLines lines = read_batch_lines(f.out);
    EXPECT_TRUE(lines.problems.empty()) << f.out;
    for (const Case &c : cases)
        EXPECT_EQ(lines.ending[c.name], std::string("NG\t") + c.name + "\t" + c.message) << f.out;
    EXPECT_EQ(lines.ending["plain.dng"], "NG\tplain.dng\tThis DNG holds no original raw file");
    EXPECT_EQ(lines.ending["text.dng"], "NG\ttext.dng\tThis file is not a DNG");
    EXPECT_EQ(lines.ending["missing.dng"], "NG\tmissing.dng\tCannot read the file");
    EXPECT_TRUE(list_dir(t.file("out")).empty());

    // In Japanese; and a TIFF raw file that is no DNG.
    FixtureSpec nef;
    nef.omit_tags = {50706};  // no DNGVersion: a TIFF of another kind
    ASSERT_TRUE(write_file(t.file("a.NEF"), fixture_dng_bytes(nef)));
    f = run_kalvenor({"-l", "ja", "-x", "-o", "out", "plain.dng", "block.dng", "a.NEF"}, t.path());
    EXPECT_EQ(f.exit_code, 2);
    EXPECT_EQ(f.out,
              "NG\tplain.dng\tこのDNGには元のRAWファイルが含まれていません\n"
              "START\tblock.dng\nNG\tblock.dng\tこのDNGに含まれる元のRAWファイルが壊れています\n"
              "NG\ta.NEF\tDNGファイルではありません\n");
    EXPECT_TRUE(list_dir(t.file("out")).empty());
}

TEST(E2eExtract, FoldersWalkedForDngsAndManyAtOnce) {
    TempDir t;
    for (const char *d : {"r", "r/sub", "r/.trash", "out"}) ASSERT_EQ(mkdir(t.file(d).c_str(), 0755), 0);
    const std::string a = original_test_bytes(200000, 1), b = original_test_bytes(150000, 2);
    // Two DNGs of one folder that both hold an A.CR2: the second gets A-1.CR2.
    ASSERT_TRUE(write_file(t.file("r/a.dng"), dng_carrying(a, "A.CR2")));
    ASSERT_TRUE(write_file(t.file("r/a2.DNG"), dng_carrying(b, "A.CR2")));
    ASSERT_TRUE(write_file(t.file("r/sub/b.dng"), dng_carrying(b, "B.NEF")));
    ASSERT_TRUE(write_file(t.file("r/.trash/c.dng"), dng_carrying(a, "C.CR2")));
    ASSERT_TRUE(write_file(t.file("r/.d.dng"), dng_carrying(a, "D.CR2")));
    ASSERT_TRUE(write_file(t.file("r/sub/plain.dng"), fixture_dng_bytes(FixtureSpec())));
    REQUIRE_SAMPLE(nef, "hb_RAW_NIKON_D1.NEF");
    ASSERT_TRUE(copy_file(nef, t.file("r/x.NEF")));  // a raw file, not a DNG: not taken
    // A DNG kalvenor wrote with its original is taken too.
    ASSERT_TRUE(fixture_write(t.file("k.dng"), FixtureSpec()));
    kalvenor_set_embed_original(1);
    char message[512] = "";
    ASSERT_EQ(kalvenor_convert(t.file("k.dng").c_str(), t.file("r/sub/own.dng").c_str(), message, sizeof message), 0)
        << message;
    kalvenor_set_embed_original(0);
    expect_readers_accept(t.file("r/sub/own.dng"));

    RunResult f = run_kalvenor({"-l", "en", "-x", "-r", "-j", "3", "-P", "-p", "fast", "-o", "out", "r"}, t.path());
    EXPECT_EQ(f.exit_code, 2) << f.out;  // plain.dng holds none
    BatchLines lines = read_batch_lines(f.out);
    EXPECT_TRUE(lines.problems.empty()) << f.out;
    EXPECT_EQ(lines.started, (std::vector<std::string>{"r/a.dng", "r/a2.DNG", "r/sub/b.dng", "r/sub/own.dng"}));
    EXPECT_EQ(lines.ending["r/a.dng"], "OK\tr/a.dng\tout/A.CR2");
    EXPECT_EQ(lines.ending["r/a2.DNG"], "OK\tr/a2.DNG\tout/A-1.CR2");
    EXPECT_EQ(lines.ending["r/sub/b.dng"], "OK\tr/sub/b.dng\tout/sub/B.NEF");
    EXPECT_EQ(lines.ending["r/sub/own.dng"], "OK\tr/sub/own.dng\tout/sub/k.dng");
    EXPECT_EQ(lines.ending["r/sub/plain.dng"], "NG\tr/sub/plain.dng\tThis DNG holds no original raw file");
    EXPECT_GE(lines.progress["r/a.dng"], 2);
    EXPECT_TRUE(read_file(t.file("out/A.CR2")) == a);
    EXPECT_TRUE(read_file(t.file("out/A-1.CR2")) == b);
    EXPECT_TRUE(read_file(t.file("out/sub/B.NEF")) == b);
    EXPECT_TRUE(read_file(t.file("out/sub/k.dng")) == read_file(t.file("k.dng")));
    EXPECT_EQ(list_dir(t.file("out")), (std::vector<std::string>{"A-1.CR2", "A.CR2", "sub"}));
    EXPECT_EQ(list_dir(t.file("out/sub")), (std::vector<std::string>{"B.NEF", "k.dng"}));

    // Without -o, beside each DNG.
    f = run_kalvenor({"-l", "en", "-x", "-r", "-j", "2", "r/sub"}, t.path());
    EXPECT_EQ(f.exit_code, 2) << f.out;
    EXPECT_TRUE(read_file(t.file("r/sub/B.NEF")) == b);
    EXPECT_TRUE(read_file(t.file("r/sub/k.dng")) == read_file(t.file("k.dng")));
}
