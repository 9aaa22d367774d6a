"""What the README and docs/ say the compiler does, run: the exceptions of
`Program.compile` as its table gives them, its rules of the language with the
examples it shows, the documentation note, the Python example and the
editable install's build tools."""

import builtins
import importlib.abc
import importlib.util
import inspect
import linecache
import math
import os
import re
import signal
import subprocess
import sys
import tokenize
import tomllib
from pathlib import Path

import pytest

import readme_models as m
import readme_postponed_models as pm
from kestrix.interpreter import docs_urls
from kestrix.program import Program

ROOT = Path(__file__).resolve().parents[2]
MODELS = m.__file__


class Page:
    """A page of the user documentation: the README or a file of docs/."""

    def __init__(self, name: str):
        self.name = name
        self.text = (ROOT / name).read_text()
        # The prose wraps anywhere: claims are looked up with runs of
        # whitespace made single spaces.
        self.prose = " ".join(self.text.split())

    def says(self, claim: str) -> bool:
        return " ".join(claim.split()) in self.prose


README = Page("README.md")
LANGUAGE = Page("docs/language.md")
NOTES = Page("docs/notes.md")
COMMAND_LINE = Page("docs/command-line.md")
PYTHON_API = Page("docs/python-api.md")
DEVELOPMENT = Page("docs/development.md")


def refusal(*entries) -> ValueError:
    with pytest.raises(ValueError) as info:
        Program().compile(*entries)
    return info.value


def listing_body(func) -> list[str]:
    """The listing of `func` compiled on its own, without its header line."""
    prog = Program()
    [name] = prog.compile(func)
    return prog.format_function_instructions(name).splitlines()[1:]


def at(function: str, line: int, message: str) -> str:
    return f"In function '{function}' ({MODELS}), line {line}: {message}"


# ---- what Program.compile raises, row by row of the README's table ---------

TABLE_HEAD = "| given to `Program().compile(...)` | raises | the message begins |"


def compile_table() -> list[tuple[list[str], str, str]]:
    """The rows of the table: the examples given, the exception named, the
    start of its message."""
    lines = PYTHON_API.text[PYTHON_API.text.index(TABLE_HEAD):].splitlines()
    assert lines[1] == "|---|---|---|"
    rows = []
    for line in lines[2:]:
        if not line.startswith("|"):
            break
        given, raises, begins = (cell.strip() for cell in line.strip().strip("|").split("|"))
        rows.append((re.findall(r"`([^`]+)`", given), raises.strip("`"), begins.strip("`")))
    return rows


ROWS = compile_table()

# Each example of the table -> the object handed to Program.compile.
GIVEN = {
    "42": 42,
    "None": None,
    "functools.partial(step, 1)": m.partial_step,
    "Shop": m.Shop,
    "lambda x: x": m.shout,
    "print": print,
    "def double(x: int) -> int: return 2 * x": m.double,
    "shop.restock": m.Shop(3).restock,
    "async def tick(x: int) -> int": m.tick,
    'def price(x: "Nope") -> float': m.price,
    'stock: "Nope"': m.stock_of,
    "return 0 <= x < n": m.in_range,
}
# The source the example quotes, where it quotes one.
QUOTED_IN = {"def double(x: int) -> int: return 2 * x": m.double, "async def tick(x: int) -> int": m.tick,
             'def price(x: "Nope") -> float': m.price, 'stock: "Nope"': m.Depot,
             "return 0 <= x < n": m.in_range}
DOCS_NOTE = ("Morvel compilation failed. For the language rules and supported constructs, see "
             + docs_urls.MORVEL_REFERENCE)


def raised_by(obj) -> BaseException:
    with pytest.raises(BaseException) as info:
        Program().compile(obj)
    return info.value


def test_the_table_gives_every_case_once():
    examples = [example for given, _, _ in ROWS for example in given]
    assert sorted(examples) == sorted(GIVEN)
    for example, holder in QUOTED_IN.items():
        assert example in inspect.getsource(holder)


@pytest.mark.parametrize("given, raises, begins", ROWS, ids=[row[0][0] for row in ROWS])
def test_each_row_of_the_table_is_what_compile_raises(given, raises, begins):
    for example in given:
        error = raised_by(GIVEN[example])
        assert type(error) is getattr(builtins, raises)
        assert str(error).startswith(begins), str(error)


@pytest.mark.parametrize("example", list(GIVEN))
def test_every_value_error_ends_with_the_documentation_note_and_no_type_error_has_it(example):
    error = raised_by(GIVEN[example])
    notes = getattr(error, "__notes__", [])
    if isinstance(error, ValueError):
        assert notes[-1] == DOCS_NOTE
    else:
        assert isinstance(error, TypeError)
        assert not any("kestrix.example" in note for note in notes)


def test_the_readme_quotes_the_documentation_note_and_names_its_own_reference():
    assert PYTHON_API.says(f"Every refusal, a `ValueError`, ends with the note `{DOCS_NOTE}` (the `TypeError`s carry "
                           "no such note)")
    assert PYTHON_API.says("the toolkit's documentation site, which is not part of this repository; here, "
                           "[The language it compiles](language.md) is the reference")
    assert LANGUAGE.text.startswith("# The language it compiles\n")


class Limit(ValueError):
    """A time limit's exception of the model's own."""


@pytest.mark.skipif(not hasattr(signal, "SIGALRM"), reason="POSIX signals")
@pytest.mark.parametrize("error_class", [ValueError, Limit])
def test_a_value_error_that_is_no_refusal_ends_the_request_as_itself_with_nothing_added(error_class):
    assert PYTHON_API.says("Any other exception that ends a request, a `ValueError` that the model's code or a "
                           "signal's handler raises too, reaches the caller as the very object, with nothing added.")
    raised = []

    def handler(signum, frame):
        raised.append(error_class("the model's time limit"))
        raise raised[-1]

    def hook(frame, event, arg):
        # The request's work begins: the handler runs at its first line.
        if event == "call" and frame.f_code is Program._carry_out.__code__:
            sys.setprofile(None)
            signal.raise_signal(signal.SIGALRM)

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        sys.setprofile(hook)
        with pytest.raises(error_class) as info:
            Program().compile(m.mean)
    finally:
        sys.setprofile(None)
        signal.signal(signal.SIGALRM, previous)
    assert info.value is raised[0]
    assert not hasattr(info.value, "__notes__")


def test_a_refused_entry_leaves_the_program_as_it_was():
    prog = Program()
    prog.compile(m.mean)
    before = prog.format_function_instructions("mean$l1_Float")
    for obj in (42, m.shout, m.price, m.stock_of):
        with pytest.raises((TypeError, ValueError)):
            prog.compile(obj)
    assert prog.format_function_instructions("mean$l1_Float") == before


# ---- the language: what compiles and what is refused -----------------------

TUPLES = ("Tuples are not supported in Morvel. Use a dataclass with named fields, or separate variables. "
          "(Returning multiple values IS supported: 'return a, b' with 'x, y = f(...)' at the call site.)")
PRINT_CALL = ("print() arguments are not evaluated in compiled code and must not call anything; call the "
              "function in a statement of its own and print the variable that holds its result")

# What the README says compiles, the code of the model it is said of, the model.
COMPILES = [
    ("a function returns several values with a `tuple[...]` return annotation and `return a, b`",
     "-> tuple[float, int]:", m.mean_and_count),
    ("a caller unpacks them at once, one target per value, `a, b = f(x)`", "m, n = mean_and_count(xs)", m.mean),
    ("assign one variable at a time, and swap two through a third", "t = a", m.swapped_through_a_third),
    ("`for i, x in enumerate(xs)` unpacks too", "for i, x in enumerate(xs):", m.enumerated),
    ("the shape given to a numpy creator, `np.zeros((n, n))`", "np.zeros((n, n))", m.square_of_zeros),
    ("`np.zeros((n, n))`, `np.ones((2, 3))`, `np.full((n, n), 1.5)` (or as `shape=`), makes an array of that rank",
     "np.zeros(shape=(n, n))", m.creators_given_shapes),
    ("an index of an array of rank 2 or more is a tuple of one index per dimension, `q[i, j]`, read or assigned",
     "q[i, j] = 2.0", m.cell_assigned),
    ("write `agents: list[int] = []`", "agents: list[int] = []", m.agents_annotated),
    ("write `0 <= x and x < n`", "0 <= x and x < n", m.in_range_two_tests),
    ("write `total = 0.0`", "total = 0.0", m.total_from_float),
    ("or declare the type: `total: float = 0`", "total: float = 0", m.total_declared),
    ("an `int` fits a `float` variable", "total = n", m.int_into_float),
    ("a quoted annotation of a parameter, a result or a dataclass field (`shop: \"Shop\"`) is read as the "
     "annotation", 'def restocked(shop: "Shop") -> "Shop":', m.restocked),
    ("or a dataclass field (`shop: \"Shop\"`)", "b: Branch", m.branch_stock),
    ("write `s: Shop = shop`", "s: Shop = shop", m.plain_local),
    ("A docstring, or any string standing as a statement of its own, compiles to nothing",
     '"a string standing as a statement"', m.checked_with_a_string_statement),
    ("An `assert` needs a message, a string literal or an f-string with bare placeholders",
     'f"x={x} too large"', m.checked),
    ("Copy the parameter to a local variable and change that", "left = n", m.countdown),
    ("A static method called through its class compiles as the plain function it is, whatever its parameters "
     "(`Crate.unit()`, `Crate.scaled(c.size, 2)`)", "Crate.unit()", m.units_through_the_class),
    ("whatever its parameters (`Crate.unit()`, `Crate.scaled(c.size, 2)`)", "Crate.scaled(c.size, 2)",
     m.static_with_parameters),
    ("A class method can be written as a module-level function", "return Crate(0)", m.empty_crate),
    ("a parameter, field or result annotated `Node | None`", "head: Node | None", m.length),
    ("(or `Optional[Node]`) holds an object or `None`, tested with `is None` and `is not None`",
     "head: Optional[Node]", m.head_value),
    ("Pass a second parameter that says whether the value is there (`x: int, has_x: bool`) instead",
     "x: int, has_x: bool", m.number_if_there),
    ("The call stands alone as a statement or as the whole right-hand side of an assignment to new variables, "
     "and its results are read after `sync_worlds()`", "taken = plant.take(clone(load))", m.send),
    ("an argument is a const object, a bundle (a dataclass whose fields are all `Final` numbers or arrays)",
     "works.take_rates(rates)", m.send_const),
    ("a bundle (a dataclass whose fields are all `Final` numbers or arrays)", "works.take_batch(batch)",
     m.send_bundle),
    ("`Const()`, as in `Annotated[list[float], Const()]`", "Annotated[list[float], Const()]", m.total_of),
    ("Such a parameter takes only a const value: another `Const()` parameter", "return total_of(xs)",
     m.passes_const_parameter),
    ("a field of a `@const_dataclass` object", "total_of(w.values)", m.passes_const_field),
    ("a local variable declared `Const()` where its value is made (`xs: Annotated[list[float], Const()] = "
     "[1.0, 2.0]`)", "xs: Annotated[list[float], Const()] = [1.0, 2.0]", m.passes_const_local),
    ("or a list or array made in the call itself: a literal, a copy (`total(xs.copy())`, `total(sorted(xs))`, "
     "`asum(np.array(a))`) or a new array (`asum(np.zeros(n))`)", "asum(np.array(a)) + asum(np.zeros(n))",
     m.passes_what_the_call_makes),
    ("So is a dotted path from a module-level name: a field of an object the module holds (`PARAMS.beta` with "
     "`PARAMS = Params(0.3, [4, 8])`), an attribute of a class or of a module (`Config.RATE`, `math.pi`)",
     "PARAMS.beta * x + Config.RATE + math.pi", m.reads_module_paths),
    ("pass the object to the function as a parameter and assign the field of the parameter", "params.beta = beta",
     m.set_beta),
    ("A subclass has the fields and methods of its base class", "return c.measured()", m.city_size),
    ("write the subclass where the object is taken (a function per class)", "c: City", m.city_size_of_its_own),
]


@pytest.mark.parametrize("claim, code, model", COMPILES, ids=[model.__name__ for _, _, model in COMPILES])
def test_what_the_readme_says_compiles_compiles(claim, code, model):
    assert LANGUAGE.says(claim)
    assert code in inspect.getsource(model)
    [name] = Program().compile(model)
    assert name == model.__name__ or name.startswith(model.__name__ + "$")



CONST_EXPECTED = "Type mismatch for argument 'xs': expected const list[Float], got list[Float]"
UNDEFINED = "Variable '{}' is used before being defined. Variable must be defined before use."

# What the README says is refused, the code of the model it is said of, the
# model, the first line of the error.
REFUSED = [
    ("a caller unpacks them at once, one target per value", "m, n, k = mean_and_count(xs)", m.too_many_targets,
     at("too_many_targets$l1_Float", 2, "Expression must return exactly 3 value(s), but got 2 value(s).")),
    ("`nr, nc = r, c` and `a, b = b, a` are refused (\"Tuples are not supported in Morvel. ...\")",
     "nr, nc = r, c", m.spans, at("spans$Int$Int", 2, TUPLES)),
    ("`nr, nc = r, c` and `a, b = b, a` are refused", "a, b = b, a", m.swapped,
     at("swapped$Int$Int", 4, TUPLES)),
    ("So are `both = mean_and_count(xs)` (the values kept together)", "both = mean_and_count(xs)",
     m.kept_together,
     at("kept_together$l1_Float", 2, "Expression must return exactly 1 value(s), but got 2 value(s). "
                                     "Function calls returning tuples cannot be used here.")),
    ("`return mean_and_count(xs)` (unpack them and return `m, n`)", "return mean_and_count(xs)", m.passed_on,
     at("passed_on$l1_Float", 2, "Return statement has 1 value(s) but function signature expects 2 return "
                                 "value(s).")),
    ("and a parameter annotated `tuple[int, int]`", "rc: tuple[int, int]", m.tuple_parameter,
     "Unsupported parameter type: tuple[int, int] (parameter 'rc' in function 'tuple_parameter')"),
    ("`agents = []` is refused (\"Cannot infer type for variable 'agents' from empty list literal. ...\")",
     "agents = []", m.agents_unannotated,
     at("agents_unannotated$Int", 2, "Cannot infer type for variable 'agents' from empty list literal.")),
    ("An enum derives from `Enum` itself and from nothing else: `class Level(IntEnum)` is refused wherever `Level` "
     "is used (\"Level must derive directly from enum.Enum, not (<enum 'IntEnum'>,)\"", "level: Level", m.level_of,
     "Level must derive directly from enum.Enum, not (<enum 'IntEnum'>,)"),
    ("and so are a `Flag` and a mixed-in type (`class Level(int, Enum)`)", "bits: Bits", m.bits_of,
     "Bits must derive directly from enum.Enum, not (<flag 'Flag'>,)"),
    ("and so are a `Flag` and a mixed-in type (`class Level(int, Enum)`)", "tier: Tier", m.tier_of,
     "Tier must derive directly from enum.Enum, not (<class 'int'>, <enum 'Enum'>)"),
    ("a chained comparison such as `0 <= x < n` is refused (\"Only single comparison supported\")",
     "return 0 <= x < n", m.in_range, at("in_range$Int$Int", 2, "Only single comparison supported")),
    ("After `total = 0`, `total += 0.5` is refused (\"Type mismatch: cannot assign Float to variable 'total' "
     "(expected Int)\")", "total += 0.5", m.total_from_int,
     at("total_from_int$l1_Float", 4, "Type mismatch: cannot assign Float to variable 'total' (expected Int)")),
    ("a `float` does not fit an `int` one", "total = 0.5", m.float_into_int,
     at("float_into_int$Int", 3, "Type mismatch: cannot assign Float to variable 'total' (expected Int)")),
    ("A string value is refused (`label = \"stock\"`: \"Unsupported constant type: str\")", 'label = "stock"',
     m.string_value, at("string_value$Int", 2, "Unsupported constant type: str")),
    ("and so are `str` parameters and results (\"Unsupported parameter type: <class 'str'> (parameter 'label' "
     "in function ...)\")", "label: str", m.string_parameter,
     "Unsupported parameter type: <class 'str'> (parameter 'label' in function 'string_parameter')"),
    ("and so are `str` parameters and results", "-> str:", m.string_result,
     "Unsupported parameter type: <class 'str'> (return type of function 'string_result')"),
    ("but that of a local variable is not (`s: \"Shop\" = shop` is refused", 's: "Shop" = shop', m.quoted_local,
     at("quoted_local$Shop", 2, "Invalid type annotation: Unsupported parameter type: 'Shop'")),
    ("An `assert` needs a message", "assert x >= 0\n", m.assert_without_message,
     at("assert_without_message$Int", 2, "Assert requires a message string (literal or simple f-string)")),
    ("a string literal or an f-string", '"x must " + "not be negative"', m.assert_message_sum,
     at("assert_message_sum$Int", 2, "Assert message must be a literal string or a simple f-string")),
    ("with bare placeholders (`{x}`, no `!r` and no format after a colon)", "{x:.2f}", m.assert_message_format,
     at("assert_message_format$Int", 2,
        "Assert f-strings must use bare {expr} without !r/!s/!a or format specifiers")),
    ("and so is an argument that calls anything (`print(step(s))`: \"print() arguments are not evaluated in "
     "compiled code and must not call anything; ...\")", "print(step(s))", m.print_a_call,
     at("print_a_call$Int", 2, PRINT_CALL)),
    ("A name not defined at the `print` is refused", "print(t)", m.print_before_assignment,
     at("print_before_assignment$Int", 2,
        "Variable 't' is used before being defined. Variable must be defined before use.")),

    ("`n = n - 1` in a function that takes `n` is refused (\"Cannot assign to parameter 'n'. Function parameters "
     "are read-only.\")", "n = n - 1", m.countdown_in_place,
     at("countdown_in_place$Int", 2, "Cannot assign to parameter 'n'. Function parameters are read-only.")),
    ("Called on an object it is refused (`c.unit()`: \"Cannot call 'unit' on an object: it is a static method of "
     "class 'Crate', which takes no object. Call it through its class, as in Crate.unit(...).\")", "c.unit()",
     m.units_through_an_object,
     at("units_through_an_object$Crate", 2, "Cannot call 'unit' on an object: it is a static method of class "
        "'Crate', which takes no object. Call it through its class, as in Crate.unit(...).")),
    ("and so is a class method (`Crate.empty()`: \"Cannot call 'Crate.empty': it is the class method 'empty' of "
     "class 'Crate', and class methods are not compiled. Build the object with the class itself, as in Crate(...), "
     "or with a function of the model that builds it.\")", "Crate.empty()", m.class_method_call,
     at("class_method_call", 2, "Cannot call 'Crate.empty': it is the class method 'empty' of class 'Crate', and "
        "class methods are not compiled. Build the object with the class itself, as in Crate(...), or with a "
        "function of the model that builds it.")),
    ("A method of an object that the module holds is refused at its call: of a plain class (`CACHE.clear()` where "
     "`CACHE = Cache()`: \"Cannot call 'CACHE.clear': it is the method 'clear' of an object of class 'Cache', which "
     "is not a dataclass, and methods are compiled only for the model's dataclasses. ...\")", "CACHE.clear()",
     m.reset,
     at("reset", 2, "Cannot call 'CACHE.clear': it is the method 'clear' of an object of class 'Cache', which is not "
        "a dataclass, and methods are compiled only for the model's dataclasses. Write what it does as a function "
        "of the model, or make 'Cache' a dataclass and call the method on an object the function takes as a "
        "parameter.")),
    ("`x: int | None` is refused (\"Optional[int] is not supported\")", "x: int | None", m.optional_number,
     "Optional[int] is not supported"),
    ("anywhere else it is refused (\"A @separate_world_class method call ('Plant.take') may only appear as a "
     "standalone statement or as the direct right-hand side of an assignment to fresh variable(s). ...\")",
     "return plant.take(clone(load)) + 1.0", m.send_in_an_expression,
     at("send_in_an_expression$Plant$Load", 2,
        "A @separate_world_class method call ('Plant.take') may only appear as a standalone statement or as the "
        "direct right-hand side of an assignment to fresh variable(s). Bind its result to a new variable and call "
        "sync_worlds() before using it.")),
    ("a mutable object is refused (\"Argument 'load' of world method 'Plant.take' is a MUTABLE object ('Load') "
     "crossing a @separate_world_class boundary. ...\")", "taken = plant.take(load)", m.send_mutable,
     at("send_mutable$Plant$Load", 2,
        "Argument 'load' of world method 'Plant.take' is a MUTABLE object ('Load') crossing a "
        "@separate_world_class boundary. Changes to it would not be reflected across the boundary (unlike CPython "
        "reference semantics), so only deeply-const objects, bundles (all-Final dataclasses of primitives/ndarrays) "
        "or freshly cloned values may cross: pass clone(...) of it.")),
    ("A result is a number, a Boolean, an enum member or an array: a method that returns an object is refused at "
     "such a call", "load = works.last_load()", m.receive_object,
     at("receive_object$Works", 2,
        "A @separate_world_class method called asynchronously ('Works.last_load') can only return primitives "
        "(int/float/bool/enum) or ndarrays; it returns Object(Load). Results flush at sync_worlds() \u2014 return "
        "bulk data through a (shared) ndarray.")),
    ("assigning a field is refused (\"Cannot assign to field 'rate' of a const object.\")", "rates.rate = 2.0",
     m.set_rate, at("set_rate$Rates", 2, "Cannot assign to field 'rate' of a const object.")),
    ("the list or array a parameter holds may not be changed (\"Cannot call 'append()' on a const list.\")",
     "xs.append(1.0)", m.append_to_const,
     at("append_to_const$c_l1_Float", 2, "Cannot call 'append()' on a const list.")),
    ("Around a class it is refused: mark the class `@const_dataclass` instead", "c: Annotated[Crate, Const()]",
     m.const_object,
     "Const() annotation is not valid for object type 'Crate'. Use @const_dataclass to mark the class as const."),
    ("A list or array that a variable or an ordinary parameter holds is refused, and so is a `clone(...)` of it "
     "(\"Type mismatch for argument 'xs': expected const list[Float], got list[Float]\")", "return total_of(xs)",
     m.passes_a_list, at("passes_a_list$l1_Float", 2, CONST_EXPECTED)),
    ("and so is a `clone(...)` of it", "total_of(clone(xs))", m.passes_a_clone,
     at("passes_a_clone$l1_Float", 2, CONST_EXPECTED)),
    ("A list or array that a variable or an ordinary parameter holds is refused", "return asum(a)",
     m.passes_an_array_variable,
     at("passes_an_array_variable$Int", 3, "Type mismatch for argument 'a': expected const "
        "Object(KX!NDArray[float64, rank=1]), got Object(KX!NDArray[float64, rank=1])")),
    ("A const value does not fit a parameter without `Const()` either (\"Type mismatch for argument 'xs': "
     "expected list[Float], got const list[Float]\")", "return plain_sum(xs)", m.passes_const_to_plain,
     at("passes_const_to_plain$c_l1_Float", 2,
        "Type mismatch for argument 'xs': expected list[Float], got const list[Float]")),
    ("So `PARAMS.sizes[0]` is refused, for `PARAMS.sizes` is a list", "PARAMS.sizes[0]", m.reads_a_list_field,
     at("reads_a_list_field", 2, UNDEFINED.format("PARAMS"))),
    ("and so is `p = PARAMS`", "p = PARAMS", m.reads_the_object, at("reads_the_object", 2, UNDEFINED.format("PARAMS"))),
    ("a numpy scalar (`np.float64(0.3)`) is not a constant", "NUMPY_BETA * x", m.reads_a_numpy_scalar,
     at("reads_a_numpy_scalar$Float", 2, UNDEFINED.format("NUMPY_BETA"))),
    ("`PARAMS.beta = x` is refused (\"Variable 'PARAMS' is used before being defined. ...\")", "PARAMS.beta = x",
     m.set_module_beta, at("set_module_beta$Float", 2, UNDEFINED.format("PARAMS"))),
    ("`region_size(c)` for `def region_size(r: Region)` is refused (\"Type mismatch for argument 'r': expected "
     "Object(Region), got Object(City)\")", "return region_size(c)", m.city_as_region,
     at("city_as_region$City", 2, "Type mismatch for argument 'r': expected Object(Region), got Object(City)")),
]


@pytest.mark.parametrize("claim, code, model, first_line", REFUSED, ids=[row[2].__name__ for row in REFUSED])
def test_what_the_readme_says_is_refused_is_refused(claim, code, model, first_line):
    assert LANGUAGE.says(claim)
    source = inspect.getsource(model)
    assert code in source
    error = refusal(model)
    assert str(error).splitlines()[0] == first_line
    assert error.__notes__[-1] == DOCS_NOTE
    if first_line.startswith("In function"):
        # The quoted lines, after the message (of one line or more), are the
        # model's own, numbered from its `def`.
        after = str(error).splitlines()[1:]
        quoted = after[next(k for k, text in enumerate(after) if text.startswith("  Line ")):]
        lines = source.splitlines()
        assert quoted[0] == f"  Line 1: {lines[0]}"
        assert all(text == f"  Line {n}: {lines[n - 1]}"
                   for text, n in ((q, int(q.split(":")[0].split()[1])) for q in quoted))


def test_an_enum_of_another_base_is_refused_with_a_note_on_the_line_of_its_class():
    assert LANGUAGE.says("with a note that gives the line of the `class`")
    line = inspect.getsourcelines(m.Level)[1]
    assert refusal(m.level_of).__notes__[0] == (f"In class 'Level' ({MODELS}), line {line}: the class is defined "
                                                f"here\n  Line {line}: class Level(IntEnum):")


def test_the_readme_names_every_example_model():
    # tests/driver/test_examples.py holds each of them to compiling whole.
    assert README.says("The four models of `examples/` compile whole")
    names = sorted(path.name for path in (ROOT / "examples").glob("*.py"))
    assert len(names) == 4 and all(f"\n- `examples/{name}`" in README.text for name in names)


@pytest.mark.parametrize("model", [m.mean_and_count, m.mean, m.checked, m.step_and_print, m.countdown, m.empty_crate,
                                   m.length, m.send, m.set_beta, m.city_size])
def test_the_readme_shows_its_examples_as_they_compile(model):
    assert f"\n{inspect.getsource(model)}" in LANGUAGE.text
    [name] = Program().compile(model)
    assert name == model.__name__ or name.startswith(model.__name__ + "$")


def test_a_chain_in_a_while_test_gets_the_assignment_inside_the_loop(written_as_noted):
    assert NOTES.says("In the test of a `while` loop, the moved code goes at the top of the body of a `while True:` "
                      "loop that ends with `break` where the test fails")
    for model in (m.count_in_range, m.count_in_range_written_out):
        assert f"\n{inspect.getsource(model)}" in NOTES.text
    note = refusal(m.count_in_range).__notes__[0]
    assert note.endswith("in place of the statement, write\n    while True:\n        v = xs.pop()\n"
                         "        if not (0 < v and v < 5):\n            break\n        <the body of the loop>")
    written_as_noted(note, m.count_in_range_written_out)
    Program().compile(m.count_in_range_written_out)


def test_a_chain_under_not_is_written_with_the_parentheses_its_place_needs():
    assert LANGUAGE.says("as in\n`'if not (0 <= x and x < n):'`, with the parentheses each place needs")
    note = refusal(m.out_of_range).__notes__[0]
    assert note.endswith("as in 'if not (0 <= x and x < n):'.")


def test_a_chain_with_nothing_to_move_is_joined_in_its_place_on_one_line():
    assert NOTES.says("for `while n < 10 and 0 <= n < b:` the note says `'while n < 10 and 0 <= n and n < b:'`")
    note = refusal(m.steps_below).__notes__[0]
    assert note.endswith("as in 'while n < 10 and 0 <= n and n < b:'.")


def test_a_shared_operand_without_a_call_is_written_at_both_its_reads():
    assert NOTES.says("for\n`if node is not None and 0 < -node.value < 10:` it says\n"
                      "`'if node is not None and 0 < -node.value and -node.value < 10:'`")
    note = refusal(m.node_in_range).__notes__[0]
    assert note.endswith("as in 'if node is not None and 0 < -node.value and -node.value < 10:'.")


def test_the_list_of_a_pop_is_read_before_an_index_that_rebinds_it():
    assert NOTES.says("for `q.waiting.pop(admit(q, c))`, where `admit` rebinds `q.waiting`, the form takes the item "
                      "from the list Python took it from")
    note = refusal(m.serve_admitted).__notes__[0]
    assert "write\n    items = q.waiting\n    i = admit(q, c)\n    item = items[i]\n" in note


def test_the_value_of_a_conditional_expression_is_declared_a_float():
    assert NOTES.says("(`r: float = 0` for `ws.pop(0) if a > 0 else 0`, and for `xs.pop(0) / 2 if a > 0 else 0`; "
                      "nested in another branch, `r1: float = 1` for `(xs.pop(0) / 2 if b > 0 else 1) if a > 0 else "
                      "0`)")
    for model in (m.front_or_zero, m.halved_front_or_zero):
        assert "write\n    ok = a > 0\n    r: float = 0\n    if ok:\n" in refusal(model).__notes__[0]
    note = refusal(m.halved_front_or_one_or_zero).__notes__[0]
    assert "write\n    ok = a > 0\n    r: float = 0\n    if ok:\n        ok1 = b > 0\n        r1: float = 1\n" in note


def test_a_new_variable_is_named_apart_from_the_function_s_names_but_not_its_attributes():
    assert NOTES.says("the name followed by a number where the name is taken (`r1` where `r` is), and the name of an "
                      "attribute the function reads is none of its variables (a field `q.items` leaves the name "
                      "`items` free)")
    assert "\n        r1: float = 1\n" in refusal(m.halved_front_or_one_or_zero).__notes__[0]
    assert "\n    items = q.waiting\n" in refusal(m.serve_admitted).__notes__[0]


def test_the_steps_write_the_list_as_it_stands_where_the_index_cannot_change_it():
    assert NOTES.says("for `q.items.pop(n // 2)` the steps write `q.items` as it stands")
    note = refusal(m.take_half).__notes__[0]
    assert "write\n    i = n // 2\n    item = q.items[i]\n    rest = q.items.copy()\n    q.items.clear()\n" in note


def test_a_signed_name_is_read_where_it_stands():
    assert NOTES.says("each part that Python evaluates before the moved code and that is more than a name or a "
                      "constant, signed or not (`-n`), or an attribute of a module's name is read into a variable "
                      "first")
    note = refusal(m.negated_below_popped).__notes__[0]
    assert note.endswith("write\n    v = xs.pop()\n    return -n < v and v < 5")


def test_the_advice_to_take_items_from_the_end_names_the_list_as_written_where_that_reads_it_again():
    assert NOTES.says("The note on a pop ends with advice to keep the list in reverse order and take each item from "
                      "the end, with the list as written where writing it again reads the same list (a name, an "
                      "attribute, an item): `q.waiting.pop()`.")
    note = refusal(m.serve_admitted).__notes__[0]
    assert note.endswith("take each from the end with q.waiting.pop().")


def test_a_list_that_a_call_gives_is_read_into_a_variable_once_which_the_note_names_after():
    assert NOTES.says("and writing it again runs that code again: the note begins by reading it into a variable once "
                      '("Read the list into a variable once, as in items = make_parts()", for `make_parts().pop(0)` in '
                      'words; where the note writes a form, "as the code below does with items = make_list()", for '
                      "`make_list().pop(0)`, the form's own first read of it), and names that variable wherever it "
                      "names the list after, in the advice too (`items.pop()`). Followed word for word, the note reads "
                      "the list once.")
    form_note = refusal(m.front_of_made_list).__notes__[0]
    words_note = refusal(m.front_of_made_parts_or_new).__notes__[0]
    for note in (form_note, words_note):
        assert "list.pop() takes the last item, as in items.pop()." in note
        assert note.endswith("take each from the end with items.pop().")
    assert form_note.startswith("Read the list into a variable once, as the code below does with items = make_list():")
    assert form_note.count("make_list()") == 2  # in the first sentence, and where the form reads it
    assert "write\n    items = make_list()\n    item = items[0]\n" in form_note
    assert words_note.startswith("Read the list into a variable once, as in items = make_parts(), where the pop "
                                 "would read it:")
    assert words_note.count("make_parts()") == 1
    assert ("as in item = items[0]; copy the list, as in rest = items.copy(); clear it, as in items.clear();"
            in words_note)


def test_the_words_of_a_pop_s_note_read_each_value_once_the_list_before_the_index():
    assert NOTES.says('("read the list into a variable once, as in items = b.parts; read the index into a variable '
                      'once, as in i = restock(b);", for `b.parts.pop(restock(b))`, where `restock` rebinds `b.parts`)')
    assert NOTES.says("counted as Python counts an index that may be negative (`k != i % len(rest)`)")
    note = refusal(m.restocked_part_or_new).__notes__[0]
    assert ("in this order: read the list into a variable once, as in items = b.parts; read the index into a variable "
            "once, as in i = restock(b); read the item into a variable, as in item = items[i];") in note
    assert "as in items.append(rest[k]) for each k in range(len(rest)) where k != i % len(rest);" in note


@pytest.mark.parametrize(("model", "written"), [
    (m.order_or_none, "    ok = a > 0\n    r: Order | None = None\n    if ok:\n        item = objs[0]\n"),
    (m.order_or_made, "    r: Order | None = None\n    if ok:\n        item = orders[0]\n"),
    (m.order_or_made, "        r = item\n    else:\n        r = mk(a)\n    x = r\n"),
    (m.order_or_other, "    ok = a > 0\n    r = other\n    if ok:\n"),
    (m.line_or_none, "    r: Store.Line | None = None\n"),
], ids=["none", "call", "call-under-else", "name", "nested-class"])
def test_a_variable_for_an_object_is_declared_with_its_class_or_none(model, written):
    assert NOTES.says("where the item is an object and the variable first holds `None` (the other branch is `None`, or "
                      "is assigned under the `else`), it is declared `r: C | None = None`, its class written as the "
                      "function's module names it, the fewest parts first")
    assert NOTES.says("For `return objs.pop(0) if a > 0 else None` the form writes `r: Order | None = None`, then `if "
                      "ok:` takes the item, and for `x = orders.pop(0) if a > 0 else mk(a)` the `else:` assigns "
                      "`mk(a)`; beside a name, the variable first holds it (`r = other`).")
    assert f"\n{written}" in refusal(model).__notes__[0]


@pytest.mark.parametrize(("model", "written"), [
    (m.row_or_empty, "    ok = a > 0\n    r: list[int] = []\n    if ok:\n        item = rows[0]\n"),
    (m.row_or_empty, "        r = item\n    else:\n        r = []\n    return r\n"),
    (m.grid_or_made, "    r: list[list[float]] = []\n"),
], ids=["declared", "empty-under-else", "nested"])
def test_a_variable_for_a_list_is_declared_with_its_type_and_first_holds_an_empty_list(model, written):
    assert NOTES.says("where the item is a list and the other branch is assigned under the `else`, the variable is "
                      "declared with the list's type, its items written as the function's annotations write them")
    assert NOTES.says("For `return rows.pop(0) if a > 0 else []` the form writes `r: list[int] = []`, then `if ok:` "
                      "takes the item and the `else:` assigns `[]`.")
    assert f"\n{written}" in refusal(model).__notes__[0]


@pytest.mark.parametrize(("model", "written"), [
    (m.shades_or_new, "    r: list[Shade] = []\n"),
    (m.typed_row_or_made, "    r: List[int] = []\n"),
], ids=["enum-members", "typing-list"])
def test_a_list_of_enum_members_and_a_list_typing_names_are_declared_as_the_annotations_write_them(model, written):
    assert NOTES.says("`r: list[Part] = []`, and for enum members `r: list[Shade] = []`, the class named as above), "
                      "and the list's type too: where they write `typing.List`, or the function or its module binds "
                      "`list`, as `List[int]`, under the name the module binds `typing.List` to")
    assert f"\n{written}" in refusal(model).__notes__[0]


@pytest.mark.parametrize(("model", "written"), [
    (pm.typed_row_or_empty, "    r: list[int] = []\n"),
    (pm.typed_row_beside_list, "    r: List[int] = []\n"),
], ids=["built-in-list", "function-binds-list"])
def test_a_list_in_a_module_with_postponed_annotations_is_declared_as_the_built_in_list(model, written):
    assert NOTES.says("In a module with `from __future__ import annotations`, whose annotations are kept as text, the "
                      "form writes `list[...]` whatever they write (`r: list[int] = []` for `rows: List[List[int]]`), "
                      "unless the function or its module binds `list`.")
    assert f"\n{written}" in refusal(model).__notes__[0]


def test_a_test_s_outcome_is_kept_as_a_truth_value():
    assert NOTES.says("So `if xs and xs.pop(0) > 3:` gets `ok = len(xs) > 0`, then `if ok:` takes the item and assigns "
                      "`ok = item > 3`")
    note = refusal(m.first_above).__notes__[0]
    assert "write\n    ok = len(xs) > 0\n    if ok:\n        item = xs[0]\n" in note
    assert "\n        ok = item > 3\n    if ok:\n" in note


def test_a_pop_of_an_object_of_a_class_no_name_reaches_gets_words_that_say_why():
    assert NOTES.says("or the pop's item is of a type the form declares no variable of (an enum member, an array, or a "
                      "list of arrays), or an object, or a list of objects or enum members, of a class that no name of "
                      "the function's module reaches, which the note says), the note says in words what to do")
    assert "To take the item at index 0, do this" in refusal(m.front_of_made_parts_or_new).__notes__[0]
    note = refusal(m.crate_or_last).__notes__[0]
    assert note.startswith("list.pop() takes the last item, as in crates.pop(). The statement is not written out: a "
                           "variable declared before the 'if' to hold the item would name its class, "
                           "'_crate_class.<locals>.Crate', and no name of the function's module reaches that class. "
                           "To take the item at index 0, do this where the pop stands")


def test_steps_count_where_the_function_s_names_hide_range_or_len():
    assert NOTES.says("In a function whose names hide either built-in (it or its module binds `range` or `len`: a "
                      "variable, a parameter, a name of an enclosing function, a number or a function of the "
                      "module's), a form's steps call neither and count instead")
    note = refusal(m.front_beside_len).__notes__[0]
    assert ("write\n    item = xs[-2]\n    rest = xs.copy()\n    xs.clear()\n    count = 0\n    for x in rest:\n"
            "        count += 1\n    k = 0\n    for x in rest:\n        if k != count - 2:\n"
            "            xs.append(x)\n        k += 1\n    return item * len\n") in note
    assert NOTES.says("The words, which call them, say so before the steps (\"but this function or its module binds "
                      "'len': give it another name before following them\")")
    words = refusal(m.shade_beside_len).__notes__[0]
    assert ("as in xs.pop(). The steps call the built-ins range() and len(), but this function or its module binds "
            "'len': give it another name before following them. To take the item at index a, do this") in words
    # Where a form can be written, it counts, and asks to rename nothing.
    form = refusal(m.row_of_ints_beside_len).__notes__[0]
    assert "    r: list[int] = []\n" in form and "k = 0\n" in form and "another name" not in form


def test_the_value_of_a_conditional_beside_a_call_is_declared_with_its_type_s_zero():
    assert NOTES.says("(for `len(xs) if x > 0 else xs.pop(0)`: `r: int = 0`, then `if ok:` assigns `len(xs)` and the "
                      "`else:` takes the item)")
    note = refusal(m.front_beside_a_count).__notes__[0]
    assert ("write\n    ok = x > 0\n    r: int = 0\n    if ok:\n        r = len(xs)\n    else:\n"
            "        item = xs[0]\n") in note
    assert note.count("\n        r = item\n    return r\n") == 1


@pytest.mark.parametrize(("model", "runs"), [
    (m.counted_in_range, "runs the model's code"), (m.count_in_range, "holds a call"),
], ids=["getitem", "call"])
def test_a_chain_s_note_says_what_runs_in_the_operands_it_reads_once(model, runs):
    assert NOTES.says('''and the note says which: each operand it shares that "holds a call", that "runs the model's
                      code", or that "holds a call or runs the model's code"''')
    assert f"with each operand it shares that {runs} read once into a variable" in refusal(model).__notes__[0]


def test_an_item_read_through_getitem_is_read_once():
    assert NOTES.says("or a read that calls a method of the model's own (`c[0]` of an object whose class defines "
                      "`__getitem__`, `==` on objects whose class defines `__eq__`), is read into a new variable, once")
    note = refusal(m.counted_in_range).__notes__[0]
    assert note.endswith("write\n    v = c[0]\n    if 0 <= v and v < a:\n        <the body of the 'if'>")


def test_a_pop_in_the_target_of_an_assignment_is_written_in_python_s_order():
    assert NOTES.says("(for `xs[xs.pop(0)] = 5`, the steps, then `xs[item] = 5`; a tuple target unpacks the value into "
                      "the items before that one and new variables from it on, as in `n, v = pair(len(xs))`); an "
                      "augmented assignment's target first, so for `ys[xs.pop(0)] += len(xs)` the steps, then "
                      "`ys[item] += len(xs)`")
    steps = "    item = xs[0]\n    rest = xs.copy()\n    xs.clear()\n"
    assert f"write\n{steps}" in refusal(m.pop_in_target).__notes__[0]
    assert "            xs.append(rest[k])\n    xs[item] = 5\n" in refusal(m.pop_in_target).__notes__[0]
    assert f"write\n    n, v = pair(len(xs))\n{steps}" in refusal(m.pop_in_unpacked_target).__notes__[0]
    assert "            xs.append(rest[k])\n    ys[item] = v\n" in refusal(m.pop_in_unpacked_target).__notes__[0]
    augmented = refusal(m.pop_in_augmented_target).__notes__[0]
    assert "            xs.append(rest[k])\n    ys[item] += len(xs)\n" in augmented


def test_an_augmented_assignment_to_an_item_reads_its_target_first():
    assert NOTES.says("for `xs[1] += xs.pop(0)` the form reads `v = xs[1]` first, takes the item, then writes `v += "
                      "item` and `xs[1] = v`")
    note = refusal(m.merge_front).__notes__[0]
    assert "write\n    v = xs[1]\n    item = xs[0]\n" in note
    assert "\n    v += item\n    xs[1] = v\n" in note


def test_a_guarded_chain_gets_the_form_written_out_with_the_outcome_of_its_test_kept(written_as_noted):
    assert NOTES.says("it goes under an `if` on a variable that keeps the\noutcome of the test, assigned once before "
                      "it")
    for model in (m.count_light, m.count_light_written_out):
        assert f"\n{inspect.getsource(model)}" in NOTES.text
    note = refusal(m.count_light).__notes__[0]
    assert "        ok = len(weights) > 0\n        if ok:\n" in note
    written_as_noted(note, m.count_light_written_out)
    Program().compile(m.count_light_written_out)
    # Tested again after the pop, the guard would fail for a list of one item.
    assert NOTES.says("tested again after `weights.pop()`, `len(weights) > 0` would\nfail for a list of one item")
    for weights in ([8.0], [8.0, 30.0], [30.0, 8.0], [], [1.0, 2.0, 3.0]):
        assert m.count_light(list(weights), 25.0) == m.count_light_written_out(list(weights), 25.0)
    assert m.count_light([8.0], 25.0) == 1


def test_strings_standing_as_statements_compile_to_nothing():
    plain = listing_body(m.checked_without_docstring)
    assert listing_body(m.checked) == plain
    assert listing_body(m.checked_with_a_string_statement) == plain


def test_an_assert_f_string_is_kept_as_written():
    assert LANGUAGE.says("so `f\"x={x} too large\"` gives the message `x={x} too large`")
    asserts = [line for line in listing_body(m.checked) if "ASSERT" in line]
    assert [line.split(" , ", 1)[1] for line in asserts] == ["'x must not be negative'", "'x={x} too large'"]


def test_print_compiles_to_nothing():
    assert LANGUAGE.says("`print` (compiles to nothing, see below)")
    assert LANGUAGE.says("`print(...)` compiles to nothing and its arguments are not evaluated: a function does the "
                         "same with or without it.")
    assert listing_body(m.step_and_print) == listing_body(m.step_silently)
    assert LANGUAGE.says("The arguments may name variables, parameters, fields and constants, in f-strings too.")
    assert listing_body(m.print_fields_and_constants) == listing_body(m.no_print)


# ---- the Python example, and the editable install --------------------------

PYTHON_EXAMPLE_LEAD = "From Python, started in the repository root"


def python_example() -> str:
    after = README.text[README.text.index(PYTHON_EXAMPLE_LEAD):]
    return after.split("```python\n", 1)[1].split("```", 1)[0]


def run_python(code: str, cwd: Path) -> subprocess.CompletedProcess:
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    env["SKBUILD_EDITABLE_VERBOSE"] = "0"  # a development install may rebuild on import; keep that quiet
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=cwd, env=env)


def test_the_python_example_runs_in_the_repository_root():
    result = run_python(python_example(), ROOT)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "Instructions for function 'step_reward$Warehouse$Costs$Int$Int$Float':"
    assert lines[2] == "Block 'entry':"


def test_the_python_example_stops_at_the_import_anywhere_else(tmp_path):
    result = run_python(python_example(), tmp_path)
    assert result.returncode == 1 and result.stdout == ""
    last = result.stderr.splitlines()[-1]
    assert last == "ModuleNotFoundError: No module named 'examples'"
    assert README.says(f"stops at the import with `{last}`")


def test_scripts_setup_installs_what_the_editable_install_builds_with():
    # With --no-build-isolation pip builds with what the environment holds.
    assert DEVELOPMENT.says("With `--no-build-isolation` pip builds with the tools already installed in the "
                            "environment (scikit-build-core, nanobind, CMake, Ninja), and `scripts/setup` is what "
                            "installs them")
    assert "pip install --no-build-isolation --config-settings=editable.rebuild=true" in DEVELOPMENT.text
    # The tools it installs: what pyproject.toml's build-system asks for, as
    # the script reads it, with CMake and Ninja.
    setup = (ROOT / "scripts" / "setup").read_text()
    [reading] = [line for line in setup.splitlines() if line.startswith("mapfile -t build_requires")]
    read = subprocess.run(["bash", "-c", reading + '; printf "%s\\n" "${build_requires[@]}"'], cwd=ROOT,
                          capture_output=True, text=True, check=True).stdout.splitlines()
    assert read == tomllib.loads((ROOT / "pyproject.toml").read_text())["build-system"]["requires"]
    assert 'pip install -q --disable-pip-version-check "${build_requires[@]}" cmake ninja' in setup
    assert DEVELOPMENT.says("in a fresh environment the command fails with "
                            "`ModuleNotFoundError: No module named 'scikit_build_core'`")


def test_the_pip_commands_use_the_option_forms_every_pip_of_a_python_3_11_knows():
    assert DEVELOPMENT.says("the commands below and `scripts/setup` give pip's options in the long form that every "
                            "such pip knows (`--config-settings=...`, not `-C...`, which pip knows only from 23.1)")
    scripts = [(f"scripts/{script}", (ROOT / "scripts" / script).read_text()) for script in ("setup", "sanitize")]
    pages = [Page(path.relative_to(ROOT).as_posix()) for path in (ROOT / "README.md", *(ROOT / "docs").glob("*.md"))]
    for name, text in [(DEVELOPMENT.name, DEVELOPMENT.text), *scripts]:
        assert "--config-settings=" in text, name
    for name, text in [*((page.name, page.text) for page in pages), *scripts]:
        assert not re.search(r"(?<!\S)-C\S", text), name


def test_scripts_fuzz_help_gives_its_first_sentence_whole_and_lists_its_inputs():
    assert DEVELOPMENT.says("(`--help` lists its inputs)")
    fuzz = ROOT / "scripts" / "fuzz"
    docstring = fuzz.read_text().split('"""', 2)[1]
    first = " ".join(docstring.split("\n\n", 1)[0].split())
    assert first.startswith("Feed the front end") and first.endswith("a documented refusal.")
    result = subprocess.run([sys.executable, str(fuzz), "--help"], capture_output=True, text=True)
    assert result.returncode == 0
    shown = " ".join(result.stdout.split())
    assert first in shown
    assert all(option in shown for option in ("--stdlib", "--stdlib-tests", "--site-packages", "--modules",
                                              "--generated"))


def test_the_readme_shows_its_classes_and_a_function_without_parameters_as_they_compile():
    for shown in (m.Node, m.Plant, m.empty_crate, m.Region, m.City):
        assert f"\n{inspect.getsource(shown)}" in LANGUAGE.text
    assert Program().compile(m.empty_crate) == ["empty_crate"]


# ---- the modelling package's decorators and markers --------------------------


def test_the_package_exports_what_the_readme_describes():
    import kestrix.modelling as km

    for name in ("separate_world_class", "const_dataclass", "Const", "InterpreterImpl", "conforms"):
        assert name in km.__all__ and re.search(rf"^- `@?{name}\b", LANGUAGE.text, re.MULTILINE)


def test_an_implementation_class_is_compiled_where_the_abstract_type_is_written():
    assert LANGUAGE.says("the dataclass `Square` is compiled wherever the abstract type (a `Protocol`) is written, so "
                         "the function is registered for `Square` (`area_of$Square`)")
    assert "s: Annotated[Shape, InterpreterImpl(Square)]" in inspect.getsource(m.area_of)
    prog = Program()
    assert prog.compile(m.area_of) == ["area_of$Square"]
    assert "Square.area" in prog.format_function_instructions("area_of$Square")


def test_implements_is_decided_at_compile_time_by_the_conformance_test():
    from kestrix.modelling import conforms

    assert LANGUAGE.says("An `if` whose whole test is `implements(obj, Protocol)` is decided with it at compile time, "
                         "from the declared class of `obj`, and only the branch taken is compiled")
    assert conforms(m.Square, m.Shape) is True and conforms(m.Dot, m.Shape) is False
    # Dot has no area(): the body of the `if` compiles only because it is never taken.
    assert "return d.area()" in inspect.getsource(m.area_if_shape)
    assert listing_body(m.area_if_shape) == listing_body(m.no_area)


def test_what_conforms_raises_refuses_the_function_with_it_as_the_cause():
    assert LANGUAGE.says("a `TypeError` or `ValueError` it raises (a second argument that is a class but no "
                         "`Protocol`) refuses the function with \"implements(): <its text>\" at the test's line, with "
                         "that exception as its cause; any other exception goes on unchanged")
    exc = refusal(m.area_if_drawn)
    text = f"conforms() expects a typing.Protocol class as second argument, got {m.Drawn!r}"
    assert str(exc).splitlines()[0] == at("area_if_drawn$Dot", 2, f"implements(): {text}")
    assert type(exc.__cause__) is TypeError and str(exc.__cause__) == text


# ---- what the Python API keeps and what it does not compile ------------------


@pytest.mark.parametrize("wrapped", [m.doubled, m.cached], ids=["functools.wraps", "lru_cache"])
def test_a_wrapped_function_is_compiled_as_the_function_it_wraps(wrapped):
    assert PYTHON_API.says("compiles a function wrapped by a decorator that keeps it with `functools.wraps` "
                           "(`functools.lru_cache`, or a decorator of your own) as the function it wraps: what the "
                           "wrapper adds, a cache or a changed result, is not compiled")
    assert COMMAND_LINE.says("is compiled as that function: what the wrapper adds (a cache, a changed result) is not "
                             "compiled")
    # doubled doubles its result in Python; its listing is that of x + 1.
    assert wrapped(1) == (4 if wrapped is m.doubled else 2)
    assert listing_body(wrapped) == listing_body(m.plus_one)


def test_a_registered_function_that_does_not_compile_refuses_every_later_compile():
    assert PYTHON_API.says("A function registered this way that does not compile refuses every later `compile` of that "
                           "program, each refusal naming it: make a new `Program` to go on without it.")
    prog = Program()
    assert prog.add_function(m.never_compiles) == ["never_compiles$Int"]
    first_line = at("never_compiles$Int", 2, "Cannot assign to parameter 'x'. Function parameters are read-only.")
    for func in (m.countdown, m.scaled):
        with pytest.raises(ValueError) as info:
            prog.compile(func)
        assert str(info.value).splitlines()[0] == first_line
    assert prog.compiled_functions() == []
    assert Program().compile(m.countdown) == ["countdown$Int"]


# ---- the command line: its statuses, and a quiet rebuild -----------------------


def test_the_table_of_exit_statuses_is_the_command_lines_own():
    import kestrix.interpreter.command_line.statuses as cli

    head = "| status | when |\n|---|---|\n"
    rows = COMMAND_LINE.text[COMMAND_LINE.text.index(head) + len(head):].split("\n\n", 1)[0].splitlines()
    statuses = [int(row.split("|")[1]) for row in rows]
    assert statuses == [cli.EXIT_COMPILED, cli.EXIT_REFUSED, cli.EXIT_NOT_LOADED, cli.EXIT_INTERNAL_ERROR,
                        cli.EXIT_INPUT_OUTPUT, cli.EXIT_INTERRUPTED, 128 + 13]


def test_a_rebuild_on_import_keeps_standard_output_clean():
    assert DEVELOPMENT.says("That rebuild prints nothing (`editable.verbose = false` in `pyproject.toml`)")
    assert tomllib.loads((ROOT / "pyproject.toml").read_text())["tool"]["scikit-build"]["editable"]["verbose"] is False
    # In an editable install the import checks the build (and rebuilds what changed); nothing of it is printed.
    env = {key: value for key, value in os.environ.items() if key != "SKBUILD_EDITABLE_VERBOSE"}
    result = subprocess.run([sys.executable, "-c", "import kestrix.interpreter._native"], capture_output=True,
                            text=True, cwd=ROOT, env=env)
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""


# ---- module-level values, the model's own exceptions, a file that is gone ----


def test_paths_from_module_level_names_are_read_as_constants_when_the_function_is_compiled():
    # PARAMS.beta, Config.RATE (an int, made a float for the sum) and math.pi.
    loads = [line.split("=> ")[1] for line in listing_body(m.reads_module_paths) if "LOAD" in line]
    assert loads == ["temp[1] = 0.3 (SSA: Float)", "temp[3] = 2.0 (SSA: Float)", f"temp[5] = {math.pi} (SSA: Float)"]


@pytest.mark.parametrize("model, note", [
    (m.reads_a_list_field, "'PARAMS' is a module-level name bound to a value of type 'Params', which is not a "
                           "compile-time constant"),
    (m.set_module_beta, "'PARAMS' is a module-level name bound to an object of type 'Params': a function reads its "
                        "number, Boolean and enum fields as compile-time constants, and cannot assign them. Pass the "
                        "object to the function as a parameter and assign the field of the parameter, as in "
                        "'p.beta = ...' with a parameter 'p: Params'."),
])
def test_a_refused_use_of_a_module_held_object_has_a_note_that_says_what_to_write(model, note):
    assert LANGUAGE.says("with a note that says what to write: pass the object to the function as a parameter and "
                         "assign the field of the parameter")
    [first] = [text for text in refusal(model).__notes__ if text.startswith("'PARAMS'")]
    assert first.startswith(note)


def test_what_the_models_own_code_raises_comes_out_of_compile_as_it_was_raised():
    assert PYTHON_API.says("An exception that the model's own code raises while a function is compiled (the `__eq__` "
                           "of a metaclass, say) comes out of `compile` as the model raised it.")
    with pytest.raises(RuntimeError, match="^Touchy classes cannot be compared$") as info:
        Program().compile(m.read_gauge)
    assert info.traceback[-1].frame.code.path == Path(m.__file__)


@pytest.mark.parametrize("change, shown", [
    (Path.unlink, "Cannot read function 'step': the file it was defined in, '/home/me/shop.py', no longer exists "
                  "(it was deleted or moved after the function was defined). ..."),
    (lambda path: path.write_text("".join(path.read_text().splitlines(True)[:8])),
     "Cannot read function 'step': its file '/home/me/shop.py' no longer holds it: the function begins at line "
     "12, and the file now has 8 line(s). ..."),
], ids=["deleted", "shortened"])
def test_a_function_whose_file_is_gone_is_refused_with_the_file_and_the_cause(change, shown, tmp_path):
    assert PYTHON_API.says(f'"{shown}"')
    path = tmp_path / "shop.py"
    path.write_text("".join(f"X{i} = {i}\n" for i in range(11)) + "def step(x: int) -> int:\n    return x + 1\n")
    namespace = {"__name__": "shop_gone", "__file__": str(path)}
    exec(compile(path.read_text(), str(path), "exec"), namespace)
    change(path)
    error = refusal(namespace["step"])
    assert str(error).replace(str(path), "/home/me/shop.py").startswith(shown.removesuffix(" ..."))


@pytest.mark.parametrize("filename, text, shown", [
    ("/nonexistent/made_up.py", None,
     "Cannot read function 'made': its code names the file '/nonexistent/made_up.py', and no file of that name "
     "exists, nor does the line cache hold text under that name. ..."),
    ("other.py", "import os\n\nclass Other:\n    size = 1\n",
     "Cannot read function 'made': the text at line 3 of '/home/me/other.py', where its code begins, is not its "
     "definition (the text there is no function definition). ..."),
], ids=["no-such-file", "other-text"])
def test_a_function_made_by_exec_without_text_of_its_own_is_refused_with_what_is_known(filename, text, shown,
                                                                                       tmp_path):
    assert PYTHON_API.says(f'"{shown}"')
    assert PYTHON_API.says("Such a refusal ends with the remedy: make the function from its text compiled under a name "
                           "of its own in angle brackets, with that text put in `linecache` under that name before "
                           "`exec`.")
    if text is not None:
        (tmp_path / filename).write_text(text)
        filename = str(tmp_path / filename)
    source = "\n\ndef made(x: int) -> int:\n    return x + 1\n"
    namespace = {"__name__": "made_by_exec"}
    exec(compile(source, filename, "exec"), namespace)
    error = str(refusal(namespace["made"]))
    assert error.replace(str(tmp_path), "/home/me").startswith(shown.removesuffix(" ..."))
    assert error.endswith("exec(compile(source, filename, 'exec'), namespace)")
    # The remedy: the text compiled under a name of its own, in the line cache.
    linecache.cache["<made>"] = (len(source), None, source.splitlines(True), "<made>")
    try:
        exec(compile(source, "<made>", "exec"), namespace)
        assert Program().compile(namespace["made"]) == ["made$Int"]
    finally:
        del linecache.cache["<made>"]


def test_a_deleted_file_is_the_cause_whether_or_not_sys_modules_holds_the_module(tmp_path):
    assert PYTHON_API.says("A deleted file is the cause named whether or not `sys.modules` holds the module (one "
                           "loaded with `importlib.util.spec_from_file_location` and `exec_module` and never put there "
                           "too)")
    path = tmp_path / "shop.py"
    path.write_text("def step(x: int) -> int:\n    return x + 1\n")
    module_spec = importlib.util.spec_from_file_location("shop_unlisted", path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    path.unlink()
    assert "shop_unlisted" not in sys.modules
    assert str(refusal(module.step)).replace(str(path), "/home/me/shop.py").startswith(
        "Cannot read function 'step': the file it was defined in, '/home/me/shop.py', no longer exists (it was "
        "deleted or moved after the function was defined).")


class GeneratedCodeLoader(importlib.abc.SourceLoader):
    """A loader of generated code: the file it names is no file."""

    def __init__(self, text):
        self.text = text

    def get_filename(self, fullname):
        return "/virtual/nowhere/vmod.py"

    def get_data(self, path):
        return self.text.encode()


@pytest.mark.parametrize("loaded_by", ["source-file-loader", "generated-code-loader"])
def test_a_function_made_by_exec_in_a_modules_own_namespace_gets_execs_remedy_or_both(loaded_by, tmp_path,
                                                                                    monkeypatch):
    text = ("exec(compile('def made(x: int) -> int:\\n    return x + 1\\n', '/nonexistent/made_up.py', 'exec'), "
            "globals())\n")
    if loaded_by == "source-file-loader":
        assert PYTHON_API.says("A module imported from a `.py` file, or loaded with "
                               "`importlib.util.spec_from_file_location`, is run by importlib's loader of source "
                               "files, which compiles the module's code under that file's name and no other: a "
                               "function of such a module whose code names another file was made by `exec`, and its "
                               "refusal is exec's, with exec's remedy alone.")
        (tmp_path / "kx_vmod.py").write_text(text)
        module_spec = importlib.util.spec_from_file_location("kx_vmod", tmp_path / "kx_vmod.py")
    else:
        assert PYTHON_API.says("Where the loader names another file, or none, the function may be the loader's, "
                               "compiled under a name the loader no longer gives, or made by the module's own code "
                               'with `exec` in its namespace (`exec(compile(text, "/nonexistent/made_up.py", "exec"), '
                               "globals())`), and nothing tells the two apart")
        module_spec = importlib.util.spec_from_loader("kx_vmod", GeneratedCodeLoader(text))
    module = importlib.util.module_from_spec(module_spec)
    monkeypatch.setitem(sys.modules, "kx_vmod", module)
    module_spec.loader.exec_module(module)
    error = str(refusal(module.made))
    assert error.startswith("Cannot read function 'made': its code names the file '/nonexistent/made_up.py', and no "
                            "file of that name exists, nor does the line cache hold text under that name.")
    assert error.endswith("exec(compile(source, filename, 'exec'), namespace)")
    both = ("The function was made in the namespace of module 'kx_vmod', run by a loader whose get_filename names "
            "'/virtual/nowhere/vmod.py' for it instead. Either that loader compiled the module's code under the name "
            "the function's code names, or code made the function by exec in that namespace from text compiled under "
            "that name: which of the two cannot be told, and each has its own remedy.")
    if loaded_by == "source-file-loader":
        assert "If the loader compiled it" not in error and "The namespace the function was made in" in error
    else:
        assert PYTHON_API.says(f'"... {both}")') and both in error
        assert PYTHON_API.says('"If the loader compiled it:" the loader\'s remedy, "If exec made it:" exec\'s.')
        assert "If the loader compiled it: Put the module in sys.modules" in error
        assert "If exec made it: Make the function from its text compiled under a name of its own" in error


def test_a_function_of_a_loader_whose_module_the_module_table_does_not_hold_is_refused_as_quoted(monkeypatch):
    shown = ("Cannot read function 'made': its code names the file '/virtual/nowhere/vmod.py', ... The function was "
             "made by the loader of module 'kx_vmod', which the module table (sys.modules) does not hold under that "
             "name, so its text is not read through that loader.")
    assert PYTHON_API.says(f'("{shown}")')
    module_spec = importlib.util.spec_from_loader("kx_vmod", GeneratedCodeLoader(
        "def made(x: int) -> int:\n    return x + 1\n"))
    module = importlib.util.module_from_spec(module_spec)
    monkeypatch.setitem(sys.modules, "kx_vmod", module)
    module_spec.loader.exec_module(module)
    monkeypatch.delitem(sys.modules, "kx_vmod")
    error = str(refusal(module.made))
    head, tail = shown.split(" ... ")
    assert error.startswith(head.removesuffix("',") + "'") and tail in error


# ---- the reading steps' refusals, as the README quotes them -------------------


def made_from_file(path, text, name="f"):
    """The function `name` defined by running the file `path` that holds `text`."""
    path.write_text(text)
    namespace = {"__name__": "kx_read_quotes", "__file__": str(path)}
    exec(compile(text, str(path), "exec"), namespace)
    return namespace[name]


def as_quoted(text, quote):
    """`text` begins as `quote` does, where each "..." of the quote stands for
    any text (and a "..." at its end for the rest)."""
    pattern = ".*?".join(re.escape(part) for part in quote.split("..."))
    return re.match(pattern, text, re.DOTALL) is not None


READ_QUOTES_TEXT = "def f(x: int) -> int:\n    y = x + 1\n    return y\n"


@pytest.mark.parametrize("change, context", [
    (lambda path: path.write_text(""), "lineno is out of bounds" if sys.version_info >= (3, 13)
     else "could not get source code"),
    (lambda path: path.write_text("X = 1\n"), "lineno is out of bounds"),
], ids=["emptied", "shortened"])
def test_no_text_is_the_lookups_own_words(change, context, tmp_path):
    assert PYTHON_API.says('"No text" itself ("could not get source code", "lineno is out of bounds") is raised by the '
                           "front end's own lookup")
    step = made_from_file(tmp_path / "shop.py", "\n" * 5 + READ_QUOTES_TEXT)
    change(tmp_path / "shop.py")
    error = refusal(step)
    assert str(error).startswith("Cannot read function 'f': its file")
    assert type(error.__context__) is OSError and str(error.__context__) == context


def test_a_utf_16_text_without_its_byte_order_mark_is_refused_as_quoted(tmp_path):
    path = tmp_path / "shop.py"
    f = made_from_file(path, READ_QUOTES_TEXT)
    path.write_bytes(b"# -*- coding: utf-16 -*-\n" + READ_QUOTES_TEXT.encode())
    error = refusal(f)
    if sys.version_info < (3, 13):
        shown = ("Cannot read function 'f': the text of its file '/home/me/shop.py' cannot be decoded (UnicodeError: "
                 "UTF-16 stream does not start with BOM). ...")
        assert PYTHON_API.says(f'("{shown}"), with that error as the cause')
        assert type(error.__cause__) is UnicodeError
    else:
        shown = ("... cannot be decoded (UnicodeDecodeError: 'utf-16' codec can't decode bytes in position 0-1: "
                 "Stream does not start with BOM). ...")
        assert PYTHON_API.says(f'("{shown}"), with no cause')
        assert error.__cause__ is None
        shown = "Cannot read function 'f': the text of its file '/home/me/shop.py' " + shown.removeprefix("... ")
    assert as_quoted(str(error).replace(str(path), "/home/me/shop.py"), shown)


@pytest.mark.parametrize("text, shown, cause", [
    ('def f(x: int) -> int:\n    s = """abc\n    return x\n',
     "Cannot extract source code for function 'f': tokenize.TokenError: ('EOF in multi-line string', ...)",
     tokenize.TokenError),
    ("def f(x: int) -> int:\n    return x  # \ud800\n",
     "Invalid function syntax: 'utf-8' codec can't encode character '\\ud800' in position ...: surrogates not "
     "allowed", UnicodeEncodeError),
], ids=["token-error", "lone-surrogate"])
def test_the_block_finders_refusals_are_as_quoted(text, shown, cause, tmp_path):
    assert PYTHON_API.says(f'("{shown}"), with that error as the cause')
    path = tmp_path / "shop.py"
    f = made_from_file(path, READ_QUOTES_TEXT)
    # The text that the line cache holds for the file, whose block the block
    # finder reads.
    linecache.cache[str(path)] = (len(text), None, text.splitlines(True), str(path))
    try:
        error = refusal(f)
    finally:
        del linecache.cache[str(path)]
    assert type(error) is ValueError and as_quoted(str(error), shown)
    if cause is UnicodeEncodeError and sys.version_info < (3, 12):
        # Python's tokenizer takes the line; its parser refuses it.
        assert error.__cause__ is None and type(error.__context__) is cause
    else:
        assert type(error.__cause__) is cause


# ---- objects of a subclass, decorated line numbers, annotations that raise ---


def test_a_subclass_object_for_its_base_class_gets_a_note_that_says_what_to_write():
    assert LANGUAGE.says("A subclass has the fields and methods of its base class, but an object of a subclass does "
                         "not fit a parameter, variable or result of its base class: call a method of the base class "
                         "on it instead")
    assert LANGUAGE.says("with a note that says what to write instead: write the subclass where the object is taken (a "
                         "function per class), or make the function a method of the base class and call it on the "
                         "object; a method of a base class is compiled for each class that inherits it")
    note = refusal(m.city_as_region).__notes__[0]
    assert note.startswith("'City' is a subclass of 'Region', and an object fits only where its own class is "
                           "expected")
    assert "Write 'City' where it is taken (a function per class), or make the function a method of 'Region' and " \
           "call it on the object" in note
    prog = Program()
    prog.compile(m.city_size)
    assert prog.compiled_functions() == ["city_size$City", "City.measured"]


def test_a_decorated_function_counts_its_lines_from_its_first_decorator():
    assert COMMAND_LINE.says("A refusal of it names the file and the `def` of the function it wraps, wherever the "
                             "decorator is defined.")
    assert LANGUAGE.says("a line counted from the function's first line, which is line 1: its `def`, or for a "
                         "decorated function its first decorator; the quoted lines carry the same numbers, and the "
                         "first of them is that line 1")
    shown = LANGUAGE.text.split("ValueError: In function 'tariff$Int'", 1)[1].split("```", 1)[0]
    error = str(refusal(m.tariff))
    header, quoted = shown.splitlines()[0], shown.splitlines()[1:]
    assert error.startswith(f"In function 'tariff$Int'{header.removesuffix(' ...')}".replace("/home/me/rules.py",
                                                                                               MODELS))
    assert error.splitlines()[1:] == quoted


def test_an_exception_raised_while_an_annotation_is_evaluated_is_a_refusal_with_it_as_the_cause():
    assert PYTHON_API.says("One raised while an annotation is evaluated (a quoted annotation that calls a function of "
                           "the model, `def tax(x: \"rate()\") -> float`) is a refusal instead, as any annotation that "
                           "cannot be evaluated is: the `ValueError` \"Cannot resolve type hints for function 'tax': "
                           "...\" with the model's exception as its cause (`__cause__`).")
    assert 'def tax(x: "rate()") -> float:' in inspect.getsource(m.tax)
    error = refusal(m.tax)
    assert str(error) == "Cannot resolve type hints for function 'tax': no rate yet"
    assert type(error.__cause__) is m.RateUnknown


# ---- the command line's report on faults reached by several functions --------


def run_cli(model: Path) -> subprocess.CompletedProcess:
    env = {key: value for key, value in os.environ.items() if not key.startswith("PYTHON")}
    env["SKBUILD_EDITABLE_VERBOSE"] = "0"
    return subprocess.run([sys.executable, "-m", "kestrix.interpreter", str(model)], capture_output=True, text=True,
                          env=env)


def test_a_keyboard_interrupt_while_the_model_loads_ends_the_run_as_ctrl_c_does(tmp_path):
    assert COMMAND_LINE.says("A `KeyboardInterrupt` while the model loads, whether Ctrl-C sent it or the model raised "
                             "it, ends the run as Ctrl-C does: `error: interrupted while loading m.py`, status 130, no "
                             "traceback.")
    model = tmp_path / "m.py"
    model.write_text("raise KeyboardInterrupt\n")
    result = run_cli(model)
    assert (result.returncode, result.stdout, result.stderr) == (130, "", f"error: interrupted while loading {model}\n")


def test_a_fault_reached_through_a_second_name_is_one_fault(tmp_path):
    assert COMMAND_LINE.says("A function is one place whatever name reaches it: with `second_rate = rate`, a fault in "
                             "`rate` is registered, and placed, under each name a call uses (`rate$Int`, "
                             "`second_rate$Int`), and is still one fault.")
    model = tmp_path / "rates.py"
    model.write_text("def rate(x: int) -> int:\n    t = {1: 2}\n    return x\n\n\nsecond_rate = rate\n\n\n"
                     "def through(x: int) -> int:\n    return second_rate(x)\n")
    result = run_cli(model)
    assert result.returncode == 1
    assert result.stderr.count("Dictionaries are not supported") == 1
    assert result.stderr.splitlines()[-2:] == [
        "Not compiled because of this refusal: through",
        f"{model}: 0 functions compiled, 1 function refused, 1 function not compiled because it uses a refused "
        "function or class"]


def test_the_models_own_exception_met_by_several_functions_is_printed_once(tmp_path):
    assert COMMAND_LINE.says("The same exception met at the same place (the same frames) by later functions of the run "
                             "is printed once. A later function that meets it for the class or object an earlier one "
                             "met it for (it takes that class, or calls that function) is listed under it as kept from "
                             "compiling, as for a refused class; one that meets it for another class (two classes of "
                             "one metaclass whose `__eq__` raises) is refused by it too, and is named with the first "
                             "above the exception:")
    model = tmp_path / "vaults.py"
    model.write_text(
        "from dataclasses import dataclass\n\nLOADED = False\n\n\nclass Touchy(type):\n"
        "    def __eq__(cls, other):\n        if LOADED:\n            raise RuntimeError('no comparing')\n"
        "        return cls is other\n\n    __hash__ = type.__hash__\n\n\n@dataclass\n"
        "class Vault(metaclass=Touchy):\n    gold: int\n\n\n@dataclass\nclass Chest(metaclass=Touchy):\n"
        "    coins: int\n\n\ndef count(v: Vault) -> int:\n    return v.gold\n\n\n"
        "def audit(v: Vault) -> int:\n    return count(v)\n\n\ndef open_chest(c: Chest) -> int:\n"
        "    return c.coins\n\n\nLOADED = True\n")
    result = run_cli(model)
    assert result.returncode == 1
    assert result.stderr.count("RuntimeError: no comparing") == 1
    assert result.stderr.startswith(f"In functions 'count', 'open_chest' ({model}): ")
    assert result.stderr.splitlines()[-2:] == [
        "Not compiled because of this refusal: audit",
        f"{model}: 0 functions compiled, 2 functions refused, 1 function not compiled because it uses a refused "
        "function or class"]


def test_functions_of_modules_run_from_their_paths_are_named_by_their_files(tmp_path):
    assert PYTHON_API.says("for a module outside the table it names the function's file: \"'helper' here is the "
                           "function defined in '/home/me/south.py' (line 5), but this program already holds a "
                           "function of that name defined in '/home/me/north.py' (line 5): ...\"")
    import runpy

    steps = []
    for place in ("north", "south"):
        path = tmp_path / f"{place}.py"
        path.write_text(f"\"\"\"The {place}.\"\"\"\n\n\ndef helper(x: int) -> int:\n    return x\n\n\n"
                        f"def {place}_step(x: int) -> int:\n    return helper(x)\n")
        steps.append(runpy.run_path(str(path))[f"{place}_step"])
    prog = Program()
    prog.compile(steps[0])
    with pytest.raises(ValueError) as info:
        prog.compile(steps[1])
    assert (f"'helper' here is the function defined in '{tmp_path / 'south.py'}' (line 4), but this program already "
            f"holds a function of that name defined in '{tmp_path / 'north.py'}' (line 4): ") in str(info.value)
