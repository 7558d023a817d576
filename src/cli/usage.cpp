/*
 * Holds the command's help text in two languages, as constants with the version pasted in at
 * compile time, and writes it or the version lines to whichever stream the caller passes. The
 * language is asked for at the moment of printing, so it has to be settled before the usage text
 * is printed. The options are not parsed here: a change to an option or its default must be made
 * by hand in both texts.
 */
#include "cli/usage.h"

#include "core/version.h"
#include "kalvenor.h"

// Format strings: each "%%" prints one percent sign.
static const char usage_en[] =
    "Kalvenor " KALVENOR_VERSION " -- converts RAW files to DNG (no development)\n"
    "\n"
    "Usage: kalvenor [options] file...\n"
    "  -p gentle   limit CPU use to about 40%%\n"
    "  -p normal   limit CPU use to about 60%% (default)\n"
    "  -p fast     no limit, every CPU core\n"
    "  -j N        convert N files at once (1 to 256; 0: one per CPU; default 1)\n"
    "  -o folder   output folder (default: same folder as the original)\n"
    "  -r          also convert the RAW files in folders and their subfolders\n"
    "  -i          only show the camera and whether it is supported\n"
    "  -x          take the original RAW files back out of DNG files made with -e\n"
    "  -t folder   write a small JPEG thumbnail of each file into this folder\n"
    "  -n          do not add camera-like default settings (plain DNG)\n"
    "  -c          compress the raw image losslessly (smaller DNG, for archiving)\n"
    "  -e          also store the original RAW file inside the DNG, byte for byte\n"
    "  -v          verify: read each DNG back and check it before giving it its name\n"
    "  -s small    small preview only (default)\n"
    "  -s medium   also a JPEG preview of 1024 pixels on the long side\n"
    "  -s full     also a full-size JPEG preview\n"
    "  -m linear   six-by-six colour filters: a demosaiced linear DNG (default)\n"
    "  -m cfa      six-by-six colour filters: the mosaic, samples as recorded\n"
    "  -P          print progress as PROG lines (for the GUI)\n"
    "  -l ja|en    message language (default: from LANG)\n"
    "  --help      show this text and exit (only on its own)\n"
    "  --version   show the versions of kalvenor and LibRaw and exit (only on its own)\n"
    "\n"
    "Original RAW files are opened read-only and never changed.\n"
    "If a DNG with the same name exists, a new name such as \"name-1.dng\" is used.\n";

// Carries the same options in the same order as usage_en, and is a format string too, so the
// doubled percent signs must survive any edit of the translation.
static const char usage_ja[] =
    "Kalvenor " KALVENOR_VERSION " -- RAW を DNG に変換します(現像はしません)\n"
    "\n"
    "使い方: kalvenor [オプション] ファイル...\n"
    "  -p gentle   CPU 使用率を約40%%に抑える\n"
    "  -p normal   CPU 使用率を約60%%に抑える(既定)\n"
    "  -p fast     制限なし(すべての CPU コアを使う)\n"
    "  -j N        N 個のファイルを同時に変換(1〜256、0 は CPU の数、既定 1)\n"
    "  -o フォルダ  出力先(省略時は元ファイルと同じフォルダ)\n"
    "  -r          フォルダとそのサブフォルダの中の RAW ファイルも変換\n"
    "  -i          変換せず、機種と対応状況だけを表示\n"
    "  -x          -e で作った DNG から元の RAW ファイルを取り出す\n"
    "  -t フォルダ  各ファイルの小さなサムネイル(JPEG)をこのフォルダに書き出す\n"
    "  -n          仕上がりの初期設定を付けない(Camera Raw の既定値で開く素の DNG)\n"
    "  -c          RAW 画像を可逆圧縮する(DNG が小さくなる。保管に推奨)\n"
    "  -e          元の RAW ファイルもそのまま DNG の中に保存する\n"
    "  -v          書き出した DNG を読み直して照合し、一致したときだけ名前を付ける\n"
    "  -s small    小さなプレビューのみ(既定)\n"
    "  -s medium   長辺 1024 ピクセルの JPEG プレビューも付ける\n"
    "  -s full     原寸の JPEG プレビューも付ける\n"
    "  -m linear   6×6 配列のセンサーは色補間したリニア DNG にする(既定)\n"
    "  -m cfa      6×6 配列のセンサーはモザイクのまま、記録された値で保存する\n"
    "  -P          変換の進み具合を PROG 行で出力(GUI 用)\n"
    "  -l ja|en    メッセージの言語(省略時は環境変数 LANG から決める)\n"
    "  --help      この説明を表示して終了(単独でのみ)\n"
    "  --version   kalvenor と LibRaw のバージョンを表示して終了(単独でのみ)\n"
    "\n"
    "元の RAW ファイルは読み取り専用で開き、変更しません。\n"
    "同名の DNG がある場合は「名前-1.dng」のように別名で保存します。\n";

// The chosen text is itself the format and no arguments follow it: "40%%" comes out as "40%",
// while a lone percent sign could make fprintf look for an argument that was never passed. The
// same holds for a percent sign inside KALVENOR_VERSION, which is part of both texts.
void print_usage(FILE *out) {
    fprintf(out, kalvenor_is_english() ? usage_en : usage_ja);
}

// Both versions go in as arguments, so here a percent sign in either would print as it is. Nothing
// depends on the message language, which keeps the two lines the same for scripts.
void print_version(FILE *out) {
    fprintf(out, "kalvenor %s\nLibRaw %s\n", KALVENOR_VERSION, kalvenor_libraw_version());
}
