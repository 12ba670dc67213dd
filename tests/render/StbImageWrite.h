// stb_image_write for the tests that make input pictures: PNG and JPEG into
// memory. Its implementation is compiled once, in StbImageWrite.cpp.
#pragma once

#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
