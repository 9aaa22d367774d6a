"""Definite assignment over more than 64 fields, on instructions emitted by hand.

Each statement of the model bodies is emitted the way the statement compiler
does it: a mark first (statement, current block, instruction count), then its
instructions; the driver's closing steps follow.
"""

import ast
import inspect
import re
import textwrap

import pytest

from kestrix.interpreter.definite_assignment import analyze_custom_init
from kestrix.interpreter.instruction_generator import _analyze_reachability, _compute_fall_through
from .models import wide
from .registries import INT, class_registry, make_context, obj

REGISTRY = class_registry(wide.Wide)
FIELD = re.compile(r"self\.f(\d+)")


def compile_body(func):
    source = textwrap.dedent(inspect.getsource(func))
    func_ast = ast.parse(source).body[0]
    ctx = make_context({"self": obj("Wide")}, func_name="Wide.__init__", classes=REGISTRY,
                       source_lines=source.splitlines(), filename="wide.py")
    ctx.da_marks = []
    ctx.da_self_temp = 0
    marks = []
    for stmt in func_ast.body:
        block = ctx.ensure_current_block()
        marks.append((stmt, block.label, len(block.instructions)))
        text = ast.unparse(stmt)
        if text == "use(self)":
            ctx.add_instruction({"op": "CALL", "func_index": 0, "arg_temps": [0], "result_temps": []})
            continue
        fields = [int(n) for n in FIELD.findall(text)]
        target, value = fields[0], (fields[1] if len(fields) > 1 else None)
        t = ctx.get_temp()
        if value is None:
            ctx.add_instruction({"op": "LOAD_CONST", "const_index": 0, "temp": t})
        else:
            ctx.add_instruction({"op": "LOAD_FIELD", "obj_temp": 0, "field_index": value, "temp": t})
        ctx.temp_types[t] = INT
        ctx.add_instruction({"op": "STORE_FIELD", "obj_temp": 0, "field_index": target, "temp": t})
    ctx.da_marks = marks
    ctx.add_instruction({"op": "RETURN", "temps": []})
    _compute_fall_through(ctx.blocks)
    _, live = _analyze_reachability(ctx.blocks, ctx.label_to_block)
    return ctx, func_ast, live


def run(func):
    ctx, func_ast, live = compile_body(func)
    analyze_custom_init(ctx, func_ast, live)


@pytest.mark.parametrize("func", [wide.all_fields, wide.escape_after_all])
def test_wide_class_passes(func):
    run(func)


def line_of(func, text):
    lines = inspect.getsource(func).splitlines()
    return next(i + 1 for i, line in enumerate(lines) if line.strip() == text)


@pytest.mark.parametrize(
    "func, anchor, message",
    [
        (wide.misses_f65, "self.f69 = 69", "__init__ may return without assigning field(s): f65."),
        (wide.reads_f66_early, "self.f68 = self.f66",
         "Field 'self.f66' may be read before it is assigned in __init__."),
        (wide.final_f67_twice, "self.f67 = 1",
         "Final field 'self.f67' may be assigned more than once in __init__ (e.g. inside a loop or on more "
         "than one path)."),
        (wide.escapes_at_64, "use(self)",
         "'self' escapes __init__ before every field is assigned (unassigned: f64, f65, f66, f67, f68, f69). "
         "Assign all fields before passing 'self' around or calling methods on it."),
    ],
)
def test_wide_class_violations(func, anchor, message):
    with pytest.raises(ValueError) as exc:
        run(func)
    n = line_of(func, anchor)
    header = f"In function 'Wide.__init__' (wide.py), line {n}: {message}"
    assert str(exc.value).splitlines()[0] == header
    assert f"  Line {n}: " in str(exc.value)
