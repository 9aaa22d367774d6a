"""Element types of numpy arrays and the typing of array subscripts."""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "ndarray_types")

__all__ = ["ndarray_dtype_to_scalar_type", "ndarray_index_result_type"]
