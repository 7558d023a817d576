// The kinds of status line the command writes on standard output, one line
// per event, its fields split by tabs:
//   ID     path  text            identification result (-i)
//   START  path                  the conversion of this file begins
//   PROG   path  progress  end   progress on a 0-1000 scale (-P)
//   OK     path  output          the output is complete, on the disk, under this name
//   NG     path  message         this file failed; the batch goes on
// Paths are escaped (protocol/escape.h); texts and messages are not, and any
// control byte in them is a blank. A reader ignores kinds it does not know:
// later commands may speak more.
//
// An NG line with no START line of its path before it: the file was refused
// before any conversion began, or, with -r, a folder could not be read. With
// -i every file gets exactly one ID line and nothing else does, so an NG line
// there is always a folder that could not be read.
#ifndef KALVENOR_PROTOCOL_STATUS_KINDS_H
#define KALVENOR_PROTOCOL_STATUS_KINDS_H

#include <cstddef>

enum StatusKind { STATUS_ID, STATUS_START, STATUS_PROG, STATUS_OK, STATUS_NG };

enum { STATUS_KIND_COUNT = STATUS_NG + 1 };

// Two paths of PATH_MAX bytes escaped at four bytes each, and a message.
enum { STATUS_MAX_LINE = 64 * 1024 };

// The kind's first field: "ID", "START", "PROG", "OK", "NG".
const char *status_kind_name(StatusKind kind);

// How many fields a line of the kind has, its name included.
int status_kind_fields(StatusKind kind);

// The kind whose name is name[0..size), or -1 for a name no kind has.
int status_kind_named(const char *name, size_t size);

#endif
