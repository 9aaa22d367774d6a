"""Each registry's savepoint: undoing to it forgets what was added since and
puts back what was changed, so that the registry answers as it did then."""

import math

import pytest

from kestrix.interpreter.constant_registry import ConstantRegistry


def constants_view(reg):
    return (list(reg.int_constants), [repr(v) for v in reg.float_constants], list(reg.string_constants),
            [(k, v) for k, v in reg.constant_to_index.items() if not (isinstance(k[1], float) and math.isnan(k[1]))])


@pytest.mark.parametrize("read_host_map", [False, True])
def test_constant_pools_go_back_and_register_as_a_fresh_registry_would(read_host_map):
    def first(reg):
        return [reg.register_int(3), reg.register_float(2.5), reg.register_string("a"), reg.register_int(2 ** 70)]

    reg, fresh = ConstantRegistry(), ConstantRegistry()
    first(reg), first(fresh)
    savepoint = reg._mark()
    # New keyed and unkeyed values (a NaN, a big int, a lone surrogate), a
    # negative zero, and values equal to earlier ones.
    reg.register_int(7), reg.register_int(2 ** 80), reg.register_float(float("nan")), reg.register_float(-0.0)
    reg.register_float(3), reg.register_string("b"), reg.register_string("\ud800"), reg.register_int(3.0)
    if read_host_map:
        reg.constant_to_index
    reg._undo_to(savepoint)
    assert constants_view(reg) == constants_view(fresh)
    again = [reg.register_int(7), reg.register_float(-0.0), reg.register_string("\ud800"), reg.register_int(2 ** 70)]
    assert again == [fresh.register_int(7), fresh.register_float(-0.0), fresh.register_string("\ud800"),
                     fresh.register_int(2 ** 70)]
