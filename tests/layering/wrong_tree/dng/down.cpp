// Reaches down only.
#include "tiff/tiff_dir.h"
#include "picture/jpeg_encode.h"
#include <cstdio>
