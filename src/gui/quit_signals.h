// SIGINT, SIGTERM and SIGHUP (the interrupt key, a logout, a shutdown) turn
// into a call in the event loop, so that a running conversion is stopped
// the clean way, its temporary files removed, before the window goes.
#ifndef KALVENOR_GUI_QUIT_SIGNALS_H
#define KALVENOR_GUI_QUIT_SIGNALS_H

#include <functional>

class QObject;

// Installs the handlers; on_signal runs in the event loop of the calling
// thread, once per signal received. Returns 0, or -1 when the notification
// channel cannot be made (the default handlers stay).
int quit_signals_install(QObject *owner, std::function<void()> on_signal);

#endif
