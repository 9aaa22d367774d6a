"""The language page's lists of what compiles are the built-in tables' own: every
name it lists is recognised, and every recognised function is listed."""

import builtins
import heapq
import math
import re
import time
from pathlib import Path

import numpy
import pytest

import kestrix.modelling
from kestrix.interpreter.builtin_methods_registry import BUILTIN_METHODS
from kestrix.interpreter.expressions.builtin_functions import BUILTIN_FUNCTIONS, DIST_FACTORY_NAMES, BuiltinType
from kestrix.interpreter.expressions.call_dist_builtins import DIST_PRODUCER_METHODS
from kestrix.interpreter.expressions.call_numpy_builtins import _NDARRAY_REDUCTION_METHODS
from kestrix.modelling import DiscreteDist

LANGUAGE = Path(__file__).resolve().parents[2] / "docs" / "language.md"

# The list's label -> where its names are looked up.
MODULES = {
    "Python built-ins": builtins,
    "`math`": math,
    "`heapq`": heapq,
    "`time`": time,
    "`numpy`": numpy,
    "`kestrix.modelling`": kestrix.modelling,
    "Class methods of `DiscreteDist`": DiscreteDist,
}


def readme_lists() -> dict[str, list[str]]:
    """The items of the language page's list of built-ins: label -> the names given."""
    text = LANGUAGE.read_text()
    section = text.split("\n## Built-in functions and methods\n", 1)[1].split("\n## ", 1)[0]
    items = re.findall(r"^- (.+?): ((?:.+\n)(?:  .+\n)*)", section, re.MULTILINE)
    return {label: re.findall(r"`([^`]+)`", names) for label, names in items}


def recognised_names(namespace, prefix: str = "") -> set[str]:
    """The public names of `namespace` that denote a row of the built-in table."""
    return {prefix + name for name, obj in vars(namespace).items()
            if not name.startswith("_") and id(obj) in BUILTIN_FUNCTIONS}


def resolve(namespace, dotted: str):
    obj = namespace
    for part in dotted.split("."):
        obj = getattr(obj, part)
    return obj


LISTS = readme_lists()


def test_the_readme_has_every_list():
    assert set(LISTS) == set(MODULES) | {"Methods of an array", "Methods of a random generator",
                                         "Methods of a `DiscreteDist`"}
    for names in LISTS.values():
        assert names == sorted(names) and len(set(names)) == len(names)


@pytest.mark.parametrize("label, expected", [
    ("Python built-ins", recognised_names(builtins)),
    ("`math`", recognised_names(math)),
    ("`heapq`", recognised_names(heapq)),
    ("`time`", recognised_names(time)),
    ("`numpy`", recognised_names(numpy) | recognised_names(numpy.random, "random.")),
    ("`kestrix.modelling`", recognised_names(kestrix.modelling)),
    ("Class methods of `DiscreteDist`",
     set(DIST_FACTORY_NAMES) | {name.removeprefix("dist.") for name, _ in BUILTIN_FUNCTIONS.values()
                                if name.startswith("dist.")}),
    ("Methods of an array", set(_NDARRAY_REDUCTION_METHODS)),
    # `choice` has a compiler of its own beside the method table.
    ("Methods of a random generator", {key.split(".", 1)[1] for key in BUILTIN_METHODS} | {"choice"}),
    ("Methods of a `DiscreteDist`", set(DIST_PRODUCER_METHODS)),
])
def test_each_readme_list_is_what_the_tables_recognise(label, expected):
    assert set(LISTS[label]) == expected


def test_every_recognised_function_is_in_the_readme():
    listed = {id(resolve(MODULES[label], name)) for label in MODULES for name in LISTS[label]
              if label != "Class methods of `DiscreteDist`" or name == "least_variance_for_moment_fit"}
    # The guards of generated equality functions are for generated code only.
    internal = {key for key, (_, kind) in BUILTIN_FUNCTIONS.items() if kind is BuiltinType.EQ_GUARD}
    assert set(BUILTIN_FUNCTIONS) - internal == listed
