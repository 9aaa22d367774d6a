"""The built-in compilers and the fixed-signature binder given call nodes directly."""

import pytest

import bi_models_units as m
from bi_harness import FLOAT, INT, compile_callback, first_call, make_context
from kestrix.interpreter.expressions import call_math_builtins as cmb
from kestrix.interpreter.expressions.call_list_methods import _emit_list_copy

LIST_INT = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 1, "eo_can_be_none": False}
ARRAY = {"eo_runtime_type": "Object", "instance_type": "KX!NDArray", "list_level": 0, "eo_can_be_none": False,
         "ndarray_dtype": "float64", "ndarray_rank": 1}


def run(compiler, func, params):
    ctx = make_context(params)
    node = first_call(func)
    result = compiler(node, compile_callback(ctx), ctx.get_temp, None, ctx.temp_types, None, "f", None, None, ctx)
    return ctx, result


def test_sorted_result_is_a_fresh_list():
    ctx, (r,) = run(cmb.compile_sorted_call, m.sorted_of, {"xs": LIST_INT})
    assert ctx.temp_compile_info[r].fresh_list


def test_cloned_array_is_fresh_and_cloned_list_is_not():
    ctx, (r,) = run(cmb.compile_clone_call, m.clone_array, {"a": ARRAY})
    assert ctx.temp_compile_info[r].fresh_ndarray
    ctx, (r,) = run(cmb.compile_clone_call, m.clone_list, {"xs": LIST_INT})
    assert not ctx.temp_compile_info[r].fresh_list


@pytest.mark.parametrize("const", [False, True])
def test_list_copy_is_fresh_and_drops_constness_of_a_flat_list(const):
    list_type = {**LIST_INT, "is_const": True} if const else LIST_INT
    ctx = make_context({"xs": list_type})
    (r,) = _emit_list_copy(list_type, 0, ctx)
    assert ctx.current_block.instructions == [{"op": "LIST_COPY", "src_temp": 0, "temp": r}]
    assert ctx.temp_compile_info[r].fresh_list
    assert "is_const" not in ctx.temp_types[r]


def test_list_copy_of_const_rows_stays_const():
    rows = {**LIST_INT, "list_level": 2, "is_const": True}
    ctx = make_context({"rows": rows})
    (r,) = _emit_list_copy(rows, 0, ctx)
    assert ctx.temp_types[r]["is_const"] is True


def test_binding_no_parameters_to_no_arguments_emits_nothing():
    ctx = make_context()
    node = first_call(m.no_arguments)
    assert cmb.bind_builtin_arguments([], node, compile_callback(ctx), ctx, "f", None, None, "kestrix.monotonic") == []
    assert ctx.current_block is None


def test_binding_refuses_an_argument_for_no_parameter():
    ctx = make_context()
    node = first_call(m.one_argument)
    with pytest.raises(ValueError) as info:
        cmb.bind_builtin_arguments([], node, compile_callback(ctx), ctx, "f", None, None, "kestrix.monotonic")
    assert str(info.value).endswith("Built-in 'kestrix.monotonic' expects 0 argument(s), got 1")


def test_binding_fits_each_argument_in_turn():
    ctx = make_context({"n": INT})
    node = first_call(m.sleep_cast)
    (t,) = cmb.bind_builtin_arguments([FLOAT], node, compile_callback(ctx), ctx, "f", None, None, "time.sleep")
    (cast,) = ctx.current_block.instructions
    assert cast["op"] == "CAST" and cast["temp"] == t


def test_binding_a_second_argument_failure_keeps_the_first_argument_code():
    ctx = make_context({"x": FLOAT, "n": INT})
    node = first_call(m.sleep_swapped)
    with pytest.raises(ValueError) as info:
        cmb.bind_builtin_arguments([FLOAT, INT], node, compile_callback(ctx), ctx, "f", None, None, "time.sleep")
    assert str(info.value).endswith("Type mismatch: expected Int, got Float")
    assert [i["op"] for i in ctx.current_block.instructions] == ["CAST"]  # argument 1 to Float


def test_math_compiler_refuses_a_category_outside_math_after_compiling_the_argument():
    from kestrix.interpreter.expressions.builtin_functions import BuiltinType

    ctx = make_context({"n": INT})
    node = first_call(m.sleep_cast)
    with pytest.raises(ValueError) as info:
        cmb.compile_math_unary_call(node, "time.sleep", BuiltinType.SLEEP, compile_callback(ctx), ctx.get_temp, None,
                                    ctx.temp_types, None, "f", None, None, ctx)
    assert str(info.value) == "Unexpected builtin type for math function: BuiltinType.SLEEP"
    assert [i["op"] for i in ctx.current_block.instructions] == ["CAST"]


@pytest.mark.parametrize("compiler", [cmb.compile_sum_call, cmb.compile_len_call, cmb.compile_clone_into_call])
def test_compilers_refuse_a_node_that_is_no_call(compiler):
    import ast

    ctx = make_context()
    with pytest.raises(ValueError, match="expected an ast.Call node"):
        compiler(ast.Constant(1), compile_callback(ctx), ctx.get_temp, None, ctx.temp_types, None, "f", None, None,
                 ctx)


def test_list_method_compiler_refuses_a_call_without_receiver():
    from kestrix.interpreter.expressions.call_list_methods import compile_list_method_call

    ctx = make_context({"xs": LIST_INT})
    node = first_call(m.sorted_of)
    with pytest.raises(ValueError, match="the callee must be an ast.Attribute"):
        compile_list_method_call(node, "append", 0, compile_callback(ctx), ctx)


def test_heap_compiler_refuses_a_category_outside_the_heap():
    from kestrix.interpreter.expressions.builtin_functions import BuiltinType
    from kestrix.interpreter.expressions.call_heap import compile_heap_call

    ctx = make_context({"xs": LIST_INT})
    node = first_call(m.sorted_of)
    with pytest.raises(ValueError, match="Unexpected builtin type for heap call"):
        compile_heap_call(BuiltinType.SORTED_LIST, node, compile_callback(ctx), "f", None, None, ctx)
    with pytest.raises(ValueError, match="Unexpected builtin type for heap call"):
        compile_heap_call("HEAPIFY", node, compile_callback(ctx), "f", None, None, ctx)


@pytest.mark.parametrize("compiler, func, params, op", [
    (cmb.compile_len_call, m.len_of, {"xs": LIST_INT}, "LEN"),
    (cmb.compile_sorted_call, m.sorted_of, {"xs": LIST_INT}, "CALL_BI"),
    (cmb.compile_clone_call, m.clone_list, {"xs": LIST_INT}, "CALL_BI"),
    (cmb.compile_clone_into_call, m.clone_into_lists, {"xs": LIST_INT, "ys": LIST_INT}, "CALL_BI"),
])
def test_the_label_hook_sees_the_built_ins_own_instruction(compiler, func, params, op):
    ctx = make_context(params)
    seen = []

    def hook(record):
        seen.append(record["op"])
        record["labels"] = ["mark"]

    compiler(first_call(func), compile_callback(ctx), ctx.get_temp, None, ctx.temp_types, hook, "f", None, None, ctx)
    assert seen == [op]
    (last,) = [i for i in ctx.current_block.instructions if i["op"] == op]
    assert last["labels"] == ["mark"]


def test_heap_names_and_helpers():
    import ast

    from kestrix.interpreter.expressions import call_heap
    from kestrix.interpreter.expressions.builtin_functions import BuiltinType

    assert call_heap._NAMES == {BuiltinType.HEAPIFY: "heapq.heapify", BuiltinType.HEAP_PUSH: "heapq.heappush",
                                BuiltinType.HEAP_POP: "heapq.heappop"}
    rows = {"eo_runtime_type": "Float", "instance_type": "", "list_level": 2, "eo_can_be_none": False,
            "is_const": True}
    assert call_heap._element_type(rows) == {**FLOAT, "list_level": 1}
    ctx = make_context({})
    node = ast.parse("h(x)", mode="eval").body
    assert call_heap._single_temp([4], node, ctx, "heapq.heappop() heap argument") == 4
    with pytest.raises(ValueError, match=r"heapq.heappop\(\) heap argument requires single value, but got 2 value\(s\)"):
        call_heap._single_temp([1, 2], node, ctx, "heapq.heappop() heap argument")
    for nothing in ([], None):
        with pytest.raises(ValueError, match=r"Cannot use statement-only expression in heapq.heappop\(\) heap argument"):
            call_heap._single_temp(nothing, node, ctx, "heapq.heappop() heap argument")
    with pytest.raises(ValueError):
        call_heap._element_type(INT)


def test_the_per_method_list_compilers_on_their_own():
    import ast

    from kestrix.interpreter.expressions import call_list_methods as clm

    rows = {**FLOAT, "list_level": 2}
    ctx = make_context({"rows": rows, "n": INT, "xs": LIST_INT})
    node = lambda text: ast.parse(text, mode="eval").body  # noqa: E731
    (popped,) = clm._compile_list_pop(node("rows.pop()"), rows, 0, ctx)
    assert ctx.temp_types[popped] == {**FLOAT, "list_level": 1, "storage_class": "ssa"}
    assert clm._compile_list_append(node("xs.append(n)"), LIST_INT, 2, compile_callback(ctx), ctx) == []
    assert clm._compile_list_clear(node("xs.clear()"), LIST_INT, 2, ctx) == []
    assert clm._compile_list_sort(node("xs.sort()"), LIST_INT, 2, ctx) == []
    (copied,) = clm._compile_list_copy(node("xs.copy()"), LIST_INT, 2, ctx)
    assert clm._compile_list_extend(node("xs.extend(xs)"), LIST_INT, 2, compile_callback(ctx), ctx) == []
    ops = [i["op"] for i in ctx.current_block.instructions]
    assert ops == ["LIST_POP", "LIST_APPEND", "LIST_CLEAR", "CALL_BI", "LIST_COPY", "LIST_EXTEND"]
    assert ctx.temp_compile_info[copied].fresh_list
    with pytest.raises(ValueError, match=r"list\.pop\(\) takes no arguments \(index variant is not supported\)"):
        clm._compile_list_pop(node("xs.pop(0)"), LIST_INT, 2, ctx)
    with pytest.raises(ValueError, match=r"list\.append\(\) takes exactly 1 argument, but 0 were given"):
        clm._compile_list_append(node("xs.append()"), LIST_INT, 2, compile_callback(ctx), ctx)


def test_the_error_facts_handed_over_lay_out_the_errors():
    from kestrix.interpreter.expressions.builtin_functions import BuiltinType
    from kestrix.interpreter.expressions.call_heap import compile_heap_call

    ctx = make_context({"xs": INT})
    lines = ["def g(xs: int) -> None:", "    heapq.heapify(xs)"]
    node = first_call(m.sorted_of)
    laid_out = "In function 'g' (m.py), line 2: sorted() requires a list argument, got Int\n"
    with pytest.raises(ValueError) as info:
        cmb.compile_sorted_call(node, compile_callback(ctx), ctx.get_temp, None, ctx.temp_types, None, "g", lines,
                                "m.py", ctx)
    assert str(info.value).startswith(laid_out)
    assert "  Line 1: def g(xs: int) -> None:" in str(info.value)
    # The context keeps its own facts afterwards.
    assert (ctx.func_name, ctx.filename) == ("f", "<unknown>")
    with pytest.raises(ValueError, match=r"^In function 'g' \(m\.py\), line 2: heapq\.heapify\(\) requires a list"):
        compile_heap_call(BuiltinType.HEAPIFY, node, compile_callback(ctx), "g", lines, "m.py", ctx)
