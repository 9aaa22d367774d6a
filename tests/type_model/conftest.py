import pytest


@pytest.fixture
def node():
    """A syntax-node stand-in: only its `lineno` is read."""
    from types import SimpleNamespace

    return lambda lineno: SimpleNamespace(lineno=lineno)
