"""if statements decided at compile time by implements(obj, Protocol)."""

import json
import sys

import pytest

from kestrix.modelling import conformance, implements
from kestrix.program import Program

from . import models_protocols as m
from . import protocols_lib
from .harness import assert_refused, compile_model

NESTING = ("implements() may only be used as the ENTIRE condition of an if/else statement (optionally negated "
           "with 'not') \u2014 it is a compile-time constant and cannot be composed with and/or or other "
           "expressions")
FIRST_ARGUMENT = ("the first argument of implements() must be a variable, parameter, or attribute chain (e.g. "
                  "`policy` or `self.policy`) \u2014 its DECLARED type selects the branch at compile time, so "
                  "expressions that would need evaluating (calls, subscripts, ...) are not allowed")
PROTOCOL_SHAPE = ("the second argument of implements() must be a Protocol class referenced by name (e.g. "
                  "ContextPolicyProtocol)")


def test_only_the_taken_body_is_compiled_and_no_label_is_drawn():
    c = compile_model(m.decided_body)
    # The other branch reads a field the class does not have: it is never compiled.
    assert c.layout() == [
        ("entry", [("LOAD_CONST", 0, 1), ("MOVE", 1, 2), ("LOAD_FIELD", 0, 0, 3), ("MOVE", 3, 2),
                   ("LOAD_CONST", 0, 4), ("GT", 2, 4, 5), ("JUMP_IF_FALSE", 5, "after_if1")]),
        ("if1", [("LOAD_CONST", 1, 6), ("MOVE", 6, 2)]),
        ("after_if1", [("RETURN", [2])]),
    ]


def test_a_class_that_does_not_conform_takes_the_else_branch():
    c = compile_model(m.decided_else)
    assert c.layout() == [("entry", [("LOAD_CONST", 0, 1), ("MOVE", 1, 2), ("LOAD_FIELD", 0, 0, 3),
                                     ("MOVE", 3, 2), ("RETURN", [2])])]


def test_not_selects_the_else_branch_in_an_else_scope():
    c = compile_model(m.negated)
    assert [r[0] for r in c.block("entry")] == ["LOAD_CONST", "MOVE", "LOAD_FIELD", "MOVE", "MOVE", "RETURN"]


def test_an_empty_taken_branch_emits_nothing():
    c = compile_model(m.nothing_taken)
    assert c.layout() == [("entry", [("RETURN", [])])]


def test_a_taken_branch_that_returns_opens_a_fresh_block():
    c = compile_model(m.taken_branch_returns)
    assert c.labels() == ["entry", "block1"]
    assert c.block("entry")[-1][0] == "RETURN"
    assert [b.is_live for b in c.blocks] == [True, False]


def test_an_elif_chain_compiles_exactly_one_branch():
    c = compile_model(m.elif_chain)
    assert c.labels() == ["entry", "block1"]
    assert [r[0] for r in c.block("entry")] == ["LOAD_FIELD", "RETURN"]
    assert c.block("entry")[0] == ("LOAD_FIELD", 0, 1, 1)


def test_a_field_is_decided_by_its_declared_type():
    c = compile_model(m.through_field)
    assert [r for r in c.block("entry") if r[0] == "LOAD_CONST"] == [("LOAD_CONST", 0, 1), ("LOAD_CONST", 1, 3)]


def test_implements_is_recognised_by_identity_under_any_name():
    c = compile_model(m.through_aliases)
    assert [r[0] for r in c.block("entry")] == ["LOAD_CONST", "MOVE", "LOAD_CONST", "MOVE", "LOAD_CONST", "ADD",
                                                "MOVE", "RETURN"]


def test_an_optional_object_is_decided_by_its_class():
    c = compile_model(m.optional_object)
    assert ("LOAD_CONST", 1, 3) in c.block("entry") and c.labels() == ["entry"]


def test_a_base_class_declaration_decides_by_the_base_class():
    assert implements(m.Child(1), m.Greedy) is True
    c = compile_model(m.declared_base)
    (load,) = [r for r in c.block("entry") if r[0] == "LOAD_FIELD"]
    assert load[2] == 0  # the base's field `seed`


def test_the_decision_matches_implements_in_plain_python():
    assert implements(m.GreedyPolicy(1), m.Greedy) is True
    assert implements(m.RandomPolicy(1), m.Greedy) is False
    assert implements(m.Tracker([], 0), m.Tracks) is True
    assert implements(m.Tracker([], 0), protocols_lib.Counted) is True
    assert m.decided_body(m.GreedyPolicy(4)) == 1
    assert m.decided_else(m.RandomPolicy(7)) == 7


def test_a_decided_if_inside_a_loop_may_break():
    c = compile_model(m.in_loop_with_break)
    assert c.block("while1_body")[-1] == ("JUMP", "after_while1", "break")
    assert "block1" in c.labels()


def test_a_name_first_assigned_in_the_taken_branch_is_not_visible_after_it():
    assert_refused(m.branch_local_not_visible_after,
                   "'y' is first assigned inside the `if` at line 2 and is not visible here: a variable first "
                   "assigned inside an if/else/loop body is local to that body. Declare it before the block (e.g. "
                   "`y = ...`) and assign to it inside.")


@pytest.mark.parametrize("func, message", [
    (m.double_not, NESTING),
    (m.with_and, NESTING),
    (m.compared, NESTING),
    (m.either, NESTING),
    (m.inside_call, NESTING),
    (m.keywords, "implements() does not support keyword arguments"),
    (m.three_arguments, "implements() expects 2 arguments (obj, Protocol), got 3"),
    (m.unknown_variable, "implements(): unknown variable 'q'"),
    (m.field_of_int, "implements(): 'a.count' is not a user object \u2014 cannot look up field 'x' on it"),
    (m.missing_field, "implements(): class 'Agent' has no field 'nothing'"),
    (m.call_argument, FIRST_ARGUMENT),
    (m.subscript_argument, FIRST_ARGUMENT),
    (m.subscript_in_chain, FIRST_ARGUMENT),
    (m.int_argument, "implements(): 'n' must be a user object (got Int/ list_level=0)"),
    (m.list_argument, "implements(): 'ps' must be a user object (got Object/GreedyPolicy list_level=1)"),
    (m.generator_argument, "implements(): 'rng' must be a user object (got Object/KX!Generator list_level=0)"),
    (m.enum_argument, "implements(): 'c' must be a user object (got Enum/Color list_level=0)"),
    (m.string_protocol, PROTOCOL_SHAPE),
    (m.subscript_protocol, PROTOCOL_SHAPE),
    (m.unknown_protocol, "implements(): cannot resolve 'Missing' in the module of 'unknown_protocol$GreedyPolicy'"),
], ids=lambda v: getattr(v, "__name__", ""))
def test_refusals(func, message):
    assert_refused(func, message)


def _conformance_error(function, line, text, context):
    """The conformance error's full text for a function of models_protocols:
    the place, the message and the context lines (number, text)."""
    return (f"In function '{function}' ({m.__file__}), line {line}: implements(): {text}\n"
            + "\n".join(f"  Line {number}: {source}" for number, source in context))


@pytest.mark.parametrize("func, function, context, cause, text, raised_in", [
    # conforms() itself refuses a protocol argument that is a class but no Protocol.
    (m.not_a_protocol, "not_a_protocol$GreedyPolicy",
     [(1, "def not_a_protocol(p: GreedyPolicy) -> None:"), (2, "    if implements(p, NotAProtocol):  # error"),
      (3, "        pass")],
     TypeError, f"conforms() expects a typing.Protocol class as second argument, got {m.NotAProtocol!r}",
     "conforms"),
    # The class's own property raises while conforms() looks for the member.
    (m.member_raises, "member_raises$UndecidedPolicy",
     [(1, "def member_raises(p: UndecidedPolicy) -> None:"), (2, "    if implements(p, Greedy):  # error"),
      (3, "        pass")],
     ValueError, "no choice made yet", "choose"),
    # The model's code that conforms() runs raises an exception of a subclass
    # of ValueError: of Python's (text that cannot be decoded or parsed), or
    # the model's own.
    (m.undecoded, "undecoded$UndecodedPolicy",
     [(1, "def undecoded(p: UndecodedPolicy) -> None:"), (2, "    if implements(p, Greedy):  # error"),
      (3, "        pass")],
     UnicodeDecodeError, "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte", "choice"),
    (m.unparsed, "unparsed$UnparsedPolicy",
     [(1, "def unparsed(p: UnparsedPolicy) -> None:"), (2, "    if implements(p, Greedy):  # error"),
      (3, "        pass")],
     json.JSONDecodeError, "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)",
     "raw_decode"),
    (m.not_decided, "not_decided$NotDecidedPolicy",
     [(1, "def not_decided(p: NotDecidedPolicy) -> None:"), (2, "    if implements(p, Greedy):  # error"),
      (3, "        pass")],
     m.NotDecided, "the choice is made at the first step", "choice"),
], ids=["not-a-protocol", "property-raises", "undecoded", "unparsed", "models-own-valueerror"])
def test_what_conforms_raises_becomes_the_conformance_error_with_it_as_the_cause(func, function, context, cause,
                                                                                 text, raised_in):
    with pytest.raises(ValueError) as info:
        Program().compile(func)
    exc = info.value
    assert type(exc) is ValueError
    assert str(exc) == _conformance_error(function, 2, text, context)
    assert type(exc.__cause__) is cause and str(exc.__cause__) == text
    tb = exc.__cause__.__traceback__
    while tb.tb_next is not None:
        tb = tb.tb_next
    assert tb.tb_frame.f_code.co_name == raised_in


class _OwnValueError(ValueError):
    pass


@pytest.mark.parametrize("func, raised", [(m.broken, RuntimeError), (m.divided, ZeroDivisionError)],
                         ids=["RuntimeError", "ArithmeticError"])
def test_any_other_exception_of_the_models_code_that_conforms_runs_goes_on_unchanged(func, raised):
    with pytest.raises(BaseException) as info:
        Program().compile(func)
    exc = info.value
    assert type(exc) is raised and exc.__cause__ is None and not hasattr(exc, "__notes__")
    tb = exc.__traceback__
    while tb.tb_next is not None:
        tb = tb.tb_next
    assert tb.tb_frame.f_code.co_name == "choice"


class _Replacement:
    """A conforms() put in the module's place: keeps what it is asked, and
    raises `error` or answers `answer`."""

    def __init__(self, answer=False, error=None):
        self.answer, self.error = answer, error
        self.asked = []

    def __call__(self, cls, protocol):
        self.asked.append((cls, protocol))
        if self.error is not None:
            raise self.error
        return self.answer


DECIDED_BODY = [(1, "def decided_body(p: GreedyPolicy) -> int:"), (3, "    if implements(p, Greedy):"),
                (4, "        x = p.best")]


@pytest.mark.parametrize("make, replaced", [
    (lambda: TypeError("asked of the wrong class"), True),
    (lambda: ValueError("nothing to compare"), True),
    # An exception of a subclass of either, as Python's `except` takes it.
    (lambda: _OwnValueError("the model's own"), True),
    (lambda: UnicodeDecodeError("utf-8", b"\xff", 0, 1, "invalid start byte"), True),
    (lambda: json.JSONDecodeError("Expecting value", "choice", 0), True),
    # No other class.
    (lambda: RuntimeError("broken"), False),
    (lambda: ArithmeticError("overflowed"), False),
], ids=["TypeError", "ValueError", "subclass", "UnicodeDecodeError", "JSONDecodeError", "RuntimeError",
        "ArithmeticError"])
def test_a_typeerror_or_valueerror_of_conforms_subclasses_included_is_replaced_and_nothing_else(
        monkeypatch, make, replaced):
    # Made here, not in the table: its traceback holds the request's frames,
    # and with them the program, which the module would keep to the end.
    error = make()
    monkeypatch.setattr(conformance, "conforms", _Replacement(error=error))
    with pytest.raises(BaseException) as info:
        Program().compile(m.decided_body)
    if not replaced:
        assert info.value is error and error.__cause__ is None and not hasattr(error, "__notes__")
        return
    exc = info.value
    assert type(exc) is ValueError and exc.__cause__ is error
    assert str(exc) == _conformance_error("decided_body$GreedyPolicy", 3, str(error), DECIDED_BODY)


def test_conforms_is_taken_from_its_module_when_the_test_is_decided(monkeypatch):
    as_written = compile_model(m.through_field).layout()
    replacement = _Replacement(answer=True)
    monkeypatch.setattr(conformance, "conforms", replacement)
    every_branch = compile_model(m.through_field).layout()
    assert replacement.asked == [(m.GreedyPolicy, m.Greedy), (m.RandomPolicy, m.Greedy)]
    # x = 2 is compiled too.
    assert every_branch != as_written and ("LOAD_CONST", 2, 4) in every_branch[0][1]
    monkeypatch.undo()
    assert compile_model(m.through_field).layout() == as_written
    assert len(replacement.asked) == 2


def test_a_module_that_cannot_be_imported_when_the_test_is_decided_fails_the_request_as_itself(monkeypatch):
    monkeypatch.setitem(sys.modules, "kestrix.modelling.conformance", None)
    with pytest.raises(ModuleNotFoundError, match="kestrix.modelling.conformance"):
        Program().compile(m.decided_body)


@pytest.mark.parametrize("func", [m.either_over_lines, m.second_operand_over_lines])
def test_the_nesting_error_is_located_at_the_first_call_found(func):
    assert_refused(func, NESTING)
