// How a thread that the extension starts takes its thread state, and the hold
// that tests of the process's end put on it.
//
// A test arms the hold; the next thread that takes its state here waits first
// until the interpreter has finalized or the hold's time has passed. The hold
// and `PyGILState_Ensure` are one step that nothing else comes between: what
// a thread does before that step (letting its starter go on, or not) is done
// before the hold as well, so a test that holds the step sees the thread in
// every order its code puts things in. A thread that let its starter go on
// before it had its state would, held, enter an interpreter that has ended.
#pragma once

#include <Python.h>

namespace kx::host {

// Takes the calling thread's thread state (PyGILState_Ensure), after the
// hold where a test armed it for this thread. Python before 3.14 ends a
// thread that asks for the interpreter lock once the interpreter finalizes by
// unwinding its stack: this call is then left by an unwind, as the caller's
// frame is.
PyGILState_STATE take_thread_state();

// The next thread that takes its state through `take_thread_state` waits,
// before it does, until the interpreter has finalized or `seconds` have
// passed, whichever comes first. Zero takes back a hold not yet used.
void hold_next_thread_start(double seconds);

}  // namespace kx::host
