// Limits the command enforces and the window offers alike.
#ifndef KALVENOR_PROTOCOL_LIMITS_H
#define KALVENOR_PROTOCOL_LIMITS_H

// The most conversions -j runs at once.
enum { JOBS_MAX = 256 };

#endif
