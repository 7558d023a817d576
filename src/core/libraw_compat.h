// The LibRaw this library is built with, and what differs between versions.
#ifndef KALVENOR_LIBRAW_COMPAT_H
#define KALVENOR_LIBRAW_COMPAT_H

#include <libraw/libraw.h>

// LibRaw 0.22 reports maker-note entries through set_makernotes_handler and
// keeps Nikon's picture-control name; older ones need our own maker-note reader.
#if LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 22)
#define KALVENOR_LIBRAW_MAKERNOTES_HANDLER 1
#else
#define KALVENOR_LIBRAW_MAKERNOTES_HANDLER 0
#endif

// LibRaw 0.22's Nikon HE decoder reports its three stages through the global
// hook libraw_nikonhe_progress (declared by its header); older ones have
// neither the decoder nor the hook.
#if LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 22)
#define KALVENOR_LIBRAW_NIKONHE_PROGRESS 1
#else
#define KALVENOR_LIBRAW_NIKONHE_PROGRESS 0
#endif

// Before 0.21 the flag did not exist; decoders never set it there.
#if !LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)
#define LIBRAW_DECODER_UNSUPPORTED_FORMAT (1 << 14)
#endif

#endif
