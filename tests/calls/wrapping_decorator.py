"""A decorator of another module than the model's, that keeps the function it
wraps with functools.wraps: its wrapper's code lies in this file."""

import functools


def kept(func):
    @functools.wraps(func)
    def wrapper(*args, **kwargs):
        return func(*args, **kwargs)

    return wrapper
