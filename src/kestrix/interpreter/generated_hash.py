"""Generated hashing; shares the classification routines and the routine that executes generated source with
generated equality, and renders the fixed hash of None that the modelling package defines."""

from kestrix.interpreter._reexport import reexport
from kestrix.interpreter.generated_eq import (  # noqa: F401
    _materialize, _nested_list_spec, _operand_kind, _reachable_classes)
from kestrix.modelling.deep_hash import NONE_HASH  # noqa: F401

reexport(globals(), "generated_hash")
