import statistics

PRIMES = [2, 3, 5, 7]


def step(x: int) -> int:
    return helper(x) + 1


def helper(x: int) -> int:
    return 2 * x


def nth_prime(i: int) -> int:
    return PRIMES[i]


def average(xs: list[float]) -> float:
    return statistics.mean(xs)


def scaled(x: float) -> float:
    return 1.5 * x


def run_check() -> None:
    assert step(1) == 3, "step"
    middle = statistics.median([1.0, 2.0])
