"""Models of a module whose annotations are postponed, for what the notes
page says of the list type a form writes there."""

from __future__ import annotations

from typing import List


# The annotations write typing.List, kept as text: the form writes the built-in list.
def typed_row_or_empty(rows: List[List[int]], a: int) -> List[int]:
    return rows.pop(0) if a > 0 else []


# The function binds `list`: the form writes typing.List, by the name the module gives it.
def typed_row_beside_list(rows: List[List[int]], a: int, list: int) -> List[int]:
    return rows.pop(0) if a > 0 else []
