"""The pieces of structured control flow called one by one on a hand-made context."""

import ast

import pytest

from kestrix.interpreter.statements import for_loop, for_loop_helpers, if_statement, while_loop

from . import models_for, models_rebound
from .harness import INT, make_context


def call(source: str) -> ast.Call:
    return ast.parse(source, mode="eval").body


# --- recognition of range and enumerate ----------------------------------------------------------

def test_range_calls_are_recognised_by_identity():
    ctx = make_context({"n": INT}, func_obj=models_for.range_pass)
    is_range, start, stop, step = for_loop._is_range_call(call("range(1, n)"), ctx)
    assert is_range and ast.unparse(start) == "1" and ast.unparse(stop) == "n" and step is None
    assert for_loop._is_range_call(call("count_to(n)"), ctx)[0] is True
    assert for_loop._is_range_call(call("builtins.range(n, 1, 2)"), ctx)[0] is True


@pytest.mark.parametrize("source", ["range()", "range(1, 2, 3, 4)", "len(n)", "n", "ranges(3)"])
def test_what_is_no_range_loop(source):
    ctx = make_context({"n": INT}, func_obj=models_for.range_pass)
    assert for_loop._is_range_call(ast.parse(source, mode="eval").body, ctx) == (False, None, None, None)


def test_a_module_that_rebinds_range_and_enumerate_gets_no_builtin_loop():
    ctx = make_context({"n": INT}, func_obj=models_rebound.loops_over_own_range)
    assert for_loop._is_range_call(call("range(n)"), ctx)[0] is False
    assert for_loop._is_enumerate_call(call("enumerate(n)"), ctx)[0] is False


def test_a_parameter_named_range_is_not_the_builtin():
    ctx = make_context({"range": INT}, func_obj=models_for.range_pass)
    assert for_loop._is_range_call(call("range(3)"), ctx)[0] is False


def test_without_a_function_object_no_name_denotes_a_builtin():
    ctx = make_context({"n": INT})
    assert for_loop._is_range_call(call("range(n)"), ctx)[0] is False


def test_range_keywords_are_refused_at_the_call():
    ctx = make_context({"n": INT}, func_obj=models_for.range_pass)
    with pytest.raises(ValueError, match="range\\(\\) does not accept keyword arguments"):
        for_loop._is_range_call(call("range(**n)"), ctx)


@pytest.mark.parametrize("source, expected", [
    ("range(n)", (True, None, "n", None)),
    ("range(1, n)", (True, "1", "n", None)),
    ("range(1, n, 2)", (True, "1", "n", "2")),
    ("range()", (False, None, None, None)),
    ("range(1, 2, 3, 4)", (False, None, None, None)),
    ("builtins.range(n)", (False, None, None, None)),
    ("count_to(n)", (False, None, None, None)),
])
def test_without_a_function_the_bare_name_range_is_the_builtin(source, expected):
    def text(node):
        return node if node is None else ast.unparse(node)

    for module in (for_loop, for_loop_helpers):
        found = module._is_range_call(call(source))
        assert (found[0], *map(text, found[1:])) == expected


def test_without_a_function_range_keywords_are_refused():
    with pytest.raises(ValueError, match="^range\\(\\) does not accept keyword arguments$"):
        for_loop._is_range_call(call("range(stop=3)"))


@pytest.mark.parametrize("source, expected", [
    ("enumerate(xs)", (True, "xs", True)),
    ("enumerate(xs, 1)", (True, None, False)),
    ("enumerate()", (True, None, False)),
    ("numbered(xs)", (False, None, False)),
])
def test_without_a_function_the_bare_name_enumerate_is_the_builtin(source, expected):
    for module in (for_loop, for_loop_helpers):
        found, node, valid = module._is_enumerate_call(call(source))
        assert (found, node if node is None else ast.unparse(node), valid) == expected


@pytest.mark.parametrize("source, expected", [
    ("enumerate(xs)", (True, "xs", True)),
    ("enumerate(xs, 1)", (True, None, False)),
    ("enumerate(xs, start=1)", (True, None, False)),
    ("enumerate()", (True, None, False)),
    ("numbered(xs)", (True, "xs", True)),
    ("sorted(xs)", (False, None, False)),
])
def test_enumerate_recognition(source, expected):
    ctx = make_context({"n": INT}, func_obj=models_for.range_pass)
    found, node, valid = for_loop._is_enumerate_call(call(source), ctx)
    assert (found, node if node is None else ast.unparse(node), valid) == expected


# --- range bounds ------------------------------------------------------------------------------------------

def test_default_and_literal_bounds_are_int_constants_never_retyped():
    ctx = make_context({"n": INT}, func_obj=models_for.range_pass)
    start = for_loop_helpers._compile_range_start(None, ctx)
    step = for_loop_helpers._compile_range_step(call("f(-7)").args[0], ctx)
    assert step == (step[0], True, -7)
    for temp in (start, step[0]):
        assert ctx.temp_compile_info[temp].prevent_retyping is True
        assert ctx.temp_types[temp]["storage_class"] == "ssa"
    assert list(ctx.const_registry.int_constants) == [0, -7]


def test_a_name_step_is_a_snapshot_reported_as_not_constant():
    ctx = make_context({"n": INT}, func_obj=models_for.range_pass)
    temp, constant, value = for_loop_helpers._compile_range_step(call("f(n)").args[0], ctx)
    assert (constant, value) == (False, None) and temp == 1
    assert [i["op"] for i in ctx.current_block.instructions] == ["MV_TMP"]


def test_an_out_of_range_literal_is_refused_by_the_constant_compiler():
    ctx = make_context({"n": INT}, func_obj=models_for.range_pass)
    with pytest.raises(ValueError, match="outside the signed 64-bit integer range"):
        for_loop_helpers._compile_range_stop(call("f(99999999999999999999)").args[0], ctx)


# --- loop variables ------------------------------------------------------------------------------------------

def test_a_loop_variable_is_a_local_int_of_the_current_scope():
    ctx = make_context({"n": INT}, func_obj=models_for.range_pass)
    node = ast.parse("for i in range(n): pass").body[0]
    temp = for_loop_helpers._setup_loop_variable("i", 0, node, ctx)
    assert ctx.temp_types[temp]["storage_class"] == "local"
    assert ctx.current_scope.variables["i"][0] == temp
    with pytest.raises(ValueError, match="Loop variable 'i' shadows an existing variable"):
        for_loop_helpers._setup_list_loop_variable("i", INT, node, ctx)


def test_list_iterable_element_types():
    ctx = make_context({"rows": {**INT, "list_level": 2, "is_const": True}}, func_obj=models_for.range_pass)
    temp, element = for_loop_helpers._compile_list_iterable(call("f(rows)").args[0], ctx)
    assert temp == 1 and element == {**INT, "list_level": 1, "is_const": True}


# --- the stacks stay balanced when a body fails ------------------------------------------------------------

@pytest.mark.parametrize("source", [
    "for i in range(n):\n    y = missing\n",
    "for i in range(n):\n    pass\nelse:\n    y = missing\n",
    "while n:\n    y = missing\n",
    "for i in range(0, n, 0):\n    pass\n",
])
def test_loop_records_are_removed_on_every_way_out(source):
    ctx = make_context({"n": INT}, func_obj=models_for.range_pass)
    stmt = ast.parse(source).body[0]
    compile_one = for_loop.compile_for_loop if isinstance(stmt, ast.For) else while_loop.compile_while_loop
    with pytest.raises(ValueError):
        compile_one(stmt, ctx)
    assert len(ctx.loop_stack) == 0 and len(ctx.for_target_snapshots) == 0
    assert ctx.current_scope.variables.get("i") is None


def test_break_and_continue_read_the_innermost_loop():
    ctx = make_context()
    from kestrix.interpreter.control_flow_context import LoopContext
    ctx.loop_stack.append(LoopContext("after_x", "x_continue"))
    while_loop.compile_continue(ast.Continue(), ctx)
    (jump,) = ctx.blocks[0].instructions
    assert jump["jump_type"] == "continue"
    assert ctx.const_registry.string_constants[jump["target_label_index"]] == "x_continue"


# --- protocol dispatch on what a model file cannot express --------------------------------------------------

GHOST = {"eo_runtime_type": "Object", "instance_type": "Ghost", "list_level": 0, "eo_can_be_none": False}


@pytest.mark.parametrize("source, message", [
    ("if implements(g.x, Greedy):\n    pass\n", "implements(): class 'Ghost' of 'g' is not registered"),
    ("if implements(g, Greedy):\n    pass\n",
     "implements(): cannot resolve class 'Ghost' of 'g' to a registered class object"),
])
def test_classes_the_registry_does_not_hold(source, message):
    from . import models_protocols
    ctx = make_context({"g": GHOST}, func_obj=models_protocols.decided_body)
    with pytest.raises(ValueError) as info:
        if_statement.compile_if_statement(ast.parse(source).body[0], ctx)
    assert str(info.value).splitlines()[0].endswith(message)


def test_dotted_names():
    assert if_statement._dotted_name(call("f(a.b.c)").args[0]) == "a.b.c"
    assert if_statement._dotted_name(call("f(a[0].b)").args[0]) is None
    assert if_statement._dotted_name(3) is None


# --- bad input ---------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("entry, args", [
    (if_statement.compile_if_statement, (ast.Pass(),)),
    (while_loop.compile_while_loop, ("while",)),
    (for_loop.compile_for_loop, (None,)),
    (while_loop.compile_break, (ast.Continue(),)),
])
def test_entry_points_refuse_other_nodes(entry, args):
    with pytest.raises(TypeError, match="expects an ast"):
        entry(*args, make_context())


def test_statements_nested_beyond_the_stack_are_refused():
    place = {"lineno": 1, "col_offset": 0, "end_lineno": 1, "end_col_offset": 1}
    stmt = ast.Pass(**place)
    for _ in range(100_000):
        stmt = ast.If(test=ast.Name(id="n", ctx=ast.Load(), **place), body=[stmt], orelse=[], **place)
    ctx = make_context({"n": INT}, func_obj=models_for.range_pass)
    with pytest.raises(ValueError, match="Statements are nested too deeply to compile"):
        if_statement.compile_if_statement(stmt, ctx)


def test_protocol_dispatch_pieces():
    from . import models_protocols
    policy = {"eo_runtime_type": "Object", "instance_type": "GreedyPolicy", "list_level": 0,
              "eo_can_be_none": False}
    from kestrix.interpreter.dataclass_registry import DataclassRegistry
    classes = DataclassRegistry()
    classes.add_dataclasses([models_protocols.GreedyPolicy])
    ctx = make_context({"p": policy}, func_obj=models_protocols.decided_body, classes=classes,
                       source_lines=["implements(p, Greedy)"])
    good = call("implements(p, Greedy)")
    assert if_statement._resolves_to_implements(good, ctx) is True
    assert if_statement._resolves_to_implements(call("conforms(p, Greedy)"), ctx) is False
    assert if_statement._resolves_to_implements(ast.Pass(), ctx) is False
    assert if_statement._evaluate_constexpr_implements(good, ctx) is True
    assert if_statement._evaluate_constexpr_implements(call("implements(p, Tracks)"), ctx) is False
    assert if_statement._static_object_type(call("f(p.best)").args[0], ctx) == {**INT, "compare": True}
    err = if_statement._err(ctx, good, "a message")
    assert isinstance(err, ValueError)
    assert str(err).splitlines() == ["In function 'f' (hand_made.py), line 1: a message",
                                     "  Line 1: implements(p, Greedy)"]


def test_drop_loop_targets_retires_what_the_header_defined():
    ctx = make_context({"n": INT}, func_obj=models_for.range_pass)
    node = ast.parse("for i in range(n): pass").body[0]
    ctx.for_target_snapshots.append((set(ctx.current_scope.variables), node))
    for_loop_helpers._setup_loop_variable("i", 0, node, ctx)
    for_loop._drop_loop_targets(ctx)
    assert "i" not in ctx.current_scope.variables
    assert ctx.current_scope.find_retired("i").startswith("'i' is the loop variable of the `for` at line 1 ")
    for_loop._drop_loop_targets(ctx)
    assert len(ctx.for_target_snapshots) == 1


_AT = {"lineno": 1, "col_offset": 0, "end_lineno": 1, "end_col_offset": 1}


def _bare(node_type):
    """A node of `node_type` with its positions and none of its fields (built without
    the constructor, which warns about missing fields on newer Pythons)."""
    node = node_type.__new__(node_type)
    for name, value in _AT.items():
        setattr(node, name, value)
    return node


@pytest.mark.parametrize("entry, node, error", [
    (for_loop.compile_for_loop, _bare(ast.For), TypeError),
    (for_loop.compile_for_loop, ast.For(target=ast.Name(id="i", ctx=ast.Store(), **_AT), iter=None, body=[],
                                        orelse=[], **_AT), ValueError),
    (for_loop.compile_for_loop, ast.For(target=ast.Name(id="i", ctx=ast.Store(), **_AT), iter=ast.Name(
        id="xs", ctx=ast.Load(), **_AT), body=[], orelse=3, **_AT), TypeError),
    (if_statement.compile_if_statement, ast.If(test=None, body=[], orelse=[], **_AT), ValueError),
    (if_statement.compile_if_statement, _bare(ast.If), TypeError),
    (while_loop.compile_while_loop, ast.While(test=ast.Name(id="n", ctx=ast.Load(), **_AT), body=None,
                                              orelse=[], **_AT), TypeError),
])
def test_malformed_hand_made_trees_are_refused_with_an_error(entry, node, error):
    ctx = make_context({"n": INT, "xs": {**INT, "list_level": 1}}, func_obj=models_for.range_pass)
    with pytest.raises(error):
        entry(node, ctx)
