#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "tests/render/StbImageWrite.h"
