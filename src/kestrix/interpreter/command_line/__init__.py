"""The command line, a module per concern:

- `run`: the arguments, the stages of a run and its exit status (`main`);
- `stage`: the step a run is at, which the line of an interrupted run names;
- `statuses`: the exit statuses;
- `output`: writing the listings to standard output, and errors;
- `loading`: reading and loading the model file, and the report of a model
  that does not load;
- `selection`: the functions of the model that a run compiles, and those it
  leaves out;
- `compiling`: compiling them, writing their listings and counting;
- `reporting`: refusals and the exceptions of the model's own code, each
  fault once;
- `tracebacks`: Python's report of an exception, made in a thread of its
  own;
- `handlers`: what a signal's handler of the model raised, told from what the
  code a step called raised, so that it ends the run.
"""

from .run import main

__all__ = ["main"]
