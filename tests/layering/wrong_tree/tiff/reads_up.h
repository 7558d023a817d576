// Reaches up into the composition.
#include "tiff/tiff_dir.h"
#include "dng/raw_part.h"
