#pragma once
// Start-up trace points. With SASH_STARTUP_TRACE set in the environment each
// point writes one line, "sash-trace SECONDS STEP", to standard error, where
// SECONDS is CLOCK_MONOTONIC, so that an outside observer that knows when it
// started the program can place every step on its own time line. Without the
// variable a point costs one test of a flag that is read once per process.

namespace sash::trace {

// Whether the trace is on for this process.
bool enabled();

// Records that the step has been reached. Safe from any thread.
void mark(const char* step);

// The same, for a step whose name has two parts (such as a facility's name).
void mark(const char* step, const char* detail);

} // namespace sash::trace
