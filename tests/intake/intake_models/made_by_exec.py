"""A model that makes its function by exec in its own namespace (globals()),
from text compiled under the name of a file that does not exist, as models
that assemble their functions from generated text do."""

SOURCE = "def made(x: int) -> int:\n    return x + 1\n"

exec(compile(SOURCE, "/nonexistent/made_up.py", "exec"), globals())  # noqa: S102
