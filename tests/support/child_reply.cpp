/*
 * Carries a reply across a fork as text: the number, a blank, then the message, split again at the
 * first blank.
 */
#include "child_reply.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

ChildReply reply_from_child(const std::function<ChildReply()> &body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        ChildReply r = body();
        std::string reply = std::to_string(r.result) + " " + r.message;
        // _exit keeps the child from running the test process's exit handlers or flushing its
        // inherited buffers.
        if (write(fds[1], reply.data(), reply.size()) != (ssize_t)reply.size()) _exit(2);
        _exit(0);
    }
    // While the parent held a write end, its read loop would never see the end.
    close(fds[1]);
    std::string reply;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) reply.append(buffer, (size_t)n);
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ChildReply r;
    size_t blank = reply.find(' ');
    if (blank != std::string::npos) {
        r.result = atoi(reply.substr(0, blank).c_str());
        r.message = reply.substr(blank + 1);
    }
    return r;
}
