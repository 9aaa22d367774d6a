"""The exit statuses of the command line, each with what it means."""

EXIT_COMPILED = 0
EXIT_REFUSED = 1
# The model's code (a signal's handler) raised an exception that ended the run, as Python ends a script.
EXIT_RAISED = 1
EXIT_NOT_LOADED = 2
EXIT_INTERNAL_ERROR = 3
EXIT_INPUT_OUTPUT = 4
EXIT_INTERRUPTED = 130
# What a shell reports for a run ended by SIGPIPE; used where the signal does not end it.
EXIT_READER_GONE = 128 + 13

# The statuses as --help lists them; docs/command-line.md's table says more of each.
STATUSES_HELP = f"""\
exit status:
  {EXIT_COMPILED}    every function compiled
  {EXIT_REFUSED}    one or more functions were refused, or the model's own code raised an
       exception while one was compiled, or a signal handler of the model
       raised one (a SystemExit ends the run with its own code)
  {EXIT_NOT_LOADED}    the model file is missing or does not load, a function named is not in
       the model, the model has no function to compile, or the command line is
       wrong
  {EXIT_INTERNAL_ERROR}    an internal error of the front end (please report it)
  {EXIT_INPUT_OUTPUT}    the model file cannot be read or the listings cannot be written
  {EXIT_INTERRUPTED}  interrupted (Ctrl-C, or a KeyboardInterrupt of the model's code)
  {EXIT_READER_GONE}  the reader of the listings stopped early (... | head)

The table "Exit status" of docs/command-line.md lists each status with its cases."""
