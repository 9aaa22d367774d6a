"""The tables, fixed mappings and argument rules of the array, generator and
distribution compilers as the host sees them, and their answers to bad input."""

import ast

import pytest

import arrays_models_creators as creators
from kestrix.interpreter.ast_extraction import extract_function_source_and_ast
from kestrix.interpreter.expressions import call_dist_builtins as dist
from kestrix.interpreter.expressions import call_generator_choice as choice
from kestrix.interpreter.expressions import call_math_builtins as math_builtins
from kestrix.interpreter.expressions import call_numpy_builtins as numpy_builtins

INT = {"eo_runtime_type": "Int", "instance_type": "", "list_level": 0, "eo_can_be_none": False}
FLOAT = {**INT, "eo_runtime_type": "Float"}
BOOL = {**INT, "eo_runtime_type": "Bool"}


def nd(dtype, rank=None):
    t = {"eo_runtime_type": "Object", "instance_type": "KX!NDArray", "list_level": 0, "eo_can_be_none": False,
         "ndarray_dtype": dtype}
    if rank is not None:
        t["ndarray_rank"] = rank
    return t


def test_numpy_tables():
    assert numpy_builtins._SUPPORTED_NUMPY_DTYPES == frozenset({"float64", "float32", "int64", "bool_"})
    assert list(numpy_builtins._DTYPE_SUFFIX_BY_NAME.items()) == [
        ("float64", "f64"), ("float32", "f32"), ("int64", "i64"), ("bool_", "bool")]
    assert numpy_builtins._FRESH_NDARRAY_CREATORS == frozenset({
        "numpy.zeros", "numpy.ones", "numpy.full", "numpy.array", "numpy.zeros_like", "numpy.ones_like",
        "numpy.full_like"})
    assert list(numpy_builtins._REDUCTION_OP_BY_NAME.items()) == [
        ("sum", "sum"), ("mean", "mean"), ("count_nonzero", "count_nonzero"), ("min", "min"), ("amin", "min"),
        ("max", "max"), ("amax", "max"), ("any", "any"), ("all", "all")]
    assert numpy_builtins._NDARRAY_REDUCTION_METHODS == frozenset({"sum", "mean", "min", "max", "any", "all"})


def test_choice_and_dist_tables():
    assert choice._FORBIDDEN_KWARGS == frozenset({"size", "replace", "axis", "shuffle"})
    assert choice._FORBIDDEN_KWARGS_MESSAGES["shuffle"] == "shuffle is not supported"
    assert dist._FLOAT == FLOAT and dist._INT == INT
    assert list(dist._SCALAR_FACTORY_PARAMS) == ["constant", "poisson", "geometric", "geometric_from_prob",
                                                 "binomial", "negative_binomial", "from_moments"]
    assert dist._SCALAR_FACTORY_PARAMS["binomial"] == [INT, FLOAT]
    assert dist._SAMPLER_PARAMS["negative_binomial_sample"] == [INT, FLOAT]
    assert dist._SCALAR_FACTORY_PARAMS["negative_binomial"] == [FLOAT, FLOAT]
    assert dist._GENERATOR_INSTANCE_TYPES == ("KX!Generator", "KX!KXNativeGenerator")
    assert dist.DIST_PRODUCER_METHODS == frozenset({"add", "mix", "take_maximum_with", "invert"})


def test_reseed_and_combine_seeds_are_published_with_the_utility_builtins():
    assert callable(math_builtins.compile_reseed_call) and callable(math_builtins.compile_combine_seeds_call)


@pytest.mark.parametrize("dtype, scalar, runtime, suffix", [
    ("float64", FLOAT, "Float", "f64"), ("float32", FLOAT, "Float", "f32"), ("int64", INT, "Int", "i64"),
    ("bool_", BOOL, "Bool", "bool"),
])
def test_fixed_mappings(dtype, scalar, runtime, suffix):
    assert numpy_builtins._dtype_to_scalar_type_info(dtype) == scalar
    assert numpy_builtins._dtype_to_runtime_type(dtype) == runtime
    assert numpy_builtins._ndarray_dtype_suffix(dtype) == suffix


def test_defaults_and_widening_levels():
    assert [numpy_builtins._runtime_type_to_default_dtype(r) for r in ("Float", "Int", "Bool")] == [
        "float64", "int64", "bool_"]
    assert [numpy_builtins._numeric_widening_level(r) for r in ("Bool", "Int", "Float")] == [0, 1, 2]


@pytest.mark.parametrize("call, message", [
    (lambda: numpy_builtins._dtype_to_scalar_type_info("int32"), "Unsupported dtype 'int32'"),
    (lambda: numpy_builtins._dtype_to_runtime_type("bool"), "Unsupported dtype 'bool'"),
    (lambda: numpy_builtins._ndarray_dtype_suffix("float16"), "Unsupported dtype 'float16'"),
    (lambda: numpy_builtins._runtime_type_to_default_dtype("Enum"),
     "Unsupported runtime type 'Enum' for numpy dtype inference"),
    (lambda: numpy_builtins._numeric_widening_level("Object"), "Unsupported numeric runtime type 'Object'"),
])
def test_fixed_mappings_refuse_values_outside_their_tables(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize("op, dtype, result", [
    ("sum", "float32", FLOAT), ("sum", "bool_", INT), ("sum", "int64", INT), ("mean", "int64", FLOAT),
    ("count_nonzero", "float64", INT), ("min", "bool_", BOOL), ("max", "int64", INT), ("any", "float64", BOOL),
    ("all", "int64", BOOL),
])
def test_reduction_result_types(op, dtype, result):
    assert numpy_builtins._ndarray_reduction_result_type(op, dtype) == result


def dtype_nodes():
    func_ast, lines, filename = extract_function_source_and_ast(creators.dtype_spellings)
    calls = [n for n in ast.walk(func_ast) if isinstance(n, ast.Call) and n.keywords]
    return [c.keywords[0].value for c in calls], lines, filename


def test_dtype_rule_reads_the_written_name():
    nodes, lines, filename = dtype_nodes()
    read = [numpy_builtins._extract_dtype_name(n, "dtype_spellings", lines, filename, "numpy.zeros")
            for n in nodes[:7]]
    assert read == ["float64", "float64", "float64", "float64", "bool_", "bool_", "bool_"]


def test_dtype_rule_refusals():
    nodes, lines, filename = dtype_nodes()
    with pytest.raises(ValueError) as info:
        numpy_builtins._extract_dtype_name(nodes[7], "dtype_spellings", lines, filename, "numpy.zeros")
    header = str(info.value).splitlines()[0]
    assert header.endswith("line 9: Unsupported dtype 'np.int32' for 'numpy.zeros'. Supported dtypes: bool_, "
                           "float32, float64, int64")
    for node in nodes[8:]:
        with pytest.raises(ValueError) as info:
            numpy_builtins._extract_dtype_name(node, "dtype_spellings", lines, filename, "numpy.zeros")
        assert "expects dtype as a NumPy scalar type" in str(info.value)


def test_ndarray_and_fill_rules_on_host_records():
    temps = {1: nd("float32", 2), 2: INT, 3: {**FLOAT, "list_level": 1}}
    assert numpy_builtins._extract_ndarray_arg_type(1, temps, "f", None, None, None, "numpy.sum") == temps[1]
    with pytest.raises(ValueError, match=r"^In function 'f': Built-in 'numpy.sum' requires ndarray argument 'a', "
                                         r"got Int$"):
        numpy_builtins._extract_ndarray_arg_type(2, temps, "f", None, None, None, "numpy.sum")
    with pytest.raises(ValueError, match="Cannot determine type of argument to 'numpy.sum'"):
        numpy_builtins._extract_ndarray_arg_type(9, temps, "f", None, None, None, "numpy.sum")
    assert numpy_builtins._infer_dtype_name_from_scalar_temp(2, temps, "f", None, None, None, "numpy.full") == "int64"
    with pytest.raises(ValueError, match="requires scalar fill value, got list\\[Float\\]"):
        numpy_builtins._infer_dtype_name_from_scalar_temp(3, temps, "f", None, None, None, "numpy.full")
    with pytest.raises(ValueError, match="Cannot determine type of fill value for 'numpy.full'"):
        numpy_builtins._infer_dtype_name_from_scalar_temp(9, temps, "f", None, None, None, "numpy.full")


@pytest.mark.parametrize("a_type, expected", [
    (INT, ("i", INT)), (BOOL, ("i", INT)),
    ({**INT, "list_level": 1}, ("li", INT)),
    ({"eo_runtime_type": "Object", "instance_type": "P", "list_level": 1, "eo_can_be_none": True},
     ("lo", {"eo_runtime_type": "Object", "instance_type": "P", "list_level": 0, "eo_can_be_none": True})),
    ({**FLOAT, "list_level": 2, "is_const": True}, ("ll", {**FLOAT, "list_level": 1})),
    (nd("int64"), ("ai64", INT)),
    (nd("float32", 1), ("af32", FLOAT)),
    (nd("float64", 2), None),
    (nd("bool_"), None),
    (FLOAT, None),
    ({"eo_runtime_type": "Object", "instance_type": "KX!Generator", "list_level": 1, "eo_can_be_none": False}, None),
])
def test_choice_a_dispatch(a_type, expected):
    assert choice._a_dispatch(a_type) == expected


@pytest.mark.parametrize("p_type, expected", [
    ({**FLOAT, "list_level": 1}, "plf"), ({**FLOAT, "list_level": 1, "is_const": True}, "plf"),
    (nd("float32"), "paf32"), (nd("float64", 1), "paf64"), ({**INT, "list_level": 1}, None), (FLOAT, None),
    (nd("float64", 2), None),
])
def test_choice_p_suffix(p_type, expected):
    assert choice._p_suffix(p_type) == expected


def test_array_tests_take_a_missing_rank_as_one():
    assert choice._is_ndarray_a(nd("int64"), "int64")
    assert choice._is_ndarray_float(nd("float64"), "float64")
    assert not choice._is_ndarray_float(nd("float64", 2), "float64")
    assert choice._is_list_float_p({**FLOAT, "list_level": 1})


def context(param="x"):
    from kestrix.interpreter.constant_registry import ConstantRegistry
    from kestrix.interpreter.control_flow_context import ControlFlowContext
    from kestrix.interpreter.dataclass_registry import DataclassRegistry
    from kestrix.interpreter.function_registry import FunctionRegistry

    ctx = ControlFlowContext(
        param_name_to_temp={param: 0}, num_params=1,
        signature={"inputs": [INT], "outputs": [], "validated_defaults": []},
        dataclass_registry=DataclassRegistry(), func_name="f", const_registry=ConstantRegistry(),
        source_lines=None, filename=None, function_signatures=FunctionRegistry(),
    )
    ctx.temp_types = {0: {**INT, "storage_class": "parameter"}}
    ctx.initialize_compile_info_for_parameters()
    ctx.initialize_root_scope()
    return ctx


NOT_A_CALL = [None, 5, ast.Name(id="x"), ast.Constant(value=1)]


@pytest.mark.parametrize("node", NOT_A_CALL)
@pytest.mark.parametrize("entry, name", [
    (numpy_builtins.compile_numpy_array_creator_call, "numpy.zeros"),
    (numpy_builtins.compile_ndarray_reduction_call, "numpy.sum"),
    (numpy_builtins.compile_numpy_generator_creator_call, "numpy.random.default_rng"),
    (numpy_builtins.compile_kxnative_generator_creator_call, "kestrix.default_rng"),
    (dist.compile_dist_factory_call, "dist.poisson"),
])
def test_compilers_refuse_a_node_that_is_not_a_call(node, entry, name):
    with pytest.raises(ValueError, match=r"expects an ast.Call node"):
        entry(node, name, lambda n: [], None, None, None, None, None, None, None, context())


@pytest.mark.parametrize("node", NOT_A_CALL)
def test_method_compilers_refuse_a_node_that_is_not_a_method_call(node):
    ctx = context()
    ce = lambda n: []  # noqa: E731
    for call in (lambda: numpy_builtins.compile_ndarray_reduction_method_call(node, "sum", 0, ce, ctx),
                 lambda: choice.compile_generator_choice_call(node, "KX!Generator", 0, ce, ctx),
                 lambda: dist.try_compile_dist_producer_method_call(node, "DiscreteDist", "add", 0, ce, ctx),
                 lambda: math_builtins.compile_reseed_call(node, ce, None, None, None, None, None, None, None, ctx)):
        with pytest.raises(ValueError):
            call()


def method_call_node():
    func_ast, _, _ = extract_function_source_and_ast(creators.dtype_spellings)
    return next(n for n in ast.walk(func_ast) if isinstance(n, ast.Call) and isinstance(n.func, ast.Attribute))


def test_receivers_and_selectors_from_the_host_are_checked():
    node = method_call_node()
    ce = lambda n: []  # noqa: E731
    with pytest.raises(ValueError, match="Receiver temp 7 has no type"):
        choice.compile_generator_choice_call(node, "KX!Generator", 7, ce, context())
    with pytest.raises(ValueError, match="needs a receiver of a generator type, got instance type 'Foo'"):
        choice.compile_generator_choice_call(node, "Foo", 0, ce, context())
    with pytest.raises(ValueError, match="is not a supported NumPy creator"):
        numpy_builtins.compile_numpy_array_creator_call(node, "numpy.empty", ce, None, None, None, None, None, None,
                                                        None, context())
    with pytest.raises(ValueError, match="is not a supported NumPy generator creator"):
        numpy_builtins.compile_numpy_generator_creator_call(node, "numpy.random.Generator", ce, None, None, None,
                                                            None, None, None, None, context())
    with pytest.raises(ValueError, match="is not a supported DiscreteDist factory"):
        dist.compile_dist_factory_call(node, "dist.nothing", ce, None, None, None, None, None, None, None, context())
    # A receiver of another class leaves the call to the ordinary method path.
    assert dist.try_compile_dist_producer_method_call(node, "Other", "add", 0, ce, context()) is None


def zeros_call_in(func):
    from kestrix.interpreter.expression_compiler import compile_expression

    func_ast, lines, filename = extract_function_source_and_ast(func)
    node = next(n for n in ast.walk(func_ast) if isinstance(n, ast.Call))
    ctx = context("n")
    return node, ctx, (lambda n: compile_expression(n, ctx))


@pytest.mark.parametrize("entry, fresh", [
    (numpy_builtins.compile_numpy_array_creator_call, True),
    (numpy_builtins._compile_zeros_ones_call, False),
])
def test_the_creator_dispatch_flags_its_result_fresh(entry, fresh):
    node, ctx, compile_expr = zeros_call_in(creators.zeros_scalar)
    (result,) = entry(node, "numpy.zeros", compile_expr, None, None, None, None, None, None, None, ctx)
    assert ctx.temp_compile_info[result].fresh_ndarray is fresh
    assert ctx.temp_types[result]["ndarray_dtype"] == "float64"
