// One photo to one file (--photo FILE, or the sample photo), every step
// using all threads: a JPEG photo to JPEG keeps its own blocks where it
// can, else it streams (encoding beside the decoding), else the full way
// (read, compose, encode, write).
#pragma once

#include "hosttools/addtext-render/Options.h"
#include "imaging/core/Status.h"

// Writes the photo with the text and prints what was done; a stopped run
// fails with a Stopped status saying whether the photo was written.
Status RunSingle(const Options& o, int threads);
