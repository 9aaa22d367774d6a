"""Functions whose parameter lists the signature reader walks in the host's order."""

import functools
import inspect


def plain(a: int, b: float = 1.5) -> float:
    return a + b


def star_then_keyword_only(a: int, *rest: int, c: int) -> None:
    pass


def every_kind(a: int, /, b: int, *rest: int, c: int, **extra: int) -> None:
    pass


def keyword_only_then_kwargs(a: int, *, c: int, **extra: int) -> None:
    pass


def kwargs_only(**extra: int) -> None:
    pass


def no_parameters() -> int:
    return 1


def wraps_plain(fn):
    @functools.wraps(fn)
    def wrapper(*args, **kwargs):
        return fn(*args, **kwargs)

    return wrapper


@wraps_plain
def wrapped_plain(a: int, b: int) -> int:
    return a + b


def with_attribute(a: int) -> int:
    return a


with_attribute.note = "a function with a namespace of its own"


def signature_replaced(*args):
    return args


signature_replaced.__signature__ = inspect.Signature(
    [inspect.Parameter("x", inspect.Parameter.POSITIONAL_OR_KEYWORD, annotation=int)])
signature_replaced.__annotations__ = {"x": int}
