"""A callee bound to something the module holds (a method of an object, a
class method) is refused at its call with what to write instead; a static
method called through its class is the plain function it holds, whatever else
the program compiles, and one called on an object is refused."""

import inspect

import pytest

from kestrix.program import Program

from . import models_bound_methods as m

OBJECT_METHOD = ("Cannot call '{0}': it is the method '{1}' of an object of class '{2}', which is not a dataclass, "
                 "and methods are compiled only for the model's dataclasses. Write what it does as a function of "
                 "the model, or make '{2}' a dataclass and call the method on an object the function takes as a "
                 "parameter.")
MODULE_OBJECT_METHOD = ("Cannot call '{0}': it is the method '{1}' of an object of the dataclass '{2}' that the "
                        "module holds, and a function calls methods only on objects it holds itself (a parameter or "
                        "a variable). Pass the object to the function as a parameter and call the method on it.")
CLASS_METHOD = ("Cannot call '{0}': it is the class method '{1}' of class '{2}', and class methods are not "
                "compiled. Build the object with the class itself, as in {2}(...), or with a function of the model "
                "that builds it.")
STATIC_ON_OBJECT = ("Cannot call '{0}' on an object: it is a static method of class '{1}', which takes no object. "
                    "Call it through its class, as in {1}.{0}(...).")


def marked(func):
    """The line number (the `def` being 1) and text of the line of `func` marked `# error`."""
    lines, _ = inspect.getsourcelines(func)
    (offset,) = [i for i, text in enumerate(lines) if "# error" in text]
    return offset + 1, lines[offset].rstrip()


@pytest.mark.parametrize("func, name, message", [
    (m.reset, "reset", OBJECT_METHOD.format("CACHE.clear", "clear", "Cache")),
    (m.sized, "sized$Int", OBJECT_METHOD.format("CACHE.size", "size", "Cache")),
    # Bound to a module-level name, and called by it.
    (m.reset_by_name, "reset_by_name", OBJECT_METHOD.format("clear_cache", "clear", "Cache")),
    (m.first_count, "first_count", MODULE_OBJECT_METHOD.format("FIRST.count", "count", "Store")),
    (m.build, "build$Int", CLASS_METHOD.format("Store.make", "make", "Store")),
    (m.build_through_object, "build_through_object$Store$Int", CLASS_METHOD.format("Store.make", "make", "Store")),
    (m.static_call_through_object, "static_call_through_object$Box$Int", STATIC_ON_OBJECT.format("add", "Box")),
])
def test_a_call_that_would_pass_a_hidden_receiver_is_refused_at_its_line(func, name, message, refused):
    err = refused(func)
    line, text = marked(func)
    lines = str(err).splitlines()
    assert lines[0] == f"In function '{name}' ({m.__file__}), line {line}: {message}"
    assert f"  Line {line}: {text}" in lines
    assert err.__notes__[:-1] == []


def listings(prog):
    return {name: prog.format_function_instructions(name) for name in prog.compiled_functions()}


STATIC_CALL = """Instructions for function 'static_call$Int':

Block 'entry':
  [0] CALL => temp[1] = Box.helper$Int(temp[0]) (SSA: Int)
  [1] RETURN => return temp[1]
"""
HELPER = """Instructions for function 'Box.helper$Int':

Block 'entry':
  [0] LOAD_CONST => temp[1] = 1 (SSA: Int)
  [1] ADD => temp[2] = temp[0] + temp[1] (SSA: Int)
  [2] RETURN => return temp[2]
"""


@pytest.mark.parametrize("entries", [
    (m.static_call,),
    (m.uses_box, m.static_call),
    (m.static_call, m.uses_box),
], ids=["alone", "class-registered-first", "class-registered-after"])
def test_a_static_method_called_through_its_class_compiles_as_the_plain_function_in_any_company(entries):
    prog = Program()
    prog.compile(*entries)
    compiled = listings(prog)
    assert compiled["static_call$Int"] == STATIC_CALL
    assert compiled["Box.helper$Int"] == HELPER
    assert set(compiled) == {"static_call$Int", "Box.helper$Int"} | ({"uses_box$Box"} if len(entries) > 1 else set())


def test_a_static_method_taking_an_object_of_its_class_is_called_with_it():
    prog = Program()
    prog.compile(m.static_call_with_a_box)
    assert prog.compiled_functions() == ["static_call_with_a_box$Box$Int", "Box.add$Box$Int"]
    assert prog.format_function_instructions("static_call_with_a_box$Box$Int") == (
        "Instructions for function 'static_call_with_a_box$Box$Int':\n\n"
        "Block 'entry':\n"
        "  [0] CALL => temp[2] = Box.add$Box$Int(temp[0], temp[1]) (SSA: Int)\n"
        "  [1] RETURN => return temp[2]\n")


def test_an_inherited_static_method_is_called_through_the_class_written():
    prog = Program()
    prog.compile(m.inherited_static_call)
    assert prog.compiled_functions() == ["inherited_static_call$Int", "Crate.helper$Int"]
    assert prog.format_function_instructions("Crate.helper$Int") == HELPER.replace("Box.helper", "Crate.helper")


@pytest.mark.parametrize("first", [m.static_call_with_a_box, m.uses_box])
def test_a_static_method_called_on_an_object_stays_refused_whatever_was_compiled_before(first):
    prog = Program()
    prog.compile(first)
    before = listings(prog)
    with pytest.raises(ValueError) as info:
        prog.compile(m.static_call_through_object)
    line, _ = marked(m.static_call_through_object)
    assert str(info.value).splitlines()[0] == (
        f"In function 'static_call_through_object$Box$Int' ({m.__file__}), line {line}: "
        + STATIC_ON_OBJECT.format("add", "Box"))
    assert listings(prog) == before
