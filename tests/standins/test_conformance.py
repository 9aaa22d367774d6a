import dataclasses
from typing import Protocol

import pytest

from kestrix.modelling import conforms, implements


class Steps(Protocol):
    def step(self, dt: float) -> None: ...


class Resets(Steps, Protocol):
    def reset(self) -> None: ...

    @classmethod
    def make(cls) -> "Resets": ...


class Empty(Protocol):
    pass


@dataclasses.dataclass
class Walker:
    x: float = 0.0

    def step(self, dt: float) -> None:
        self.x += dt


@dataclasses.dataclass
class Machine(Walker):
    def reset(self) -> None:
        self.x = 0.0

    @classmethod
    def make(cls) -> "Machine":
        return cls()


@dataclasses.dataclass
class Stateful:
    step: int = 0  # a field: the member exists


class Positioned(Protocol):
    x: float
    label: str

    @property
    def size(self) -> int: ...


@dataclasses.dataclass
class Labelled:
    x: float  # a field without a default is no class attribute
    label: str

    @property
    def size(self) -> int:
        return 1


@dataclasses.dataclass
class Unlabelled:
    x: float

    @property
    def size(self) -> int:
        return 1


class NotAProtocol:
    def step(self, dt: float) -> None: ...


@pytest.mark.parametrize("cls, protocol, expected", [
    (Walker, Steps, True),
    (Walker, Resets, False),
    (Machine, Resets, True),
    (Machine, Steps, True),
    (Stateful, Steps, True),
    (Labelled, Positioned, True),
    (Unlabelled, Positioned, False),
    (Walker, Positioned, False),
    (int, Empty, True),
])
def test_a_class_conforms_when_it_has_every_member_the_protocol_declares(cls, protocol, expected):
    assert conforms(cls, protocol) is expected


def test_implements_asks_about_the_objects_class():
    assert implements(Machine(), Resets) is True
    assert implements(Walker(), Resets) is False
    assert implements(None, Steps) is False


@pytest.mark.parametrize("protocol", [NotAProtocol, Walker, 3])
def test_the_second_argument_must_be_a_protocol(protocol):
    with pytest.raises(TypeError, match="expects a typing.Protocol class as second argument"):
        conforms(Walker, protocol)


def test_the_first_argument_of_conforms_must_be_a_class():
    with pytest.raises(TypeError, match="conforms\\(\\) expects a class as first argument"):
        conforms(Walker(), Steps)
