// The message-buffer rule shared by every working call: write only into a
// non-null buffer of size > 0, always terminated, cut at size - 1 bytes, in
// the language current at the moment of writing.
#ifndef KALVENOR_MESSAGE_H
#define KALVENOR_MESSAGE_H

// Writes en or ja (by english_messages) with "%s".
void msg_put(char *buf, int size, const char *en, const char *ja);

// Writes en or ja followed by suffix with "%s%s"; with a null suffix, "%s".
void msg_put_suffix(char *buf, int size, const char *en, const char *ja, const char *suffix);

// The messages every writing call shares, with the path where there is one.
void msg_out_of_memory(char *buf, int size);
void msg_cannot_create(char *buf, int size, const char *path);
void msg_write_failed(char *buf, int size, const char *path);

// A read of the source failed after it was opened (result 3).
void msg_read_incomplete(char *buf, int size);

#endif
