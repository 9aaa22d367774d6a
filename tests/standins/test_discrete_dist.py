import dataclasses
import math

import numpy as np
import numpy.typing as npt
import pytest

from kestrix.modelling import DiscreteDist, default_rng


def moments(d):
    values = np.arange(len(d.probs)) + d.offset
    mean = float((d.probs * values).sum())
    return mean, float((d.probs * (values - mean) ** 2).sum())


def test_fields_are_a_float64_array_and_an_int_offset():
    fields = dataclasses.fields(DiscreteDist)
    assert [(f.name, f.type) for f in fields] == [("probs", npt.NDArray[np.float64]), ("offset", int)]


@pytest.mark.parametrize("make, mean, variance", [
    (lambda: DiscreteDist.constant(4), 4.0, 0.0),
    (lambda: DiscreteDist.poisson(3.5), 3.5, 3.5),
    (lambda: DiscreteDist.poisson(2), 2.0, 2.0),
    (lambda: DiscreteDist.geometric(2.0), 2.0, 6.0),
    (lambda: DiscreteDist.geometric_from_prob(0.25), 3.0, 12.0),
    (lambda: DiscreteDist.binomial(10, 0.3), 3.0, 2.1),
    (lambda: DiscreteDist.negative_binomial(2.5, 0.4), 3.75, 9.375),
])
def test_factories_have_their_familys_moments(make, mean, variance):
    d = make()
    assert d.probs.dtype == np.float64 and d.probs.ndim == 1
    assert math.isclose(d.probs.sum(), 1.0, rel_tol=1e-12)
    got_mean, got_variance = moments(d)
    assert got_mean == pytest.approx(mean, rel=1e-9, abs=1e-12)
    assert got_variance == pytest.approx(variance, rel=1e-9, abs=1e-12)


@pytest.mark.parametrize("mean, variance", [
    (2.5, 0.25), (2.5, 0.3), (2.5, 1.0), (2.5, 2.5), (2.5, 4.0), (2.5, 6.25), (2.5, 40.0),
    (0.3, 0.22), (3.0, 0.0), (1.0, 0.0), (7.2, 5.0), (0.0, 0.0),
])
def test_the_two_moment_fit_matches_both_moments(mean, variance):
    got_mean, got_variance = moments(DiscreteDist.adan_eenige_resing(mean, variance))
    assert got_mean == pytest.approx(mean, rel=1e-9, abs=1e-12)
    assert got_variance == pytest.approx(variance, rel=1e-9, abs=1e-12)


@pytest.mark.parametrize("mean, least", [(2.5, 0.25), (3.0, 0.0), (0.2, 0.16)])
def test_least_variance_for_moment_fit(mean, least):
    assert DiscreteDist.least_variance_for_moment_fit(mean) == pytest.approx(least)


def test_custom_normalises_trims_and_copies():
    probs = np.array([0.0, 2.0, 0.0, 2.0, 0.0])
    d = DiscreteDist.custom(probs, 10)
    assert d.offset == 11 and d.probs.tolist() == [0.5, 0.0, 0.5]
    probs[1] = 100.0
    assert d.probs.tolist() == [0.5, 0.0, 0.5]
    assert DiscreteDist.custom([1.0]).offset == 0


@pytest.mark.parametrize("call, message", [
    (lambda: DiscreteDist.custom(np.zeros(3)), "DiscreteDist.custom: probabilities must be finite, non-negative"),
    (lambda: DiscreteDist.custom(np.ones((2, 2))), "DiscreteDist.custom: probabilities must be a non-empty"),
    (lambda: DiscreteDist.poisson(-1.0), "DiscreteDist.poisson: mean must be finite and non-negative, got -1.0"),
    (lambda: DiscreteDist.binomial(3, 1.5), "DiscreteDist.binomial: probability must lie in [0, 1], got 1.5"),
    (lambda: DiscreteDist.geometric_from_prob(0.0), "DiscreteDist.geometric_from_prob: probability must lie in (0, 1]"),
    (lambda: DiscreteDist.adan_eenige_resing(2.5, 0.1),
     "DiscreteDist.adan_eenige_resing: variance must be finite and at least 0.25 for mean 2.5, got 0.1"),
    (lambda: DiscreteDist.constant(1).mix(DiscreteDist.constant(2), 2.0), "DiscreteDist.mix: probability"),
])
def test_factory_refusals(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value).startswith(message)


@pytest.mark.parametrize("rng_of", [default_rng, np.random.default_rng])
def test_samplers_draw_one_value_by_inversion(rng_of):
    d = DiscreteDist.binomial(5, 0.5)
    u = rng_of(21).random()
    expected = d.offset + int(np.searchsorted(np.cumsum(d.probs), u * d.probs.sum(), side="right"))
    assert DiscreteDist.binomial_sample(5, 0.5, rng_of(21)) == expected
    rng = rng_of(3)
    draws = [DiscreteDist.poisson_sample(2.0, rng) for _ in range(2000)]
    assert all(type(x) is int and x >= 0 for x in draws)
    assert np.mean(draws) == pytest.approx(2.0, abs=0.15)


def test_every_sampler_returns_an_int():
    rng = default_rng(0)
    draws = [DiscreteDist.poisson_sample(1.0, rng), DiscreteDist.geometric_sample(1.0, rng),
             DiscreteDist.geometric_from_prob_sample(0.5, rng), DiscreteDist.binomial_sample(4, 0.5, rng),
             DiscreteDist.negative_binomial_sample(2, 0.5, rng), DiscreteDist.adan_eenige_resing_sample(2.0, 1.0, rng)]
    assert all(type(x) is int for x in draws)


def test_producers():
    coin = DiscreteDist.custom([0.5, 0.5])
    two = coin.add(coin)
    assert (two.offset, two.probs.tolist()) == (0, [0.25, 0.5, 0.25])

    mixed = DiscreteDist.constant(1).mix(DiscreteDist.constant(3), 0.25)
    assert (mixed.offset, mixed.probs.tolist()) == (1, [0.25, 0.0, 0.75])

    d = DiscreteDist.custom([0.1, 0.2, 0.3, 0.4], 2)
    bounded = d.take_maximum_with(3)
    assert bounded.offset == 3 and bounded.probs.tolist() == pytest.approx([0.3, 0.3, 0.4])
    assert d.take_maximum_with(1).probs.tolist() == d.probs.tolist()
    assert d.take_maximum_with(1).probs is not d.probs
    assert (d.take_maximum_with(9).offset, d.take_maximum_with(9).probs.tolist()) == (9, [1.0])

    inverted = d.invert()
    assert inverted.offset == -5 and inverted.probs.tolist() == pytest.approx([0.4, 0.3, 0.2, 0.1])
