// stb_image as the host tools build it: PNG only (JPEG goes through
// libjpeg-turbo), from memory only. Its implementation is compiled once,
// in PhotoDecode.cpp (with the SSE2 kernels), and serves the host programs
// and the tests that read PNG files back; include this header for the
// declarations.
#pragma once

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>
