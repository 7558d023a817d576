#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/status.h"
#include "kalvenor.h"

namespace {

template <class F>
std::string captured(F write) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    write(f);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

}  // namespace

TEST(CliStatus, FileBorneTextCannotBreakTheLine) {
    // Control bytes from inside a file become blanks; the path stays as given.
    const char *path = "dir\twith\ttabs/x\x01.NEF";
    const char *text = "Make\tModel\nsecond\r\x1b[2J\x7f" "end\x1f";
    EXPECT_EQ(captured([&](FILE *f) { print_id_line(f, path, text); }),
              std::string("ID\t") + path + "\tMake Model second  [2J end \n");
    EXPECT_EQ(captured([&](FILE *f) { print_ng_line(f, path, text); }),
              std::string("NG\t") + path + "\tMake Model second  [2J end \n");
    // Bytes of UTF-8 text pass unchanged.
    EXPECT_EQ(captured([](FILE *f) { print_ng_line(f, "a", "読めません é"); }),
              "NG\ta\t読めません é\n");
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
    kalvenor_set_english(0);
    EXPECT_EQ(captured([](FILE *f) {
                  print_naming_ng_line(f, "c");
                  print_publish_ng_line(f, "d", "d-1.dng");
              }),
              "NG\tc\t出力ファイル名を決められません\n"
              "NG\td\t完成ファイルの名前を変更できません: d-1.dng\n");
    kalvenor_set_english(1);
}
