// kalvenor_convert: one RAW file into one DNG, every exception turned into a
// result code.
#include <unistd.h>

#include <cstring>
#include <new>

#include "convert/call_settings.h"
#include "convert/camera_preview.h"
#include "convert/classify.h"
#include "convert/exception_result.h"
#include "convert/open.h"
#include "convert/prepare.h"
#include "convert/progress_stream.h"
#include "convert/verify.h"
#include "convert/verify_source.h"
#include "core/message.h"
#include "core/meta_record.h"
#include "core/plan.h"
#include "core/progress.h"
#include "dng/write_dng.h"
#include "dng/write_inputs.h"
#include "dng/write_report.h"
#include "kalvenor.h"
#include "look/baseline_exposure.h"
#include "look/look_source.h"
#include "look/xmp_packet.h"
#include "picture/demosaic.h"

// Where the DNG goes: a path to create (fd < 0), or the caller's open file.
struct Output {
    // Also the file name that messages show, so it is set even when fd is given.
    const char *name;
    int fd;
};

// The camera's pictures, released however the conversion ends.
struct CameraPreviewsHeld {
    // Starts out empty, so the destructor has nothing to release if camera_previews never ran.
    CameraPreviews previews = {};
    ~CameraPreviewsHeld() { camera_previews_free(&previews); }
};

// Runs the conversion in dependency order: classification sets the mode, the matrices and
// prepare_plan complete the plan, and only then are previews made and the DNG written. Returns 0
// or a result code with the message written; an exception passes through to convert_to, which owns
// everything handed in here.
static int convert_opened(CallSettings *call, LibRaw *processor, ProgressStream *stream,
                          const LookSource *look, const MetaRecord *meta, DngPlan *plan,
                          const char *source, Output output, char *message, int size) {
    const Settings &settings = call->settings;
    plan->mode = classify_raw(processor, message, size, settings.six_by_six_cfa);
    if (plan->mode == -1) return 2;
    if (!pick_color_matrices(processor, plan)) {
        msg_put(message, size, "No color matrix is known for this camera",
                "色行列が登録されていない機種です");
        return 2;
    }
    int result = prepare_plan(processor, stream, plan, message, size);
    if (result != 0) return result;
    // Mode 1 is the linear DNG, whose samples have to be interpolated from the six-by-six mosaic;
    // mode 0 stores the CFA as it is and needs no tables.
    if (plan->mode == 1) build_neighbour_tables(plan);
    CameraPreviewsHeld camera;
    if (camera_previews(processor, stream, plan, settings.preview, &camera.previews) != 0) {
        msg_out_of_memory(message, size);
        return 5;
    }

    // WriteInputs borrows pointers to locals of this function (camera, packet, report), so these
    // must outlive the write. Members left null mean that the item is absent.
    WriteInputs in = {source, look_baseline_exposure(processor), nullptr, 0};
    in.meta = meta;
    in.preview_size = settings.preview;
    in.compress = settings.compression;
    in.threads = settings.threads;
    in.progress = &call->progress;
    if (settings.embed_original) in.original = &stream->opened;
    if (camera.previews.small.pixels) in.camera_small = &camera.previews.small;
    if (camera.previews.large.pixels) in.camera_large = &camera.previews.large;
    char packet[3072];
    if (settings.look) {
        // A length of 0 or less leaves in.xmp null, so the DNG is written without a packet.
        in.xmp_length = look_build_xmp(processor, look, packet, (int)sizeof packet, nullptr);
        if (in.xmp_length > 0) in.xmp = packet;
    }
    WriteReport report;
    memset(&report, 0, sizeof report);
    in.report = &report;
    in.digest_file = settings.verify;
    progress_set_read_back(&call->progress, settings.verify, in.compress);
    result = output.fd >= 0
                 ? write_dng_fd(processor, plan, &in, output.fd, output.name, message, size)
                 : write_dng(processor, plan, &in, output.name, message, size);
    if (result != 0) return result;
    if (settings.verify) {
        // The source's samples stay in memory until the read-back is done, so
        // that no allocation of the read-back can meet them again.
        VerifyExpect expect = {plan, &report, source, in.threads, &call->progress};
        // The report filled during the write goes to the read-back together with the plan. The
        // source itself is checked only after the output has passed.
        result = verify_written(output.name, output.fd, &expect, message, size);
        if (result != 0) return result;
        result = verify_source(stream, message, size);
    }
    // The last word on every read of the source, wherever it happened.
    if (result == 0 && progress_stream_failed(stream)) result = read_incomplete(message, size);
    // Only a file made from a path is removed here. A caller's descriptor stays the caller's, and
    // its name may not be a path at all, so it must not be unlinked.
    if (result != 0 && output.fd < 0) unlink(output.name);
    return result;
}

// Shared body of the path and descriptor entry points. It owns the processor, stream, plan and
// metadata record, and catches what convert_opened throws so that all four are released at the
// single end below.
static int convert_to(const kalvenor_options *options, const char *source, Output output,
                      char *message, int size) {
    // Must live for the whole call, since it holds the message language and decoder hook as well
    // as the settings.
    CallSettings call(options);
    progress_begin_conversion(&call.progress);
    LookSource look;
    MetaRecord meta;
    meta_record_init(&meta);
    ProgressStream *stream = nullptr;
    int result = 0;
    LibRaw *processor = open_raw_file(source, &stream, &look, &meta, &result, message, size,
                                      call.settings.verify);
    // open_raw_file has already set result and the message; the metadata record was initialised
    // before it and is still freed here.
    if (!processor) {
        meta_record_free(&meta);
        return result;
    }
    stream->progress = &call.progress;
    report_progress(&call.progress, 20, 20);

    // Declared outside the try so that the delete below sees it after an exception; if the
    // allocation itself threw, it is still null and deleting it does nothing.
    DngPlan *plan = nullptr;
    try {
        plan = new DngPlan;
        // Clearing by bytes requires DngPlan to stay plain data, without members that have
        // constructors.
        memset(plan, 0, sizeof *plan);
        result = convert_opened(&call, processor, stream, &look, &meta, plan, source, output,
                                message, size);
    } catch (...) {
        result = exception_result(message, size);
    }
    delete plan;
    // The processor goes before the stream it reads from, so it never holds a dangling stream.
    delete processor;
    delete stream;
    meta_record_free(&meta);
    return result;
}

extern "C" int kalvenor_convert_with(const kalvenor_options *options, const char *source,
                                     const char *output, char *message, int size) {
    return convert_to(options, source, Output{output, -1}, message, size);
}

extern "C" int kalvenor_convert_fd_with(const kalvenor_options *options, const char *source,
                                        int fd, const char *name, char *message, int size) {
    // convert_to takes a negative descriptor to mean "create the path", so passing one on would
    // create a file called name. The language is set by hand because no CallSettings exists yet.
    if (fd < 0) {
        MessageLanguage language(options->english);
        msg_cannot_create(message, size, name);
        return 4;
    }
    return convert_to(options, source, Output{name, fd}, message, size);
}

extern "C" int kalvenor_convert(const char *source, const char *output, char *message,
                                int size) {
    return kalvenor_convert_with(set_call_options(), source, output, message, size);
}

extern "C" int kalvenor_convert_fd(const char *source, int fd, const char *name, char *message,
                                   int size) {
    return kalvenor_convert_fd_with(set_call_options(), source, fd, name, message, size);
}
