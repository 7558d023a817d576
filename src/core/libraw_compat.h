// The LibRaw this library is built with, and what differs between versions.
// What the linked LibRaw offers is decided when the build is configured, by
// compiling against it (cmake/libraw.cmake), never by its version number.
#ifndef KALVENOR_LIBRAW_COMPAT_H
#define KALVENOR_LIBRAW_COMPAT_H

#include <libraw/libraw.h>

#if !defined(KALVENOR_HAVE_MAKERNOTES_HANDLER) || !defined(KALVENOR_HAVE_PICTURE_CONTROL_NAME) || \
    !defined(KALVENOR_HAVE_NIKONHE_PROGRESS) || !defined(KALVENOR_HAVE_DECODER_UNSUPPORTED_FORMAT)
#error "LibRaw's features are unknown: build through CMake, which checks them"
#endif

// Looks come from LibRaw itself when it reports maker-note entries
// (set_makernotes_handler) and keeps Nikon's picture-control name; otherwise
// the maker note is reached through the EXIF callback and walked by our own
// reader, which keeps the name too. Never half of each.
#if KALVENOR_HAVE_MAKERNOTES_HANDLER && KALVENOR_HAVE_PICTURE_CONTROL_NAME
#define KALVENOR_LIBRAW_MAKERNOTES_HANDLER 1
#else
#define KALVENOR_LIBRAW_MAKERNOTES_HANDLER 0
#endif

// A Nikon HE decoder that reports its three stages through the global hook
// libraw_nikonhe_progress. Without it, reading covers the unpacking range.
#define KALVENOR_LIBRAW_NIKONHE_PROGRESS KALVENOR_HAVE_NIKONHE_PROGRESS

// Decoders of a LibRaw without the flag never set it.
#if !KALVENOR_HAVE_DECODER_UNSUPPORTED_FORMAT
#define LIBRAW_DECODER_UNSUPPORTED_FORMAT (1 << 14)
#endif

#endif
