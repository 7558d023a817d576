// A stream in memory for code that writes to a FILE *: the test reads back
// every byte it was given.
#ifndef KALVENOR_CAPTURED_STREAM_H
#define KALVENOR_CAPTURED_STREAM_H

#include <cstdio>
#include <functional>
#include <string>

class CapturedStream {
public:
    CapturedStream();
    ~CapturedStream();
    CapturedStream(const CapturedStream &) = delete;
    CapturedStream &operator=(const CapturedStream &) = delete;
    FILE *stream() const { return stream_; }
    // Closes the stream (nothing more can be written) and returns its bytes.
    std::string text();

private:
    FILE *stream_;
    char *buffer_ = nullptr;
    size_t size_ = 0;
    std::string text_;
};

// What write put into a fresh stream.
std::string captured(const std::function<void(FILE *)> &write);

#endif
