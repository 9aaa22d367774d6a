"""The monotonic clock of model code."""

import time


def monotonic() -> float:
    """Seconds of a clock that never goes backwards."""
    return time.monotonic()
