"""The four temp validations run after a function is compiled."""

import ast
import inspect
import textwrap

import pytest

from .models import lists
from .registries import BOOL, INT, obj, make_context, with_storage


def load_const(ctx, type_info, storage=None):
    t = ctx.get_temp()
    ctx.add_instruction({"op": "LOAD_CONST", "const_index": 0, "temp": t})
    ctx.temp_types[t] = with_storage(type_info, storage) if storage else type_info
    return t


def test_clean_function_passes_all_four():
    ctx = make_context({"a": INT})
    t = load_const(ctx, INT, "ssa")
    ctx.add_instruction({"op": "RETURN", "temps": [t]})
    ctx.validate_temp_producers()
    ctx.validate_single_use_instructions()
    ctx.validate_fresh_list_literals()
    ctx.validate_no_placeholder_list_types()


def test_producer_findings_in_type_order():
    ctx = make_context({"a": INT}, func_name="g")
    unwritten = ctx.get_temp()
    twice = ctx.get_temp()
    local = ctx.get_temp()
    odd = ctx.get_temp()
    for _ in range(2):
        ctx.add_instruction({"op": "MOVE", "src_temp": 0, "temp": twice})
    ctx.add_instruction({"op": "MOVE", "src_temp": 0, "temp": 0})
    ctx.temp_types[twice] = with_storage(INT, "ssa")
    ctx.temp_types[unwritten] = with_storage(INT, "ssa")
    ctx.temp_types[local] = with_storage(INT, "local")
    ctx.temp_types[odd] = INT  # no class: counts as ssa
    with pytest.raises(ValueError) as exc:
        ctx.validate_temp_producers()
    assert str(exc.value) == (
        "Temp producer validation failed in function 'g':\n"
        "  - Parameter temp 0 should not have producers, has 1\n"
        "  - SSA temp 2 has 2 producer(s), expected exactly 1\n"
        "  - SSA temp 1 has 0 producer(s), expected exactly 1\n"
        "  - Local temp 3 has 0 producer(s), expected >= 1\n"
        "  - SSA temp 4 has 0 producer(s), expected exactly 1"
    )


def test_empty_function_name_has_no_suffix():
    ctx = make_context(func_name="")
    t = ctx.get_temp()
    ctx.temp_types[t] = with_storage(INT, "ssa")
    with pytest.raises(ValueError) as exc:
        ctx.validate_temp_producers()
    assert str(exc.value) == "Temp producer validation failed:\n  - SSA temp 0 has 0 producer(s), expected exactly 1"


def back_patched_const(ctx):
    t = load_const(ctx, INT)
    ctx.temp_compile_info[t].was_back_patched = True
    return t


def cast_to(ctx, src, type_info):
    d = ctx.get_temp()
    ctx.add_instruction({"op": "CAST", "src_temp": src, "temp": d})
    ctx.temp_types[d] = type_info
    return d


def test_bool_cast_is_not_a_real_consumer():
    ctx = make_context()
    t = back_patched_const(ctx)
    cast_to(ctx, t, BOOL)
    ctx.add_instruction({"op": "MOVE", "src_temp": t, "temp": ctx.get_temp()})
    ctx.validate_single_use_instructions()


def test_two_real_consumers_fail_with_the_producer_record():
    ctx = make_context(func_name="h")
    t = back_patched_const(ctx)
    cast_to(ctx, t, {**BOOL, "list_level": 1})
    cast_to(ctx, t, BOOL)
    ctx.add_instruction({"op": "MOVE", "src_temp": t, "temp": ctx.get_temp()})
    with pytest.raises(ValueError) as exc:
        ctx.validate_single_use_instructions()
    assert str(exc.value) == (
        "Found 1 SSA value(s) from single-use instructions with MULTIPLE real consumers in function 'h':\n"
        "  - Temp 0 produced by LOAD_CONST has 2 real consumers (3 total)\n"
        "    Producer: {'op': 'LOAD_CONST', 'const_index': 0, 'temp': 0}\n"
        "    Real consumer 1: CAST\n"
        "    Real consumer 2: MOVE\n"
    )


def test_temps_not_back_patched_or_no_longer_eligible_are_not_examined():
    ctx = make_context()
    plain = load_const(ctx, INT)
    marked = back_patched_const(ctx)
    ctx.mark_temp_prevent_retyping(marked)
    for t in (plain, plain, marked, marked):
        ctx.add_instruction({"op": "MOVE", "src_temp": t, "temp": ctx.get_temp()})
    ctx.validate_single_use_instructions()


def test_fresh_literal_that_lost_eligibility():
    ctx = make_context(func_name="k")
    t = ctx.get_temp()
    ctx.add_instruction({"op": "LOAD_EMPTY_LIST", "temp": t})
    ctx.temp_compile_info[t].fresh_list_literal = True
    ctx.validate_fresh_list_literals()
    ctx.mark_temp_prevent_retyping(t)
    with pytest.raises(ValueError) as exc:
        ctx.validate_fresh_list_literals()
    assert str(exc.value) == (
        "Fresh list literal validation failed in function 'k':\n"
        "  - Temp 0 marked fresh list literal is not safe to retype"
    )


def literal_node():
    source = textwrap.dedent(inspect.getsource(lists.make))
    return ast.parse(source).body[0].body[0].value, source.splitlines()


def test_placeholder_without_origin_is_plain_and_lists_all():
    ctx = make_context(func_name="make")
    a = load_const(ctx, obj("KX!EmptyList", 1))
    b = load_const(ctx, obj("KX!NoneType", 2))
    ctx.temp_compile_info[b].origin_node = literal_node()[0]
    with pytest.raises(ValueError) as exc:
        ctx.validate_no_placeholder_list_types()
    assert str(exc.value) == (
        "Placeholder list type validation failed in function 'make':\n"
        f"  - Temp {a} has underspecified list type list[Object(KX!EmptyList)]\n"
        f"  - Temp {b} has underspecified list type list[list[Object(KX!NoneType)]]"
    )


def test_placeholder_from_a_literal_is_placed_at_the_literal():
    node, lines = literal_node()
    ctx = make_context(func_name="make", source_lines=lines, filename="lists.py")
    t = load_const(ctx, obj("KX!EmptyList", 1))
    ctx.temp_compile_info[t].origin_node = node
    with pytest.raises(ValueError) as exc:
        ctx.validate_no_placeholder_list_types()
    assert str(exc.value) == (
        "In function 'make' (lists.py), line 2: Placeholder list type validation failed in function 'make':\n"
        "  - Temp 0 has underspecified list type list[Object(KX!EmptyList)]\n"
        "  Line 1: def make() -> list[int]:\n"
        "  Line 2:     xs = []\n"
        "  Line 3:     return xs"
    )
