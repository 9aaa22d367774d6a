"""An array annotated numpy.ndarray is refused with its own text and a note
that says how to write an array type, of rank 1 or of rank n."""

import pytest

from intake_models import array_annotations as m

HOW = ("Write an array type as numpy.typing.NDArray[<dtype>], such as NDArray[np.float64] for an array of rank 1, "
       "and Annotated[NDArray[np.float64], Rank(n)] for rank n (Rank from kestrix.modelling), such as "
       "Annotated[NDArray[np.float64], Rank(2)].")
NOT_A_DATACLASS = ("Function '{0}' {1} uses type 'ndarray' which is not a dataclass or supported primitive type. All "
                   "custom types must be dataclasses.")
NO_DTYPE = "numpy.ndarray type annotation requires explicit dtype (e.g., numpy.typing.NDArray[numpy.float64])"


@pytest.mark.parametrize("func, text, place", [
    (m.parameter, NOT_A_DATACLASS.format("parameter", "parameter 'q'"), "In function 'parameter'"),
    (m.returned, NOT_A_DATACLASS.format("returned", "return type"), "In function 'returned'"),
    (m.list_of_arrays, NOT_A_DATACLASS.format("list_of_arrays", "parameter 'xs'"), "In function 'list_of_arrays'"),
    (m.field, NO_DTYPE, "In class 'Holder'"),
    (m.bare_alias, "numpy.ndarray type annotation must include dtype (e.g., numpy.ndarray[tuple[int, ...], "
                   "numpy.dtype[numpy.float64]] or numpy.typing.NDArray[numpy.float64])", "In function 'bare_alias'"),
])
def test_an_ndarray_annotation_says_how_to_write_an_array_type(func, text, place, refused):
    err = refused(func)
    assert str(err) == text
    notes = err.__notes__
    assert notes[0] == HOW
    # The place of the `def` or `class`, then the documentation note.
    assert notes[1].startswith(f"{place} ({m.__file__}), line ") and len(notes) == 3


def test_a_local_ndarray_annotation_keeps_its_line_and_the_note(refused):
    err = refused(m.local)
    assert str(err).splitlines()[0] == (f"In function 'local$Int' ({m.__file__}), line 2: Invalid type annotation: "
                                        f"{NO_DTYPE}")
    assert err.__notes__[:-1] == [HOW]
