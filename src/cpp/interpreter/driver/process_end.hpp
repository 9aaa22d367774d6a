// The end of the process and forks, as far as the reads and requests of
// programs go.
//
// Python before 3.14 ends a thread that asks for the interpreter lock once the
// interpreter is finalizing by unwinding its stack, which cannot pass the C++
// frames of a read or request: the process aborts. So the interpreter waits at
// exit for the reads and requests under way in other threads, and decides what
// becomes of one that a thread begins after that, as Python decides for its
// own threads at shutdown: a daemon thread that was running before the exit
// began is abandoned (it waits, without the interpreter lock, for the process
// to end, as Python 3.14 makes every such thread wait); another thread that
// was running before is refused with a RuntimeError; a thread started since
// (by an exit handler, or by the model's code in a request the exit waits for)
// runs its call, since the code that started it may be waiting for it.
#pragma once

namespace kx {

// One read or request under way in the calling thread, for as long as it
// lives. Once the exit has begun, beginning the outermost one of a thread may
// park the thread for good or raise RuntimeError (see above).
class CallUnderWay {
public:
    CallUnderWay();
    ~CallUnderWay();
    CallUnderWay(const CallUnderWay&) = delete;
    CallUnderWay& operator=(const CallUnderWay&) = delete;
};

// Called as the interpreter exits (an atexit function of the driver): waits for
// the reads and requests under way in other threads to end. An interrupt
// (Ctrl-C) while some are still under way ends the process at once, with
// standard output and standard error flushed: the interpreter cannot finalize
// under them.
void wait_for_requests_at_exit();

// Called in the child of a fork, with the interpreter lock, before any other
// thread runs: the child has only the thread that forked, so it counts that
// thread's calls alone, and an exit that began in the parent is not its own.
void forget_the_parents_calls();

}  // namespace kx
