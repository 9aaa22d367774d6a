// The numpy surface of Morvel and the random-generator creators: array
// creators (zeros, ones, full, the like-creators, array, asarray) with dtype
// and rank inference, whole-array reductions in function and method form,
// numpy's default_rng and the toolkit's own default_rng, re-seeding and seed
// combination.
//
// Every compiler here emits one CALL_BI (numpy.asarray of an array whose
// dtype does not change emits one MV_TMP instead) whose backend name is the
// qualified name followed by a variant suffix chosen from static types:
//   numpy.zeros((2, 3))                 -> "KX!numpy.zeros_f64"   Object(KX!NDArray[float64, rank=2])
//   numpy.array([1, 2], dtype=np.float64) -> "KX!numpy.array_LA_lf_f64"
//   numpy.sum(x) / x.sum()              -> "KX!numpy.sum_<dtype suffix>"
//   numpy.random.default_rng(seed)      -> "KX!numpy.random.default_rng_i" / "_li"
//
// A dtype argument is read by its written name only (numpy.float64,
// np.float64 and float64 are all "float64"); it is never evaluated.
//
// The compilers take the call node, a selector where one compiler serves
// several built-ins, the expression callback and the context, and return the
// list of their result temps (empty for kestrix.reseed, which yields no
// value). Every refusal is a ValueError laid out with the source lines of the
// function being compiled.
#pragma once

#include "host/host.hpp"
#include "interpreter/expressions/argument_binder.hpp"
#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class ControlFlowContext;

// The argument expressions of one call, compiled in the order in which they
// are written, whatever order a compiler needs their values in: asking for an
// argument first compiles every argument written before it. So
// `numpy.full(fill_value=v, shape=s)` computes v before s, as the host does.
//   SourceOrderedArguments args;
//   args.add("shape", shape_node, [&] { return compile_shape_arg(...); });
//   args.add("fill_value", fill_node, [&] { return std::vector{compile_single_value(...)}; });
//   const std::vector<std::int64_t> dims = args.get("shape");
class SourceOrderedArguments {
public:
    using Compile = std::function<std::vector<std::int64_t>()>;
    // An argument that the call does not give (a null or None node) is not added.
    void add(std::string key, nb::handle node, Compile compile);
    // The compiled result of `key` (which must have been added); compiles the
    // arguments written before it first, and each argument once.
    std::vector<std::int64_t> get(std::string_view key);

private:
    struct Entry {
        std::string key;
        std::int64_t line = 0;
        std::int64_t column = 0;
        Compile compile;
        std::optional<std::vector<std::int64_t>> result;
    };
    std::vector<Entry> entries_;
    bool ordered_ = false;
};

// ---- tables ------------------------------------------------------------------------

// One supported dtype: its name, the runtime type of its elements and the
// suffix of the backend built-ins that depend on it.
struct NumpyDtypeRow {
    std::string_view name;    // "float64", "float32", "int64", "bool_"
    Runtime scalar;           // Float, Float, Int, Bool
    std::string_view suffix;  // "f64", "f32", "i64", "bool"
};
// The four dtypes in the order float64, float32, int64, bool_.
const std::vector<NumpyDtypeRow>& numpy_dtype_rows();
const NumpyDtypeRow* find_numpy_dtype(std::string_view dtype_name);

// Qualified names of the creators whose result is a new array nothing else
// refers to: every creator but numpy.asarray.
const std::vector<std::string_view>& fresh_ndarray_creators();
bool is_fresh_ndarray_creator(std::string_view qualified_name);

// Last component of a reduction's qualified name -> reduction op
// ("amin" -> "min", "amax" -> "max", every other name itself), in table order.
struct ReductionOpRow {
    std::string_view name;
    std::string_view op;
};
const std::vector<ReductionOpRow>& reduction_op_rows();
// Methods an array accepts as whole-array reductions, sorted:
// all, any, max, mean, min, sum.
const std::vector<std::string_view>& ndarray_reduction_methods();
bool is_ndarray_reduction_method(std::string_view method_name);

// ---- fixed mappings (bare ValueError for a value outside the table) ---------------

TypeInfo dtype_to_scalar_type_info(std::string_view dtype_name);        // "Unsupported dtype '<d>'"
std::string dtype_to_runtime_type(std::string_view dtype_name);         // "Unsupported dtype '<d>'"
std::string runtime_type_to_default_dtype(std::string_view runtime);    // "Unsupported runtime type ..."
std::string ndarray_dtype_suffix(std::string_view dtype_name);          // "Unsupported dtype '<d>'"
std::int64_t numeric_widening_level(std::string_view runtime);          // "Unsupported numeric runtime type ..."

// ---- argument rules -------------------------------------------------------------------
//
// `site` lays out the refusals (the function being compiled: CallSite::of(ctx)).

// The dtype named by the written name of `dtype_node` (its last component;
// "bool" reads as "bool_"). Refuses a node without a written name and an
// unsupported dtype, at `dtype_node`.
std::string extract_dtype_name(nb::handle dtype_node, const CallSite& site, std::string_view qualified_name);

// One Int temp per dimension of a shape argument (a tuple written in the call,
// else one value). Refuses an empty tuple, a dimension without exactly one
// value, and a dimension that is not an Int ("Type mismatch: expected Int,
// got <type>", a Bool included, as numpy refuses it).
std::vector<std::int64_t> compile_shape_arg(nb::handle shape_node, const CompileExpr& compile_expr,
                                            ControlFlowContext& ctx, const CallSite& site,
                                            std::string_view qualified_name);

// The one temp of an argument expression, unfitted; anything but one value is
// refused at `node` with the value-count error for `context_name`.
std::int64_t compile_single_value(nb::handle node, const CompileExpr& compile_expr, const CallSite& site,
                                  std::string_view context_name);

// The type of an ndarray argument whose temp has the type `temp_type` (null:
// no recorded type): a scalar "KX!NDArray", constness not examined. Refuses a
// missing type and every other type, at `node`.
const TempInfo& extract_ndarray_arg_type(const TempInfo* temp_type, nb::handle node, const CallSite& site,
                                         std::string_view qualified_name);

// "float64", "int64" or "bool_" for a Float, Int or Bool scalar fill value of
// type `temp_type` (null: no recorded type); refuses every other value at
// `error_node`.
std::string infer_dtype_name_from_scalar_temp(const TempInfo* temp_type, nb::handle error_node,
                                              const CallSite& site, std::string_view qualified_name);

// ---- array creators -----------------------------------------------------------------

// The creator dispatch for NUMPY_ARRAY_CREATOR: routes "numpy.zeros",
// "numpy.ones", "numpy.full", "numpy.array", "numpy.asarray",
// "numpy.zeros_like", "numpy.ones_like", "numpy.full_like" and flags the
// result fresh_ndarray (all but numpy.asarray).
std::vector<std::int64_t> compile_numpy_array_creator_call(nb::handle node, const std::string& qualified_name,
                                                           const CompileExpr& compile_expr, ControlFlowContext& ctx);

// The creators the dispatch routes to, with its parameters: numpy.zeros and
// numpy.ones; numpy.full; the three like-creators; numpy.array and
// numpy.asarray. They do not flag their result fresh (the dispatch does).
std::vector<std::int64_t> compile_zeros_ones_call(nb::handle node, const std::string& qualified_name,
                                                  const CompileExpr& compile_expr, ControlFlowContext& ctx);
std::vector<std::int64_t> compile_full_call(nb::handle node, const std::string& qualified_name,
                                            const CompileExpr& compile_expr, ControlFlowContext& ctx);
std::vector<std::int64_t> compile_like_call(nb::handle node, const std::string& qualified_name,
                                            const CompileExpr& compile_expr, ControlFlowContext& ctx);
std::vector<std::int64_t> compile_array_or_asarray_call(nb::handle node, const std::string& qualified_name,
                                                        const CompileExpr& compile_expr, ControlFlowContext& ctx);

// ---- reductions ------------------------------------------------------------------------

// numpy.sum(a), numpy.mean(a), numpy.count_nonzero(a), numpy.min/amin(a),
// numpy.max/amax(a), numpy.any(a), numpy.all(a).
std::vector<std::int64_t> compile_ndarray_reduction_call(nb::handle node, const std::string& qualified_name,
                                                         const CompileExpr& compile_expr, ControlFlowContext& ctx);
// a.sum(), a.mean(), a.min(), a.max(), a.any(), a.all() on an array already
// compiled into `obj_temp`; `method_name` is one of the six reduction methods.
std::vector<std::int64_t> compile_ndarray_reduction_method_call(nb::handle node, const std::string& method_name,
                                                                std::int64_t obj_temp, const CompileExpr& compile_expr,
                                                                ControlFlowContext& ctx);
// The one CALL_BI "numpy.<op>_<suffix>" of a reduction over the array in
// `a_temp` (checked as an ndarray at `a_node`, named `qualified_name` in
// refusals).
std::vector<std::int64_t> emit_ndarray_reduction(std::string_view op, std::int64_t a_temp, nb::handle a_node,
                                                 const std::string& qualified_name, ControlFlowContext& ctx);
// The scalar result type of reduction `op` over an array of `dtype_name`.
TypeInfo ndarray_reduction_result_type(std::string_view op, std::string_view dtype_name);
// The refusal text of a method outside the six reduction methods.
std::string unsupported_ndarray_method_message(std::string_view method_name);

// ---- random generators -------------------------------------------------------------

// numpy.random.default_rng(seed): an Int seed ("_i") or a flat list of Int
// ("_li"); Object(KX!Generator).
std::vector<std::int64_t> compile_numpy_generator_creator_call(nb::handle node, const std::string& qualified_name,
                                                               const CompileExpr& compile_expr,
                                                               ControlFlowContext& ctx);
// The same for a call already known to be numpy.random.default_rng.
std::vector<std::int64_t> compile_default_rng_call(nb::handle node, const std::string& qualified_name,
                                                   const CompileExpr& compile_expr, ControlFlowContext& ctx);
// kestrix.default_rng(seed): an Int or Bool seed; Object(KX!KXNativeGenerator).
std::vector<std::int64_t> compile_kxnative_generator_creator_call(nb::handle node, const std::string& qualified_name,
                                                                  const CompileExpr& compile_expr,
                                                                  ControlFlowContext& ctx);
// kestrix.reseed(rng, seed): "KX!reseed_np" / "KX!reseed_kx" with a dummy Float
// result; the call yields no value (an empty list).
std::vector<std::int64_t> compile_reseed_call(nb::handle node, const CompileExpr& compile_expr,
                                              ControlFlowContext& ctx);
// combine_seeds(eval, global_seed, sample, trajectory, stream): five Ints
// (a Bool counts as an Int), one Int result.
std::vector<std::int64_t> compile_combine_seeds_call(nb::handle node, const CompileExpr& compile_expr,
                                                     ControlFlowContext& ctx);

}  // namespace kx
