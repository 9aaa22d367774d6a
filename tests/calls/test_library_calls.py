"""A call of a library function is refused where it is written, without
reading the library function; an unknown name of a library module is told
which names of that module compile."""

import inspect

import pytest

from kestrix.program import Program

from . import models_library as m
from .harness import Resolver, error_of

NOT_COMPILED = ("Cannot call '{0}': it is the function '{1}' of the library module '{2}', and library functions are "
                "not compiled (only the model's own functions and the built-ins are). Write what it computes as a "
                "function of the model.")
CANNOT_RESOLVE = ("Cannot resolve '{0}'. Not found as:\n  - Function or dataclass constructor\n  - Method call "
                  "(base '{1}' not found as local variable or parameter)")
MATH_NAMES = "Of the module 'math', these names compile: ceil, cos, exp, floor, isfinite, isnan, log, log10, sin, sqrt, tan."
HEAPQ_NAMES = "Of the module 'heapq', these names compile: heapify, heappop, heappush."
NUMPY_NAMES = ("Of the module 'numpy', these names compile: all, amax, amin, any, array, asarray, count_nonzero, full, "
               "full_like, max, mean, min, ones, ones_like, random.default_rng, sum, zeros, zeros_like.")


def header(func, name, line, message):
    """The first line of the error: the user's function and line, then the message."""
    return f"In function '{name}' ({m.__file__}), line {line}: {message}"


def own_notes(err):
    """The notes the refusal carries, without the documentation note Program adds."""
    return err.__notes__[:-1]


@pytest.mark.parametrize("func, name, callee, function, module, notes", [
    (m.smallest, "smallest$l1_Float", "heapq.nsmallest", "nsmallest", "heapq", [HEAPQ_NAMES]),
    (m.mean_of, "mean_of$l1_Float", "statistics.mean", "mean", "statistics", []),
    (m.aliased_mean, "aliased_mean$l1_Float", "average", "mean", "statistics", []),
    (m.joined, "joined$Int", "os.path.join", "join", m.os.path.join.__module__, []),
])
def test_a_library_function_is_refused_at_its_call(func, name, callee, function, module, notes, refused):
    err = refused(func)
    text = str(err)
    assert text.startswith(header(func, name, 2, NOT_COMPILED.format(callee, function, module)) + "\n")
    assert f"  Line 2: {inspect.getsourcelines(func)[0][1].rstrip()}" in text.splitlines()
    assert own_notes(err) == notes


@pytest.mark.parametrize("func", [m.smallest, m.mean_of, m.aliased_mean])
def test_the_library_function_is_never_looked_up_as_model_code(func):
    resolver = Resolver()
    error_of(func, resolver)
    assert resolver.calls == []


@pytest.mark.parametrize("func, name, callee, root, notes", [
    (m.pairs, "pairs$Int", "math.comb", "math",
     ["'math.comb' is a library function, and library functions are not compiled.", MATH_NAMES]),
    (m.largest_at, "largest_at$nd_float64_r1", "np.argmax", "np",
     ["'np.argmax' is the library function 'numpy.argmax', and library functions are not compiled.", NUMPY_NAMES]),
    (m.replaced, "replaced$l1_Int", "heapq.heapreplace", "heapq",
     ["'heapq.heapreplace' is a library function, and library functions are not compiled.", HEAPQ_NAMES]),
    (m.no_such_name, "no_such_name$Float", "math.nosuch", "math", [MATH_NAMES]),
    (m.no_such_random_name, "no_such_random_name$Int", "np.random.nosuch", "np",
     ["Of the module 'numpy.random', these names compile: default_rng."]),
])
def test_an_unknown_name_of_a_library_module_keeps_its_text_and_lists_what_compiles(func, name, callee, root, notes, refused):
    err = refused(func)
    assert str(err).startswith(header(func, name, 2, CANNOT_RESOLVE.format(callee, root)) + "\n")
    assert own_notes(err) == notes


def test_a_library_function_imported_by_name_is_an_unknown_function_with_notes(refused):
    err = refused(m.pairs_by_name)
    assert str(err).startswith(header(m.pairs_by_name, "pairs_by_name$Int", 2, "Unknown function 'comb'") + "\n")
    assert own_notes(err) == ["'comb' is the library function 'math.comb', and library functions are not compiled.",
                              MATH_NAMES]


def test_model_functions_in_any_directory_are_compiled():
    prog = Program()
    prog.compile(m.uses_helper)
    assert prog.compiled_functions() == ["uses_helper$Int", "helper$Int"]


def test_a_model_installed_as_a_package_calls_its_own_functions(refused):
    prog = Program()
    prog.compile(m.installed_model.twice)
    assert prog.compiled_functions() == ["twice$Int", "helper$Int"]
    # To a model outside that package, it is library code like any other.
    err = refused(m.calls_installed_helper)
    assert str(err).splitlines()[0] == header(
        m.calls_installed_helper, "calls_installed_helper$Int", 2,
        NOT_COMPILED.format("installed_model.helper", "helper", "installed_model"))
