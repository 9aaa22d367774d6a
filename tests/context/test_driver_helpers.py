"""Fall-through edges, reachability, and recognising hand-written initialisers."""

import pytest

from kestrix.interpreter.control_flow_context import BasicBlock
from kestrix.interpreter.instruction_generator import (
    _analyze_reachability,
    _base_init_mask,
    _compute_fall_through,
    _generate_instructions,
    _is_custom_init,
)
from .models.classes import Base, Child, Plain, Point
from .registries import ConstantRegistry, DataclassRegistry, FunctionRegistry, class_registry


def blocks(*labels, closed=()):
    out = []
    for label in labels:
        b = BasicBlock(label)
        b.can_fall_through = label not in closed
        out.append(b)
    return out


def test_fall_through_after_jump_targets():
    a, b, c = blocks("entry", "if1", "after_if1", closed=("if1",))
    a.next_blocks = ["else1"]
    _compute_fall_through([a, b, c])
    assert (a.next_blocks, b.next_blocks, c.next_blocks) == (["else1", "if1"], [], ["End"])
    _compute_fall_through([])


def test_successor_lists_are_the_blocks_own():
    a, b = blocks("entry", "if1", closed=("if1",))
    successors = a.next_blocks
    successors.append("else1")
    assert a.next_blocks is successors
    _compute_fall_through([a, b])
    assert successors == ["else1", "if1"]
    b.next_blocks.append("entry")
    assert _analyze_reachability([a, b], {"entry": a, "if1": b}) == (True, {"entry", "else1", "if1"})


def test_reachability_stops_at_end():
    a, b = blocks("entry", "block1")
    a.next_blocks = ["End"]
    assert _analyze_reachability([a, b], {"entry": a, "block1": b}) == (False, {"entry"})


def test_reachability_walks_cycles_and_labels_without_blocks():
    head, body, after = blocks("while1", "while1_body", "after_while1")
    entry = BasicBlock("entry")
    entry.next_blocks = ["while1"]
    head.next_blocks = ["after_while1", "while1_body"]
    body.next_blocks = ["while1"]
    after.next_blocks = ["ghost"]
    table = {b.label: b for b in (entry, head, body, after)}
    unreachable, live = _analyze_reachability([entry, head, body, after], table)
    assert unreachable is True
    assert live == {"entry", "while1", "while1_body", "after_while1", "ghost"}


@pytest.mark.parametrize("labels", [(), ("x",)])
def test_reachability_without_entry(labels):
    assert _analyze_reachability(blocks(*labels), {}, "entry") == (True, set())


REGISTRY = class_registry(Plain, Child, Point)


@pytest.mark.parametrize(
    "name, params, expected",
    [
        ("Point.__init__", {"self": 0, "x": 1}, True),
        ("Point.__init__$Int", {"self": 0, "x": 1}, True),
        ("Child.__init__@Base", {"self": 0}, True),
        # the receiver is the first parameter, whatever its name
        ("Point.__init__", {"this": 0, "x": 1}, True),
        ("Point.reset", {"self": 0}, False),
        ("__init__", {"self": 0}, False),
        ("Point.__init__", {}, False),
        ("Plain.__init__", {"self": 0}, False),
        ("Missing.__init__", {"self": 0}, False),
    ],
)
def test_custom_init_recognition(name, params, expected):
    assert _is_custom_init(name, params, REGISTRY) is expected


@pytest.mark.parametrize(
    "name, mask",
    [("Child.__init__", None), ("Child.__init__@Base", 0b111), ("Point.__init__@Object", 0),
     ("Child.__init__$Int$Int", None)],
)
def test_base_init_mask(name, mask):
    assert _base_init_mask(name, REGISTRY) == mask


@pytest.mark.parametrize("call, error, message", [
    (lambda: _analyze_reachability([BasicBlock("entry")], {"entry": 5}), TypeError, "expected a BasicBlock, got 5"),
    (lambda: _is_custom_init("A.__init__", {"self": 0}, 5), TypeError,
     "dataclass_registry must be a DataclassRegistry, got 5"),
    (lambda: _is_custom_init("A.__init__", [1], None), TypeError,
     "param_name_to_temp must be a mapping of parameter name to temp, got [1]"),
    (lambda: _generate_instructions(None, {"inputs": []}, DataclassRegistry(), "f", ConstantRegistry(),
                                    function_signatures=FunctionRegistry(), param_names=[]),
     TypeError, "func_ast must be a function definition node, got None"),
    (lambda: _generate_instructions(None, {"inputs": []}, DataclassRegistry(), "f", ConstantRegistry(), source_lines=5,
                                    function_signatures=FunctionRegistry(), param_names=[]),
     TypeError, "source_lines must be a list of source lines, got 5"),
    (lambda: _generate_instructions(None, None, None, "f", None), ValueError,
     "param_names must be provided for function 'f'"),
    (lambda: _generate_instructions(None, None, None, "f", None, param_names=[]), ValueError,
     "dataclass_registry is required for ControlFlowContext"),
])
def test_bad_arguments(call, error, message):
    with pytest.raises(error) as exc:
        call()
    assert str(exc.value) == message
