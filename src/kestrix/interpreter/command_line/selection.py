"""Selecting the functions of the model that a run compiles: every public
function whose parameters carry annotations, or the functions named."""

from __future__ import annotations

import difflib
import inspect
import sys
from dataclasses import dataclass, field
from types import ModuleType
from typing import Any, Callable


def function_behind(obj: Any) -> Any:
    """The function `obj` is compiled as: `obj` itself when it is a function
    defined with `def` whose `__wrapped__` leads to no function, else the
    function at the end of its `__wrapped__` links (as `Program.compile`
    follows them for the signature and the source), or None."""
    try:
        inner = inspect.unwrap(obj)
    except KeyboardInterrupt:
        raise
    except BaseException:  # a loop of links, or an object whose attribute lookup raises, whatever it raises
        inner = obj
    if inspect.isfunction(inner):
        return inner
    return obj if inspect.isfunction(obj) else None


def defines_function(obj: Any) -> bool:
    """`obj` is a function defined with `def`, or a wrapper around one made with
    `functools.wraps` (as `functools.lru_cache` makes)."""
    return not isinstance(obj, type) and function_behind(obj) is not None


def _of_model(module: ModuleType, obj: Any) -> bool:
    """A function that the model itself defines, or a wrapper around one: one
    whose names are the model's, or one made (by `exec`) with names of its own
    that carry the model's module name."""
    try:
        function = function_behind(obj)
        if function is None or isinstance(obj, type):
            return False
        names = function.__globals__
        return names is vars(module) or names.get("__name__") == module.__name__
    except KeyboardInterrupt:
        raise
    except BaseException:  # a wrapper whose attributes cannot be read
        return False


def _left_out_because(obj: Any) -> str | None:
    """Why the function `obj` of the model is not one the run compiles on its
    own, or None when it is. A function is taken when it is defined with `def`
    and all its parameters carry annotations and it has at least one (a
    return annotation, for a function without parameters); a function whose
    signature cannot be read is taken, and compiling it reports why."""
    if isinstance(obj, classmethod):
        return "a classmethod outside a class"
    function = function_behind(obj)
    if function.__name__ == "<lambda>":
        return "a lambda: functions are compiled when they are defined with 'def'"
    try:
        params = list(inspect.signature(function, follow_wrapped=False).parameters.values())
    except (TypeError, ValueError):
        return None
    missing = [p.name for p in params if p.annotation is inspect.Parameter.empty]
    if len(missing) == 1:
        return f"parameter '{missing[0]}' has no annotation"
    if missing:
        return "parameters " + ", ".join(f"'{name}'" for name in missing) + " have no annotation"
    annotations = getattr(function, "__annotations__", None)
    if not params and not (isinstance(annotations, dict) and "return" in annotations):
        return "it has no annotations"
    return None


@dataclass
class Selection:
    """The functions of a no-names run, in the order they are compiled, each
    with the name the model gives it, and the functions of the model left out
    with the reason."""

    functions: list[tuple[str, Callable[..., Any]]] = field(default_factory=list)
    left_out: list[tuple[str, str]] = field(default_factory=list)


def select_all(module: ModuleType) -> Selection:
    """Every public function the model defines whose parameters carry
    annotations, each once, and every other function of the model, named by
    the name the model gives it, with the reason it is left out.

    A module value that holds a function already taken (`staticmethod(f)`,
    `classmethod(f)`, a second name for `f`) adds nothing. Wrappers that are
    not functions themselves (`functools.lru_cache`) come first: a call
    reaches such a function only once it is registered, so each caller
    compiles alike wherever the model defines it.
    """
    taken: dict[int, int] = {}  # id of the function behind -> index in `found`
    found: list[tuple[str, Any]] = []  # the name the model gives it, the function
    named: set[int] = set()  # ids of the functions behind those left out
    left_out: list[tuple[str, str, Any]] = []  # name, reason, what it holds
    selection = Selection()
    for name, obj in list(vars(module).items()):
        try:
            if not isinstance(name, str) or not _of_model(module, obj):
                continue
            # A leading underscore marks a helper, compiled when a function of
            # the run calls it; so does a public name for a helper that the
            # run would take.
            if name.startswith("_"):
                continue
            function = function_behind(obj)
            reason = _left_out_because(obj)
            if reason is None and function.__name__.startswith("_"):
                continue
            if reason is not None and function.__name__ not in (name, "<lambda>"):
                # A decorator that returned a function of its own without functools.wraps.
                reason = f"it holds the function '{function.__name__}': {reason}"
        except KeyboardInterrupt:
            raise
        except BaseException:  # a wrapper whose attributes cannot be read
            continue
        if reason is not None:
            key = id(obj if isinstance(obj, classmethod) else function)
            if key not in named:
                named.add(key)
                left_out.append((name, reason, obj))
            continue
        index = taken.get(id(function))
        if index is None:
            taken[id(function)] = len(found)
            found.append((name, obj))
        elif isinstance(found[index][1], staticmethod) and not isinstance(obj, staticmethod):
            found[index] = (name, obj)  # the function itself rather than a descriptor around it
    # A classmethod around a function the run takes adds nothing: that function is compiled.
    selection.left_out = [(name, reason) for name, reason, obj in left_out
                          if not (isinstance(obj, classmethod) and id(function_behind(obj)) in taken)]
    selection.functions = ([(name, obj) for name, obj in found if not inspect.isfunction(obj)]
                           + [(name, obj) for name, obj in found if inspect.isfunction(obj)])
    return selection


def print_left_out(selection: Selection) -> None:
    if selection.left_out:
        print("not compiled: " + ", ".join(f"{name} ({reason})" for name, reason in selection.left_out),
              file=sys.stderr)


def _missing_function(module: ModuleType, name: str) -> str:
    """The message for a function name the model does not define, with the
    closest names it does define."""
    defined = [key for key, obj in vars(module).items() if _of_model(module, obj)]
    message = f"no function '{name}' in {module.__file__}"
    close = difflib.get_close_matches(name, defined, n=3)
    if close:
        message += "; did you mean " + " or ".join(f"'{c}'" for c in close) + "?"
    return message


def select_named(module: ModuleType, names: list[str]) -> tuple[list[tuple[str, Callable[..., Any]]], list[str]]:
    """The functions named, each with its name, and a message for each name
    that is no function of the model."""
    selected = []
    missing = []
    for name in names:
        obj = getattr(module, name, None)
        if defines_function(obj):
            selected.append((name, obj))
        else:
            missing.append(_missing_function(module, name))
    return selected, missing
