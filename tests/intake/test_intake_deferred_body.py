"""A program reads a registered function's statements only when its tree is
first asked for (by the driver, to compile it, or by anyone reading the
registry): until then the definition's body is empty. Whoever asks gets the
tree the intake would have made at once, node for node, whether the reader or
the host's parser reads the statements."""

import ast

import pytest

from kestrix.interpreter.ast_extraction import (_extract_function_for_registration, _function_reader_in_use,
                                                extract_function_source_and_ast)
from kestrix.program import Program

pytestmark = pytest.mark.skipif(not _function_reader_in_use(), reason="the reader is not in use on this host")


def covered(a: int, b: float) -> float:
    total = 0.0
    for i in range(a):
        if i % 2 == 0:
            total += b * i
        else:
            total -= b
    # a trailing comment inside the block

    return total


def comprehension(n: int) -> int:
    squares = [k * k for k in range(n)]
    return len(squares)


def sliced(xs: list[int]) -> int:
    head = xs[1:3]
    return len(head)


def either(x: int | float) -> float:
    return x * 2.0


def no_return_annotation(x: int):
    if x > 0:
        return x
    return 0


def dump(tree):
    return ast.dump(tree, include_attributes=True)


@pytest.mark.parametrize("func", [covered, comprehension, sliced])
def test_the_registry_completes_the_tree_the_intake_would_make(func):
    head, lines, filename, body = _extract_function_for_registration(func)
    assert body is not None and head.body == []
    whole, whole_lines, whole_filename = extract_function_source_and_ast(func)
    assert (lines, filename) == (whole_lines, whole_filename)

    prog = Program()
    (name,) = prog.add_function(func)
    tree = prog._function_registry.get_ast(name)
    assert dump(tree) == dump(whole)
    # Read once: the same definition, not read a second time.
    assert prog._function_registry.get_ast(name) is tree
    assert len(tree.body) == len(whole.body)


def test_every_tree_of_the_registry_is_complete():
    prog = Program()
    prog.add_function(covered)
    prog.add_function(comprehension)
    trees = prog._function_registry._function_asts
    assert [dump(t) for t in trees] == [dump(extract_function_source_and_ast(f)[0]) for f in (covered, comprehension)]


def test_variants_share_one_completed_definition():
    prog = Program()
    names = prog.add_function(either)
    assert len(names) == 2
    first, second = (prog._function_registry.get_ast(n) for n in names)
    assert first is second
    assert dump(first) == dump(extract_function_source_and_ast(either)[0])


def test_a_compiled_function_holds_its_whole_tree():
    prog = Program()
    prog.compile(covered)
    tree = prog._function_registry.get_ast("covered")
    assert dump(tree) == dump(extract_function_source_and_ast(covered)[0])
    assert "RETURN" in prog.format_function_instructions("covered")


def test_a_missing_return_annotation_is_still_refused_at_registration():
    prog = Program()
    with pytest.raises(ValueError, match=r"^Function 'no_return_annotation' returns a value but lacks return type "
                                         r"annotation"):
        prog.add_function(no_return_annotation)
    assert prog._function_registry._function_asts == []
