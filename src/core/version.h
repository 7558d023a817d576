// The version of kalvenor, wherever it is shown or recorded.
#ifndef KALVENOR_VERSION_H
#define KALVENOR_VERSION_H

#define KALVENOR_VERSION "1.0d3"

#endif
