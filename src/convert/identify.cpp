// kalvenor_identify: what a file is and whether it can be converted, without
// unpacking it.
#include <cstdio>
#include <cstring>
#include <new>

#include "convert/call_settings.h"
#include "convert/classify.h"
#include "convert/exception_result.h"
#include "convert/open.h"
#include "convert/progress_stream.h"
#include "core/message.h"
#include "core/plan.h"
#include "kalvenor.h"
#include "look/baseline_exposure.h"
#include "look/look_source.h"
#include "look/xmp_packet.h"

// Appends as much of part as fits before size - 1 bytes.
static void append_bounded(char *text, int size, const char *part) {
    size_t len = strlen(text);
    if (len + 1 >= (size_t)size) return;
    size_t room = (size_t)size - 1 - len;
    size_t n = strlen(part);
    if (n > room) n = room;
    memcpy(text + len, part, n);
    text[len + n] = '\0';
}

static void write_line(LibRaw *processor, char *text, int size, const char *verdict,
                       const char *reason) {
    if (!text || size <= 0) return;
    snprintf(text, (size_t)size, "%s %s  %ux%u  %s%s", processor->imgdata.idata.make,
             processor->imgdata.idata.model, (unsigned)processor->imgdata.sizes.width,
             (unsigned)processor->imgdata.sizes.height, verdict, reason);
}

static void append_look(LibRaw *processor, const LookSource *look, char *text, int size) {
    static char scratch[3072];  // the packet itself is not wanted here
    const char *name = nullptr;
    if (look_build_xmp(processor, look, scratch, (int)sizeof scratch, &name) == 0 || !name)
        name = "";
    double ev = look_baseline_exposure(processor);
    char part[128];
    if (msg_english())
        snprintf(part, sizeof part, "  Look: %s  Baseline exposure %+.2f EV", name, ev);
    else
        snprintf(part, sizeof part, "  仕上がり:%s  明るさ基準%+.2f段", name, ev);
    if (text && size > 0) append_bounded(text, size, part);
}

// Classifies the opened file and writes its line; returns 0 or 2.
static int describe(LibRaw *processor, const LookSource *look, DngPlan *plan, char *text,
                    int size, int six_by_six_cfa) {
    char reason[256] = "";
    int mode = classify_raw(processor, reason, (int)sizeof reason, six_by_six_cfa);
    bool supported = false;
    if (mode == 0 || mode == 1) {
        supported = pick_color_matrices(processor, plan) != 0;
        if (!supported)
            msg_put(reason, (int)sizeof reason, "No color matrix is known for this camera",
                    "色行列が登録されていない機種です");
    }
    if (!supported) {
        write_line(processor, text, size, msg_english() ? "Not supported: " : "未対応: ",
                   reason);
        return 2;
    }
    const char *verdict = mode == 0
        ? (msg_english() ? "Supported (raw data stored as is)" : "対応(RAWのまま格納)")
        : (msg_english() ? "Supported (linear DNG, demosaic only)"
                            : "対応(色補間のみ行うリニアDNG)");
    write_line(processor, text, size, verdict, "");
    append_look(processor, look, text, size);
    return 0;
}

extern "C" int kalvenor_identify(const char *source, char *text, int size) {
    return kalvenor_identify_with(set_call_options(), source, text, size);
}

extern "C" int kalvenor_identify_with(const kalvenor_options *options, const char *source,
                                      char *text, int size) {
    CallSettings call(options);
    LookSource look;
    ProgressStream *stream = nullptr;
    int result = 0;
    LibRaw *processor = open_raw_file(source, &stream, &look, nullptr, &result, text, size,
                                      call.settings.verify);
    if (!processor) return result;

    // Without a plan the verdict would be a guess: report the memory shortage
    // as conversion does instead of calling the camera unsupported.
    DngPlan *plan = new (std::nothrow) DngPlan;
    if (!plan) {
        msg_out_of_memory(text, size);
        delete processor;
        delete stream;
        return 5;
    }
    memset(plan, 0, sizeof *plan);

    // Nothing here is expected to throw, but nothing may cross the C boundary.
    try {
        result = describe(processor, &look, plan, text, size, call.settings.six_by_six_cfa);
    } catch (...) {
        result = exception_result(text, size);
    }
    delete plan;
    delete processor;
    delete stream;
    return result;
}
