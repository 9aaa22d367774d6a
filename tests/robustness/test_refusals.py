"""Every refusal of a user's input is a documented exception with a message a
user can act on, placed at the definition it concerns."""

import importlib.util
import linecache
import sys

import pytest

from kestrix.interpreter import ast_extraction, dataclass_discovery, signature_extraction
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.program import Program

from . import models as m
from . import models_callee_faults as mc
from . import models_future as mf

NOT_A_FUNCTION = "Expected a function defined with 'def', got "
LAMBDA = ("Function '<lambda>' is a lambda expression: Morvel compiles functions defined with 'def' in a source "
          "file; write it as a 'def' function.")


def refusal(func, exc_type=ValueError):
    with pytest.raises(exc_type) as info:
        Program().compile(func)
    return info.value


def definition_notes(exc):
    return [n for n in getattr(exc, "__notes__", []) if n.startswith(("In function", "In class"))]


def line_of(text, module=m):
    """The 1-based line of `text` in the model file."""
    lines = linecache.getlines(module.__file__)
    return next(i for i, line in enumerate(lines, 1) if line.rstrip() == text)


# A program is made for each call: one made as the module loads would live as
# long as the module, to the process's end.
ENTRY_POINTS = [
    lambda obj: Program().compile(obj),
    lambda obj: Program().add_function(obj),
    ast_extraction.extract_function_source_and_ast,
    ast_extraction.extract_function_ast,
    dataclass_discovery.collect_dataclasses_from_function,
    lambda obj: signature_extraction._extract_function_signature(obj, DataclassRegistry()),
]


@pytest.mark.parametrize("entry", ENTRY_POINTS)
@pytest.mark.parametrize("obj, what", [
    (None, "None"),
    (42, "an object of type 'int'"),
    (m.partial_good, "an object of type 'functools.partial'"),
    (m.Cell(1.0, 2), f"an object of type '{m.__name__}.Cell'"),
])
def test_entry_points_refuse_what_is_no_function_with_a_type_error(entry, obj, what):
    with pytest.raises(TypeError) as info:
        entry(obj)
    assert str(info.value) == NOT_A_FUNCTION + what


def test_a_class_is_refused_with_what_to_compile_instead():
    exc = refusal(m.Cell)
    assert str(exc) == ("'Cell' is a class, not a function: Morvel compiles functions defined with 'def'; a "
                        "dataclass is registered when a function's annotations name it, and its methods are "
                        "compiled when a function calls them.")


@pytest.mark.parametrize("func, message, def_line", [
    (m.coroutine, "Function 'coroutine' is defined with 'async def': Morvel compiles functions defined with a "
                  "plain 'def'.", "async def coroutine(x: int) -> int:"),
    (m.Holder.spread, LAMBDA, "    spread = (lambda self:"),
    (m.Holder().spread, LAMBDA, "    spread = (lambda self:"),
    (m.string_parameter, "Unsupported parameter type: <class 'str'> (parameter 'x' in function "
                         "'string_parameter')", "def string_parameter(x: str) -> int:"),
    (m.unresolved, "Cannot resolve type hints for function 'unresolved': name 'NoSuchName' is not defined",
     "def unresolved(x: \"NoSuchName\") -> int:"),
    (m.odd_annotation, "Unsupported parameter type: <LoudRepr object> (parameter 'x' in function "
                       "'odd_annotation')", "def odd_annotation(x: LoudRepr()) -> int:"),
    (m.broken_signature, "Cannot read the signature of function 'broken_signature': unexpected object 42 in "
                         "__signature__ attribute", "def broken_signature(x: int) -> int:"),
])
def test_refusals_before_any_body_name_the_definition_line(func, message, def_line):
    exc = refusal(func)
    assert str(exc) == message
    n = line_of(def_line)
    name = func.__name__
    assert definition_notes(exc) == [f"In function '{name}' ({m.__file__}), line {n}: the function is defined "
                                     f"here\n  Line {n}: {def_line}"]
    assert exc.__notes__[-1].startswith("Morvel compilation failed.")


SURROGATE_NAME = ("Function name {} holds a lone surrogate, which has no UTF-8 form: a compiled function is known "
                  "by its name, so the name must be ordinary text.")


@pytest.mark.parametrize("register, shown, def_line", [
    (lambda: Program().compile(m.renamed), "re\\ud800named", "def renamed(x: int) -> int:"),
    (lambda: Program().add_function(m.good, "go\udc80od"), "go\\udc80od", "def good(c: Cell, k: int) -> float:"),
])
def test_a_function_name_with_a_lone_surrogate_is_refused_at_the_definition(register, shown, def_line):
    # The host lets a program give a function any str as its name; a compiled
    # function's name must have a UTF-8 form.
    with pytest.raises(ValueError) as info:
        register()
    exc = info.value
    assert str(exc) == SURROGATE_NAME.format(f"'{shown}'")
    n = line_of(def_line)
    assert definition_notes(exc) == [f"In function '{shown}' ({m.__file__}), line {n}: the function is defined "
                                     f"here\n  Line {n}: {def_line}"]


def test_a_called_function_named_with_a_lone_surrogate_is_refused_at_its_definition():
    # The fault is the callee's, as when it is an entry: placed at its `def`, not at the call.
    exc = refusal(m.calls_renamed)
    assert str(exc) == SURROGATE_NAME.format("'re\\ud800named'")
    n = line_of("def renamed(x: int) -> int:")
    assert definition_notes(exc) == [f"In function 're\\ud800named' ({m.__file__}), line {n}: the function is "
                                     f"defined here\n  Line {n}: def renamed(x: int) -> int:"]


def test_a_qualified_name_with_a_lone_surrogate_is_only_read_for_its_nesting():
    program = Program()
    assert program.compile(m.calls_requalified) == ["calls_requalified$Int"]
    assert sorted(program.compiled_functions()) == ["calls_requalified$Int", "requalified$Int"]


def test_wrapper_loop_is_a_refusal_with_its_cause():
    exc = refusal(m.wrapped_loop)
    assert str(exc).startswith("Cannot extract source code for function 'wrapped_loop': ValueError: wrapper loop")
    assert isinstance(exc.__cause__, ValueError) and len(definition_notes(exc)) == 1


@pytest.mark.parametrize("read", [
    lambda f: Program().compile(f),
    lambda f: dataclass_discovery.collect_dataclasses_from_function(f),
    lambda f: signature_extraction._extract_function_signature(f, DataclassRegistry()),
])
def test_unresolvable_annotation_is_wrapped_the_same_way_everywhere(read):
    with pytest.raises(ValueError) as info:
        read(m.unresolved)
    assert str(info.value) == "Cannot resolve type hints for function 'unresolved': name 'NoSuchName' is not defined"
    assert isinstance(info.value.__cause__, NameError)


def test_operator_on_a_string_in_a_field_annotation_is_a_refusal_at_the_class():
    exc = refusal(mf.uses_node)
    assert str(exc) == ("Cannot resolve type hints for class 'Node': unsupported operand type(s) for |: "
                        "'types.GenericAlias' and 'str'")
    assert isinstance(exc.__cause__, TypeError)
    n = line_of("class Node:", mf)
    assert definition_notes(exc) == [f"In class 'Node' ({mf.__file__}), line {n}: the class is defined here\n"
                                     f"  Line {n}: class Node:"]
    # The same annotation on a parameter.
    assert isinstance(refusal(mf.node_parameter).__cause__, TypeError)


def test_a_body_refusal_keeps_its_statement_location_only():
    exc = refusal(m.undefined_name)
    assert str(exc).startswith("In function 'undefined_name$Int'")
    assert definition_notes(exc) == []


def test_enum_dataclass_with_a_failing_repr_is_handled_without_calling_it():
    with pytest.raises(AttributeError):
        repr(m.Shade.DARK)
    for func in (m.uses_painted, m.uses_shade, m.shade_default):
        try:
            Program().compile(func)
        except ValueError as exc:
            assert str(exc)


def _load(path, name):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("changed", [
    'def changed(x: int) -> int:\n    s = """never closed\n',
    'def changed(x: int) -> int:\n    return (x +\n',
])
def test_source_that_the_host_cannot_read_through_is_a_refusal(tmp_path, changed):
    """The file changed after the module was loaded: the text at the function's
    first line no longer forms a block."""
    path = tmp_path / "changing_model.py"
    path.write_text("def changed(x: int) -> int:\n    return x\n")
    module = _load(path, "kx_robust_changing_model")
    path.write_text(changed)
    linecache.checkcache(str(path))
    try:
        for entry in (Program().compile, ast_extraction.extract_function_source_and_ast,
                      ast_extraction.extract_function_ast):
            with pytest.raises(ValueError) as info:
                entry(module.changed)
            assert str(info.value).startswith("Cannot extract source code for function 'changed': ")
            assert info.value.__cause__ is not None
    finally:
        sys.modules.pop("kx_robust_changing_model", None)
        linecache.checkcache(str(path))


def test_a_class_refused_at_registration_is_placed_at_its_class_line():
    exc = refusal(m.uses_named)
    assert str(exc) == "Unsupported parameter type: <class 'str'>"
    n = line_of("class Named:")
    assert definition_notes(exc) == [f"In class 'Named' ({m.__file__}), line {n}: the class is defined here\n"
                                     f"  Line {n}: class Named:"]


@pytest.mark.parametrize("obj, what", [(None, "None"), (m.good, "an object of type 'function'")])
def test_method_intake_refuses_what_is_no_class(obj, what):
    with pytest.raises(TypeError) as info:
        ast_extraction.extract_method_from_dataclass(obj, "good")
    assert str(info.value) == "Expected a dataclass, got " + what


@pytest.mark.parametrize("method, message", [
    (m.Cell.scaled, "'Cell.scaled' is a method of class 'Cell': Morvel compiles module-level functions as entries; "
                    "a method is compiled when a function calls it, so write a function that takes a 'Cell' and "
                    "calls the method, and compile that function."),
    (m.Cell(1.0, 2).scaled, "'Cell.scaled' is a method bound to a 'Cell' object: Morvel compiles module-level "
                            "functions as entries; write a function that calls the method and compile that "
                            "function."),
    (m.Cell.unit, "'Cell.unit' is a method bound to the class 'Cell': Morvel compiles module-level functions as "
                  "entries; write a function that calls the method and compile that function."),
])
def test_a_method_handed_in_as_an_entry_is_refused_with_what_to_compile_instead(method, message):
    for entry in (Program().compile, Program().add_function):
        with pytest.raises(ValueError) as info:
            entry(method)
        assert str(info.value) == message


def test_a_static_method_with_annotated_parameters_is_an_entry_like_a_function():
    assert Program().compile(m.Cell.halve) == ["halve$Float"]


@pytest.mark.parametrize("func", [mc.calls_before, mc.refused_callee, mc.calls_after])
def test_a_refused_callee_signature_is_placed_at_the_callee_whoever_compiles_it(func):
    exc = refusal(func)
    assert str(exc).startswith("Final[...] declares a non-rebindable dataclass FIELD and is only supported there")
    n = line_of("def refused_callee(x: Final[int]) -> int:", mc)
    assert definition_notes(exc) == [f"In function 'refused_callee' ({mc.__file__}), line {n}: the function is "
                                     f"defined here\n  Line {n}: def refused_callee(x: Final[int]) -> int:"]


@pytest.mark.parametrize("func, statement", [
    (mc.takes_from_zero, None),
    (mc.returns_from_zero, None),
    (mc.reads_from_zero, "    low = FromZero.LOW"),
])
def test_an_enum_fault_is_placed_at_the_enum_class_whoever_uses_it(func, statement):
    exc = refusal(func)
    assert str(exc) == ("FromZero has non-consecutive values: [0, 1]. Enum values must be consecutive integers "
                        "starting from 1 (i.e., [1, 2]). Consider using enum.auto() to automatically assign "
                        "consecutive values.")
    n = line_of("class FromZero(Enum):", mc)
    notes = definition_notes(exc)
    assert notes[0] == (f"In class 'FromZero' ({mc.__file__}), line {n}: the class is defined here\n"
                        f"  Line {n}: class FromZero(Enum):")
    # A statement that met the enum follows, as it does for a dataclass's fault.
    assert [note.splitlines()[-2] for note in notes[1:]] == ([f"  Line 2: {statement}"] if statement else [])
