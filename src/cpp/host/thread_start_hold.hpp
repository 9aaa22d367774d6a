// How a thread that the extension starts takes its thread state, and the hold
// that tests of the process's end put on it.
//
// A test arms the hold; the next thread started claims it as it is started,
// and waits, as it takes its state, until the interpreter has finalized or
// the hold's time has passed. The hold and `PyGILState_Ensure` are one step
// that nothing else comes between: what a thread does before that step
// (letting its starter go on, or not) is done before the hold as well, so a
// test that holds the step sees the thread in every order its code puts
// things in. A thread that let its starter go on before it had its state
// would, held, enter an interpreter that has ended.
#pragma once

#include <Python.h>

namespace kx::host {

// Called by a starter as it starts a thread: whether a test armed the hold,
// which the thread then has as its own (the hold is used up).
bool claim_thread_start_hold();

// Takes the calling thread's thread state (PyGILState_Ensure), after the
// hold where `held` (the thread's starter claimed it). Python before 3.14
// ends a thread that asks for the interpreter lock once the interpreter
// finalizes by unwinding its stack: this call is then left by an unwind, as
// the caller's frame is.
PyGILState_STATE take_thread_state(bool held);

// The next thread started claims the hold: it waits, before it takes its
// state, until the interpreter has finalized or `seconds` have passed,
// whichever comes first. Zero takes back a hold not yet claimed.
void hold_next_thread_start(double seconds);

}  // namespace kx::host
