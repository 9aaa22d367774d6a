"""The report of a run without function names accounts for every function: each
is compiled, refused for a fault of its own, or not compiled because it uses a
refused function or class, and the last line counts exactly these. Every
distinct fault is printed once with its place; the functions left out of the
run are named with the reason."""

import json
import os
import re

import pytest

from kestrix.modelling import conformance, hash_mix_float

from .cli_run import DOCS_NOTE, MODELS, listed, run_cli, summary


def defined_here(model, function, line, source):
    return (f"In function '{function}' ({model}), line {line}: the function is defined here\n"
            f"  Line {line}: {source}")


def test_a_function_whose_fault_is_placed_by_a_statement_note_is_refused_itself():
    model = MODELS / "property_fault.py"
    result = run_cli(str(model))
    assert result.returncode == 1
    assert listed(result.stdout) == ["restock$Shop"]
    assert result.stderr == (
        "ValueError: Field 'is_empty' not found in class 'Shop'\n"
        f"In function 'check$Shop' ({model}), line 2: error raised while compiling this statement\n"
        "  Line 1: def check(s: Shop) -> bool:\n"
        "  Line 2:     return s.is_empty\n"
        "'is_empty' is a property of class 'Shop', and properties are not compiled: write it as a method "
        "(without @property) and call it, as in s.is_empty().\n"
        f"{DOCS_NOTE}\n"
        "Not compiled because of this refusal: report\n"
        f"{summary(model, 1, 1, 1)}\n")


def test_an_enum_fault_is_placed_at_its_class_once_and_keeps_its_users_from_compiling():
    model = MODELS / "enum_from_zero.py"
    result = run_cli(str(model))
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr == (
        "ValueError: Level has non-consecutive values: [0, 1]. Enum values must be consecutive integers starting "
        "from 1 (i.e., [1, 2]). Consider using enum.auto() to automatically assign consecutive values.\n"
        f"In class 'Level' ({model}), line 7: the class is defined here\n"
        "  Line 7: class Level(Enum):\n"
        f"{DOCS_NOTE}\n"
        "Not compiled because of this refusal: first, second, third\n"
        f"{summary(model, 0, 0, 3)}\n")


FINAL = ("ValueError: Final[...] declares a non-rebindable dataclass FIELD and is only supported there, as the "
         "OUTERMOST wrapper of the field annotation (e.g. `mdp: Final[MDP]`, `probs: Final[ConstArray1D[np.float64]]` "
         "— roadmap/final_fields.md). It is not valid on parameters, return types, local variables, or nested inside "
         "another annotation.")


def test_a_refused_callee_signature_is_placed_at_the_callee_once_and_keeps_its_callers_from_compiling():
    model = MODELS / "refused_callee_signature.py"
    result = run_cli(str(model))
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr == (
        f"{FINAL}\n{defined_here(model, 'callee', 11, 'def callee(x: Final[int]) -> int:')}\n{DOCS_NOTE}\n"
        "Not compiled because of this refusal: before, after\n"
        f"{summary(model, 0, 1, 2)}\n")


def test_faults_with_the_same_text_in_different_places_are_each_printed_with_their_place():
    model = MODELS / "same_text_faults.py"
    result = run_cli(str(model))
    assert result.returncode == 1 and result.stdout == ""
    blocks = result.stderr.split("\n\n")
    final = ("ValueError: Final[...] declares a non-rebindable dataclass FIELD and is only supported there, as the "
             "OUTERMOST wrapper of the field annotation")
    assert [block.splitlines()[:2] for block in blocks] == [
        [blocks[0].splitlines()[0], f"In function 'first' ({model}), line 23: the function is defined here"],
        [blocks[0].splitlines()[0], f"In function 'second' ({model}), line 27: the function is defined here"],
        ["ValueError: Field 'nosuch' not found in class 'Acc'",
         f"In function 'set_a$Acc' ({model}), line 2: error raised while compiling this statement"],
        ["ValueError: Field 'nosuch' not found in class 'Acc'",
         f"In function 'set_b$Acc' ({model}), line 3: error raised while compiling this statement"],
        ["ValueError: Unsupported parameter type: <class 'dict'>",
         f"In class 'Shop' ({model}), line 14: the class is defined here"],
        ["ValueError: Unsupported parameter type: <class 'dict'>",
         f"In class 'Depot' ({model}), line 19: the class is defined here"],
    ]
    assert blocks[0].startswith(final)
    assert "  Line 3:         o.nosuch = 3\n" in blocks[3]
    assert blocks[4].endswith(f"{DOCS_NOTE}\nNot compiled because of this refusal: sell")
    assert blocks[5].splitlines()[-2:] == ["Not compiled because of this refusal: ship", summary(model, 0, 4, 2)]


@pytest.mark.parametrize("model, counts", [
    ("mixed.py", (3, 3, 0)),
    ("refused_helper.py", (1, 1, 3)),
    ("property_fault.py", (1, 1, 1)),
    ("same_text_faults.py", (0, 4, 2)),
    ("forward_reference.py", (0, 0, 1)),
    ("descriptors.py", (2, 0, 0)),
    ("left_out.py", (1, 0, 0)),
    ("refused_callee_signature.py", (0, 1, 2)),
    ("enum_from_zero.py", (0, 0, 3)),
])
def test_the_last_line_counts_the_functions_of_the_run_and_nothing_else(model, counts):
    result = run_cli(str(MODELS / model))
    last = result.stderr.splitlines()[-1]
    assert last == summary(MODELS / model, *counts)
    # Every number before "function(s)" is one of the three counts.
    assert [int(n) for n in re.findall(r"(\d+) functions?\b", last)] == list(counts)


def test_a_caller_met_before_a_refused_signature_is_kept_from_compiling_by_it():
    # The refusal of the callee's signature is the callee's: placed by its
    # definition, printed once, with the caller kept from compiling by it.
    model = MODELS / "refused_signature.py"
    result = run_cli(str(model))
    assert result.returncode == 1 and result.stdout == ""
    text = "ValueError: Unsupported parameter type: <class 'str'> (parameter 'unit' in function 'describe')"
    assert result.stderr == (
        f"{text}\n{defined_here(model, 'describe', 8, 'def describe(level: int, unit: str) -> int:')}\n"
        f"{DOCS_NOTE}\n"
        "Not compiled because of this refusal: report\n"
        f"{summary(model, 0, 1, 1)}\n")


def test_functions_left_out_are_named_with_the_reason_and_not_counted():
    model = MODELS / "left_out.py"
    result = run_cli(str(model))
    assert result.returncode == 0
    # The private helper is compiled as the callee of step.
    assert listed(result.stdout) == ["step$Int", "_helper$Int"]
    assert result.stderr == ("not compiled: forgot (parameter 'x' has no annotation), main (it has no annotations), "
                             "shout (a lambda: functions are compiled when they are defined with 'def')\n"
                             f"{summary(model, 1, 0, 0)}\n")


def test_a_model_without_annotated_functions_says_that_annotations_decide():
    model = MODELS / "unannotated_only.py"
    result = run_cli(str(model))
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr == (
        "not compiled: grow (parameters 'x', 'rate' have no annotation)\n"
        f"error: no Morvel functions in {model}: a function is compiled when all its parameters carry annotations "
        "(and one without parameters has a return annotation)\n")


def test_staticmethod_and_classmethod_objects_are_not_taken_for_more_functions():
    model = MODELS / "descriptors.py"
    result = run_cli(str(model))
    assert result.returncode == 0
    # staticmethod(scale) is scale itself; the lone @staticmethod compiles as its function.
    assert listed(result.stdout) == ["lone$Int", "scale$Int"]
    assert result.stderr == f"not compiled: make (a classmethod outside a class)\n{summary(model, 2, 0, 0)}\n"


@pytest.mark.parametrize("args", [["f"], []], ids=["named", "all"])
def test_a_function_whose_wrapped_link_is_no_function_is_compiled_and_refused_with_its_place(args):
    model = MODELS / "wrapped_builtin.py"
    result = run_cli(str(model), *args)
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr.startswith(
        "ValueError: Cannot extract source code for function 'f'. Functions must be defined in source files, not "
        f"dynamically.\n{defined_here(model, 'f', 4, 'def f(x: int) -> int:')}\n")
    assert "no function" not in result.stderr


@pytest.mark.parametrize("model", ["cached_callee_first.py", "cached_callee_last.py"])
def test_a_caller_of_a_cached_function_compiles_wherever_the_model_defines_it(model):
    result = run_cli(str(MODELS / model))
    assert result.returncode == 0, result.stderr
    assert listed(result.stdout) == ["demand$Int", "total$Int"]
    assert result.stderr == f"{summary(MODELS / model, 2, 0, 0)}\n"


@pytest.mark.parametrize("model", ["cached_callee_first.py", "cached_callee_last.py"])
@pytest.mark.parametrize("names", [["total"], ["total", "demand"], ["demand", "total"]])
def test_a_caller_of_a_cached_function_named_alone_or_with_it_compiles_the_cached_function(model, names):
    result = run_cli(str(MODELS / model), *names)
    assert (result.returncode, result.stderr) == (0, "")
    # The named functions in their order, then the callee the caller reached.
    assert listed(result.stdout) == [f"{name}$Int" for name in names] + (["demand$Int"] if len(names) == 1 else [])
    assert run_cli(str(MODELS / model), "demand").stdout in result.stdout


RENAMED = MODELS / "renamed_code.py"


@pytest.mark.parametrize("names, listings", [
    ([], ["cached$Int", "step$Int", "renamed$Int", "run$Int"]),
    (["run"], ["run$Int", "step$Int", "cached$Int"]),
    (["step", "named_twice"], ["step$Int", "renamed$Int"]),
], ids=["all", "caller", "renamed"])
def test_functions_whose_code_object_was_renamed_compile_as_their_text_defines(names, listings):
    result = run_cli(str(RENAMED), *names)
    assert result.returncode == 0, result.stderr
    assert listed(result.stdout) == listings
    assert result.stderr == ("" if names else f"{summary(RENAMED, 4, 0, 0)}\n")


RAISES = MODELS / "raises_while_compiled.py"


def raised_in(function):
    return f"In function '{function}' ({RAISES}): the model's own code raised an exception while it was compiled:\n"


EQ_RAISED = (
    "Traceback (most recent call last):\n"
    f'  File "{RAISES}", line 17, in __eq__\n'
    '    raise Untouchable("Touchy classes cannot be compared")\n'
    "Untouchable: Touchy classes cannot be compared\n")
FIELDS_RAISED = (
    "Traceback (most recent call last):\n"
    f'  File "{RAISES}", line 27, in __getattribute__\n'
    "    return FIELDS[name]\n"
    "           ~~~~~~^^^^^^\n"
    "KeyError: '__dataclass_fields__'\n"
    "\n"
    "During handling of the above exception, another exception occurred:\n"
    "\n"
    "Traceback (most recent call last):\n"
    f'  File "{RAISES}", line 29, in __getattribute__\n'
    '    raise GeneratorExit("the fields are secret")\n'
    "GeneratorExit: the fields are secret\n")


def test_what_the_models_own_code_raises_while_a_function_compiles_is_that_functions_refusal():
    # An exception class of the model's and a BaseException (GeneratorExit), each raised by a
    # metaclass of the model while the front end reads its class: each is
    # shown as Python shows it, with the model's frames only, counted as the
    # refusal of the function being compiled, and the run goes on. A later
    # function that meets the same exception at the same place (audit takes
    # the class restock takes) is kept from compiling by it, not printed again.
    # depot_count meets it at the same frames for another class of the
    # metaclass: it is refused by it too, and named with restock.
    result = run_cli(str(RAISES))
    assert result.returncode == 1
    assert listed(result.stdout) == ["step$Int"]
    assert result.stderr == (
        f"In functions 'restock', 'depot_count' ({RAISES}): the model's own code raised an exception while they "
        "were compiled:\n" + EQ_RAISED + "Not compiled because of this refusal: audit\n"
        + "\n" + raised_in("open_vault") + FIELDS_RAISED
        + f"{summary(RAISES, 1, 3, 1)}\n")
    assert "kestrix" not in result.stderr.replace(str(RAISES), "")
    assert "internal error" not in result.stderr


@pytest.mark.parametrize("names, heading, shown", [
    (["restock"], "function 'restock'", EQ_RAISED),
    (["audit", "restock"], "functions 'audit', 'restock'", EQ_RAISED),
    (["step", "open_vault"], "functions 'step', 'open_vault'", FIELDS_RAISED),
])
def test_what_the_models_own_code_raises_while_named_functions_compile_is_their_refusal(names, heading, shown):
    result = run_cli(str(RAISES), *names)
    assert result.returncode == 1 and result.stdout == ""
    one = len(names) == 1
    assert result.stderr == (
        f"In {heading} ({RAISES}): the model's own code raised an exception while "
        f"{'it was' if one else 'they were'} compiled:\n{shown}")


def test_functions_left_out_are_named_by_the_names_the_model_gives_them():
    model = MODELS / "named_by_the_model.py"
    result = run_cli(str(model))
    assert result.returncode == 1
    # scale_cls holds scale, which is compiled: it adds nothing. The function
    # made by exec with its text in linecache compiles; the one without is
    # taken too, and refused with the reason.
    assert listed(result.stdout) == ["scale$Int", "made_readable$Int"]
    lines = result.stderr.splitlines()
    assert lines[0] == (
        "not compiled: logged (parameter 'func' has no annotation), traced (it holds the function 'wrapper': "
        "parameter 'x' has no annotation), build (it holds the function '_build': a classmethod outside a class)")
    assert lines[1].startswith("ValueError: Cannot extract source code for function 'made'. Function appears to be "
                               "dynamically created (filename: <string>).")
    assert lines[-1] == summary(model, 2, 1, 0)
    assert "wrapper (" not in result.stderr and "scale (" not in result.stderr and "scale_cls" not in result.stderr


def test_a_refused_function_placed_by_a_module_name_with_a_lone_surrogate_keeps_its_caller_from_compiling():
    model = MODELS / "module_name_with_surrogate.py"
    result = run_cli(str(model))
    assert result.returncode == 1
    # helper's names carry another module's name: the run does not take it itself.
    assert listed(result.stdout) == ["unrelated$Int"]
    assert result.stderr == (
        "ValueError: In function 'helper$Int' (kx_made\\udcffby_exec), line 2: Variable 'undefined_name' is used "
        "before being defined. Variable must be defined before use.\n"
        "  Line 1: def helper(x: int) -> int:\n"
        "  Line 2:     return x + undefined_name\n"
        f"{DOCS_NOTE}\n"
        "Not compiled because of this refusal: caller\n"
        f"{summary(model, 1, 0, 1)}\n")


def test_the_exception_of_the_models_code_that_an_annotation_raised_is_shown_under_the_refusal():
    model = MODELS / "annotation_raises.py"
    result = run_cli(str(model))
    assert result.returncode == 1
    assert listed(result.stdout) == ["net$Float"]
    assert result.stderr == (
        "ValueError: Cannot resolve type hints for function 'tax': no rate today\n"
        + defined_here(model, "tax", 12, 'def tax(x: "_rate()") -> float:') + "\n"
        + DOCS_NOTE + "\n"
        "Caused by an exception of the model's own code:\n"
        "Traceback (most recent call last):\n"
        f'  File "{model}", line 9, in _rate\n'
        '    raise RateError("no rate today")\n'
        "RateError: no rate today\n"
        f"{summary(model, 1, 1, 0)}\n")


# The modelling package's file of hashing functions.
HASHING = hash_mix_float.__code__.co_filename


def test_the_heading_of_a_cause_says_whose_code_raised_it():
    # Told by the innermost frame of the code the model runs: a function of
    # the modelling package, and the model's own function whose call of the
    # standard library's JSON decoder raised (its frames are the innermost).
    model = MODELS / "annotation_raisers.py"
    result = run_cli(str(model))
    assert result.returncode == 1
    assert listed(result.stdout) == []
    mixed, configured = result.stderr.split("\n\n")
    assert re.fullmatch(
        re.escape("ValueError: Cannot resolve type hints for function 'mixed': hash_mix_float() value must be a "
                  "float, got NoneType\n"
                  + defined_here(model, "mixed", 14, 'def mixed(x: "hash_mix_float(0, None)") -> float:')
                  + f"\n{DOCS_NOTE}\nCaused by an exception of the modelling package:\n"
                  "Traceback (most recent call last):\n")
        + _frame(HASHING, "hash_mix_float", ".*") + _frame(HASHING, "_float_bits", ".*")
        + re.escape("TypeError: hash_mix_float() value must be a float, got NoneType"), mixed), mixed
    assert re.fullmatch(
        re.escape("ValueError: Cannot resolve type hints for function 'configured': Expecting property name enclosed "
                  "in double quotes: line 1 column 2 (char 1)\n"
                  + defined_here(model, "configured", 18, 'def configured(x: "_settings()") -> float:')
                  + f"\n{DOCS_NOTE}\nCaused by an exception of the model's own code:\n"
                  "Traceback (most recent call last):\n")
        + _frame(model, "_settings", re.escape('return json.loads("{no settings")'))
        + rf'(?:  File "{re.escape(os.path.dirname(json.__file__) + os.sep)}[a-z_]+\.py", line \d+, in [a-z_]+\n'
          r"    .*\n(?: *[~^]+\n)?)+"
        + re.escape("json.decoder.JSONDecodeError: Expecting property name enclosed in double quotes: line 1 column 2 "
                    "(char 1)\n" + summary(model, 0, 2, 0) + "\n"), configured), configured


def _frame(file, function, source):
    """The pattern of a frame of a traceback as Python prints it: its place
    (any line of `file`, in the function that the pattern `function` matches),
    its line (the pattern `source`), and the carets that some Python versions
    print under part of it."""
    return (rf'  File "{re.escape(str(file))}", line \d+, in {function}\n'
            rf"    {source}\n(?: *[~^]+\n)?")


def test_what_conforms_raises_is_shown_under_the_conformance_error_headed_by_whose_code_raised_it():
    # conforms() itself refuses a protocol that is no Protocol: the modelling
    # package's conformance test raised it, though it is the only frame
    # shown; the model's own property raises while conforms() looks at the
    # class: the model's own code raised it, under conforms()' frames.
    model = MODELS / "conformance_refused.py"
    conforms_file = conformance.__file__
    result = run_cli(str(model))
    assert result.returncode == 1
    assert listed(result.stdout) == ["plain$Item"]

    def refusal(function, line, test, text, raiser):
        return re.escape(
            f"ValueError: In function '{function}' ({model}), line 2: implements(): {text}\n"
            f"  Line 1: {line}\n"
            f"  Line 2:     if {test}:\n"
            "  Line 3:         return 1.0\n"
            f"{DOCS_NOTE}\n"
            f"Caused by an exception of {raiser}:\n"
            "Traceback (most recent call last):\n")

    not_a_protocol = ("conforms() expects a typing.Protocol class as second argument, got "
                      "<class 'conformance_refused.PricedByHand'>")
    assert re.fullmatch(
        refusal("by_hand$Item", "def by_hand(i: Item) -> float:", "implements(i, PricedByHand)", not_a_protocol,
                "the modelling package's conformance test")
        + _frame(conforms_file, "conforms", re.escape('raise TypeError(f"conforms() expects a typing.Protocol')
                 + ".*")
        + re.escape(f"TypeError: {not_a_protocol}\n\n")
        + refusal("quoted$Quote", "def quoted(q: Quote) -> float:", "implements(q, Priced)", "no price list loaded",
                  "the model's own code")
        + _frame(conforms_file, "conforms", ".*") + "(?:" + _frame(conforms_file, "[a-z_<>]+", ".*") + ")*"
        + _frame(model, "price", re.escape('raise ValueError("no price list loaded")'))
        + re.escape("ValueError: no price list loaded\n" + summary(model, 1, 2, 0) + "\n"),
        result.stderr), result.stderr


def test_clash_refusals_name_the_model_by_its_file_and_classes_of_one_model_by_their_qualified_names():
    model = MODELS / "enum_twins.py"
    result = run_cli(str(model))
    assert result.returncode == 1
    assert listed(result.stdout) == ["paint$Color", "here$Place"]
    assert "_kx_model_" not in result.stderr
    lines = result.stderr.splitlines()
    assert ("ValueError: Morvel does not support using multiple enums with the same name. Enum 'Color' is defined in "
            "both 'enum_twins.Color' and 'enum_twins.Palette.Color'. Please rename one of the enums or avoid using "
            "them in the same set of functions.") in lines
    assert ("ValueError: Morvel does not support using multiple dataclasses with the same name. Dataclass 'Place' is "
            "defined in both 'enum_twins' and 'twin_places'. Please rename one of the dataclasses or avoid using "
            "them in the same set of functions.") in lines
    assert lines[-1] == summary(model, 2, 0, 2)
