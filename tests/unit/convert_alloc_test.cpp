// Allocation failures at the library's own allocations, injected through the
// replaceable global allocation functions: the next allocation of exactly
// fail_size bytes (after fail_skip of them) fails once (throwing, or null for
// the nothrow forms).
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "convert/progress_stream.h"
#include "core/plan.h"
#include "kalvenor.h"
#include "test_env.h"

namespace {
// Zero means disarmed. Matching is by exact size alone, so another allocation of the same size
// would take the failure instead.
size_t fail_size = 0;
int fail_skip = 0;  // allocations of fail_size bytes let through first
int failed = 0;

// Decides for every replaced operator new. With fail_skip at 1, the first match lowers it to 0 and
// succeeds, and the second one fails.
bool should_fail(size_t n) {
    if (fail_size == 0 || n != fail_size) return false;
    if (fail_skip > 0) {
        fail_skip--;
        return false;
    }
    // Disarmed before the failure is reported, so that allocations made while handling the error
    // succeed.
    fail_size = 0;
    failed++;
    return true;
}

// malloc(0) may return null, which the throwing form would take for exhaustion; operator new must
// give a real pointer even for 0 bytes.
void *allocate(size_t n) { return std::malloc(n ? n : 1); }
}  // namespace

// These replace the global pair: malloc and free match here, whatever GCC
// infers from the inlined callers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void *operator new(size_t n) {
    void *p = should_fail(n) ? nullptr : allocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}
// The array forms forward to the single ones, so each request passes should_fail just once.
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept {
    return should_fail(n) ? nullptr : allocate(n);
}
void *operator new[](size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { operator delete(p); }
void operator delete[](void *p, size_t) noexcept { operator delete[](p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { operator delete(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { operator delete[](p); }

namespace {

// Adds the blocks glibc maps separately (hblkhd) to those inside its arenas; without them a large
// buffer left behind would go unseen.
size_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

struct Injection {
    const char *what;
    size_t size;
};

// Each object is recognised by its size. The nothrow form guards only the LibRaw object's own
// memory: an exception from its constructor still propagates, so the second entry takes another
// error path than the first.
const Injection kInjections[] = {
    {"processor", sizeof(LibRaw)},             // new (std::nothrow) LibRaw
    {"processor's own state", sizeof(LibRaw_TLS)},  // thrown from LibRaw's constructor
    {"stream", sizeof(ProgressStream)},
    {"plan", sizeof(DngPlan)},
};

}  // namespace

TEST(AllocationFailure, EveryWorkingCallReportsNotEnoughMemoryAndReleasesAll) {
    REQUIRE_SAMPLE(path, "hb_RAW_NIKON_D1.NEF");
    TempDir dir;
    std::string out = dir.file("out.dng");
    kalvenor_set_english(1);
    for (const Injection &inj : kInjections) {
        for (int call = 0; call < 2; call++) {
            char text[512] = "";
            size_t before = heap_in_use();
            failed = 0;
            // Armed last and disarmed straight after the call, so the test's own strings and
            // messages cannot use up the failure.
            fail_size = inj.size;
            int r = call == 0 ? kalvenor_identify(path.c_str(), text, sizeof text)
                              : kalvenor_convert(path.c_str(), out.c_str(), text, sizeof text);
            fail_size = 0;
            const char *name = call == 0 ? "identify" : "convert";
            // Without this count, an injection that never matched would leave the other checks
            // saying nothing about it.
            EXPECT_EQ(failed, 1) << inj.what << " " << name << ": not reached";
            EXPECT_EQ(r, 5) << inj.what << " " << name;
            EXPECT_STREQ(text, "Not enough memory") << inj.what << " " << name;
            // Growth below 64 KiB is tolerated; anything more counts as memory left held.
            EXPECT_LT(heap_in_use(), before + 65536) << inj.what << " " << name;
            EXPECT_FALSE(file_exists(out));
        }
    }
    kalvenor_set_english(0);
    char text[64] = "";
    fail_size = sizeof(DngPlan);
    EXPECT_EQ(kalvenor_identify(path.c_str(), text, sizeof text), 5);
    fail_size = 0;
    EXPECT_STREQ(text, "メモリが足りません");
    // The language setting outlasts the test, so English is put back for those that follow.
    kalvenor_set_english(1);
}

TEST(AllocationFailure, AThumbnailReportsNotEnoughMemoryAndReleasesAll) {
    // Rendered from the raw samples (nothing embedded): the plan is needed too.
    REQUIRE_SAMPLE(path, "tinydng_colorchart.dng");
    kalvenor_set_english(1);
    for (const Injection &inj : kInjections) {
        // Opened before the heap is measured and closed before it is compared, so the stream's own
        // memory does not count as a leak.
        FILE *out = tmpfile();
        ASSERT_NE(out, nullptr);
        char text[512] = "";
        size_t before = heap_in_use();
        failed = 0;
        fail_size = inj.size;
        int r = kalvenor_thumbnail(path.c_str(), fileno(out), "out.jpg", text, sizeof text);
        fail_size = 0;
        fclose(out);
        EXPECT_EQ(failed, 1) << inj.what << ": not reached";
        EXPECT_EQ(r, 5) << inj.what;
        EXPECT_STREQ(text, "Not enough memory") << inj.what;
        EXPECT_LT(heap_in_use(), before + 65536) << inj.what;
    }
}

TEST(AllocationFailure, TheReadBackOfAVerifiedConversionRemovesItsDng) {
    REQUIRE_SAMPLE(path, "hb_RAW_NIKON_D1.NEF");
    TempDir dir;
    std::string out = dir.file("out.dng");
    kalvenor_set_english(1);
    kalvenor_set_verify(1);
    // The second of each: the source's comes first.
    for (const Injection &inj : kInjections) {
        if (inj.size == sizeof(DngPlan)) continue;
        char text[512] = "";
        size_t before = heap_in_use();
        failed = 0;
        fail_size = inj.size;
        // Lets the object made for reading the source succeed and fails the one made for the
        // read-back, when the output has already been written.
        fail_skip = 1;
        int r = kalvenor_convert(path.c_str(), out.c_str(), text, sizeof text);
        fail_size = 0;
        // Cleared in case the failure was never reached; a leftover skip would shift the next
        // injection.
        fail_skip = 0;
        EXPECT_EQ(failed, 1) << inj.what << ": not reached";
        EXPECT_EQ(r, 5) << inj.what;
        // Searched for, not compared whole, since the message may have other words around it.
        EXPECT_NE(strstr(text, "Not enough memory"), nullptr) << inj.what << ": " << text;
        EXPECT_LT(heap_in_use(), before + 65536) << inj.what;
        EXPECT_FALSE(file_exists(out)) << inj.what;
    }
    kalvenor_set_verify(0);
}
