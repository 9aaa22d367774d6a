"""Definite assignment over branches, joins and loops, on hand-built blocks.

Each script emits a body the way the statement and control-flow compilers lay
it out: a mark before each statement, then its instructions and jumps.
"""

import ast
import inspect
import textwrap

import pytest

from kestrix.interpreter.definite_assignment import analyze_custom_init
from kestrix.interpreter.instruction_generator import _analyze_reachability, _compute_fall_through
from .models import da_shapes
from .registries import BOOL, INT, class_registry, make_context, obj

REGISTRY = class_registry(da_shapes.Pair, da_shapes.Frozen)


def build(func, script, registry=REGISTRY, func_name=None):
    source = textwrap.dedent(inspect.getsource(func))
    func_ast = ast.parse(source).body[0]
    stmts = {ast.get_source_segment(source, s).splitlines()[0]: s for s in ast.walk(func_ast)
             if isinstance(s, ast.stmt) and s is not func_ast}
    cls = func.__annotations__["self"].__name__
    ctx = make_context({"self": obj(cls), "flag": BOOL}, func_name=func_name or f"{cls}.__init__", classes=registry,
                       source_lines=source.splitlines(), filename="da_shapes.py")
    ctx.da_self_temp = 0
    marks = []
    base_calls = []
    for step, *arg in script:
        if step == "stmt":
            block = ctx.ensure_current_block()
            marks.append((stmts[arg[0]], block.label, len(block.instructions)))
        elif step == "store":
            t = ctx.get_temp()
            ctx.add_instruction({"op": "LOAD_CONST", "const_index": 0, "temp": t})
            ctx.temp_types[t] = INT
            ctx.add_instruction({"op": "STORE_FIELD", "obj_temp": 0, "field_index": arg[0], "temp": t})
        elif step == "use_self":
            r = ctx.get_temp()
            ctx.add_instruction({"op": "CALL", "func_index": 0, "arg_temps": [0], "result_temps": [r]})
            ctx.temp_types[r] = BOOL
        elif step == "base_call":
            ctx.add_instruction({"op": "CALL", "func_index": 0, "arg_temps": [0], "result_temps": []})
            block = ctx.current_block
            base_calls.append((block.label, len(block.instructions) - 1))
        elif step == "jf":
            ctx.add_conditional_jump("JUMP_IF_FALSE", 1 if not arg[1:] else arg[1], arg[0])
        elif step == "jump":
            ctx.add_jump(arg[0])
        elif step == "start":
            ctx.start_block(arg[0])
        elif step == "return":
            ctx.add_instruction({"op": "RETURN", "temps": []})
    ctx.da_marks = marks
    ctx.da_base_init_calls = base_calls
    last = ctx.blocks[-1]
    if last.can_fall_through:
        ctx.current_block = last
        ctx.add_instruction({"op": "RETURN", "temps": []})
    _compute_fall_through(ctx.blocks)
    _, live = _analyze_reachability(ctx.blocks, ctx.label_to_block)
    return ctx, func_ast, live, source.splitlines()


def check(func, script):
    ctx, func_ast, live, lines = build(func, script)
    analyze_custom_init(ctx, func_ast, live)


def fails(func, script):
    ctx, func_ast, live, lines = build(func, script)
    with pytest.raises(ValueError) as exc:
        analyze_custom_init(ctx, func_ast, live)
    return str(exc.value).splitlines()[0]


IF_ONLY = [("stmt", "if flag:"), ("jf", "after_if1"), ("start", "if1"), ("stmt", "self.a = 1"), ("store", 0),
           ("jump", "after_if1"), ("start", "after_if1"), ("stmt", "self.b = 2"), ("store", 1)]

IF_ELSE = [("stmt", "if flag:"), ("jf", "else1"), ("start", "if1"), ("stmt", "self.a = 1"), ("store", 0),
           ("jump", "after_if1"), ("start", "else1"), ("stmt", "self.a = 3"), ("store", 0),
           ("jump", "after_if1"), ("start", "after_if1"), ("stmt", "self.b = 2"), ("store", 1)]


def test_field_assigned_on_one_branch_only():
    assert fails(da_shapes.if_without_else, IF_ONLY) == (
        "In function 'Pair.__init__' (da_shapes.py), line 4: __init__ may return without assigning field(s): a.")


def test_field_assigned_on_both_branches():
    check(da_shapes.if_with_else, IF_ELSE)


def test_unmarked_join_is_reported_at_the_function():
    script = [("stmt", "self.a = 0"), ("store", 0), ("stmt", "if flag:"), ("jf", "else1"), ("start", "if1"),
              ("stmt", "self.b = 1"), ("store", 1), ("jump", "after_if1"), ("start", "else1"),
              ("stmt", "self.a = 3"), ("store", 0), ("jump", "after_if1"), ("start", "after_if1")]
    assert fails(da_shapes.if_else_last, script) == (
        "In function 'Pair.__init__' (da_shapes.py), line 1: __init__ may return without assigning field(s): b.")


def test_final_on_both_branches_passes():
    check(da_shapes.final_both_branches, [
        ("stmt", "if flag:"), ("jf", "else1"), ("start", "if1"), ("stmt", "self.a = 1"), ("store", 0),
        ("jump", "after_if1"), ("start", "else1"), ("stmt", "self.a = 2"), ("store", 0),
        ("jump", "after_if1"), ("start", "after_if1"), ("stmt", "self.b = 0"), ("store", 1)])


FINAL_TWICE = ("Final field 'self.a' may be assigned more than once in __init__ "
               "(e.g. inside a loop or on more than one path).")


def test_final_on_a_branch_and_after():
    script = [("stmt", "if flag:"), ("jf", "after_if1"), ("start", "if1"), ("stmt", "self.a = 1"), ("store", 0),
              ("jump", "after_if1"), ("start", "after_if1"), ("stmt", "self.a = 2"), ("store", 0),
              ("stmt", "self.b = 0"), ("store", 1)]
    assert fails(da_shapes.final_branch_then_after, script) == (
        f"In function 'Frozen.__init__' (da_shapes.py), line 4: {FINAL_TWICE}")


def test_final_inside_a_loop():
    script = [("stmt", "self.b = 0"), ("store", 1), ("stmt", "while flag:"), ("start", "while1"),
              ("jf", "after_while1"), ("start", "while1_body"), ("stmt", "self.a = 1"), ("store", 0),
              ("jump", "while1"), ("start", "after_while1")]
    assert fails(da_shapes.final_in_loop, script) == (
        f"In function 'Frozen.__init__' (da_shapes.py), line 4: {FINAL_TWICE}")


def test_escape_in_a_loop_test_is_judged_at_the_block_end():
    script = [("stmt", "self.a = 1"), ("store", 0), ("stmt", "while use(self):"), ("start", "while1"),
              ("use_self",), ("jf", "after_while1", 2), ("start", "while1_body"), ("stmt", "self.b = 2"),
              ("store", 1), ("jump", "while1"), ("start", "after_while1"), ("stmt", "self.b = 3"), ("store", 1)]
    assert fails(da_shapes.escape_in_loop_test, script) == (
        "In function 'Pair.__init__' (da_shapes.py), line 3: 'self' escapes __init__ before every field is "
        "assigned (unassigned: b).")


def test_escape_in_dead_code_is_not_reported():
    script = [("stmt", "self.a = 1"), ("store", 0), ("stmt", "self.b = 2"), ("store", 1), ("stmt", "return"),
              ("return",), ("stmt", "use(self)"), ("use_self",)]
    check(da_shapes.dead_escape, script)


BASE_REGISTRY = class_registry(da_shapes.Leaf)


def base_body(func, script):
    ctx, func_ast, live, lines = build(func, script, BASE_REGISTRY, "Leaf.__init__@Root")
    ctx.da_base_mask = 0b11
    with pytest.raises(ValueError) as exc:
        analyze_custom_init(ctx, func_ast, live)
    return str(exc.value).splitlines()[0]


def test_base_body_may_not_touch_subclass_fields():
    script = [("stmt", "self.a = 1"), ("store", 0), ("stmt", "self.c = 2"), ("store", 2),
              ("stmt", "self.b = 3"), ("store", 1)]
    assert base_body(da_shapes.base_body_touches_subclass, script) == (
        "In function 'Leaf.__init__@Root' (da_shapes.py), line 3: Root.__init__ touches 'self.c', a field of the "
        "subclass 'Leaf'.")


def test_receiver_never_escapes_a_base_body():
    script = [("stmt", "self.a = 1"), ("store", 0), ("stmt", "self.b = 2"), ("store", 1),
              ("stmt", "use(self)"), ("use_self",)]
    assert base_body(da_shapes.base_body_escapes, script) == (
        "In function 'Leaf.__init__@Root' (da_shapes.py), line 4: 'self' may not be passed around or have methods "
        "called on it inside Root.__init__ when it runs for a 'Leaf' (the subclass's fields are not assigned yet).")


def test_base_body_universe_is_the_base_fields():
    script = [("stmt", "self.b = 2"), ("store", 1)]
    assert base_body(da_shapes.base_body_misses_a, script) == (
        "In function 'Leaf.__init__@Root' (da_shapes.py), line 2: __init__ may return without assigning field(s): a.")


LEAF_REGISTRY = class_registry(da_shapes.LeafF)


def leaf(func, *steps):
    return build(func, list(steps), LEAF_REGISTRY)


def test_base_initialiser_call_assigns_the_base_fields():
    ctx, func_ast, live, _ = leaf(da_shapes.leaf_ok, ("stmt", "super().__init__(1, 2)"), ("base_call",),
                                  ("stmt", "self.c = 3"), ("store", 2))
    assert ctx.da_base_init_calls == {("entry", 0)}
    analyze_custom_init(ctx, func_ast, live)


def test_without_the_base_call_the_base_fields_are_missing():
    ctx, func_ast, live, _ = leaf(da_shapes.leaf_without_base, ("stmt", "self.c = 3"), ("store", 2))
    with pytest.raises(ValueError) as exc:
        analyze_custom_init(ctx, func_ast, live)
    assert str(exc.value).splitlines()[0].endswith("line 2: __init__ may return without assigning field(s): a, b.")


BASE_TWICE = ("RootF.__init__ would assign Final base field(s) a second time (a Final field is assigned exactly "
              "once in __init__).")


@pytest.mark.parametrize("func, steps, line, message", [
    (da_shapes.leaf_base_twice,
     [("stmt", "super().__init__(1, 2)"), ("base_call",), ("stmt", "RootF.__init__(self, 1, 2)"), ("base_call",),
      ("stmt", "self.c = 3"), ("store", 2)], 3, BASE_TWICE),
    (da_shapes.leaf_final_before_base,
     [("stmt", "self.a = 1"), ("store", 0), ("stmt", "super().__init__(1, 2)"), ("base_call",),
      ("stmt", "self.c = 3"), ("store", 2)], 3, BASE_TWICE),
    (da_shapes.leaf_final_after_base,
     [("stmt", "super().__init__(1, 2)"), ("base_call",), ("stmt", "self.a = 1"), ("store", 0),
      ("stmt", "self.c = 3"), ("store", 2)], 3, FINAL_TWICE),
])
def test_final_base_fields_and_the_base_call(func, steps, line, message):
    ctx, func_ast, live, _ = leaf(func, *steps)
    with pytest.raises(ValueError) as exc:
        analyze_custom_init(ctx, func_ast, live)
    assert str(exc.value).splitlines()[0] == f"In function 'LeafF.__init__' (da_shapes.py), line {line}: {message}"


def test_base_calls_name_instructions_that_exist():
    ctx = make_context()
    with pytest.raises(ValueError, match="^no instruction 0 in block 'entry'$"):
        ctx.da_base_init_calls = [("entry", 0)]


@pytest.mark.parametrize("name_the_call", [lambda rec: rec, id, lambda rec: ("entry", 0)])
def test_base_calls_added_to_the_live_set(name_the_call):
    ctx, func_ast, live, _ = leaf(da_shapes.leaf_ok, ("stmt", "super().__init__(1, 2)"), ("base_call",),
                                  ("stmt", "self.c = 3"), ("store", 2))
    call = ctx.blocks[0].instructions[0]
    ctx.da_base_init_calls = []
    with pytest.raises(ValueError, match="may return without assigning field"):
        analyze_custom_init(ctx, func_ast, live)
    ctx.da_base_init_calls.add(name_the_call(call))
    assert call in ctx.da_base_init_calls and id(call) in ctx.da_base_init_calls
    assert ctx.da_base_init_calls == {("entry", 0)} and len(ctx.da_base_init_calls) == 1
    analyze_custom_init(ctx, func_ast, live)
    ctx.da_base_init_calls.discard(call)
    assert len(ctx.da_base_init_calls) == 0


def test_unknown_record_id_is_refused():
    ctx = make_context()
    with pytest.raises(ValueError, match="^no instruction record of this function has id 12345$"):
        ctx.da_base_init_calls.add(12345)
