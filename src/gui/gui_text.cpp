/*
 * Holds the window's texts in English and Japanese and decides which of the two languages applies.
 * A text is fetched by using its id as an index into one table, whose order is checked while
 * compiling. The language comes from the user's setting when that names one, otherwise from the
 * locale variables of the environment. Language results are ints, non-zero for English, and can be
 * passed straight to the lookup.
 */
#include "gui/gui_text.h"

#include <cstdlib>
#include <cstring>

// One text in both languages, as UTF-8. The translations may place the arguments differently,
// since they are matched by number: `T_SUMMARY` given 3 and then 10 reads "3 of 10 converted" in
// English, while the Japanese names the 10 first. A new placeholder therefore has to carry the
// same number in both strings.
struct TextPair {
    GuiText id;
    const char *en, *ja;
};

// Placeholders are QString::arg's %1, %2.
static constexpr TextPair kTexts[] = {
    {T_WINDOW_TITLE, "Kalvenor", "Kalvenor"},
    {T_ADD_FILES, "Add Files…", "ファイルを追加…"},
    {T_ADD_FOLDER, "Add Folder…", "フォルダを追加…"},
    {T_REMOVE, "Remove from List", "リストから外す"},
    {T_CLEAR_FINISHED, "Clear Finished", "完了分を外す"},
    {T_CONVERT, "Convert", "変換"},
    {T_CANCEL, "Cancel", "中止"},
    {T_SHOW_FOLDER, "Show in Folder", "フォルダを開く"},
    {T_COL_FILE, "File", "ファイル"},
    {T_COL_CAMERA, "Camera", "カメラ"},
    {T_COL_PROGRESS, "Progress", "進み具合"},
    {T_COL_RESULT, "Result", "結果"},
    {T_OUTPUT, "Save DNG files:", "DNG の保存先:"},
    {T_OUTPUT_BESIDE, "Next to the originals", "元ファイルと同じフォルダ"},
    {T_OUTPUT_FOLDER, "In this folder:", "次のフォルダ:"},
    {T_CHOOSE, "Choose…", "選択…"},
    {T_CPU, "CPU use:", "CPU 使用率:"},
    {T_CPU_GENTLE, "Gentle (about 40 %)", "控えめ(約40%)"},
    {T_CPU_NORMAL, "Normal (about 60 %)", "標準(約60%)"},
    {T_CPU_FAST, "Fast (no limit)", "高速(制限なし)"},
    {T_PLAIN, "Plain DNG", "素の DNG"},
    {T_PLAIN_TIP, "Do not add camera-like default settings",
     "仕上がりの初期設定を付けない(Camera Raw の既定値で開く)"},
    {T_LANGUAGE, "Language:", "言語:"},
    {T_LANGUAGE_AUTO, "Automatic", "自動"},
    {T_DROP_HINT, "Drop RAW files or folders here", "RAW ファイルやフォルダをここにドロップ"},
    {T_IDENTIFYING, "Identifying…", "確認中…"},
    {T_WAITING, "Waiting", "待機中"},
    {T_CONVERTING, "Converting", "変換中"},
    {T_INTERRUPTED, "Interrupted", "中断されました"},
    {T_NO_RESULT, "The converter gave no result for this file",
     "変換コマンドからこのファイルの結果が返りませんでした"},
    {T_CANNOT_START, "Cannot start the converter %1: %2", "変換コマンド %1 を起動できません: %2"},
    {T_CRASHED, "The converter ended unexpectedly (signal %1)",
     "変換コマンドが異常終了しました(シグナル %1)"},
    {T_EXITED, "The converter ended unexpectedly (exit code %1)",
     "変換コマンドが異常終了しました(終了コード %1)"},
    {T_REFUSED_ARGUMENTS, "The converter refused its arguments: %1",
     "変換コマンドが引数を受け付けませんでした: %1"},
    {T_KILLED, "The converter did not stop and was ended",
     "変換コマンドが止まらないため強制終了しました"},
    {T_ID_CRASHED, "The converter ended unexpectedly while identifying this file (signal %1)",
     "このファイルの確認中に変換コマンドが異常終了しました(シグナル %1)"},
    {T_NO_OUTPUT_FOLDER, "Choose an output folder first", "先に保存先のフォルダを選んでください"},
    {T_OUTPUT_FOLDER_MISSING, "The output folder does not exist: %1", "保存先のフォルダがありません: %1"},
    {T_FILES_COUNT, "%1 files", "%1 件"},
    {T_SUMMARY, "%1 of %2 converted", "%2 件中 %1 件を変換しました"},
    {T_SUMMARY_FAILED, "%1 failed", "%1 件失敗"},
    {T_CANCELLING, "Cancelling…", "中止しています…"},
    {T_CANCELLED, "Cancelled", "中止しました"},
    {T_SEARCHING, "Looking for RAW files in %1…", "%1 の RAW ファイルを探しています…"},
    {T_ADDED, "%1 files added", "%1 件追加しました"},
    {T_NOTHING_FOUND, "No RAW files found", "RAW ファイルが見つかりません"},
    {T_UNREADABLE, "%1 folders could not be read", "%1 個のフォルダを読めませんでした"},
    {T_DIALOG_ADD_FILES, "Add RAW Files", "RAW ファイルを追加"},
    {T_DIALOG_ADD_FOLDER, "Add a Folder", "フォルダを追加"},
    {T_DIALOG_OUTPUT, "Choose the Output Folder", "保存先のフォルダを選択"},
    {T_FILTER_RAW, "RAW files (%1)", "RAW ファイル (%1)"},
    {T_FILTER_ALL, "All files (*)", "すべてのファイル (*)"},
    {T_QUIT_TITLE, "Conversion running", "変換中"},
    {T_QUIT_QUESTION, "A conversion is running. Stop it and quit?",
     "変換中です。中止して終了しますか?"},
    {T_WALK_CRASHED, "The converter ended unexpectedly while looking for RAW files (signal %1)",
     "RAW ファイルを探している途中で変換コマンドが異常終了しました(シグナル %1)"},
    {T_WALK_STOPPED, "The search for RAW files was interrupted",
     "RAW ファイルの検索が中断されました"},
    {T_COMPRESS, "Lossless compression", "可逆圧縮"},
    {T_COMPRESS_TIP, "Store the raw image as lossless JPEG: the same samples in a smaller DNG",
     "RAW 画像を可逆圧縮で保存(同じデータのまま DNG が小さくなる)"},
    {T_EMBED, "Embed the original", "元ファイルを埋め込む"},
    {T_EMBED_TIP, "Also store the original RAW file inside the DNG, byte for byte",
     "元の RAW ファイルもそのまま DNG の中に保存する"},
    {T_MOSAIC, "Six-by-six as mosaic", "6×6配列はモザイクのまま"},
    {T_MOSAIC_TIP,
     "Store six-by-six colour filter sensors as their mosaic, the samples as recorded, instead of a demosaiced linear DNG",
     "6×6配列のセンサーを色補間したリニアDNGにせず、記録された値のままモザイクとして保存します"},
    {T_VERIFY, "Verify", "検証する"},
    {T_VERIFY_TIP, "Read each DNG back and check it before it gets its name",
     "書き出した DNG を読み直して照合し、一致したときだけ名前を付ける"},
    {T_PREVIEW, "Preview:", "プレビュー:"},
    {T_PREVIEW_SMALL, "Small", "小"},
    {T_PREVIEW_MEDIUM, "Medium (1024 pixels)", "中(1024 ピクセル)"},
    {T_PREVIEW_FULL, "Full size", "原寸"},
    {T_JOBS, "At once:", "同時変換数:"},
    {T_JOBS_AUTO, "One per processor", "CPU の数"},
    {T_JOBS_TIP, "How many files are converted at the same time",
     "同時に変換するファイルの数"},
    {T_NO_THUMBNAIL, "No thumbnail", "サムネイルなし"},
};

// Compares each row's id with its position, which is what lets `gui_text()` index the table
// without a search. The size is compared first, so the loop never reads past a table that is too
// short, and surplus rows are noticed as well.
constexpr bool texts_in_order() {
    if (sizeof kTexts / sizeof kTexts[0] != T_COUNT) return false;
    for (int i = 0; i < T_COUNT; i++)
        if (kTexts[i].id != i) return false;
    return true;
}
// A row added, left out or moved without the same change to the enum stops the build here;
// otherwise the window would show one text in place of another.
static_assert(texts_in_order(), "one entry per text, in the order of GuiText");

// An id out of range gives an empty string, never null, so the result can go straight into a
// string conversion. The pointers are to literals: they stay valid for the whole run and are not
// to be freed.
const char *gui_text(GuiText id, int english) {
    if (id < 0 || id >= T_COUNT) return "";
    const TextPair &t = kTexts[id];
    return english ? t.en : t.ja;
}

// The first variable that is set and not empty decides alone, even when it names neither language:
// "C" in `lc_all` gives English although `lang` is "ja_JP.UTF-8". An empty `lc_all` is passed
// over, and with nothing set the result is English. Only the first two letters are compared, so
// region and encoding do not matter.
int gui_language_from_env(const char *lc_all, const char *lc_messages, const char *lang) {
    const char *vars[3] = {lc_all, lc_messages, lang};
    for (const char *v : vars)
        if (v && *v) return strncmp(v, "ja", 2) != 0;
    return 1;
}

// Anything but "en" or "ja", such as "auto" or null, falls through to the environment. `getenv`
// returns null for a variable that is not set, which the function called here accepts.
int gui_english_for(const char *setting) {
    if (setting && !strcmp(setting, "en")) return 1;
    if (setting && !strcmp(setting, "ja")) return 0;
    return gui_language_from_env(getenv("LC_ALL"), getenv("LC_MESSAGES"), getenv("LANG"));
}
