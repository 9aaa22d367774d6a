"""The compile driver: compiles Morvel entry functions and everything they reach.

One ``Program`` owns the registries of one compiled program. Functions are
registered first (signature, registered name, index) and compiled afterwards,
in registration order, from a first-in-first-out work list; callbacks invoked
while a body compiles only register, they never compile inside the callback.

The driver's own refusals are raised with ``error_helpers._refuse`` (a
ValueError that the front end marks as its own, as it marks every refusal it
raises): only such an exception is given the front end's notes. Any other
exception that ends a request, a ValueError of the model's code or of a
signal's handler too, reaches the caller as itself.
"""

from __future__ import annotations

import inspect
import itertools
import types
import weakref
from typing import Any, Callable

# What a request uses on first need is imported here, outside any request: a
# module whose first import is interrupted can stay half loaded for the life
# of the process (numpy's extension modules refuse to load a second time).
# The first read or request registers the watch of the exit with atexit, and
# the exit reads threading's own flag.
import atexit  # noqa: F401
import collections.abc  # noqa: F401
import functools
import gc  # noqa: F401
import heapq  # noqa: F401
import keyword  # noqa: F401
import linecache  # noqa: F401
import sysconfig
import textwrap  # noqa: F401
import threading  # noqa: F401
import tokenize  # noqa: F401

import numpy  # noqa: F401
import numpy.random  # noqa: F401

import kestrix._core as _core
import kestrix.modelling  # noqa: F401
from kestrix.interpreter import (ast_extraction, dataclass_discovery, default_validator, eq_guard,  # noqa: F401
                                 error_helpers, generated_eq, generated_hash, signature_extraction, type_mangling)
from kestrix.interpreter.constant_registry import ConstantRegistry
from kestrix.interpreter.dataclass_registry import DataclassRegistry
from kestrix.interpreter.datamodel_builder import build_datamodel_from_registry
from kestrix.interpreter.function_formatters import (_format_function_instructions, _format_function_metadata,
                                                     _get_function_metadata)
from kestrix.interpreter.function_registry import FunctionRegistry
from kestrix.interpreter.instruction_generator import RequestGate, WorkList, _generate_instructions
from kestrix.interpreter.symbol_resolver import SymbolResolver

# The front end tells library code from the model's by the host's library
# directories, which it reads once; sysconfig loads its configuration for that.
sysconfig.get_paths()


def _weak_method(method: Callable[..., Any]) -> Callable[..., Any]:
    """A callable that forwards to a bound method without keeping its object alive.

    The symbol resolver holds the program's registration callbacks; bound
    methods would tie the program and its resolver into a reference cycle, and
    a dropped program (with every syntax tree and instruction list it holds)
    would wait for the host's cyclic collector instead of being freed at once.
    """
    # A plain reference without a callback: when the program is freed no code
    # of ours runs, so an interrupt that arrives then reaches the caller
    # instead of being lost in a callback, as the host loses it there.
    ref = weakref.ref(method.__self__)
    func = method.__func__

    def forward(*args: Any, **kwargs: Any) -> Any:
        target = ref()
        if target is None:
            raise ReferenceError("the program this callback registers into no longer exists")
        return func(target, *args, **kwargs)

    return forward


def _refuse_method_entry(func: Any) -> None:
    """Refuses a method handed in as an entry: a bound method, or a function of a
    class body whose receiver carries no annotation. Methods are compiled when a
    function calls them, with the receiver typed by their class."""
    if inspect.ismethod(func) and getattr(func, "__name__", None) != "<lambda>":
        receiver = func.__self__
        bound_to = (f"the class '{receiver.__name__}'" if isinstance(receiver, type)
                    else f"a '{type(receiver).__name__}' object")
        error_helpers._refuse(
            f"'{func.__qualname__}' is a method bound to {bound_to}: Morvel compiles module-level functions as "
            "entries; write a function that calls the method and compile that function.")
    code = getattr(func, "__code__", None)
    scope, _, _ = getattr(func, "__qualname__", "").rpartition(".")
    if code is None or not scope or scope.endswith("<locals>") or getattr(func, "__name__", None) == "<lambda>":
        return
    try:
        params = inspect.signature(func, follow_wrapped=False).parameters
    except (TypeError, ValueError) as exc:
        # No signature to read: the errors inspect raises for that, as those
        # very classes (an exception a signal handler raises goes on). A plain
        # function with an empty namespace has the signature of its code, for
        # which inspect raises none of its own.
        if type(exc) not in (TypeError, ValueError) or (type(func) is types.FunctionType and not vars(func)):
            raise
        return
    first = next(iter(params.values()), None)
    if first is not None and first.annotation is inspect.Parameter.empty:
        error_helpers._refuse(
            f"'{func.__qualname__}' is a method of class '{scope}': Morvel compiles module-level functions as "
            f"entries; a method is compiled when a function calls it, so write a function that takes a "
            f"'{scope}' and calls the method, and compile that function.")


def _function_of(func: Any) -> Any:
    """The function a `staticmethod` around a function holds, or `func` itself.

    A staticmethod around a function is that function: it is registered and
    compiled as the function, so that the two are one function of the
    program under one name, not two functions that clash."""
    inner = func
    while isinstance(inner, staticmethod):
        inner = inner.__func__
    return inner if inspect.isfunction(inner) else func


def _refuse_name_collision(functions: FunctionRegistry, name: str, func: Any) -> None:
    """Refuses a second, different user function under the registered name
    `name`: calls find functions by name, so the two could not be told apart."""
    holder = functions.get_function_object(name)
    if holder is None or holder is func:
        return
    error_helpers._refuse(
        f"Morvel does not support using multiple functions with the same name and parameter types. Function "
        f"'{name}' is defined in both {error_helpers._definition_place(holder)} and "
        f"{error_helpers._definition_place(func)}. Please rename one of the functions or "
        "avoid using them in the same program.")


def _read(method: Callable[..., Any]) -> Callable[..., Any]:
    """Makes `method` a read of the program: it waits for a request that
    another thread runs on the program, as a request does, so that it reads
    the program as that request left it; in the thread that runs a request
    (the model's own code, called by it) it reads at once."""

    @functools.wraps(method)
    def read(self: Program, *args: Any, **kwargs: Any) -> Any:
        return self._gate.read(method, (self, *args), kwargs)

    return read


class Program:
    """Compiles Morvel functions into typed basic blocks."""

    def __init__(self) -> None:
        self._dataclass_registry = DataclassRegistry()
        self._function_registry = FunctionRegistry()
        self._constant_registry = ConstantRegistry()
        self._symbol_resolver = SymbolResolver(
            self._function_registry,
            self._dataclass_registry,
            _weak_method(self._register_function_callback),
            _weak_method(self._register_method_callback),
        )
        # The functions still to compile and those compiled.
        self._work = WorkList()
        # Where requests begin and end; it keeps what the backend is handed
        # after a compile request (the data model is made when first read).
        self._gate = RequestGate(self._function_registry, self._dataclass_registry,
                                 self._constant_registry, self._work)
        # The compiled module is made once, when first read after a compile.
        self._compiled_module_made: Any = None

    @property
    def _sources(self) -> Any:
        """The source files read by the running request, each read once."""
        return self._gate.sources

    # -- registration -----------------------------------------------------

    def add_function(self, func: Callable[..., Any], qualified_name: str | None = None) -> list[str]:
        """Register an entry function (and the dataclasses its hints name).

        Returns the registered names: one, or one per overload variant when a
        parameter has a union type.
        """
        return self._request(Program._add_entry, func, qualified_name)

    def _add_entry(self, func: Callable[..., Any], qualified_name: str | None) -> list[str]:
        return self._register_entry(func, qualified_name)

    def _register(self, func: Callable[..., Any], base_name: str, *, is_method: bool,
                  method_ast: Any = None, source: tuple[Any, Any] | None = None,
                  receiver_type: dict[str, Any] | None = None, user_function: bool = False,
                  generated: bool = False) -> list[str]:
        registry = self._dataclass_registry
        # Classes registered before keep their analyses: registering them again
        # would only walk the class graph and redo the analyses of every class.
        # A function the front end generated names classes of this registry
        # alone, in annotations of its own making (see _register_generated).
        classes = [] if generated else [cls for cls in dataclass_discovery.collect_dataclasses_from_function(
            func, type_bindings=registry._type_bindings) if not registry.has_class_by_type(cls)]
        if classes:
            registry.add_dataclasses(classes)
        deferred_body = None
        if method_ast is not None:
            func_ast = method_ast
            source_lines, filename = source if source is not None else (None, None)
        elif is_method:
            func_ast, source_lines, filename = ast_extraction.extract_function_source_and_ast(func, self._sources)
        else:
            # A function's statements are read when it is compiled, while they
            # are still fresh in memory (or when its tree is first asked for).
            func_ast, source_lines, filename, deferred_body = ast_extraction._extract_function_for_registration(
                func, self._sources)
        if not is_method:
            # The registry reads the signature and registers the variants itself;
            # the signature's record is made only if someone asks for it.
            return self._queue_variants(
                func, user_function,
                self._function_registry._register_function_variants(
                    func, base_name, func_ast, source_lines, filename, self._dataclass_registry, deferred_body,
                    generated=generated))
        signature = signature_extraction._extract_function_signature(
            func, self._dataclass_registry, ast_node=func_ast, is_method=True,
            calling_object_type=receiver_type)
        param_names = [a.arg for a in func_ast.args.args]
        return self._add_method_variants(base_name, func, func_ast, source_lines, filename,
                                         signature, param_names, user_function)

    def _queue_variants(self, func: Any, user_function: bool,
                        variants: list[tuple[str, bool]]) -> list[str]:
        """Queues the newly registered variants for compilation and refuses a
        user function whose variant name another function holds already."""
        names: list[str] = []
        for name, registered in variants:
            if registered and user_function:
                _refuse_name_collision(self._function_registry, name, func)
            if not registered:
                self._work.push(name)
            names.append(name)
        return names

    def _add_method_variants(self, base_name: str, func: Any, func_ast: Any, source_lines: Any,
                             filename: Any, signature: dict[str, Any], param_names: list[str],
                             user_function: bool = False) -> list[str]:
        """Registers a method under one name per combination of its union
        members, mangled with the parameter types after the receiver. Its
        signature record stays the host's own: the receiver's record in it is
        the caller's object."""
        inputs = signature["inputs"]
        choices = [t["eo_union_members"] if t["eo_runtime_type"] == "Union" else [t]
                   for t in inputs]
        has_union = any(t["eo_runtime_type"] == "Union" for t in inputs)
        if has_union:
            self._function_registry.register_template(base_name, signature)
        variants: list[tuple[str, bool]] = []
        for combo in itertools.product(*choices):
            variant = dict(signature)
            variant["inputs"] = list(combo)
            name = type_mangling.mangle(base_name, variant["inputs"][1:])
            registered = self._function_registry.resolve_name(name) == name
            if not registered:
                self._function_registry.add_function(
                    name, func, func_ast, source_lines, filename, variant, param_names)
            variants.append((name, registered))
        return self._queue_variants(func, user_function, variants)

    def _register_function_callback(self, func: Callable[..., Any], qualified_name: str | None = None,
                                    **_: Any) -> None:
        func = _function_of(func)
        self._register(func, qualified_name or func.__name__, is_method=False, user_function=True)

    def _register_method_callback(self, class_name: str, cls: type, method_part: str,
                                  func: Callable[..., Any]) -> None:
        method_name, _, base_name = method_part.partition("@")
        if base_name:
            # A base-class body compiled for this receiver: read the base's own method.
            method_ast, source_lines, filename = ast_extraction.extract_function_source_and_ast(func, self._sources)
        else:
            _, method_ast, source_lines, filename = ast_extraction.extract_method_from_dataclass(
                cls, method_name, self._sources)
        self._register(func, f"{class_name}.{method_part}", is_method=True,
                       method_ast=method_ast, source=(source_lines, filename),
                       receiver_type=self._dataclass_registry.make_object_type(cls))

    def _register_generated(self, func: Callable[..., Any], base_name: str) -> None:
        """Registers a function of generated equality or hashing. Its
        annotations are the front end's: what their evaluation raises (a
        signal's handler meanwhile) leaves as itself, no refusal of the
        model's function."""
        self._register(func, base_name, is_method=False, generated=True)

    # -- requests ---------------------------------------------------------

    def _request(self, run: Callable[..., Any], *args: Any) -> Any:
        """Runs one request of the program's user.

        A request is whole or nothing, and begins and ends in one call each
        (see RequestGate): a request that fails, by a refusal or any other
        exception (an interrupt too), is undone back to where it began:
        nothing it registered stays registered, no work it queued is left for
        a later request, and what it changed of earlier functions and classes
        is put back. Undoing costs what the request did, and reads nothing of
        the model again. A compile error gets the documentation note.
        Requests of one program run one at a time; a request made while one
        runs in the same thread (by the model's own code) is nested in it:
        refused, it is undone alone, whatever the model's code does with the
        refusal; done, it is kept or undone with the running one.
        """
        return self._gate.run(self._carry_out, (run, args), run is Program._compile_entries)

    def _carry_out(self, run: Callable[..., Any], args: tuple[Any, ...]) -> Any:
        """Runs a request's work, then reads the statements of the functions it
        registered but did not compile: a text that no longer reads is this
        request's refusal, not a later one's."""
        gate = self._gate
        if (gate.depth == 1 and run is not Program._compile_entries and gate.handed_off
                and gate.data_model is None):
            # What the last compile handed on is described before a request
            # that is no compile changes the classes it describes.
            self._make_data_model()
        result = run(self, *args)
        self._function_registry._read_deferred_bodies()
        return result

    def _register_entry(self, func: Any, qualified_name: str | None) -> list[str]:
        """Registers an entry function handed in by the program's user."""
        func = _function_of(func)
        ast_extraction._require_function_object(func)
        if isinstance(func, type):
            error_helpers._refuse(
                f"'{func.__qualname__}' is a class, not a function: Morvel compiles functions defined with "
                "'def'; a dataclass is registered when a function's annotations name it, and its methods are "
                "compiled when a function calls them.")
        _refuse_method_entry(func)
        name = qualified_name or func.__name__
        try:
            return self._register(func, name, is_method=False, user_function=True)
        except (ValueError, TypeError) as exc:
            # Refused before any body compiled: the note finds the `def`.
            error_helpers._attach_definition_note(exc, func, name)
            raise

    # -- compilation ------------------------------------------------------

    def compile(self, *entries: Callable[..., Any]) -> list[str]:
        """Register and compile the entry functions and everything they reach.

        Returns the registered names of the entries.
        """
        return self._request(Program._compile_entries, *entries)

    def _compile_entries(self, *entries: Callable[..., Any]) -> list[str]:
        names: list[str] = []
        for func in entries:
            names.extend(self._register_entry(func, None))
        self._drain()
        return names

    def _drain(self) -> None:
        registry = self._function_registry
        work = self._work
        while (name := work.next()) is not None:
            func_ast, source_code, filename, func_obj, param_names = registry._compile_items(name)
            # Stored straight into the registry, which makes the host's
            # block structure and temp types when they are first read.
            # No signature record: the core compiles against the registry's own.
            _generate_instructions(
                func_ast,
                None,
                self._dataclass_registry,
                name,
                self._constant_registry,
                source_code,
                filename,
                func_obj,
                registry,
                self._resolver_for(func_obj),
                param_names,
                self._register_generated,
                registry,
            )
            work.add_compiled(name)
        # Every function of the request is compiled: what the registry keeps
        # of them is sized to what it holds.
        registry._compact_compiled()

    def _resolve_symbol(self, symbol_name: str, reference_func: Any = None) -> bool:
        return self._symbol_resolver.resolve_symbol(symbol_name, reference_func)

    def _resolver_for(self, reference_func: Any) -> Callable[[str], bool]:
        """The one-argument resolver handed to the compilation of `reference_func`:
        a name it meets is looked up from that function's module."""
        resolve = self._symbol_resolver.resolve_symbol

        def resolve_symbol(symbol_name: str) -> bool:
            return resolve(symbol_name, reference_func)

        return resolve_symbol

    def _make_data_model(self) -> Any:
        model = build_datamodel_from_registry(self._dataclass_registry)
        self._gate.data_model = model
        return model

    @property
    @_read
    def _data_model(self) -> Any:
        """The backend's data model of the program's classes and enums, as the
        last compile request left them; None before any compile. It is made
        when first read (or before a later request that is no compile changes
        the classes), so a run of requests builds it once, not once a request."""
        gate = self._gate
        if not gate.handed_off:
            return None
        return gate.data_model if gate.data_model is not None else self._make_data_model()

    @property
    @_read
    def _compiled_module(self) -> Any:
        """The backend's compiled module, given the three constant pools; None
        before any compile. It is made once: it holds the pool lists
        themselves, which only grow, so it always holds every constant of the
        program."""
        if not self._gate.handed_off:
            return None
        if self._compiled_module_made is None:
            module = _core.CompiledModule()
            self._constant_registry.transfer_to_compiled_module(module)
            self._compiled_module_made = module
        return self._compiled_module_made

    # -- inspection -------------------------------------------------------

    @_read
    def compiled_functions(self) -> list[str]:
        """Registered names of the compiled functions, in index order."""
        is_compiled = self._work.is_compiled
        return [name for name, _ in self._function_registry.iter_in_order() if is_compiled(name)]

    @_read
    def compiled_count(self) -> int:
        """How many functions are compiled: a mark for `compiled_since`."""
        return self._work.compiled_count()

    @_read
    def compiled_since(self, count: int) -> list[str]:
        """Registered names of the functions compiled after the first `count`
        (a `compiled_count()` taken earlier), in index order."""
        index = self._function_registry.get_function_index
        return sorted(self._work.compiled_since(count), key=index)

    @_read
    def format_function_instructions(self, name: str, include_details: bool = True) -> str:
        return _format_function_instructions(self, name, include_details)

    @_read
    def format_function_metadata(self, name: str) -> str:
        return _format_function_metadata(self, name)

    @_read
    def get_function_metadata(self, name: str) -> dict[str, Any] | None:
        return _get_function_metadata(self, name)

