"""A call of a library function is refused where it is written, without
reading the library function's body; an unknown name of a library module is
told which names of that module compile. A function of an installed package
annotated as model code is compiled as the model's own."""

import importlib
import inspect
import sys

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
    # Annotated as model code, but of the standard library.
    (m.timed_out, "timed_out$Float", "asyncio.timeout", "timeout", "asyncio.timeouts", []),
    (m.distributions, "distributions$Int", "importlib.metadata.packages_distributions", "packages_distributions",
     "importlib.metadata", []),
    # numpy's functions written in Python carry no annotations.
    (m.is_scalar, "is_scalar$Float", "np.isscalar", "isscalar", "numpy", [NUMPY_NAMES]),
    (m.error_settings, "error_settings$Int", "np.geterr", "geterr", "numpy", [NUMPY_NAMES]),
])
def test_a_library_function_is_refused_at_its_call(func, name, callee, function, module, notes, refused):
    err = refused(func)
    text = str(err)
    assert text.startswith(header(func, name, 2, NOT_COMPILED.format(callee, function, module)) + "\n")
    assert f"  Line 2: {inspect.getsourcelines(func)[0][1].rstrip()}" in text.splitlines()
    assert own_notes(err) == notes


def test_the_annotated_standard_functions_above_read_as_model_code():
    """What refuses asyncio.timeout and packages_distributions is their being of the
    standard library: each parameter is annotated, as a model function's must be."""
    for func in (m.asyncio.timeout, m.importlib.metadata.packages_distributions):
        assert set(inspect.signature(func).parameters) | {"return"} == set(func.__annotations__)


@pytest.mark.parametrize("func", [m.smallest, m.mean_of, m.aliased_mean, m.timed_out, m.is_scalar])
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


def test_a_model_installed_as_a_package_calls_its_own_functions():
    prog = Program()
    prog.compile(m.installed_model.twice)
    assert prog.compiled_functions() == ["twice$Int", "helper$Int"]
    # A model outside that package compiles its annotated functions as its own too.
    prog = Program()
    prog.compile(m.calls_installed_helper)
    assert prog.compiled_functions() == ["calls_installed_helper$Int", "installed_model.helper$Int"]


# A modeller's shared helpers, installed with pip.
MYLIB = '''\
def double(x: int) -> int:
    return x * 2


def note(x: int):
    print(x)


def untyped(x):
    return x * 3


def half_typed(x: int, y) -> int:
    return x + y


def constant():
    return 1


class Cache:
    def clear(self) -> None:
        pass

    def size(self, k: int) -> int:
        return k


CACHE = Cache()


def reset(x: int) -> int:
    CACHE.clear()
    return x


def described(x: int) -> int:
    return x + 2


# A signature of its own that is no signature: the host cannot read one.
described.__signature__ = 42
'''


@pytest.fixture
def installed(tmp_path):
    """The module of models that call `mylib`, a package installed in a
    site-packages folder; sys.path and sys.modules are left as they were."""
    folder = tmp_path / "site-packages"
    (folder / "mylib").mkdir(parents=True)
    (folder / "mylib" / "__init__.py").write_text(MYLIB)
    model_name = f"{__package__}.models_installed_package"
    assert "mylib" not in sys.modules and model_name not in sys.modules
    sys.path.insert(0, str(folder))
    importlib.invalidate_caches()
    try:
        yield importlib.import_module(model_name)
    finally:
        sys.path.remove(str(folder))
        sys.modules.pop(model_name, None)
        sys.modules.pop("mylib", None)
        parent = sys.modules.get(__package__)
        if parent is not None and hasattr(parent, "models_installed_package"):
            delattr(parent, "models_installed_package")


DOUBLE_BODY = """
Block 'entry':
  [0] LOAD_CONST => temp[1] = 2 (SSA: Int)
  [1] MULT => temp[2] = temp[0] * temp[1] (SSA: Int)
  [2] RETURN => return temp[2]
"""


@pytest.mark.parametrize("entry, callee, calls", [
    # Imported by name, and named through its module.
    ("doubled_plus_one", "double$Int", ["[0] CALL => temp[1] = double$Int(temp[0]) (SSA: Int)"]),
    ("quadrupled", "mylib.double$Int", ["[0] CALL => temp[1] = mylib.double$Int(temp[0]) (SSA: Int)",
                                        "[1] CALL => temp[2] = mylib.double$Int(temp[1]) (SSA: Int)"]),
])
def test_an_annotated_function_of_an_installed_package_compiles_as_the_models_own(installed, entry, callee, calls):
    prog = Program()
    prog.compile(getattr(installed, entry))
    assert prog.compiled_functions() == [f"{entry}$Int", callee]
    listing = prog.format_function_instructions(f"{entry}$Int")
    assert [line.strip() for line in listing.splitlines() if " CALL " in line] == calls
    assert prog.format_function_instructions(callee) == f"Instructions for function '{callee}':\n{DOUBLE_BODY}"


def test_an_installed_function_without_a_return_annotation_compiles_as_a_procedure(installed):
    # As the model's own would: every parameter is annotated, and it returns no value.
    prog = Program()
    prog.compile(installed.noted)
    assert prog.compiled_functions() == ["noted$Int", "mylib.note$Int"]
    listing = prog.format_function_instructions("noted$Int")
    assert [line.strip() for line in listing.splitlines() if " CALL " in line] == [
        "[0] CALL => mylib.note$Int(temp[0])"]


@pytest.mark.parametrize("entry, callee, function", [
    ("tripled", "mylib.untyped", "untyped"),
    ("summed", "mylib.half_typed", "half_typed"),
    # No parameter to annotate, and no annotation at all.
    ("constant_plus", "mylib.constant", "constant"),
    # The annotated callee before it passes; the call of the other is refused.
    ("doubled_and_tripled", "mylib.untyped", "untyped"),
    # A method of an object of the package: its receiver `self` carries no
    # annotation, whatever its other parameters carry.
    ("cleared", "mylib.CACHE.clear", "Cache.clear"),
    ("sized", "mylib.CACHE.size", "Cache.size"),
])
def test_an_installed_function_not_annotated_as_model_code_is_refused_at_its_call(installed, entry, callee,
                                                                                  function, refused):
    func = getattr(installed, entry)
    err = refused(func)
    lines = str(err).splitlines()
    assert lines[0] == (f"In function '{entry}$Int' ({installed.__file__}), line 2: "
                        + NOT_COMPILED.format(callee, function, "mylib"))
    assert lines[2] == f"  Line 2: {inspect.getsourcelines(func)[0][1].rstrip()}"
    assert own_notes(err) == []


def test_an_installed_function_with_an_unreadable_signature_is_refused_with_that_as_cause(installed, refused):
    err = refused(installed.described_plus)
    assert str(err).splitlines()[0] == (f"In function 'described_plus$Int' ({installed.__file__}), line 2: "
                                        + NOT_COMPILED.format("mylib.described", "described", "mylib"))
    with pytest.raises((TypeError, ValueError)) as host:
        inspect.signature(installed.mylib.described)
    assert type(err.__cause__) is type(host.value) and str(err.__cause__) == str(host.value)


def test_an_installed_function_calling_a_method_of_its_packages_object_is_refused_at_that_call(installed, refused):
    err = refused(installed.reset_in_package)
    lines = str(err).splitlines()
    assert lines[0] == (
        f"In function 'mylib.reset$Int' ({installed.mylib.__file__}), line 2: Cannot call 'CACHE.clear': it is the "
        "method 'clear' of an object of class 'Cache', which is not a dataclass, and methods are compiled only for "
        "the model's dataclasses. Write what it does as a function of the model, or make 'Cache' a dataclass and "
        "call the method on an object the function takes as a parameter.")
    assert lines[1:3] == ["  Line 1: def reset(x: int) -> int:", "  Line 2:     CACHE.clear()"]
    assert own_notes(err) == []
