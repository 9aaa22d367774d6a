"""Names a model function refers to: functions, methods, dataclasses, imported modules."""

from dataclasses import dataclass

from intake_models import resolution_helpers


@dataclass
class Box:
    v: int = 0

    def method(self) -> int:
        return self.v


@dataclass
class Base:
    a: int = 0

    def __init__(self, a: int):
        self.a = a

    def step(self) -> int:
        return self.a


@dataclass
class Child(Base):
    b: int = 0

    def __init__(self, a: int, b: int):
        Base.__init__(self, a)
        self.b = b


@dataclass
class GrandChild(Child):
    def __init__(self, a: int, b: int):
        Child.__init__(self, a, b)


@dataclass
class Outer:
    x: int = 0

    @dataclass
    class Inner:
        y: int = 0

        def step(self) -> int:
            return self.y


class Plain:
    def method(self) -> int:
        return 1


def helper(x: int) -> int:
    return x


not_a_function = 3
nothing = None


def entry(x: int) -> int:
    b = Box(x)
    return helper(b.method()) + resolution_helpers.helper_add(1, 2)


class _Exploding:
    """Any attribute read fails with an error other than a missing attribute."""

    def __getattr__(self, name):
        raise RuntimeError(f"cannot read {name}")


exploding = _Exploding()

