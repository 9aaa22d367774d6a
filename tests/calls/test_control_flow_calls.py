"""Calls inside loops and branches, compiled end to end through the driver."""

from kestrix.program import Program

from . import models as m
from .harness import error_of, message


def compiled(func):
    prog = Program()
    (name,) = prog.compile(func)
    structure = prog._function_registry.get_instructions(name)
    return prog, [(b.label, [i["op"] for i in b.instructions]) for b in structure["blocks"]]


def test_loop_bodies_with_casts_and_enum_constructors():
    prog, blocks = compiled(m.loop_with_casts)
    by_label = dict(blocks)
    # float(i), int(total), bool(k): one CAST each, then the branch on bool(k).
    assert by_label["while1_body"] == ["MOVE", "CAST", "ADD", "MOVE", "CAST", "MOVE", "CAST", "JUMP_IF_FALSE"]
    assert by_label["if1"] == ["LOAD_CONST", "CAST", "MOVE"]
    # float(int(x)) over the list's element.
    assert by_label["while2_body"] == ["LIST_GET_S", "MOVE", "CAST", "CAST", "ADD", "MOVE"]
    reg = prog._dataclass_registry._enum_registry
    assert reg.is_registered(m.Color) and reg.get_qualified_name(m.Color) == "Color"


def test_while_test_with_a_cast_and_a_body_with_an_enum_constructor():
    _, blocks = compiled(m.while_with_enum)
    labels = [label for label, _ in blocks]
    assert "while1" in labels
    test_ops = dict(blocks)["while1"]
    assert "CAST" in test_ops and test_ops[-1] == "JUMP_IF_FALSE"


def test_print_of_a_variable_retired_after_its_block():
    assert message(error_of(m.print_retired)).startswith(
        "'inner' is first assigned inside the `if` at line 2 and is not visible here: a variable first assigned "
        "inside an if/else/loop body is local to that body.")
