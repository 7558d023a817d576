/*
 * Checks the tab-separated status lines, byte for byte, by capturing what each print function
 * writes to a stream. Paths are escaped and message text is cleaned before they go into a line, so
 * tabs and newlines inside them cannot shift the fields. The message language is process-wide
 * state set by kalvenor_set_english, so tests that depend on it set it before capturing.
 */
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
    // The backslash is escaped as well, so a name that really contains the characters \x09 cannot
    // be confused with one that contains a tab.
    const std::string shown = "dir\\x09with\\x5Ctabs/x\\x01\\x0A.NEF";
    // The literal is split after \x7f because a hex escape takes as many hex digits as follow, and
    // the "e" of "end" is one.
    const char *text = "Make\tModel\nsecond\r\x1b[2J\x7f" "end\x1f";
    // Each control byte becomes one blank and none are dropped: \r and \x1b give the two blanks
    // before "[2J", and the final \x1f gives the one at the end.
    const std::string clean = "Make Model second  [2J end ";
    kalvenor_set_english(1);
    EXPECT_EQ(captured([&](FILE *f) { print_id_line(f, path, text); }),
              "ID\t" + shown + "\t" + clean + "\n");
    EXPECT_EQ(captured([&](FILE *f) { print_ng_line(f, path, text); }),
              "NG\t" + shown + "\t" + clean + "\n");
    // The output path in an OK line is a field of its own and is escaped. Inside an NG message a
    // path is part of the text, so its newline or tab becomes a blank instead: "out/a\n.dng" is
    // shown as "out/a .dng".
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
    // Each cause of an unusable output folder by its name, in both languages.
    struct FolderCase {
        // An errno value. EACCES and EROFS share one message, and the two limits on open files
        // leave out the folder, since it is not the cause.
        int err;
        const char *en, *ja;
    } folder_cases[] = {
        {EACCES, "Cannot write into the output folder: out", "出力フォルダに書き込めません: out"},
        {EROFS, "Cannot write into the output folder: out", "出力フォルダに書き込めません: out"},
        {ENOENT, "The output folder does not exist: out", "出力フォルダがありません: out"},
        {ENOTDIR, "The output folder is not a folder: out", "出力フォルダがフォルダではありません: out"},
        {ELOOP, "The output folder is a symbolic link, which is not followed: out",
         "出力フォルダがシンボリックリンクです(リンクはたどりません): out"},
        {EMFILE, "Too many files are open: the limit of open files per process is reached",
         "開いているファイルが多すぎます(プロセスごとのファイル数の上限に達しました)"},
        {ENFILE, "Too many files are open: the system's limit of open files is reached",
         "開いているファイルが多すぎます(システム全体のファイル数の上限に達しました)"},
    };
    for (const FolderCase &c : folder_cases) {
        for (int english : {1, 0}) {
            kalvenor_set_english(english);
            EXPECT_EQ(captured([&](FILE *f) { print_folder_ng_line(f, "e", c.err, "out"); }),
                      std::string("NG\te\t") + (english ? c.en : c.ja) + "\n");
        }
    }
    kalvenor_set_english(0);
    EXPECT_EQ(captured([](FILE *f) {
                  print_naming_ng_line(f, "c");
                  print_publish_ng_line(f, "d", "d-1.dng");
                  // The optional last argument lists files that could not be removed; it is added
                  // in brackets after the message, and the call before this one shows the line
                  // without it.
                  print_publish_ng_line(f, "d", "d-1.dng", "d-1.dng, d.x.kalvenor-part");
                  print_ng_line_leaving(f, "d", "書けません", "d.x.kalvenor-part");
              }),
              "NG\tc\t出力ファイル名を決められません\n"
              "NG\td\t完成ファイルの名前を変更できません: d-1.dng\n"
              "NG\td\t完成ファイルの名前を変更できません: d-1.dng"
              "(次のファイルを削除できませんでした: d-1.dng, d.x.kalvenor-part)\n"
              "NG\td\t書けません(次のファイルを削除できませんでした: d.x.kalvenor-part)\n");
    kalvenor_set_english(1);
    EXPECT_EQ(captured([](FILE *f) {
                  print_ng_line_leaving(f, "d", "Write failed", "d.x.kalvenor-part");
                  // An empty list adds nothing, so callers can pass it without checking.
                  print_ng_line_leaving(f, "d", "Write failed", "");
              }),
              "NG\td\tWrite failed (this file could not be removed: d.x.kalvenor-part)\n"
              "NG\td\tWrite failed\n");
}

TEST(CliStatus, LinesBeyondTheFixedBufferComeOutWhole) {
    // Longer than any real path, and escaped to four times its length.
    int lost = status_lines_lost();
    // Each tab becomes the four characters \x09, so the path grows to 160000 bytes and the OK
    // line, which holds it twice, to 320005.
    const std::string path(40000, '\t');
    std::string shown;
    for (size_t i = 0; i < path.size(); i++) shown += "\\x09";
    EXPECT_EQ(captured([&](FILE *f) { print_ok_line(f, path.c_str(), path.c_str()); }),
              "OK\t" + shown + "\t" + shown + "\n");
    EXPECT_EQ(captured([&](FILE *f) { print_prog_line_to(f, path.c_str(), 5, 20); }),
              "PROG\t" + shown + "\t5\t20\n");
    // Long lines must not be counted as lost either, since they were written in full.
    EXPECT_EQ(status_lines_lost(), lost);
}
