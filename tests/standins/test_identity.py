"""Objects that the compiler recognises by identity."""

import subprocess
import sys
import time

import numpy as np
import pytest

import kestrix.modelling as modelling
from kestrix.modelling.clock import monotonic
from kestrix.modelling.clone import clone, clone_into
from kestrix.modelling.combine_seeds import combine_seeds
from kestrix.modelling.conformance import conforms, implements
from kestrix.modelling.deep_hash import deep_hash, hash_mix, hash_mix_float
from kestrix.modelling.discrete_dist import DiscreteDist
from kestrix.modelling.generator import Generator, default_rng, reseed
from kestrix.modelling.world import sync_worlds

FACTORY_NAMES = ["constant", "custom", "poisson", "geometric", "geometric_from_prob", "binomial",
                 "negative_binomial", "adan_eenige_resing", "poisson_sample", "geometric_sample",
                 "geometric_from_prob_sample", "binomial_sample", "negative_binomial_sample",
                 "adan_eenige_resing_sample"]


@pytest.mark.parametrize("name, obj", [
    ("sync_worlds", sync_worlds), ("clone", clone), ("clone_into", clone_into),
    ("combine_seeds", combine_seeds), ("implements", implements), ("conforms", conforms),
    ("deep_hash", deep_hash), ("hash_mix", hash_mix), ("hash_mix_float", hash_mix_float),
    ("monotonic", monotonic), ("default_rng", default_rng), ("reseed", reseed),
    ("Generator", Generator), ("DiscreteDist", DiscreteDist),
])
def test_package_names_are_the_module_objects(name, obj):
    assert getattr(modelling, name) is obj


def test_default_rng_and_generator_are_not_numpys():
    assert default_rng is not np.random.default_rng
    assert Generator is not np.random.Generator
    assert isinstance(default_rng(1), Generator)


def test_monotonic_is_not_the_time_module_function():
    assert monotonic is not time.monotonic
    first = monotonic()
    assert isinstance(first, float)
    assert monotonic() >= first


def test_sync_worlds_does_nothing_in_plain_python():
    assert sync_worlds() is None


@pytest.mark.parametrize("name", FACTORY_NAMES)
def test_factories_are_class_methods_bound_to_the_class(name):
    method = getattr(DiscreteDist, name)
    assert method.__self__ is DiscreteDist
    assert method.__name__ == name
    assert getattr(DiscreteDist(np.ones(1), 0), name).__self__ is DiscreteDist


def test_least_variance_for_moment_fit_is_one_object_on_every_access():
    assert DiscreteDist.least_variance_for_moment_fit is DiscreteDist.least_variance_for_moment_fit
    assert not hasattr(DiscreteDist.least_variance_for_moment_fit, "__self__")


def test_loading_the_package_does_not_load_the_backend():
    code = ("import sys, kestrix, kestrix.modelling, kestrix.modelling.deep_hash, "
            "kestrix.modelling.discrete_dist; print('kestrix._core' in sys.modules)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env={"PYTHONPATH": ":".join(p for p in sys.path if p)})
    assert out.stdout.strip() == "False"
