"""A signal handler's exception that the front end passed through, met where
the front end takes the exception's class as the host's or the model's
answer: run as a script in a process of its own.

`python -m tests.robustness.passed_through_catches CASE FOLDER` makes
FOLDER/piped.py a named pipe that nobody writes and a function whose file it
is. At the place of CASE, the model's code (or the caller's) reads that
function's text through the front end, which waits in the open until
SIGALRM's handler raises a Limit, a ValueError of the caller's own: the front
end ran the handler itself, and passes its exception through. Prints what the
call ended with: the class of its exception and whether it is the handler's
very exception, or "returned" and the result.
"""

import ast
import dataclasses
import os
import sys

from kestrix.interpreter import generated_eq as geq
from kestrix.interpreter import generated_hash as gh
from kestrix.interpreter.ast_extraction import extract_function_source_and_ast
from kestrix.interpreter.control_flow_context import ControlFlowContext
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.type_utils import is_temp_const
from kestrix.program import Program

from .open_waits import raise_once_main_waits_in_open


class Limit(ValueError):
    """A time limit's exception of the caller's own, derived from ValueError."""


PIPED = None


def read_piped():
    """Reads the text of the function whose file is the named pipe."""
    return extract_function_source_and_ast(PIPED)


@dataclasses.dataclass
class Point:
    x: int


class ReadingRegistry:
    """A class registry of the caller's own that reads as it is asked whether
    a class is const."""

    def is_class_const(self, name):
        read_piped()
        return True


class ReadingSignature:
    """A callable whose signature is read by reading the piped function."""

    @property
    def __signature__(self):
        read_piped()

    def __call__(self, *args):
        return True


def len_reading(self) -> "read_piped()": ...


class ReadingAnnotation:
    """A local variable's annotation whose origin is read by reading the
    piped function."""

    @property
    def __origin__(self):
        read_piped()


READING = ReadingAnnotation()


def annotated_local(a: int) -> int:
    x: READING = a
    return x


def _chain(ensure):
    prog = Program()
    prog._dataclass_registry.add_dataclasses([Point])

    def register(func, base_name):
        read_piped()
        prog._register_generated(func, base_name)

    ctx = ControlFlowContext({}, 0, {"inputs": [], "outputs": []}, prog._dataclass_registry, "caller",
                             prog._constant_registry, ["x == y"], "model.py", None, prog._function_registry, None,
                             register)
    return ensure(ctx, ast.parse("x == y").body[0].value)


CASES = {
    "constness": lambda: is_temp_const(
        0, {0: {"eo_runtime_type": "Object", "instance_type": "Point", "list_level": 0}}, ReadingRegistry()),
    "equality chain": lambda: _chain(lambda ctx, node: geq._ensure_functions("Point", ctx, node, want_list=None)),
    "hash chain": lambda: _chain(lambda ctx, node: gh._ensure_hash_functions("Point", ctx, node, want_list=None)),
    "method annotations": lambda: DataclassRegistry()._validate_user_len(Point, "Point", len_reading),
    "method signature": lambda: DataclassRegistry()._validate_user_len(Point, "Point", ReadingSignature()),
    "local annotation": lambda: Program().compile(annotated_local),
}


if __name__ == "__main__":
    case, folder = sys.argv[1:]
    fifo = os.path.join(folder, "piped.py")
    os.mkfifo(fifo)
    space = {}
    exec(compile("def piped(a: int) -> int:\n    return a + 1\n", fifo, "exec"), space)
    PIPED = space["piped"]
    raised = raise_once_main_waits_in_open(Limit)
    try:
        result = CASES[case]()
    except BaseException as error:
        print(type(error).__name__, error is raised[0])
    else:
        print("returned", result)
