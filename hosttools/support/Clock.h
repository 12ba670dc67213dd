// A steady clock in milliseconds, for the host programs' timings and the
// tests' measurements.
#pragma once

// The milliseconds since an arbitrary start (the performance counter), with
// the counter's resolution.
double NowMs();
