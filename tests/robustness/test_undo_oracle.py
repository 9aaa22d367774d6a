"""A program after a refused request is the program of the requests that succeeded.

A seeded random run makes requests (`compile` and `add_function`) of functions
taken from the project's own test models: functions that compile, functions
refused for every kind of reason, functions whose annotations register classes
and enums, and functions whose comparisons generate equality and hashing
functions. After every refusal the program is compared, part by part, with a
new program given only the requests that succeeded, in the same order.
"""

import importlib
import inspect
import random

import pytest

from kestrix.program import Program

MODEL_MODULES = [
    "tests.robustness.models",
    "tests.driver.models_ok",
    "tests.driver.models_bad",
    "tests.driver.models_unions",
    "tests.driver.models_lists",
    "tests.eqhash.models",
    "tests.registry.models_enums",
    "tests.user_calls.models_methods",
    "tests.user_calls.models_constructors",
    "tests.integration.model_inventory",
    "tests.integration.model_epidemic",
    "tests.integration.model_queueing",
]


def _annotated_functions(module_name):
    module = importlib.import_module(module_name)
    found = []
    for name, obj in vars(module).items():
        if not inspect.isfunction(obj) or obj.__module__ != module.__name__ or name.startswith("_"):
            continue
        code = obj.__code__
        params = code.co_varnames[:code.co_argcount + code.co_kwonlyargcount]
        if all(p in obj.__annotations__ for p in params):
            found.append(obj)
    return found


FUNCTIONS = [func for module_name in MODEL_MODULES for func in _annotated_functions(module_name)]


def _generated_names(prog, attr):
    module = getattr(prog._dataclass_registry, attr, None)
    return None if module is None else sorted(k for k in vars(module) if not k.startswith("__"))


def state(prog):
    """Everything a caller can read of a program, in comparable form."""
    functions = prog._function_registry
    classes = prog._dataclass_registry
    enums = classes._enum_registry
    consts = prog._constant_registry
    compiled = prog.compiled_functions()
    pending = prog._work.queued()
    data_model = prog._data_model
    return {
        "compiled": compiled,
        "listings": [prog.format_function_instructions(name) for name in compiled],
        "metadata": [prog.format_function_metadata(name) for name in compiled],
        "registered": functions._in_order(),
        "templates": sorted(functions._base_templates),
        "pending": pending,
        "pools": (list(consts.int_constants), list(consts.float_constants), list(consts.string_constants)),
        "classes": list(classes._class_name_to_index.items()),
        "qualified": list(classes._class_to_qualified_names.items()),
        "field_types": classes._class_field_types,
        "const": sorted(classes._const_class_indices),
        "world": sorted(classes._world_class_indices),
        "enums": [e.__qualname__ for e in enums._registered_enums],
        "generated_eq": _generated_names(prog, "_generated_eq_module"),
        "generated_hash": _generated_names(prog, "_generated_hash_module"),
        "data_model": None if data_model is None else data_model.calls,
    }


def _make(prog, kind, funcs):
    if kind == "compile":
        return prog.compile(*funcs)
    (func,) = funcs
    return prog.add_function(func)


def rebuilt(requests):
    prog = Program()
    for kind, funcs in requests:
        _make(prog, kind, funcs)
    return prog


@pytest.mark.parametrize("seed", range(10))
def test_after_every_refusal_the_program_is_that_of_the_requests_that_succeeded(seed):
    rng = random.Random(seed)
    prog = Program()
    succeeded = []
    refusals = 0
    for step in range(40):
        if step == 20:  # a second program, so that more requests meet an empty one
            prog, succeeded = Program(), []
        kind = "add_function" if rng.random() < 0.2 else "compile"
        funcs = rng.sample(FUNCTIONS, 1 if kind == "add_function" else rng.choice([1, 1, 2, 3]))
        try:
            _make(prog, kind, funcs)
        except (ValueError, TypeError):
            refusals += 1
            assert state(prog) == state(rebuilt(succeeded)), (kind, [f.__qualname__ for f in funcs])
            continue
        succeeded.append((kind, funcs))
    assert refusals > 0
