// Many photos into a folder: the outputs planned (OutputNames.h), the text
// rendered once on the main thread (the plug-in's one thread) while a pool
// of workers reads the first photos, then each photo composed, encoded and
// written by one worker.
#pragma once

#include "hosttools/addtext-render/Options.h"
#include "imaging/core/Status.h"

// Runs the batch on `threads` workers and prints what was written. Fails
// when the batch cannot run, its text fails (then no photo is read after
// it), it is stopped (a Stopped status), or any photo failed (the others
// are written all the same).
Status RunBatch(const Options& o, int threads);
