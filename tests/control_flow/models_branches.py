"""Morvel functions with if statements, while loops, break and continue."""

from enum import Enum


class Color(Enum):
    RED = 1
    GREEN = 2


def if_without_else(a: bool) -> int:
    x = 0
    if a:
        x = 1
    return x


def if_with_else(a: bool) -> int:
    x = 0
    if a:
        x = 1
    else:
        x = 2
    return x


def two_ifs(a: bool) -> int:
    x = 0
    if a:
        x = 1
    if a:
        x = 2
    else:
        x = 3
    return x


def elif_chain(a: bool, b: bool) -> int:
    x = 0
    if a:
        x = 1
    elif b:
        x = 2
    else:
        x = 3
    return x


def nested_if(a: bool, b: bool) -> int:
    x = 0
    if a:
        if b:
            x = 1
    else:
        x = 2
    return x


def both_branches_return(a: bool) -> int:
    if a:
        return 1
    else:
        return 2


def only_body_returns(a: bool) -> int:
    if a:  # error
        return 1


def if_true_constant() -> int:
    x = 0
    if True:
        x = 1
    return x


def float_test(f: float) -> int:
    x = 0
    if f:
        x = 1
    return x


def int_test(n: int) -> int:
    x = 0
    if n:
        x = 1
    return x


def list_test(xs: list[int]) -> int:
    x = 0
    if xs:
        x = 1
    return x


def assigned_in_body_read_after(a: bool) -> int:
    if a:
        y = 1
    return y  # error


def assigned_in_both_read_after(a: bool) -> int:
    if a:
        y = 1
    else:
        y = 2
    return y  # error


def assigned_in_while_read_after(n: int) -> int:
    i = 0
    while i < n:
        y = i
        i += 1
    return y  # error


def assigned_in_while_else_read_after(n: int) -> int:
    i = 0
    while i < n:
        i += 1
    else:
        z = 1
    return z  # error


def reassigned_in_while_else(n: int) -> int:
    z = 0
    i = 0
    while i < n:
        i += 1
    else:
        z = 1
    return z


LIMIT = 5


def branch_bound_name_shadows_constant(a: bool) -> int:
    if a:
        LIMIT = 1  # noqa: F841
    return LIMIT  # error


def count_up(n: int) -> None:
    i = 0
    while i < n:
        i += 1


def while_int_test(n: int) -> None:
    while n:
        pass


def while_float_test(f: float) -> None:
    while f:
        pass


def nested_while(n: int) -> int:
    i = 0
    total = 0
    while i < n:
        j = 0
        while j < n:
            if j > i:
                break
            j += 1
            if j == 2:
                continue
            total += j
        i += 1
    return total


def body_ends_in_break(n: int) -> None:
    while n > 0:
        break


def body_ends_in_continue(n: int) -> None:
    while n > 0:
        continue


def body_ends_in_return(n: int) -> int:
    while n > 0:
        return 1
    return 0


def while_else(n: int) -> int:
    total = 0
    i = 0
    while i < n:
        if i == 3:
            break
        i += 1
    else:
        total = 1
    return total


def while_without_else_then_if_else(n: int, a: bool) -> int:
    x = 0
    while n > 0:
        n2 = 0  # noqa: F841
        break
    if a:
        x = 1
    else:
        x = 2
    return x


def break_in_else_of_nested_loop(n: int) -> None:
    m = n
    while m > 0:
        while m > 5:
            m -= 1
        else:
            break
        continue


def statement_after_break(n: int) -> None:
    m = n
    while m > 0:
        break
        m = 1


def while_true_returns_without_final_return() -> int:
    while True:  # error
        return 1


def while_true_with_final_return() -> int:
    while True:
        return 1
    return 0


def enum_test_refused(c: Color) -> int:
    x = 0
    while c:  # error
        x = 1
    return x


def while_with_and(n: int, flag: bool) -> None:
    i = 0
    while i < n and flag:
        i += 1


def if_test_with_conditional(a: bool, b: bool) -> int:
    x = 0
    if (b if a else a):
        x = 1
    else:
        x = 2
    return x
