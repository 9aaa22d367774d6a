"""python -m kestrix.interpreter MODEL.py [FUNCTION ...] [--metadata]

The command line's entry; the command line itself is the package
`kestrix.interpreter.command_line`."""

if __name__ != "__main__":
    # Imported, as any module: it touches no signal's handler.
    from kestrix.interpreter.command_line.run import main
else:
    # Run as the program, the command line takes Ctrl-C as its own from here
    # on, before it imports itself, numpy and the extension: Python's
    # KeyboardInterrupt raised inside those imports would end the run with a
    # traceback, or with an ImportError that says the install is broken (the
    # interrupted import leaves its module half made). While they run, SIGINT
    # only records the interrupt, which ends the run as interrupted once they
    # are done (the run asks `_interrupted` as it begins). The hold goes on
    # while argparse reads the arguments, and the modules it imports as it
    # first needs them (see `_read_arguments`), and ends there. The first Ctrl-C
    # puts Python's handler back, so a second one (an import that hangs)
    # raises KeyboardInterrupt where it lands, as Python does. Only Python's
    # own handler is set aside: SIGINT ignored (a shell's background job), or
    # handled by code that runs this module in a process of its own, is left
    # as it is.
    #
    # `_signal`, the interpreter's own module that `signal` wraps, is loaded
    # as the interpreter starts: taking it imports nothing. A SIGINT that came
    # before the recording handler is in place raises KeyboardInterrupt from
    # a call in the `try` (`signal` runs the pending handlers before it sets
    # one), which counts as recorded too; a Ctrl-C after that one is Python's.
    import _signal

    _interrupts = []
    _recording = False

    def _interrupted(signum, frame):
        _interrupts.append(signum)
        _signal.signal(signum, _signal.default_int_handler)

    try:
        _recording = _signal.getsignal(_signal.SIGINT) is _signal.default_int_handler
        if _recording:
            _signal.signal(_signal.SIGINT, _interrupted)
    except KeyboardInterrupt:
        _interrupts.append(_signal.SIGINT)

    from kestrix.interpreter.command_line.run import main, run_as_program

    def _interrupted():
        """Whether Ctrl-C came since the command line began; the hold goes on."""
        return bool(_interrupts)

    def _released():
        """Puts Python's handler of SIGINT back where it was replaced; whether
        Ctrl-C came meanwhile. Called by the run once it has read its
        arguments, where an interrupt ends it."""
        if _recording:
            _signal.signal(_signal.SIGINT, _signal.default_int_handler)
        return bool(_interrupts)

    run_as_program(_interrupted, _released)

__all__ = ["main"]
