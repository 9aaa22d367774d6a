"""Classes whose metaclasses raise when the front end compares them or reads their fields, once the
model has loaded: the model's own code raises while a function is compiled, at one place for every
function that takes the class, and at the same place for two unrelated classes of one metaclass."""

from dataclasses import dataclass

LOADED = False


class Untouchable(RuntimeError):
    pass


class Touchy(type):
    def __eq__(cls, other):
        if LOADED:
            raise Untouchable("Touchy classes cannot be compared")
        return cls is other

    __hash__ = type.__hash__


class Secretive(type):
    def __getattribute__(cls, name):
        if LOADED and name == "__dataclass_fields__":
            try:
                return FIELDS[name]
            except KeyError:
                raise GeneratorExit("the fields are secret")
        return super().__getattribute__(name)


FIELDS: dict[str, object] = {}


@dataclass
class Shop(metaclass=Touchy):
    stock: int


@dataclass
class Vault(metaclass=Secretive):
    gold: int


def restock(s: Shop) -> int:
    return s.stock + 1


def audit(s: Shop) -> int:
    return restock(s) * 2


def step(x: int) -> int:
    return x + 1


def open_vault(v: Vault) -> int:
    return v.gold


@dataclass
class Depot(metaclass=Touchy):
    stock: int


def depot_count(d: Depot) -> int:
    return d.stock


LOADED = True
