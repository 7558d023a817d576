// The message-buffer rule shared by every working call: write only into a
// non-null buffer of size > 0, always terminated, cut at size - 1 bytes, in
// the language of the call.
#ifndef KALVENOR_MESSAGE_H
#define KALVENOR_MESSAGE_H

// The language of a working call's messages, from its settings: messages are
// written in every room, where no argument of the call reaches, so each
// entry point sets it on its thread for the call's duration.
struct MessageLanguage {
    explicit MessageLanguage(int english);
    ~MessageLanguage();
    int saved;
};

// Non-zero while the current call's language is English.
int msg_english(void);

// The language outside any call (the kalvenor_set_english of the interface's
// callers of today; Japanese at first), for the pieces a test calls alone.
void msg_set_language(int english);

// Writes en or ja (by the call's language) with "%s".
void msg_put(char *buf, int size, const char *en, const char *ja);

// Writes en or ja followed by suffix with "%s%s"; with a null suffix, "%s".
void msg_put_suffix(char *buf, int size, const char *en, const char *ja, const char *suffix);

// The messages every writing call shares, with the path where there is one.
void msg_out_of_memory(char *buf, int size);
void msg_cannot_create(char *buf, int size, const char *path);
void msg_write_failed(char *buf, int size, const char *path);

// A source that is a folder, FIFO, device or socket.
void msg_not_regular(char *buf, int size);

// A file that could not be opened because too many are open: err EMFILE
// (this process's limit) or ENFILE (the system's). False, and nothing
// written, for any other err.
bool msg_open_limit(char *buf, int size, int err);

// A read of the source failed after it was opened (result 3).
void msg_read_incomplete(char *buf, int size);

#endif
