# The LibRaw this build links, and what that LibRaw declares.
#
# Order of choice for a build folder:
#   1. KALVENOR_LIBRAW_ROOT, when set: an installation prefix holding
#      include/libraw/libraw.h and lib/libraw.a (as tools/setup*.sh build it)
#      or lib/libraw.so; it wins over the system's LibRaw;
#   2. the system's LibRaw >= 0.21, found by pkg-config;
#   3. the static build that tools/setup.sh caches at LIBRAW_PREFIX.
#
# Features are decided by compiling and linking against that LibRaw, never by
# its version number; each result reaches the code as a definition
# KALVENOR_HAVE_<feature>=0|1 on libraw_dep (src/core/libraw_compat.h reads them).

set(KALVENOR_LIBRAW_ROOT "" CACHE PATH
    "A LibRaw installation prefix to build against, instead of the system's or LIBRAW_PREFIX")
set(LIBRAW_PREFIX "$ENV{HOME}/.cache/kalvenor/libraw-0.21.4-2+deb13u1-zeroed" CACHE PATH
    "LibRaw built by tools/setup.sh, used when the system has no LibRaw >= 0.21")

add_library(libraw_dep INTERFACE IMPORTED GLOBAL)

# Links the LibRaw installed under prefix; fails the configuration when there
# is none or it is older than 0.21.
function(kalvenor_use_libraw_prefix prefix why)
  set(header "${prefix}/include/libraw/libraw_version.h")
  if(NOT EXISTS "${header}")
    message(FATAL_ERROR "No LibRaw headers in ${prefix} (${why})")
  endif()
  file(STRINGS "${header}" lines REGEX "^#define LIBRAW_(MAJOR|MINOR|PATCH)_VERSION ")
  foreach(part MAJOR MINOR PATCH)
    string(REGEX MATCH "LIBRAW_${part}_VERSION +([0-9]+)" match "${lines}")
    set(${part} "${CMAKE_MATCH_1}")
  endforeach()
  set(version "${MAJOR}.${MINOR}.${PATCH}")
  if(version VERSION_LESS 0.21)
    message(FATAL_ERROR "LibRaw ${version} in ${prefix} is older than 0.21 (${why})")
  endif()
  target_include_directories(libraw_dep SYSTEM INTERFACE "${prefix}/include")
  if(EXISTS "${prefix}/lib/libraw.a")
    find_package(JPEG REQUIRED)
    find_package(ZLIB REQUIRED)
    # Must match how tools/setup*.sh build it: the allocator is inline in its
    # header (zero-filled allocations, harmless for any other build).
    target_compile_definitions(libraw_dep INTERFACE LIBRAW_USE_CALLOC_INSTEAD_OF_MALLOC)
    # An imported archive carries its own dependencies, so that every link
    # line puts them after it (a plain path lets zlib drift in front, which
    # --as-needed then drops).
    if(NOT TARGET libraw_archive)
      add_library(libraw_archive STATIC IMPORTED GLOBAL)
    endif()
    set_target_properties(libraw_archive PROPERTIES
      IMPORTED_LOCATION "${prefix}/lib/libraw.a"
      INTERFACE_LINK_LIBRARIES "JPEG::JPEG;ZLIB::ZLIB;m")
    target_link_libraries(libraw_dep INTERFACE libraw_archive)
    set(library "${prefix}/lib/libraw.a")
  elseif(EXISTS "${prefix}/lib/libraw.so")
    target_link_libraries(libraw_dep INTERFACE "${prefix}/lib/libraw.so")
    set(library "${prefix}/lib/libraw.so")
  else()
    message(FATAL_ERROR "No lib/libraw.a or lib/libraw.so in ${prefix} (${why})")
  endif()
  set(KALVENOR_LIBRAW_VERSION "${version}" PARENT_SCOPE)
  set(KALVENOR_LIBRAW_IDENTITY "${version} ${library}" PARENT_SCOPE)
endfunction()

if(KALVENOR_LIBRAW_ROOT)
  kalvenor_use_libraw_prefix("${KALVENOR_LIBRAW_ROOT}" "KALVENOR_LIBRAW_ROOT")
else()
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(SYSTEM_LIBRAW IMPORTED_TARGET libraw>=0.21)
  endif()
  if(SYSTEM_LIBRAW_FOUND)
    target_link_libraries(libraw_dep INTERFACE PkgConfig::SYSTEM_LIBRAW)
    set(KALVENOR_LIBRAW_VERSION "${SYSTEM_LIBRAW_VERSION}")
    set(KALVENOR_LIBRAW_IDENTITY "${SYSTEM_LIBRAW_VERSION} pkg-config ${SYSTEM_LIBRAW_LINK_LIBRARIES}")
  else()
    if(NOT EXISTS "${LIBRAW_PREFIX}/lib/libraw.a")
      message(FATAL_ERROR "No LibRaw >= 0.21: run tools/setup.sh first")
    endif()
    kalvenor_use_libraw_prefix("${LIBRAW_PREFIX}" "LIBRAW_PREFIX")
  endif()
endif()
message(STATUS "LibRaw ${KALVENOR_LIBRAW_IDENTITY}")

# The checks. Their cached results belong to one LibRaw: another one, or
# another version at the same place, is checked again.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)
if(NOT "${KALVENOR_LIBRAW_CHECKED}" STREQUAL "${KALVENOR_LIBRAW_IDENTITY}")
  foreach(feature LINKS MAKERNOTES_HANDLER PICTURE_CONTROL_NAME NIKONHE_PROGRESS
                  DECODER_UNSUPPORTED_FORMAT)
    unset(KALVENOR_HAVE_${feature} CACHE)
  endforeach()
endif()
set(KALVENOR_LIBRAW_CHECKED "${KALVENOR_LIBRAW_IDENTITY}" CACHE INTERNAL "")

# kalvenor_libraw_check(FEATURE SOURCE): KALVENOR_HAVE_FEATURE=1 on libraw_dep
# when SOURCE (which includes libraw.h itself) compiles and links against it.
function(kalvenor_libraw_check feature source)
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_LIBRARIES libraw_dep)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("${source}" KALVENOR_HAVE_${feature})
  cmake_pop_check_state()
  if(KALVENOR_HAVE_${feature})
    set(value 1)
  else()
    set(value 0)
  endif()
  target_compile_definitions(libraw_dep INTERFACE KALVENOR_HAVE_${feature}=${value})
  set(KALVENOR_LIBRAW_FEATURES "${KALVENOR_LIBRAW_FEATURES} ${feature}=${value}" PARENT_SCOPE)
endfunction()

cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_LIBRARIES libraw_dep)
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles([[
#include <libraw/libraw.h>
int main() { LibRaw raw(0); return raw.open_file("") == 0; }
]] KALVENOR_HAVE_LINKS)
cmake_pop_check_state()
if(NOT KALVENOR_HAVE_LINKS)
  message(FATAL_ERROR "Cannot link a program against LibRaw ${KALVENOR_LIBRAW_VERSION} "
                      "(${KALVENOR_LIBRAW_IDENTITY}); see CMakeFiles/CMakeError.log")
endif()

set(KALVENOR_LIBRAW_FEATURES "")
# Maker-note entries reported by LibRaw itself (0.22 and later).
kalvenor_libraw_check(MAKERNOTES_HANDLER [[
#include <libraw/libraw.h>
static void entry(void *, int, int, int, unsigned, void *, INT64) {}
int main() { LibRaw raw(0); raw.set_makernotes_handler(entry, nullptr); return 0; }
]])
# Nikon's picture-control name kept by LibRaw (0.22 and later).
kalvenor_libraw_check(PICTURE_CONTROL_NAME [[
#include <libraw/libraw.h>
int main() { libraw_nikon_makernotes_t n; return sizeof n.PictureControlName < 20; }
]])
# The progress hook of a Nikon HE decoder (the real 0.22 has neither).
kalvenor_libraw_check(NIKONHE_PROGRESS [[
#include <libraw/libraw.h>
static void step(int, int, int) {}
int main() { libraw_nikonhe_progress = step; return 0; }
]])
# The decoder flag of formats that LibRaw recognises but cannot decode (0.21).
kalvenor_libraw_check(DECODER_UNSUPPORTED_FORMAT [[
#include <libraw/libraw.h>
int main() { return LIBRAW_DECODER_UNSUPPORTED_FORMAT == 0; }
]])
message(STATUS "LibRaw features:${KALVENOR_LIBRAW_FEATURES}")
