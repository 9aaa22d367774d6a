"""The compile-speed benchmark's yardstick: CPython compiles the model exactly
as importing the model file would."""

import importlib.machinery
import runpy
from pathlib import Path
from types import SimpleNamespace

import pytest

BENCH = Path(__file__).resolve().parents[2] / "bench" / "compile_speed.py"


@pytest.fixture(scope="module")
def bench():
    return SimpleNamespace(**runpy.run_path(str(BENCH)))


@pytest.fixture
def model(bench, tmp_path):
    path = tmp_path / "bench_yardstick_model.py"
    source = bench.generate(4)
    path.write_text(source)
    return path, source


def test_yardstick_code_is_the_code_an_import_compiles(bench, model):
    path, source = model
    loader = importlib.machinery.SourceFileLoader(path.stem, str(path))
    imported = loader.source_to_code(source.encode(), str(path))
    assert bench.compile_like_import(source, str(path)) == imported


def test_yardstick_keeps_annotations_as_evaluated_types(bench, model):
    path, source = model
    namespace = {"__name__": path.stem}
    exec(bench.compile_like_import(source, str(path)), namespace)
    assert namespace["step_0"].__annotations__["arrivals"] is int
    assert namespace["step_0"].__annotations__["return"] is float
