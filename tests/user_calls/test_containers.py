"""User containers: len(x), x[i], x[i] = v and x[i] op= v on a class that
defines the method become CALLs of "<Class>.__len__", "<Class>.__getitem__"
and "<Class>.__setitem__"."""

import pytest

from kestrix.program import Program

from . import models_containers as m
from .harness import Compiled, Recorder, compile_alone, header, located, refusal


def test_len_calls_the_class_method():
    c = Compiled(m.size)
    assert c.records("size$Bag")[0] == {
        "op": "CALL", "func_index": c.index("Bag.__len__"), "arg_temps": [0], "result_temps": [1]}
    assert c.type("size$Bag", 1) == "Int"


def test_an_element_read_calls_getitem_with_the_index():
    c = Compiled(m.read)
    assert c.records("read$Bag$Int")[0] == {
        "op": "CALL", "func_index": c.index("Bag.__getitem__$Int"), "arg_temps": [0, 1], "result_temps": [2]}
    assert c.type("read$Bag$Int", 2) == "Float"


def test_a_bool_index_is_passed_unchanged():
    c = Compiled(m.read_bool_index)
    assert c.ops("read_bool_index$Bag") == ["LOAD_CONST", "CALL", "RETURN"]
    assert c.calls("read_bool_index$Bag")[0]["arg_temps"] == [0, 1]


def test_item_assignment_fits_the_value_to_the_value_parameter():
    c = Compiled(m.write)
    records = c.records("write$Bag$Int")
    assert [r["op"] for r in records] == ["LOAD_CONST", "CALL", "RETURN"]
    assert records[1] == {"op": "CALL", "func_index": c.index("Bag.__setitem__$Int$Float"),
                          "arg_temps": [0, 1, 2], "result_temps": []}
    assert c.type("write$Bag$Int", 2) == "Float"


def test_augmented_assignment_reads_and_writes_through_the_same_index():
    c = Compiled(m.augmented_order)
    records = c.records("augmented_order$Bag$Int$Int")
    assert [r["op"] for r in records] == ["LOAD_CONST", "ADD", "CALL", "LOAD_CONST", "MULT", "CAST", "ADD", "CALL",
                                          "RETURN"]
    index = records[1]["temp"]
    read, write = records[2], records[7]
    assert c.callee(read) == "Bag.__getitem__$Int" and read["arg_temps"] == [0, index]
    assert c.callee(write) == "Bag.__setitem__$Int$Float"
    assert write["arg_temps"] == [0, index, records[6]["temp"]]


def test_list_augmented_assignment_stores_the_same_list_back():
    c = Compiled(m.list_element_extended)
    assert c.ops("list_element_extended$Rows$l1_Int") == ["LOAD_CONST", "CALL", "LIST_EXTEND", "CALL", "RETURN"]
    read, write = c.calls("list_element_extended$Rows$l1_Int")
    assert write["arg_temps"][2] == read["result_temps"][0]


def test_methods_are_registered_once_and_resolved_once():
    program = Program()
    recorder = Recorder(program, m.twice)
    compile_alone(m.twice, recorder, program)
    assert recorder.calls == ["Bag.__len__"]


def test_a_call_in_the_index_is_compiled_before_the_read():
    c = Compiled(m.index_of_call)
    assert [c.callee(r) for r in c.calls("index_of_call$Bag")] == ["Bag.__len__", "Bag.__getitem__$Int"]


NONE_TAIL = "on a possibly-None 'Bag'. Guard with 'is None' and use a statically non-optional value."


@pytest.mark.parametrize("func, text", [
    (m.noneable_len, "Cannot call __len__ " + NONE_TAIL),
    (m.noneable_read, "Cannot call __getitem__ " + NONE_TAIL),
    (m.noneable_write, "Cannot call __setitem__ " + NONE_TAIL),
    (m.noneable_slice, "Cannot call __getitem__ " + NONE_TAIL),
    (m.slice_read, "'Bag.__getitem__' supports a single int index only (no slices or multi-indexing)"),
    (m.tuple_read, "'Bag.__getitem__' supports a single int index only (no slices or multi-indexing)"),
    (m.tuple_write, "'Bag.__setitem__' supports a single int index only (no slices or multi-indexing)"),
    (m.tuple_write_without_setitem,
     "'Plain' does not support item assignment (define __setitem__(self, i: int, value: T) -> None on the class)"),
    # A slice written into a user container meets the container's own checks first.
    (m.slice_write, "'Bag.__setitem__' supports a single int index only (no slices or multi-indexing)"),
    (m.no_setitem_slice,
     "'Plain' does not support item assignment (define __setitem__(self, i: int, value: T) -> None on the class)"),
    (m.noneable_slice_write, "Cannot call __setitem__ " + NONE_TAIL),
    (m.list_slice_write, "Slice assignment is not supported. Use list[i] = value with an integer index."),
    (m.procedure_index_write,
     "Expression must return exactly 1 value(s), but got 0 value(s). This expression returns nothing (void). "
     "Cannot assign void result to a variable."),
    (m.procedure_index, "Subscript index must be a single value, got 0 value(s)"),
    (m.float_index, "Type mismatch: expected Int, got Float"),
    (m.augmented_without_getitem, "augmented assignment x[i] op= v on 'Sink' requires __getitem__ in addition to "
                                  "__setitem__ (it expands to a read-modify-write)"),
    (m.mismatched_value, "Type mismatch: expected Float, got Object(Plain)"),
    (m.not_subscriptable, "'Plain' is not subscriptable (define __getitem__(self, i: int) -> T on the class to "
                          "support x[i])"),
    (m.no_len, "len() requires a list or ndarray argument, got Object(Plain) (define __len__(self) -> int on the "
               "class to support len())"),
])
def test_refusals(func, text):
    err = refusal(func)
    assert located(err, func, text), header(err)


def test_a_slice_index_is_refused_before_the_method_is_looked_up():
    recorder = Recorder()
    with pytest.raises(ValueError, match="supports a single int index only"):
        compile_alone(m.slice_read, recorder)
    assert recorder.calls == []


def test_an_unresolvable_method_is_refused():
    recorder = Recorder()
    with pytest.raises(ValueError, match=r"line 2: Cannot resolve method 'Bag.__getitem__'\n"):
        compile_alone(m.read, recorder)
    assert recorder.calls == ["Bag.__getitem__"]
