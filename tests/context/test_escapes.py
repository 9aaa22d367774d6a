"""Recognising the statements through which the receiver escapes an initialiser."""

import ast
import inspect
import re

import pytest

from kestrix.interpreter.definite_assignment import _base_call_self_arg, _is_super_call, _statement_escapes_self
from .models import escapes

SOURCE = inspect.getsource(escapes)
LINES = SOURCE.splitlines()
TREE = ast.parse(SOURCE)
FUNCS = {node.name: node for node in TREE.body if isinstance(node, ast.FunctionDef)}


def statement(func, text):
    for stmt in FUNCS[func].body:
        if ast.get_source_segment(SOURCE, stmt).splitlines()[0] == text:
            return stmt
    raise LookupError(text)


def column(stmt, word, occurrence):
    line = LINES[stmt.lineno - 1]
    return [m.start() for m in re.finditer(rf"\b{word}\b", line)][occurrence]


# (statement text, expected escape: None, or (word, occurrence of the word in the line))
BASE_ROWS = [
    ("self.x = 1", None),
    ("self.x = self.y + 1", None),
    ("self.items.append(v)", None),
    ("self.x = f(self)", ("self", 1)),
    ("f(x=self)", ("self", 0)),
    ("self.x = [self]", ("self", 1)),
    ("other = self", ("self", 0)),
    ("return self", ("self", 0)),
    ("self.reset()", ("self", 0)),
    ("self.x = self.compute()", ("self", 1)),
    ("if self.ready():", ("self", 0)),
    ("while self.n < 3:", None),
    ("n = len(self)", ("self", 0)),
    ("x = self[0]", ("self", 0)),
    ("super().__init__(1)", None),
    ("super().__init__(self)", ("self", 0)),
    ("super(Child, self).__init__(1)", None),
    ("super().__init__(self.x)", None),
    ("super().__init__(self.compute())", ("self", 0)),
    ("Base.__init__(self, 1)", None),
    ("Base.__init__(self, self)", ("self", 1)),
    ("Base.__init__(self, x=self)", ("self", 1)),
    # a base method other than the initialiser runs unchecked code on the receiver
    ("Base.reset(self)", ("self", 0)),
    ("super().reset()", ("super", 0)),
    ("super(Child, self).reset()", ("self", 0)),
    ("Other.__init__(self)", ("self", 0)),
    ("Base.__init__(1, self)", ("self", 0)),
    ("x = Base.__init__(self, 1)", None),
]


def assert_escape(found, stmt, expected):
    if expected is None:
        assert found is None
    else:
        word, occurrence = expected
        assert isinstance(found, ast.Name) and found.id == word
        assert (found.lineno, found.col_offset) == (stmt.lineno, column(stmt, word, occurrence))


@pytest.mark.parametrize("text, expected", BASE_ROWS)
def test_escape_with_a_dataclass_base(text, expected):
    stmt = statement("rows", text)
    assert_escape(_statement_escapes_self(stmt, "Base"), stmt, expected)


@pytest.mark.parametrize("text, expected", [
    ("Base.__init__(self, 1)", ("self", 0)),
    ("super().__init__(1)", None),
])
def test_escape_without_a_base_name(text, expected):
    stmt = statement("rows", text)
    assert_escape(_statement_escapes_self(stmt, None), stmt, expected)


@pytest.mark.parametrize("text, expected", [
    ("this.x = f(this)", ("this", 1)),
    ("this.x = f(self)", None),
    ("Base.__init__(this, 1)", None),
    ("Base.validate(this)", ("this", 0)),
])
def test_receiver_with_another_name(text, expected):
    stmt = statement("other_receiver", text)
    assert_escape(_statement_escapes_self(stmt, "Base", "this"), stmt, expected)


def test_bodies_of_compound_statements_are_not_examined():
    assert _statement_escapes_self(statement("rows", "while self.n < 3:"), "Base") is None


def test_base_call_recognition():
    call = statement("rows", "super(Child, self).__init__(1)").value
    [handoff] = _base_call_self_arg(call, None)
    assert handoff is call.func.value.args[1]
    assert _base_call_self_arg(statement("rows", "super().__init__(1)").value, None) == []
    base_call = statement("rows", "Base.__init__(self, 1)").value
    assert _base_call_self_arg(base_call, "Base") == [base_call.args[0]]
    assert _base_call_self_arg(base_call, "Other") is None
    assert _base_call_self_arg(statement("rows", "Base.__init__(1, self)").value, "Base") is None
    assert _base_call_self_arg(statement("rows", "f(x=self)").value, "Base") is None


def test_super_call_guard():
    assert _is_super_call(statement("rows", "super().__init__(1)").value.func.value)
    assert not _is_super_call(statement("rows", "f(x=self)").value)
    assert not _is_super_call(ast.Name(id="super"))


def test_a_tree_that_holds_itself_is_refused_without_a_crash():
    elements = ast.List(elts=[], ctx=ast.Load())
    elements.elts.append(elements)
    with pytest.raises(RecursionError):
        _statement_escapes_self(ast.Expr(value=elements), "Base")


@pytest.mark.parametrize("node", [None, 5, "super()"])
def test_predicates_answer_for_any_object(node):
    assert _is_super_call(node) is False
    assert _base_call_self_arg(node, "Base") is None
    assert _statement_escapes_self(node, "Base") is None
