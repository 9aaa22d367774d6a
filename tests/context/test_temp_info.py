"""Per-temp compile information and the retyping eligibility test."""

import pytest

from kestrix.interpreter.control_flow_context import TempCompileInfo
from .registries import BOOL, FLOAT, INT, obj, make_context


def emit(ctx, op, type_info=None, **keys):
    t = ctx.get_temp()
    ctx.add_instruction({"op": op, **keys, "temp": t})
    if type_info is not None:
        ctx.temp_types[t] = type_info
    return t


@pytest.mark.parametrize(
    "op, keys, type_info, allowed",
    [
        ("NEW_LIST", {"arg_temps": []}, obj("P", 1), True),
        ("NEW", {"class_name_index": 0, "arg_temps": []}, obj("P"), True),
        ("LOAD_EMPTY_LIST", {}, obj("KX!EmptyList", 1), True),
        ("LOAD_NONE_REF", {}, obj("KX!NoneType"), True),
        ("LOAD_CONST", {"const_index": 0}, INT, True),
        ("LOAD_CONST", {"const_index": 0}, FLOAT, True),
        ("LOAD_CONST", {"const_index": 0}, BOOL, False),
        ("LOAD_CONST", {"const_index": 0}, {"eo_runtime_type": "Enum", "instance_type": "Colour",
                                            "list_level": 0, "eo_can_be_none": False}, False),
        ("LOAD_CONST", {"const_index": 0}, None, False),
        ("LIST_COPY", {"src_temp": 0}, obj("P", 1), False),
    ],
)
def test_eligibility_by_producer(op, keys, type_info, allowed):
    ctx = make_context({"p": obj("P", 1)})
    t = emit(ctx, op, type_info, **keys)
    assert ctx.is_temp_retyping_allowed(t) is allowed


@pytest.mark.parametrize("flag", ["fresh_list", "fresh_ndarray"])
def test_flagged_builtin_results_are_eligible(flag):
    ctx = make_context({"p": obj("P", 1)})
    r = ctx.get_temp()
    ctx.add_instruction({"op": "CALL_BI", "builtin_method_name_index": 0, "arg_temps": [0], "result_temps": [r]})
    assert not ctx.is_temp_retyping_allowed(r)
    setattr(ctx.temp_compile_info[r], flag, True)
    assert ctx.is_temp_retyping_allowed(r)


def test_prevent_retyping_wins():
    ctx = make_context()
    t = emit(ctx, "NEW_LIST", obj("P", 1), arg_temps=[])
    ctx.temp_compile_info[t].fresh_list = True
    ctx.mark_temp_prevent_retyping(t)
    ctx.mark_temp_prevent_retyping(t)
    assert ctx.temp_compile_info[t].prevent_retyping
    assert not ctx.is_temp_retyping_allowed(t)


def test_merge_temp_is_local_and_not_eligible():
    ctx = make_context({"a": INT, "b": INT})
    m = ctx.get_temp()
    ctx.add_instruction({"op": "MOVE", "src_temp": 0, "temp": m})
    ctx.add_instruction({"op": "MOVE", "src_temp": 1, "temp": m})
    info = ctx.temp_compile_info[m]
    assert (info.is_local, info.is_ssa, info.is_parameter) == (True, False, False)
    assert not ctx.is_temp_retyping_allowed(m)


def test_parameter_and_unknown_temps_are_never_eligible():
    ctx = make_context({"a": INT})
    info = ctx.temp_compile_info[0]
    assert info.is_parameter and info.is_dead_code and not info.has_single_consumer
    assert not ctx.is_temp_retyping_allowed(0)
    assert not ctx.is_temp_retyping_allowed(99)
    assert not ctx.is_temp_retyping_allowed(-1)
    assert not ctx.is_temp_retyping_allowed(2**80)


def test_temp_types_compare_as_a_mapping():
    ctx = make_context()
    assert ctx.temp_types == {}
    t = ctx.get_temp()
    ctx.temp_types[t] = FLOAT
    assert ctx.temp_types == {t: FLOAT} and ctx.temp_types != {t: INT}
    assert ctx.temp_types.copy() == {t: FLOAT}


def test_type_records_keep_their_identity_and_the_host_changes():
    ctx = make_context()
    t = ctx.get_temp()
    record = {"eo_runtime_type": "Int"}
    ctx.temp_types[t] = record
    assert ctx.temp_types[t] is record and ctx.temp_types == {t: {"eo_runtime_type": "Int"}}
    ctx.add_instruction({"op": "LOAD_CONST", "const_index": 0, "temp": t})
    assert ctx.is_temp_retyping_allowed(t)
    record["eo_runtime_type"] = "Bool"
    assert not ctx.is_temp_retyping_allowed(t)
    read = ctx.temp_types[t]
    assert ctx.temp_types[t] is read


def test_far_temp_numbers_are_typed_without_growing_the_table():
    ctx = make_context({"a": INT})
    ctx.temp_types[10**15] = FLOAT
    ctx.temp_types = {**dict(ctx.temp_types.items()), 10**12: INT}
    assert list(ctx.temp_types) == [0, 10**15, 10**12]
    assert ctx.temp_types[10**12]["eo_runtime_type"] == "Int"
    del ctx.temp_types[10**15]
    assert 10**15 not in ctx.temp_types
    with pytest.raises(KeyError):
        ctx.mark_temp_prevent_retyping(10**12)


def test_record_made_with_its_fields():
    move = {"op": "MOVE", "src_temp": 0, "temp": 1}
    info = TempCompileInfo([move], [], True, fresh_list=True)
    assert info.producers[0] is move and info.is_ssa and info.is_dead_code
    assert (info.prevent_retyping, info.fresh_list_literal, info.fresh_list) == (True, False, True)


def test_records_are_independent():
    a, b = TempCompileInfo(), TempCompileInfo()
    assert a.producers == [] and b.consumers == []
    load = {"op": "LOAD_CONST", "const_index": 0, "temp": 3}
    a.producers.append(load)
    a.consumers.append(load)
    a.consumers.append(load)
    assert len(a.producers) == 1 and a.producers[0] is load and a.producers[-1] is load
    assert list(a.consumers) == [load, load] and a.is_ssa and not a.has_single_consumer
    assert b.producers == [] and b.consumers == [] and b.is_parameter and b.is_dead_code
    with pytest.raises(IndexError):
        a.producers[1]
    assert (a.prevent_retyping, a.fresh_list_literal, a.fresh_ndarray, a.fresh_list, a.origin_node,
            a.was_back_patched) == (False, False, False, False, None, False)
    ctx = make_context()
    t1 = emit(ctx, "LOAD_NONE_REF")
    t2 = ctx.get_temp()
    assert len(ctx.temp_compile_info[t1].producers) == 1
    assert ctx.temp_compile_info[t2].producers == []


@pytest.mark.parametrize("flags, allowed", [({"fresh_list": True}, True), ({}, False),
                                            ({"fresh_list": True, "prevent_retyping": True}, False)])
def test_record_entered_for_a_numbered_temp(flags, allowed):
    ctx = make_context({"a": INT})
    t = ctx.get_temp()
    ctx.temp_types[t] = INT
    producer = {"op": "CALL_BI", "builtin_method_name_index": 0, "arg_temps": [], "result_temps": [t]}
    ctx.temp_compile_info[t] = TempCompileInfo(producers=[producer], **flags)
    assert ctx.temp_compile_info[t].producers[0] is producer
    assert ctx.is_temp_retyping_allowed(t) is allowed
    assert list(ctx.temp_compile_info) == [0, t] and t in ctx.temp_compile_info


def test_record_for_an_unnumbered_temp_is_refused():
    ctx = make_context({"a": INT})
    with pytest.raises(ValueError, match="^temp 1 has not been numbered in this function$"):
        ctx.temp_compile_info[1] = TempCompileInfo()
    assert ctx.temp_compile_info.get(1) is None
