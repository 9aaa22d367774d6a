"""Objects of the model whose attribute lookup raises, whatever it raises:
none is a function, and the model's functions compile."""


class Grumpy:
    def __init__(self, exc: BaseException) -> None:
        self.exc = exc

    def __getattr__(self, name):
        raise self.exc


quits = Grumpy(SystemExit(7))
closes = Grumpy(GeneratorExit("closed"))
fails = Grumpy(RuntimeError("no attributes here"))


def step(x: int) -> int:
    return x + 1
