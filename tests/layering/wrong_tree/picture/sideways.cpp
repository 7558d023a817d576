// Reaches sideways, and up to the interface as it may.
#include "original/original_container.h"
#include "kalvenor.h"
