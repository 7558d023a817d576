/*
 * Turns SIGINT, SIGTERM and SIGHUP into a callback from Qt's event loop. The handler only writes a
 * byte to a socket pair, and a notifier at the other end then calls on_signal.
 */
#include "gui/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

static int signal_fds[2] = {-1, -1};

static void on_quit_signal(int) {
    // write() can change errno, which the interrupted code may be about to read.
    int saved = errno;
    char c = 1;
    // Full: a notification is already waiting.
    ssize_t r = write(signal_fds[0], &c, 1);
    (void)r;
    errno = saved;
}

int quit_signals_install(QObject *owner, std::function<void()> on_signal) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signal_fds) != 0)
        return -1;
    QSocketNotifier *n = new QSocketNotifier(signal_fds[1], QSocketNotifier::Read, owner);
    QObject::connect(n, &QSocketNotifier::activated, owner, [on_signal] {
        char buf[64];
        // Emptied first, so signals that arrived together give one call.
        while (read(signal_fds[1], buf, sizeof buf) > 0) {
        }
        on_signal();
    });
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
    return 0;
}
