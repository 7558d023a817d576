// The configure-time checks against what the linked LibRaw's headers declare,
// seen here by the compiler itself: a check that failed for a reason of its own
// would silently take a LibRaw's features away.
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "core/libraw_compat.h"

namespace {

template <class T, class = void>
struct HasMakernotesHandler : std::false_type {};
template <class T>
struct HasMakernotesHandler<
    T, std::void_t<decltype(std::declval<T &>().set_makernotes_handler(nullptr, nullptr))>>
    : std::true_type {};

template <class T, class = void>
struct HasPictureControlName : std::false_type {};
template <class T>
struct HasPictureControlName<T, std::void_t<decltype(std::declval<T &>().PictureControlName)>>
    : std::true_type {};

}  // namespace

TEST(LibRawCompat, ChecksFindWhatTheHeadersDeclare) {
    EXPECT_EQ(KALVENOR_HAVE_MAKERNOTES_HANDLER, (int)HasMakernotesHandler<LibRaw>::value);
    EXPECT_EQ(KALVENOR_HAVE_PICTURE_CONTROL_NAME,
              (int)HasPictureControlName<libraw_nikon_makernotes_t>::value);
    EXPECT_EQ(KALVENOR_LIBRAW_MAKERNOTES_HANDLER,
              KALVENOR_HAVE_MAKERNOTES_HANDLER && KALVENOR_HAVE_PICTURE_CONTROL_NAME);
    // Both tested LibRaws have the decoder flag; the one of 0.22 keeps its value.
    EXPECT_EQ(LIBRAW_DECODER_UNSUPPORTED_FORMAT, 1 << 14);
}
