"""Functions whose text is read while a signal's handler raises: a plain
function (read by the front end's quick finder), one behind a decorator that
gives it back as it is (read by the host's block finder), and one refused at
its signature (its refusal's note reads its text)."""


def kept(f):
    return f


def plain(a: int) -> int:
    return a + 1


@kept
def decorated(a: int) -> int:
    return a * 2


def refused(x: str) -> int:
    return 1
