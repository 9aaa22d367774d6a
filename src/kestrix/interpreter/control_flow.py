"""The block classes and context, with the statement and control-flow compilers.

The compilers live in the statements package, which imports this package in
turn, so they are looked up on first use.
"""

from kestrix.interpreter.control_flow_context import (
    BasicBlock,
    ControlFlowContext,
    LabelGenerator,
    LoopContext,
    Scope,
)

_LAZY = {
    "compile_statements": "kestrix.interpreter.statements.statement_compiler",
    "compile_if_statement": "kestrix.interpreter.statements.if_statement",
    "compile_while_loop": "kestrix.interpreter.statements.while_loop",
    "compile_break": "kestrix.interpreter.statements.while_loop",
    "compile_continue": "kestrix.interpreter.statements.while_loop",
    "compile_for_loop": "kestrix.interpreter.statements.for_loop",
}

__all__ = ["BasicBlock", "LabelGenerator", "Scope", "LoopContext", "ControlFlowContext", *_LAZY]


def __getattr__(name: str):
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    import importlib

    try:
        compiler = importlib.import_module(module)
    except ModuleNotFoundError as exc:
        if type(exc) is not ModuleNotFoundError or exc.name != module:
            raise
        raise AttributeError(f"module {__name__!r} has no attribute {name!r} ({module} is not available)") from None
    return getattr(compiler, name)
