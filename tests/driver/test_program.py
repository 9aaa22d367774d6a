import subprocess
from pathlib import Path

import pytest

import kestrix.program as program_module
from kestrix.program import Program
from robustness.cli_run import COMMAND, ENV
from . import models_bad, models_ok, models_unions

HERE = Path(__file__).parent
ROOT = HERE.parent.parent


@pytest.fixture
def compile_counter(monkeypatch):
    seen = []
    real = program_module._generate_instructions

    def counting(func_ast, signature, registry, name, *rest):
        seen.append(name)
        return real(func_ast, signature, registry, name, *rest)

    monkeypatch.setattr(program_module, "_generate_instructions", counting)
    return seen


def test_several_functions_compile_once_each(compile_counter):
    prog = Program()
    names = prog.compile(models_ok.scaled, models_ok.bump, models_ok.is_green, models_ok.scaled)
    assert names == ["scaled$Cell$Float", "bump$Cell$Int", "is_green$Cell", "scaled$Cell$Float"]
    assert compile_counter == ["scaled$Cell$Float", "bump$Cell$Int", "is_green$Cell"]
    assert prog.compiled_functions() == compile_counter
    registry = prog._function_registry
    assert [registry.get_function_index(n) for n in compile_counter] == [0, 1, 2]
    assert all(registry.get_instructions(n) is not None for n in compile_counter)


def test_union_parameter_registers_one_variant_per_member_and_a_template(compile_counter):
    prog = Program()
    assert prog.compile(models_ok.pick) == ["pick$Int", "pick$Float"]
    assert compile_counter == ["pick$Int", "pick$Float"]
    template = prog._function_registry.get_template("pick")
    assert template["inputs"][0]["eo_runtime_type"] == "Union"
    assert [t["eo_runtime_type"] for t in template["inputs"][0]["eo_union_members"]] == ["Int", "Float"]
    assert prog._function_registry.get_signature("pick$Int")["inputs"][0]["eo_runtime_type"] == "Int"


def test_two_union_parameters_register_every_combination_last_varying_fastest(compile_counter):
    prog = Program()
    names = ["mix$Int$Int", "mix$Int$Float", "mix$Float$Int", "mix$Float$Float"]
    assert prog.compile(models_unions.mix) == names
    assert compile_counter == names
    registry = prog._function_registry
    record = registry.get_signature("mix$Float$Int")
    assert [t["eo_runtime_type"] for t in record["inputs"]] == ["Float", "Int"]
    assert [t["eo_runtime_type"] for t in record["outputs"]] == ["Float"]
    # The record is made once, on the first read: every later read, and the
    # registry's list, give that same object.
    assert registry.get_signature("mix$Float$Int") is record
    assert registry._function_signatures[registry.get_function_index("mix$Float$Int")] is record
    assert [[t["eo_runtime_type"] for t in s["inputs"]] for s in registry._function_signatures] == [
        ["Int", "Int"], ["Int", "Float"], ["Float", "Int"], ["Float", "Float"]]
    assert registry.get_template("mix")["inputs"][1]["eo_runtime_type"] == "Union"


def test_hand_off_gives_the_pools_and_the_data_model():
    prog = Program()
    prog.compile(models_ok.scaled, models_ok.is_green)
    module = prog._compiled_module
    pools = prog._constant_registry
    assert module.int_constants is pools.int_constants
    assert module.float_constants is pools.float_constants
    assert module.string_constants is pools.string_constants
    calls = [call[0] for call in prog._data_model.calls]
    assert "add_class" in calls and calls[-1] == "finalize_definitions"


def test_error_carries_one_location_note_and_one_documentation_note():
    prog = Program()
    with pytest.raises(ValueError) as err:
        prog.compile(models_bad.wrong_return)
    text = str(err.value)
    assert text.startswith("In function 'wrong_return$Box'")
    assert "  Line 3:     return total * 0.5" in text
    notes = err.value.__notes__
    docs = [n for n in notes if n.startswith("Morvel compilation failed.")]
    assert docs == ["Morvel compilation failed. For the language rules and supported constructs, see "
                    "https://kestrix.example/docs/reference/language-reference/"]
    assert sum(n.startswith("In function") for n in [text, *notes]) == 1


def test_listing_of_a_compiled_function():
    prog = Program()
    prog.compile(models_ok.bump)
    listing = prog.format_function_instructions("bump$Cell$Int")
    assert listing.splitlines()[0] == "Instructions for function 'bump$Cell$Int':"
    assert "STORE_FIELD => temp[0].level = " in listing


def run_cli(*args):
    return subprocess.run([*COMMAND, *args], capture_output=True, text=True, cwd=ROOT, env=ENV)


def test_command_line_prints_every_listing():
    result = run_cli(str(HERE / "models_ok.py"))
    assert result.returncode == 0, result.stderr
    headers = [line for line in result.stdout.splitlines() if line.startswith("Instructions for")]
    assert headers == [
        "Instructions for function 'scaled$Cell$Float':",
        "Instructions for function 'bump$Cell$Int':",
        "Instructions for function 'pick$Int':",
        "Instructions for function 'pick$Float':",
        "Instructions for function 'is_green$Cell':",
    ]


def test_command_line_named_function_and_metadata():
    result = run_cli(str(HERE / "models_ok.py"), "bump", "--metadata")
    assert result.returncode == 0, result.stderr
    assert "bump$Cell$Int" in result.stdout
    assert "scaled" not in result.stdout


def test_command_line_compile_error_exits_1_with_notes():
    result = run_cli(str(HERE / "models_bad.py"))
    assert result.returncode == 1
    assert result.stderr.startswith("ValueError: In function 'wrong_return$Box'")
    assert "Morvel compilation failed." in result.stderr
    assert result.stdout == ""


@pytest.mark.parametrize("args, message", [
    (["no_such_model.py"], "error: no such model file: no_such_model.py"),
    ([str(HERE / "models_ok.py"), "missing"], "error: no function 'missing' in "),
])
def test_command_line_missing_file_or_function_exits_2(args, message):
    result = run_cli(*args)
    assert result.returncode == 2
    assert result.stderr.startswith(message)
    assert len(result.stderr.strip().splitlines()) == 1


def test_optional_literal_element_narrowed_into_a_definite_list():
    # The literal's None is read only by its conversion; the list reads the conversion.
    from . import models_lists

    prog = Program()
    (name,) = prog.compile(models_lists.pair)
    instructions = [dict(i) for b in prog._function_registry.get_instructions(name)["blocks"]
                    for i in b.instructions]
    assert [i["op"] for i in instructions] == ["LOAD_NONE_REF", "CAST", "NEW_LIST", "RETURN"]
    none, cast, new_list = instructions[:3]
    assert cast["src_temp"] == none["temp"]
    assert new_list["arg_temps"] == [0, cast["temp"]]


def test_two_functions_under_one_registered_name_are_refused():
    from . import models_twin

    program = Program()
    with pytest.raises(ValueError) as info:
        program.compile(models_ok.pick, models_twin.pick)
    assert str(info.value) == (
        "Morvel does not support using multiple functions with the same name and parameter types. Function "
        f"'pick$Int' is defined in both '{models_ok.__name__}' (line 25) and '{models_twin.__name__}' (line 4). "
        "Please rename one of the functions or avoid using them in the same program.")
    assert program.compiled_functions() == []
    assert program.compile(models_ok.pick, models_ok.pick) == ["pick$Int", "pick$Float"] * 2
    assert program.compile(models_twin.other_name) == ["other_name$Int"]


@pytest.mark.parametrize("requests", [
    [(models_ok.pick, staticmethod(models_ok.pick))],
    [(staticmethod(models_ok.pick), models_ok.pick)],
    [(models_ok.pick,), (staticmethod(models_ok.pick),)],
    [(staticmethod(models_ok.pick),), (models_ok.pick,)],
], ids=["function-then-staticmethod", "staticmethod-then-function", "function-request-then-staticmethod-request",
        "staticmethod-request-then-function-request"])
def test_a_staticmethod_around_a_function_is_that_function(requests, compile_counter):
    alone = Program()
    alone.compile(models_ok.pick)
    del compile_counter[:]
    program = Program()
    for entries in requests:
        assert program.compile(*entries) == ["pick$Int", "pick$Float"] * len(entries)
    assert compile_counter == ["pick$Int", "pick$Float"]
    assert program.compiled_functions() == alone.compiled_functions() == ["pick$Int", "pick$Float"]
    for name in alone.compiled_functions():
        assert program.format_function_instructions(name) == alone.format_function_instructions(name)
        assert program.format_function_metadata(name) == alone.format_function_metadata(name)
    assert program._function_registry.get_function_object("pick$Int") is models_ok.pick


def _as_given(func):
    return func


@pytest.mark.parametrize("wrap_first, wrap_second", [
    (_as_given, staticmethod),
    (staticmethod, _as_given),
    (staticmethod, staticmethod),
], ids=["staticmethod-second", "staticmethod-first", "both-staticmethods"])
def test_a_staticmethod_around_another_function_of_the_name_is_refused(wrap_first, wrap_second):
    from . import models_twin

    program = Program()
    with pytest.raises(ValueError) as info:
        program.compile(wrap_first(models_ok.pick), wrap_second(models_twin.pick))
    assert str(info.value) == (
        "Morvel does not support using multiple functions with the same name and parameter types. Function "
        f"'pick$Int' is defined in both '{models_ok.__name__}' (line 25) and '{models_twin.__name__}' (line 4). "
        "Please rename one of the functions or avoid using them in the same program.")
    assert program.compiled_functions() == []
