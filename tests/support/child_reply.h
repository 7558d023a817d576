// Runs a piece of the library in a forked child, so that a limit it sets
// (address space, file size, a failing system call) binds the child alone,
// and hands its result and message back through a pipe.
#ifndef KALVENOR_CHILD_REPLY_H
#define KALVENOR_CHILD_REPLY_H

#include <functional>
#include <string>

struct ChildReply {
    int result = -1;
    std::string message;
};

// body's reply, from a child that runs it and exits. A child that dies or
// says nothing is a test failure, and its reply is -1 and "".
ChildReply reply_from_child(const std::function<ChildReply()> &body);

#endif
