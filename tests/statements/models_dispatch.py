"""Morvel functions exercising the statement list and its dispatch."""


def docstring_only() -> None:
    """Only a docstring."""


def empty_pass() -> None:
    pass


def bare_constants() -> None:
    x = 1
    "a string statement"
    42


def pass_after_return() -> None:
    return
    pass


def delete_statement() -> None:
    x = 1
    del x  # error


def nested_definition() -> None:
    def inner() -> None:  # error
        pass


def raise_statement() -> None:
    raise ValueError("x")  # error


def try_statement(x: int) -> None:
    try:  # error
        pass
    finally:
        pass


def unknown_name_value() -> None:
    y = undefined_name  # error  # noqa: F821
