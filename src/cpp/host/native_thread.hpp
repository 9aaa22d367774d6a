// Threads that the extension starts itself, each running one Python function
// with a stack as large as the main thread's.
//
// Python starts every thread of its own (`threading`, `_thread`) with the
// stack size that `threading.stack_size()` sets for the whole process, which
// belongs to the program that runs: a model may set it small for threads of
// its own. Setting it for a moment and putting it back would race with the
// model's own threads as they start. A thread started here is sized from the
// main thread's limit instead, so code that runs safely in the main thread
// runs safely in it, and the size the process sets is neither read nor
// changed.
#pragma once

#include <nanobind/nanobind.h>

namespace kx::host {

// Starts a detached thread that calls `function()` with the interpreter lock
// held, as a thread that Python starts calls its function: a SystemExit it
// raises ends the thread quietly, anything else it raises is reported as
// unraisable. Its stack is the main thread's limit (RLIMIT_STACK), 8 MiB
// where there is none.
//
// Returns once the new thread has its thread state (the caller waits for it
// without the interpreter lock), so the interpreter the thread enters is the
// one that started it: from then on the thread is one of the interpreter's,
// and the interpreter's end stops it as it stops Python's own threads. A
// thread that got its state only when it first ran could ask for it after
// the caller had gone on, and the process had finalized the interpreter.
// Raises RuntimeError("can't start new thread"), as Python does, where the
// system gives no thread or the interpreter is finalizing.
void start_thread(nanobind::handle function);

}  // namespace kx::host
