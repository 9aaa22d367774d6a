"""Functions laid out in the shapes a function's source block can take."""

import functools


def identity(fn):
    return fn


def wrapping(fn):
    @functools.wraps(fn)
    def wrapper(*args):
        return fn(*args)

    return wrapper


def plain(x: int) -> int:
    y = x + 1
    return y


def deeper_trailing_comment(x: int) -> int:
    return x
    # indented like the body: part of the block


def margin_comment_then_deeper_comment(x: int) -> int:
    return x
# at the margin: outside on its own
    # deeper: pulls the margin comment in with it


def shallow_trailing_comment(x: int) -> int:
    if x:
        return x
  # between the def and its body: outside
    return 0


def comment_before_first_statement(x: int) -> int:
# column 0, before the body opens
    return x


def header_and_line_comments(x: int) -> int:  # header
    return x  # line


def blank_lines_inside(x: int) -> int:

    y = x


    return y



def text_at_column_zero(x: int) -> str:
    s = """
first
# not a comment
second
"""
    return s


def bracket_at_column_zero(x: int) -> list:
    return [x,
x + 1]


def backslash_continuation(x: int) -> int:
    y = x + \
1
    return y


def ends_with_backslash_line(x: int) -> int:
    y = x + \
        1
    return y


def docstring_only():
    """Nothing but text."""


def semicolons(x: int) -> int:
    y = x; z = y  # noqa: E702
    return z


def unicode_names(é: int) -> int:
    ŝ = é
    return ŝ


def long_header(a: int,
                b: int) -> int:
    return a + b


def long_header_one_line_body(a: int,
                              b: int) -> int: return a + b  # noqa: E704


def one_liner(x: int) -> int: return x  # noqa: E704


def multiline_body_on_header_line(x: int) -> int: y = x; \
    return y  # noqa: E702


@identity
def decorated(x: int) -> int:
    return x


@wrapping
def wrapped(x: int) -> int:
    return x


def tab_indented(x: int) -> int:
	return x  # noqa: W191


def nested_holder():
    def inner(x: int) -> int:
        return x

    return inner


def compound_last_statement(x: int) -> int:
    for i in range(x):
        if i:
            x += i
        else:
            x -= 1
    else:
        x = 0
        # deeper comment after a nested block
    return x
        # deeper than the body


class Holder:
    def first(self) -> int:
        return 1
# column 0 after a method

    def second(self) -> int:
        return 2
        # deeper comment

    def third(self) -> int:
        return 3

    # a comment at the class's body level

    @staticmethod
    def fourth(x: int) -> int:
        return x


def last_before_final_comment(x: int) -> int:
    return x

# a closing comment of the file
