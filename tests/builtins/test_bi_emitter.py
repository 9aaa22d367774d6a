"""The backend built-in call emitter on its own: temps, types, pooled names and the record."""

from kestrix.interpreter.constant_registry import ConstantRegistry
from kestrix.interpreter.expressions.call_math_builtins import generate_call_bi_instruction

from bi_harness import FLOAT, INT, make_context, with_storage

LIST_INT = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 1, "eo_can_be_none": False}


def emit(ctx, name, return_types, arg_temps, labels=None):
    return generate_call_bi_instruction(name, return_types, arg_temps, ctx.get_temp, ctx.temp_types, None, labels, ctx)


def test_one_record_with_pooled_name_and_fresh_ssa_result():
    pools = ConstantRegistry()
    ctx = make_context({"x": FLOAT}, pools=pools)
    result = emit(ctx, "math.sqrt", [FLOAT], [0])
    assert result == [1]
    assert pools.string_constants[0] == "KX!math.sqrt"
    (record,) = ctx.current_block.instructions
    assert list(record) == ["op", "builtin_method_name_index", "arg_temps", "result_temps"]
    assert record == {"op": "CALL_BI", "builtin_method_name_index": 0, "arg_temps": [0], "result_temps": [1]}
    assert dict(ctx.temp_types[1]) == with_storage(FLOAT, "ssa")


def test_result_storage_is_ssa_whatever_the_declared_type_says():
    ctx = make_context({"xs": LIST_INT})
    (r,) = emit(ctx, "sort_li", [with_storage(LIST_INT, "local")], [0])
    assert ctx.temp_types[r]["storage_class"] == "ssa"


def test_same_name_twice_shares_one_pool_entry_and_gets_distinct_results():
    pools = ConstantRegistry()
    ctx = make_context({"x": INT}, pools=pools)
    first = emit(ctx, "kestrix.hash_mix", [INT], [0, 0])
    second = emit(ctx, "kestrix.hash_mix", [INT], [0, 0])
    assert first != second
    assert list(pools.string_constants) == ["KX!kestrix.hash_mix"]
    names = [i["builtin_method_name_index"] for i in ctx.current_block.instructions]
    assert names == [0, 0]


def test_label_hook_sees_the_finished_record_before_it_is_added():
    ctx = make_context({"x": FLOAT})
    seen = []

    def hook(record):
        seen.append((dict(record), len(ctx.current_block.instructions) if ctx.current_block else 0))

    emit(ctx, "math.exp", [FLOAT], [0], labels=hook)
    assert seen == [({"op": "CALL_BI", "builtin_method_name_index": 0, "arg_temps": [0], "result_temps": [1]}, 0)]
    assert len(ctx.current_block.instructions) == 1


def test_result_temps_are_numbered_before_the_name_is_pooled():
    ctx = make_context({"x": FLOAT})
    before = ctx.get_temp()
    (r,) = emit(ctx, "math.log", [FLOAT], [0])
    assert r == before + 1
    assert ctx.temp_compile_info[r].producers[0]["op"] == "CALL_BI"
