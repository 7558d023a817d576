// kalvenor_convert: one RAW file into one DNG, every exception turned into a
// result code.
#include <cstring>
#include <new>

#include "convert/classify.h"
#include "convert/message.h"
#include "convert/open.h"
#include "convert/plan.h"
#include "convert/prepare.h"
#include "convert/progress.h"
#include "convert/progress_stream.h"
#include "dng/demosaic.h"
#include "dng/write_dng.h"
#include "kalvenor.h"
#include "look/look_source.h"

static int convert_opened(LibRaw *processor, ProgressStream *stream, const LookSource *look,
                          DngPlan *plan, const char *source, const char *output,
                          char *message, int size) {
    plan->mode = classify_raw(processor, message, size);
    if (plan->mode == -1) return 2;
    if (!pick_color_matrices(processor, plan)) {
        msg_put(message, size, "No color matrix is known for this camera",
                "色行列が登録されていない機種です");
        return 2;
    }
    int result = prepare_plan(processor, stream, plan, message, size);
    if (result != 0) return result;
    if (plan->mode == 1) build_neighbour_tables(plan);
    return write_dng(processor, plan, look, source, output, message, size);
}

extern "C" int kalvenor_convert(const char *source, const char *output, char *message,
                                int size) {
    progress_begin_conversion();
    LookSource look;
    ProgressStream *stream = nullptr;
    int result = 0;
    LibRaw *processor = open_raw_file(source, &stream, &look, &result, message, size);
    if (!processor) return result;
    report_progress(20, 20);

    DngPlan *plan = nullptr;
    try {
        plan = new DngPlan;
        memset(plan, 0, sizeof *plan);
        result = convert_opened(processor, stream, &look, plan, source, output, message, size);
    } catch (const std::bad_alloc &) {
        msg_put(message, size, "Not enough memory", "メモリが足りません");
        result = 5;
    } catch (...) {
        msg_put(message, size, "An unexpected error occurred while reading",
                "読み込み中に予期しないエラーが発生しました");
        result = 3;
    }
    delete plan;
    delete processor;
    delete stream;
    return result;
}
