"""The exit statuses of the command line, each with what it means."""

EXIT_COMPILED = 0
EXIT_REFUSED = 1
EXIT_NOT_LOADED = 2
EXIT_INTERNAL_ERROR = 3
EXIT_INPUT_OUTPUT = 4
EXIT_INTERRUPTED = 130
# What a shell reports for a run ended by SIGPIPE; used where the signal does not end it.
EXIT_READER_GONE = 128 + 13
