import pytest

from kestrix.interpreter import ndarray_types as nt

from .records import nd, rec


@pytest.mark.parametrize("dtype,runtime", [("bool_", "Bool"), ("int64", "Int"), ("float32", "Float"),
                                           ("float64", "Float")])
def test_element_types(dtype, runtime):
    t = nt.ndarray_dtype_to_scalar_type(dtype)
    assert t == rec(runtime) and list(t) == list(rec(runtime))


@pytest.mark.parametrize("dtype", ["bool", "int32", "", "float16"])
def test_unsupported_dtypes(dtype):
    with pytest.raises(ValueError) as e:
        nt.ndarray_dtype_to_scalar_type(dtype)
    assert str(e.value) == f"Unsupported ndarray dtype '{dtype}'. Supported dtypes: bool_, int64, float32, float64"


@pytest.mark.parametrize("array,n,result", [
    (nd("float64", 2), 1, nd("float64", 1)),
    (nd("float64", 2), 2, rec("Float")),
    (nd("float64", 2), 0, nd("float64", 2)),
    (nd("int64"), 1, rec("Int")),
    (nd("bool_", 3, is_const=True), 1, nd("bool_", 2)),
])
def test_index_result_type(array, n, result):
    out = nt.ndarray_index_result_type(array, n)
    assert out == result and list(out) == list(result)
    assert "is_const" not in out


@pytest.mark.parametrize("array,n,msg", [
    (nd("float64", 2), 3, "Too many indices for ndarray rank 2: got 3"),
    (nd("float64"), 2, "Too many indices for ndarray rank 1: got 2"),
    (rec("Object", "KX!NDArray", ndarray_rank=1), 1, "Unsupported ndarray dtype ''. Supported dtypes: bool_, int64, float32, float64"),
])
def test_index_refusals(array, n, msg):
    with pytest.raises(ValueError) as e:
        nt.ndarray_index_result_type(array, n)
    assert str(e.value) == msg


def test_wrong_argument_types_are_type_errors():
    with pytest.raises(TypeError):
        nt.ndarray_dtype_to_scalar_type(None)
    with pytest.raises(TypeError):
        nt.ndarray_index_result_type(nd("float64", 2), "1")
