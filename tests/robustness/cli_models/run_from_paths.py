"""A model that runs two modules from their paths (both named '<run_path>')
and calls a function of each; each calls a helper of its own module, of one
name."""

import runpy
from pathlib import Path

HERE = Path(__file__).parent
north_step = runpy.run_path(str(HERE / "run_paths" / "north.py"))["north_step"]
south_step = runpy.run_path(str(HERE / "run_paths" / "south.py"))["south_step"]


def both(x: int) -> int:
    return north_step(x) + south_step(x)
