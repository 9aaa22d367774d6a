"""python -m kestrix.interpreter MODEL.py [FUNCTION ...] [--metadata]

The command line's entry; the command line itself is the package
`kestrix.interpreter.command_line`."""

from kestrix.interpreter.command_line.run import main, run_as_program

__all__ = ["main"]

if __name__ == "__main__":
    run_as_program()
