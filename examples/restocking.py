"""A restocking simulation written in Morvel.

A shop sells a handful of products. Each day one product is in the spotlight,
drawn by its popularity; the day's demand for it is drawn from a fitted
discrete distribution; sales are limited by the stock on hand, and products
that run low are reordered. The lead-time demand of an order is a discrete
distribution built by adding daily demands together. Every sample path gets
its own random stream, derived from the run's seed.

Everything here is plain Python that also runs unchanged in CPython.
"""

from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

from kestrix.modelling import DiscreteDist, combine_seeds, reseed


@dataclass
class Shop:
    stock: npt.NDArray[np.int64]
    prices: npt.NDArray[np.float64]
    popularity: npt.NDArray[np.float64]
    reorder_point: int
    order_size: int


def lead_time_demand(daily_mean: float, daily_variance: float, lead_days: int) -> DiscreteDist:
    """Demand over an order's lead time: the sum of independent daily demands."""
    daily = DiscreteDist.adan_eenige_resing(daily_mean, daily_variance)
    total = DiscreteDist.constant(0)
    for _ in range(lead_days):
        total = total.add(daily)
    return total


def surge_demand(daily_mean: float, surge_weight: float) -> DiscreteDist:
    """Demand on a day that may bring a surge of twice the usual mean."""
    usual = DiscreteDist.poisson(daily_mean)
    surge = DiscreteDist.poisson(2.0 * daily_mean)
    return usual.mix(surge, 1.0 - surge_weight)


def new_shop(products: int, price: float) -> Shop:
    popularity = np.full(products, 1.0 / products)
    return Shop(np.full(products, 10), np.full(products, price), popularity, 3, 12)


def simulate_path(shop: Shop, seed: int, sample: int, days: int, daily_mean: float) -> float:
    rng = np.random.default_rng(seed)
    reseed(rng, combine_seeds(False, seed, sample, 0, 0))
    products = len(shop.stock)
    catalogue: list[int] = []
    for k in range(products):
        catalogue.append(k)
    revenue = np.zeros(days)
    for day in range(days):
        item = rng.choice(catalogue, p=shop.popularity)
        demand = DiscreteDist.adan_eenige_resing_sample(daily_mean, 2.0 * daily_mean, rng)
        sold = min(demand, shop.stock[item])
        shop.stock[item] -= sold
        revenue[day] = shop.prices[item] * sold
        if shop.stock[item] < shop.reorder_point:
            shop.stock[item] += shop.order_size
    return np.mean(revenue)


def empty_shelves(shop: Shop) -> int:
    """How many products are out of stock."""
    return len(shop.stock) - np.count_nonzero(shop.stock)
