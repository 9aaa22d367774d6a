"""The signature reader meets parameters in the order the host's signature lists them."""

import inspect

import pytest

from intake_models import parameter_shapes as m
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.signature_extraction import _extract_function_signature

PLAIN_ONLY = "; only plain parameters (positional or keyword, without * or / markers) are supported."
KIND_TEXT = {
    inspect.Parameter.POSITIONAL_ONLY: ("{}", "positional-only"),
    inspect.Parameter.KEYWORD_ONLY: ("{}", "keyword-only"),
    inspect.Parameter.VAR_POSITIONAL: ("*{}", "a *args parameter"),
    inspect.Parameter.VAR_KEYWORD: ("**{}", "a **kwargs parameter"),
}


def first_refusal(func):
    """The refusal of the first parameter that is not plain, in the host's signature order."""
    for p in inspect.signature(func).parameters.values():
        if p.kind in KIND_TEXT:
            shown, what = KIND_TEXT[p.kind]
            return f"Parameter '{shown.format(p.name)}' in function '{func.__name__}' is {what}{PLAIN_ONLY}"
    return None


@pytest.mark.parametrize("func", [m.star_then_keyword_only, m.every_kind, m.keyword_only_then_kwargs,
                                  m.kwargs_only], ids=lambda f: f.__name__)
def test_the_first_parameter_in_host_order_is_refused(func):
    message = first_refusal(func)
    assert message is not None
    with pytest.raises(ValueError) as info:
        _extract_function_signature(func, DataclassRegistry(), None)
    assert str(info.value) == message


@pytest.mark.parametrize("func, count", [
    (m.plain, 2), (m.no_parameters, 0), (m.with_attribute, 1),
    # Read through the host's signature: the wrapped function's parameters, and
    # a replaced signature.
    (m.wrapped_plain, 2), (m.signature_replaced, 1),
], ids=lambda v: getattr(v, "__name__", str(v)))
def test_plain_parameters_are_read_in_order(func, count):
    assert first_refusal(func) is None
    signature = _extract_function_signature(func, DataclassRegistry(), None)
    assert len(signature["inputs"]) == count == len(inspect.signature(func).parameters)
