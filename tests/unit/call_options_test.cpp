// The working calls with their settings in the caller's record: nothing of
// one call's record reaches another call, the kalvenor_set_ record reaches
// none of them, and each report comes back with its caller's context.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dng_fixture.h"
#include "dng_readers.h"
#include "kalvenor.h"
#include "raw_samples.h"
#include "test_env.h"

namespace {

struct Reports {
    std::vector<std::pair<int, int>> seen;
};

void into(void *context, int progress, int phase_end) {
    static_cast<Reports *>(context)->seen.emplace_back(progress, phase_end);
}

int plain_calls = 0;
void plain(int, int) { plain_calls++; }

}  // namespace

TEST(CallOptions, EachCallTakesItsOwnRecordAndNoneTheSetOnes) {
    kalvenor_options defaults;
    kalvenor_options_init(&defaults);
    EXPECT_EQ(defaults.english, 0);
    EXPECT_EQ(defaults.look, 1);
    EXPECT_EQ(defaults.threads, 1);
    EXPECT_EQ(defaults.preview, KALVENOR_PREVIEW_SMALL);
    EXPECT_EQ(defaults.progress, nullptr);

    // The set record says Japanese, no look, a progress callback of its own.
    kalvenor_set_english(0);
    kalvenor_set_look(0);
    kalvenor_set_progress(plain);
    plain_calls = 0;

    TempDir dir;
    ASSERT_TRUE(fixture_write(dir.file("in.dng"), FixtureSpec()));
    struct Case {
        const char *name;
        int english, threads, preview;
        const char *missing;  // the message for a source that is not there
    } cases[] = {
        {"en", 1, 1, KALVENOR_PREVIEW_SMALL, "Cannot read the file"},
        {"ja", 0, 4, KALVENOR_PREVIEW_MEDIUM, "ファイルを読み込めません"},
        {"out of range", 1, 999, 7, "Cannot read the file"},  // taken as 256 and SMALL
    };
    std::vector<std::string> outputs;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reports reports;
        kalvenor_options o;
        kalvenor_options_init(&o);
        o.english = c.english;
        o.threads = c.threads;
        o.preview = c.preview;
        o.progress = into;
        o.progress_context = &reports;
        char message[256] = "";
        EXPECT_NE(kalvenor_convert_with(&o, dir.file("absent.NEF").c_str(),
                                        dir.file("absent.dng").c_str(), message, sizeof message),
                  0);
        EXPECT_EQ(std::string(message).rfind(c.missing, 0), 0u) << message;
        reports.seen.clear();
        std::string out = dir.file(std::string("out-") + c.name + ".dng");
        ASSERT_EQ(kalvenor_convert_with(&o, dir.file("in.dng").c_str(), out.c_str(), message,
                                        sizeof message),
                  0)
            << message;
        ASSERT_FALSE(reports.seen.empty());
        EXPECT_EQ(reports.seen.front(), std::make_pair(0, 20));
        EXPECT_EQ(reports.seen.back().first, 1000);
        EXPECT_EQ(sample_mismatch(out, dir.file("in.dng")), "");
        expect_readers_accept(out);
        outputs.push_back(read_file(out));
    }
    EXPECT_EQ(plain_calls, 0);
    // The threads never change a byte; a preview that is none is the small one.
    EXPECT_TRUE(outputs[0] == outputs[2]);
    EXPECT_FALSE(outputs[0] == outputs[1]);  // the medium JPEG preview

    // The calls without _with keep taking the set record.
    char message[256] = "";
    EXPECT_NE(kalvenor_convert(dir.file("absent.NEF").c_str(), dir.file("absent.dng").c_str(),
                               message, sizeof message),
              0);
    EXPECT_EQ(std::string(message).rfind("ファイルを読み込めません", 0), 0u) << message;
    kalvenor_set_progress(nullptr);
    kalvenor_set_look(1);
    kalvenor_set_english(1);
}
