"""User containers: len(), element reads and item assignment on dataclasses
that define __len__, __getitem__ and __setitem__."""

from __future__ import annotations

from dataclasses import dataclass, field


@dataclass
class Bag:
    items: list[float] = field(default_factory=list)

    def __len__(self) -> int:
        return len(self.items)

    def __getitem__(self, i: int) -> float:
        return self.items[i]

    def __setitem__(self, i: int, value: float) -> None:
        self.items[i] = value


@dataclass
class Sink:
    items: list[int] = field(default_factory=list)

    def __setitem__(self, i: int, value: int) -> None:
        self.items[i] = value


@dataclass
class Rows:
    rows: list[list[int]]

    def __getitem__(self, i: int) -> list[int]:
        return self.rows[i]

    def __setitem__(self, i: int, value: list[int]) -> None:
        self.rows[i] = value


@dataclass
class Plain:
    n: int


def size(b: Bag) -> int:
    return len(b)


def read(b: Bag, i: int) -> float:
    return b[i]


def read_bool_index(b: Bag) -> float:
    return b[True]


def write(b: Bag, i: int) -> None:
    b[i] = 2


def augmented(b: Bag, i: int, n: int) -> None:
    b[i] += n


def list_element_extended(r: Rows, xs: list[int]) -> None:
    r[0] += xs


def twice(b: Bag) -> int:
    return len(b) + len(b)


def index_of_call(b: Bag) -> float:
    return b[len(b)]


# ---- refusals ----------------------------------------------------------------


def noneable_len(b: Bag | None) -> int:
    return len(b)  # error


def noneable_read(b: Bag | None) -> float:
    return b[0]  # error


def noneable_write(b: Bag | None) -> None:
    b[0] = 1.0  # error


def noneable_slice(b: Bag | None) -> float:
    return b[1:2]  # error


def slice_read(b: Bag) -> float:
    return b[1:2]  # error


def tuple_read(b: Bag, i: int) -> float:
    return b[i, i]  # error


def slice_write(b: Bag) -> None:
    b[1:2] = 1.0  # error


def no_setitem_slice(p: Plain) -> None:
    p[1:2] = 1  # error


def float_index(b: Bag) -> float:
    return b[1.5]  # error


def procedure_index(b: Bag) -> float:
    return b[nothing(b)]  # error


def procedure_index_write(b: Bag) -> None:
    b[nothing(b)] = 1.0  # error


def augmented_without_getitem(s: Sink) -> None:
    s[0] += 1  # error


def mismatched_value(b: Bag, o: Plain) -> None:
    b[0] = o  # error


def not_subscriptable(p: Plain) -> int:
    return p[0]  # error


def no_len(p: Plain) -> int:
    return len(p)  # error


def nothing(b: Bag) -> None:
    pass


def tuple_write(b: Bag, i: int) -> None:
    b[i, i] = 1.0  # error


def tuple_write_without_setitem(p: Plain, i: int) -> None:
    p[i, i] = 1  # error


def augmented_order(b: Bag, i: int, n: int) -> None:
    b[i + 1] += n * 2


def noneable_slice_write(b: Bag | None) -> None:
    b[1:2] = 1.0  # error


def list_slice_write(xs: list[float]) -> None:
    xs[1:2] = 1.0  # error
