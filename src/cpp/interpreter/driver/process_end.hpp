// The end of the process and forks, as far as the calls into the compiled
// core go: reads and requests of programs, constructors, and every other
// function of the core that Python calls.
//
// Python before 3.14 ends a thread that asks for the interpreter lock once the
// interpreter is finalizing by unwinding its stack, which cannot pass the C++
// frames of a call into the core: the process aborts. Any call may ask for the
// interpreter lock again, since any call may run Python code (the model's own
// code, a finalizer that the collector runs), which may pass the lock to
// another thread. So the interpreter must not finalize while another thread
// is inside a call.
//
// CPython runs every exit handler (atexit), whatever order they were
// registered in, and then drops the handlers' arguments, in the order they
// were registered, before it begins to finalize. The first call of the process
// registers, through the atexit module's own registry (not through whatever
// `atexit.register` is at that moment), a handler whose argument is a watch of
// the exit. When Python drops it, with no Python code running in the thread
// (a drop by code that runs the handlers by hand, `atexit._run_exitfuncs()` or
// `atexit._clear()`, is no exit: the watch is registered again), every exit
// handler has run; if arguments registered after it are still to be dropped
// (their finalizers may start threads that call into the core), the watch is
// registered once more, so that it is dropped after them. Until then, threads
// call as usual, in exit handlers too, and in threads those start. Then:
// - the exit waits for the calls that other threads have under way, and for
//   the calls other threads begin while it waits for those (a call under way
//   may hand work to another thread and wait for it); each of those first
//   pauses a moment without the interpreter lock, so that threads that loop
//   on calls leave it to the calls the exit waits for, and a thread may begin
//   a bounded number of them, after which its next call is refused as below;
// - once the calls under way when it began have ended, a call that another
//   thread begins ends that thread: it raises SystemExit, as sys.exit() does in
//   a thread, so that threads that loop on calls do not keep the exit waiting,
//   and a thread that does not catch it ends quietly (a traceback that a thread
//   prints as the interpreter finalizes can abort the process: the thread may
//   hold the lock of standard error); the exit waits for the calls still under
//   way;
// - once no other thread is in a call, the interpreter finalizes, and nothing
//   waits for any thread: a thread that begins a call then stops there,
//   without the interpreter lock, as Python stops its threads once it
//   finalizes.
// The thread that exits (the main thread) is never refused or stopped.
// An interrupt (Ctrl-C) while the exit waits ends the process at once, with
// standard output and standard error flushed.
//
// A fork leaves none of this behind: the child has only the thread that forked,
// counts that thread's calls alone, and its exit is its own.
#pragma once

namespace kx {

// One call into the core under way in the calling thread, for as long as it
// lives (the bindings hold one around each call, each constructor, and each
// freeing or clearing of an object of the core). Beginning the outermost one
// of a thread may raise SystemExit, or stop the thread for good, once every
// exit handler has run (see above); one that cannot be refused (an object
// freed, which cannot fail) is waited for instead where another would raise.
// Registers the watch of the exit, as the extension is loaded, so that the exit
// finds it even when no call came before it (see above).
void watch_the_process_end();

class CallUnderWay {
public:
    explicit CallUnderWay(bool refusable = true);
    ~CallUnderWay();
    CallUnderWay(const CallUnderWay&) = delete;
    CallUnderWay& operator=(const CallUnderWay&) = delete;
};

}  // namespace kx
