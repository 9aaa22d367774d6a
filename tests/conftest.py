"""Fixtures shared by the test folders."""

import pytest


@pytest.fixture
def refused():
    """Compiles entry functions in a program of their own and returns the
    ValueError that refuses them (its last note is the documentation note
    Program adds)."""
    from kestrix.program import Program

    def refuse(*entries):
        with pytest.raises(ValueError) as info:
            Program().compile(*entries)
        return info.value

    return refuse
