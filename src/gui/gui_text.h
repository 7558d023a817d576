// Every text the window shows, in English and Japanese, and the rule that
// picks the language: the command's own rule, so that the window and the
// command it starts speak alike.
#ifndef KALVENOR_GUI_TEXT_H
#define KALVENOR_GUI_TEXT_H

enum GuiText {
    T_WINDOW_TITLE,
    T_ADD_FILES,
    T_ADD_FOLDER,
    T_REMOVE,
    T_CLEAR_FINISHED,
    T_CONVERT,
    T_CANCEL,
    T_SHOW_FOLDER,
    T_COL_FILE,
    T_COL_CAMERA,
    T_COL_PROGRESS,
    T_COL_RESULT,
    T_OUTPUT,
    T_OUTPUT_BESIDE,
    T_OUTPUT_FOLDER,
    T_CHOOSE,
    T_CPU,
    T_CPU_GENTLE,
    T_CPU_NORMAL,
    T_CPU_FAST,
    T_PLAIN,
    T_PLAIN_TIP,
    T_LANGUAGE,
    T_LANGUAGE_AUTO,
    T_DROP_HINT,
    T_IDENTIFYING,
    T_WAITING,
    T_CONVERTING,
    T_INTERRUPTED,
    T_NO_RESULT,
    T_CANNOT_START,          // %1 command, %2 reason
    T_CRASHED,               // %1 signal
    T_EXITED,                // %1 exit code
    T_REFUSED_ARGUMENTS,     // %1 first line of its error output
    T_KILLED,
    T_ID_CRASHED,            // %1 signal
    T_NO_OUTPUT_FOLDER,
    T_OUTPUT_FOLDER_MISSING, // %1 folder
    T_FILES_COUNT,           // %1 files
    T_SUMMARY,               // %1 converted, %2 total
    T_SUMMARY_FAILED,        // %1 failed
    T_CANCELLING,
    T_CANCELLED,
    T_SEARCHING,             // %1 folder
    T_ADDED,                 // %1 files
    T_NOTHING_FOUND,
    T_UNREADABLE,            // %1 number of folders
    T_DIALOG_ADD_FILES,
    T_DIALOG_ADD_FOLDER,
    T_DIALOG_OUTPUT,
    T_FILTER_RAW,            // %1 patterns
    T_FILTER_ALL,
    T_QUIT_TITLE,
    T_QUIT_QUESTION,
    T_WALK_CRASHED,          // %1 signal
    T_WALK_STOPPED,
    T_COMPRESS,
    T_COMPRESS_TIP,
    T_EMBED,
    T_EMBED_TIP,
    T_MOSAIC,
    T_MOSAIC_TIP,
    T_VERIFY,
    T_VERIFY_TIP,
    T_PREVIEW,
    T_PREVIEW_SMALL,
    T_PREVIEW_MEDIUM,
    T_PREVIEW_FULL,
    T_JOBS,
    T_JOBS_AUTO,
    T_JOBS_TIP,
    T_NO_THUMBNAIL,
    T_COUNT
};

// The text in English (english non-zero) or Japanese; never null.
const char *gui_text(GuiText id, int english);

// 1 for English, 0 for Japanese: the first of the three values that is
// non-null and non-empty decides ("ja" prefix: Japanese); none: English.
int gui_language_from_env(const char *lc_all, const char *lc_messages, const char *lang);

// The language setting: "en" or "ja" decide; anything else ("auto") leaves
// it to the environment of this process.
int gui_english_for(const char *setting);

#endif
