#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "captured_stream.h"
#include "cli/status.h"
#include "kalvenor.h"


TEST(CliStatus, NoPathOrTextCanAddAFieldOrALine) {
    // Paths are escaped; control bytes of text from inside a file become blanks.
    const char *path = "dir\twith\\tabs/x\x01\n.NEF";
    const std::string shown = "dir\\x09with\\x5Ctabs/x\\x01\\x0A.NEF";
    const char *text = "Make\tModel\nsecond\r\x1b[2J\x7f" "end\x1f";
    const std::string clean = "Make Model second  [2J end ";
    kalvenor_set_english(1);
    EXPECT_EQ(captured([&](FILE *f) { print_id_line(f, path, text); }),
              "ID\t" + shown + "\t" + clean + "\n");
    EXPECT_EQ(captured([&](FILE *f) { print_ng_line(f, path, text); }),
              "NG\t" + shown + "\t" + clean + "\n");
    EXPECT_EQ(captured([&](FILE *f) {
                  print_start_line(f, path);
                  print_ok_line(f, path, path);
                  print_naming_ng_line(f, path);
                  print_publish_ng_line(f, path, "out/a\n.dng");
                  print_folder_ng_line(f, path, ENOENT, "out\tx");
              }),
              "START\t" + shown + "\nOK\t" + shown + "\t" + shown + "\nNG\t" + shown +
                  "\tCannot choose an output file name\nNG\t" + shown +
                  "\tCannot rename the finished file: out/a .dng\nNG\t" + shown +
                  "\tThe output folder does not exist: out x\n");
    // Bytes of UTF-8 text pass unchanged.
    EXPECT_EQ(captured([](FILE *f) { print_ng_line(f, "写真.NEF", "読めません é"); }),
              "NG\t写真.NEF\t読めません é\n");
}

TEST(CliStatus, LinesAndTheirLanguages) {
    kalvenor_set_english(1);
    EXPECT_EQ(captured([](FILE *f) {
                  print_start_line(f, "a b");
                  print_ok_line(f, "a b", "a b.dng");
                  print_naming_ng_line(f, "c");
                  print_publish_ng_line(f, "d", "d-1.dng");
              }),
              "START\ta b\nOK\ta b\ta b.dng\nNG\tc\tCannot choose an output file name\n"
              "NG\td\tCannot rename the finished file: d-1.dng\n");
    EXPECT_EQ(captured([](FILE *f) { print_folder_ng_line(f, "e", EACCES, "out"); }),
              "NG\te\tCannot write into the output folder: out\n");
    kalvenor_set_english(0);
    EXPECT_EQ(captured([](FILE *f) {
                  print_naming_ng_line(f, "c");
                  print_publish_ng_line(f, "d", "d-1.dng");
                  print_folder_ng_line(f, "e", ENOTDIR, "out");
                  print_folder_ng_line(f, "e", EROFS, "out");
              }),
              "NG\tc\t出力ファイル名を決められません\n"
              "NG\td\t完成ファイルの名前を変更できません: d-1.dng\n"
              "NG\te\t出力フォルダがありません: out\n"
              "NG\te\t出力フォルダに書き込めません: out\n");
    kalvenor_set_english(1);
}

TEST(CliStatus, LinesBeyondTheFixedBufferComeOutWhole) {
    // Longer than any real path, and escaped to four times its length.
    int lost = status_lines_lost();
    const std::string path(40000, '\t');
    std::string shown;
    for (size_t i = 0; i < path.size(); i++) shown += "\\x09";
    EXPECT_EQ(captured([&](FILE *f) { print_ok_line(f, path.c_str(), path.c_str()); }),
              "OK\t" + shown + "\t" + shown + "\n");
    EXPECT_EQ(captured([&](FILE *f) { print_prog_line_to(f, path.c_str(), 5, 20); }),
              "PROG\t" + shown + "\t5\t20\n");
    EXPECT_EQ(status_lines_lost(), lost);
}
