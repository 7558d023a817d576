/*
 * Gathers writes in an open_memstream buffer and copies them into a string when the stream is
 * closed.
 */
#include "captured_stream.h"

#include <cstdlib>

CapturedStream::CapturedStream() { stream_ = open_memstream(&buffer_, &size_); }

CapturedStream::~CapturedStream() { text(); }

std::string CapturedStream::text() {
    if (stream_) {
        // Only closing makes buffer_ and size_ final.
        fclose(stream_);
        stream_ = nullptr;
        text_.assign(buffer_, size_);
        free(buffer_);
        buffer_ = nullptr;
    }
    return text_;
}

std::string captured(const std::function<void(FILE *)> &write) {
    CapturedStream c;
    write(c.stream());
    return c.text();
}
