#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "StbImageWrite.h"
