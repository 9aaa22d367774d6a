// The end of the process and forks, as far as the reads and requests of
// programs go.
//
// Python before 3.14 ends a thread that asks for the interpreter lock once the
// interpreter is finalizing by unwinding its stack, which cannot pass the C++
// frames of a read or request: the process aborts. So the interpreter must not
// finalize while another thread is inside one.
//
// CPython runs every exit handler (atexit), whatever order they were
// registered in, and then drops the handlers' arguments before it begins to
// finalize. The first read or request of the process registers a handler whose
// argument is a watch of the exit: when it is dropped, every exit handler has
// run. Until then threads read and request as usual, in exit handlers too, and
// in threads that exit handlers start. From then on:
// - the exit waits for the reads and requests under way in other threads;
// - while it waits, a read or request that another thread begins ends that
//   thread: it raises SystemExit, as sys.exit() does in a thread, so that the
//   wait ends whoever waits for that thread (a thread that loops on requests
//   cannot keep the exit waiting), and a thread that does not catch it ends
//   quietly. (A traceback that a thread prints as the interpreter finalizes
//   can abort the process: the thread may hold the lock of standard error.)
// - once the wait is over nothing waits for any thread: a thread that begins a
//   read or request then stops there, without the interpreter lock, as Python
//   stops its threads once it finalizes.
// An interrupt (Ctrl-C) while the exit waits ends the process at once, with
// standard output and standard error flushed.
//
// Exit handlers run by hand (atexit._run_exitfuncs()) drop the watch too, with
// no exit to follow: it is registered again.
//
// A fork leaves none of this behind: the child has only the thread that forked,
// counts that thread's calls alone, and its exit is its own.
#pragma once

namespace kx {

// One read or request under way in the calling thread, for as long as it
// lives. Once every exit handler has run, beginning the outermost one of a
// thread other than the exiting one raises SystemExit, or parks the thread for
// good once the exit's wait is over (see above).
class CallUnderWay {
public:
    CallUnderWay();
    ~CallUnderWay();
    CallUnderWay(const CallUnderWay&) = delete;
    CallUnderWay& operator=(const CallUnderWay&) = delete;
};

}  // namespace kx
