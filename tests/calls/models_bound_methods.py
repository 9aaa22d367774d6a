"""Callees that are methods of something the module holds: a method of a plain
object, of a dataclass object, a class method, and static methods called
through their class or through an object."""

from dataclasses import dataclass


class Cache:
    def clear(self) -> None:
        pass

    def size(self, k: int) -> int:
        return k


CACHE = Cache()
clear_cache = CACHE.clear


def reset() -> None:
    CACHE.clear()  # error


def sized(k: int) -> int:
    return CACHE.size(k)  # error


def reset_by_name() -> None:
    clear_cache()  # error


@dataclass
class Store:
    items: list[int]

    @classmethod
    def make(cls, n: int) -> "Store":
        return cls([n])

    def count(self) -> int:
        return len(self.items)


FIRST = Store([1])


def build(k: int) -> int:
    return len(Store.make(k).items)  # error


def first_count() -> int:
    return FIRST.count()  # error


def build_through_object(s: Store, k: int) -> int:
    return len(s.make(k).items)  # error


@dataclass
class Box:
    n: int

    @staticmethod
    def helper(x: int) -> int:
        return x + 1

    @staticmethod
    def add(box: "Box", y: int) -> int:
        return box.n + y


@dataclass
class Crate(Box):
    pass


def uses_box(s: Box) -> int:
    return s.n


def static_call(k: int) -> int:
    return Box.helper(k)


def static_call_with_a_box(s: Box, k: int) -> int:
    return Box.add(s, k)


def inherited_static_call(k: int) -> int:
    return Crate.helper(k)


def static_call_through_object(s: Box, k: int) -> int:
    return s.add(k)  # error
