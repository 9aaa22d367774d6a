import copy

import numpy as np
import pytest

from kestrix.modelling import clone, combine_seeds, default_rng, hash_mix, reseed


def _u64(value):
    return np.array([value % 2 ** 64], dtype=np.uint64)


def _rotl(x, k):
    return (x << np.uint64(k)) | (x >> np.uint64(64 - k))


def ref_xoshiro_first_output(state):
    s0, _, _, s3 = (_u64(w) for w in state)
    return int((_rotl(s0 + s3, 23) + s0)[0])


# The first four outputs of SplitMix64 started from 0.
SPLITMIX64_FROM_ZERO = [0xE220A8397B1DCDAF, 0x6E789E6AA1B965F4, 0x06C45D188009454F, 0xF88BB8A8724C81EC]


def test_seeding_fills_the_state_with_splitmix64():
    assert default_rng(0)._s == SPLITMIX64_FROM_ZERO


@pytest.mark.parametrize("seed", [0, 1, -1, 2 ** 63 - 1])
def test_xoshiro256_plus_plus_output(seed):
    rng = default_rng(seed)
    assert rng._next_u64() == ref_xoshiro_first_output(default_rng(seed)._s)


def test_same_seed_same_stream_and_random_in_unit_interval():
    a, b = default_rng(42), default_rng(42)
    draws = [a.random() for _ in range(200)]
    assert draws == [b.random() for _ in range(200)]
    assert all(0.0 <= d < 1.0 for d in draws)
    assert draws != [default_rng(43).random() for _ in range(200)]


def test_a_bool_seed_counts_as_an_int():
    assert default_rng(True).random() == default_rng(1).random()


@pytest.mark.parametrize("seed", [1.5, "1", None, [1, 2]])
def test_seed_must_be_an_int(seed):
    with pytest.raises(TypeError, match="seed must be an int"):
        default_rng(seed)


def test_uniform_scales_random():
    a, b = default_rng(9), default_rng(9)
    assert a.uniform(2.0, 4.0) == 2.0 + 2.0 * b.random()


def test_choice_forms():
    rng = default_rng(5)
    assert {rng.choice(3) for _ in range(200)} == {0, 1, 2}
    assert rng.choice(["a", "b"]) in ("a", "b")
    assert rng.choice(np.array([7.5])) == 7.5
    assert {rng.choice(4, p=[0.0, 0.5, 0.0, 0.5]) for _ in range(100)} == {1, 3}
    assert rng.choice([10, 20], p=np.array([0.0, 1.0])) == 20


@pytest.mark.parametrize("a, p, message", [
    (0, None, "a must be a positive int"),
    ([], None, "a cannot be empty"),
    (np.zeros((2, 2)), None, "a must be one-dimensional"),
    (3, [0.5, 0.5], "a and p must have the same size"),
    (2, [0.5, 0.4], "probabilities do not sum to 1"),
    (2, [1.5, -0.5], "probabilities must be finite and non-negative"),
])
def test_choice_refusals(a, p, message):
    with pytest.raises(ValueError) as info:
        default_rng(1).choice(a, p=p)
    assert str(info.value) == "Generator.choice(): " + message


def test_reseed_restarts_the_native_stream_in_place():
    rng = default_rng(3)
    rng.random()
    assert reseed(rng, 11) == 0.0
    fresh = default_rng(11)
    assert [rng.random() for _ in range(5)] == [fresh.random() for _ in range(5)]


@pytest.mark.parametrize("bit_generator", [np.random.PCG64, np.random.PCG64DXSM])
def test_reseed_restarts_a_numpy_generator_in_place(bit_generator):
    rng = np.random.Generator(bit_generator(1))
    rng.random(3)
    reseed(rng, 8)
    assert rng.random(4).tolist() == np.random.Generator(bit_generator(8)).random(4).tolist()


def test_reseed_of_numpy_default_rng_matches_a_fresh_one():
    rng = np.random.default_rng(0)
    reseed(rng, 12345)
    assert rng.integers(0, 1000, 5).tolist() == np.random.default_rng(12345).integers(0, 1000, 5).tolist()


def test_reseed_refuses_what_is_not_a_generator():
    with pytest.raises(TypeError, match="reseed\\(\\) requires a generator as first argument, got int"):
        reseed(42, 1)
    with pytest.raises(TypeError, match="reseed\\(\\) seed must be an int, got float"):
        reseed(default_rng(1), 2.5)


@pytest.mark.parametrize("make", [lambda: default_rng(4), lambda: np.random.default_rng(4)])
def test_a_cloned_generator_continues_the_same_stream_independently(make):
    rng = make()
    rng.random()
    twin = clone(rng)
    assert twin is not rng
    expected = rng.random()
    assert twin.random() == expected
    assert copy.deepcopy(rng).random() == rng.random()


def test_combine_seeds_folds_the_parts_into_a_non_negative_int64():
    parts = (1, 2024, 17, 3, 0)
    h = 0
    for part in parts:
        h = hash_mix(h, part)
    result = combine_seeds(*parts)
    assert result == h & (2 ** 63 - 1)
    assert 0 <= result <= 2 ** 63 - 1


def test_combine_seeds_is_order_sensitive_and_takes_bools_as_ints():
    assert combine_seeds(True, 5, 6, 7, 8) == combine_seeds(1, 5, 6, 7, 8)
    assert combine_seeds(0, 5, 6, 7, 8) != combine_seeds(0, 6, 5, 7, 8)
    assert len({combine_seeds(0, 1, s, t, 0) for s in range(30) for t in range(30)}) == 900


def test_combine_seeds_refuses_a_float_part():
    with pytest.raises(TypeError, match="combine_seeds\\(\\) argument 'sample' must be an int, got float"):
        combine_seeds(0, 1, 2.0, 3, 4)
