/*
 * Compiles subscripts that are read, turning each into a list read, a whole-list copy, an array
 * read, an array shape read or a user `__getitem__` call. The entry point picks out
 * `<obj>.shape[k]`, otherwise compiles the base to one temp, and hands that temp to a second stage
 * that chooses the form from the base's recorded type. The base is compiled before the index, so
 * its instructions come first in the block. What the stages share is the context: temps, their
 * types in `temp_types` and the current instruction stream. Each read emitted here records the
 * type of its result temp, because later stages look types up by temp.
 */
#include "interpreter/expressions/subscript.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/registry/class_questions.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/services/fitting.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/expressions/attributes.hpp"
#include "interpreter/expressions/call_list_methods.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/expressions/constants_resolver.hpp"
#include "interpreter/expressions/dunder_calls.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/type_model/ndarray_types.hpp"
#include "interpreter/type_model/type_utils.hpp"

namespace kx {

namespace {

// Both tests are needed: a list of ints also has runtime Int, with `list_level` 1 or more, and
// must not pass as an index.
bool is_scalar_int_exactly(const TypeInfo& t) { return t.runtime == Runtime::Int && t.list_level == 0; }

// Exactly one value, or the value-count error for `context` at `error_node`.
std::int64_t single_value(const std::vector<std::int64_t>& temps, const std::string& context, nb::handle error_node,
                          ControlFlowContext& ctx) {
    if (temps.size() != 1)
        ctx.error(error_node, make_value_count_error(context, 1, static_cast<std::int64_t>(temps.size())));
    // `front()` is reached only with exactly one temp, since `ctx.error` does not return; an
    // expression that yields no value has zero temps and is refused above.
    return temps.front();
}

}  // namespace

// `a.shape[k]`: the length of one dimension of an array, read by the backend.
std::vector<std::int64_t> compile_ndarray_shape_get(nb::handle node, std::int64_t array_temp,
                                                    const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    // The index form is tested on the syntax node before anything is compiled, so `a.shape[0:1]`
    // and `a.shape[0, 1]` get the message about a single integer and not a refusal from compiling
    // the slice or tuple itself.
    nb::object index_node = ast::field(node, KX_NAME("slice"));
    const ast::Kind k = ast::kind(index_node);
    if (k == ast::Kind::Slice || k == ast::Kind::Tuple)
        ctx.error(node, diag_text<Diag::shape_k_takes_single_integer>());
    const std::int64_t index_temp = single_value(compile_expr(index_node), "shape index", index_node, ctx);
    const TempInfo* index_type = ctx.temp_types.find(index_temp);
    // A temp with no recorded type shares the error of a wrongly typed one; the blank TypeInfo
    // gives the message something to format.
    const TypeInfo shown = index_type ? *index_type : TypeInfo{};
    if (index_type == nullptr || !is_scalar_int_exactly(*index_type))
        ctx.error(index_node, diag_text<Diag::shape_index_int_type>(format_type_info(shown)));
    return generate_call_bi_instruction("numpy.shape_get", {make_type_info(Runtime::Int)}, {array_temp, index_temp},
                                        ctx);
}

namespace {

// Takes one index or a tuple of them, checks the count against the rank, then compiles each index
// in source order and emits a single ARRAY_GET. With rank 3, `a[i, j]` passes with count 2, while
// `a[i, j, k, l]` is refused with count 4.
std::vector<std::int64_t> compile_array_get(nb::handle node, const TypeInfo& array_type, std::int64_t array_temp,
                                            const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    nb::object index_node = ast::field(node, KX_NAME("slice"));
    // Only a slice standing alone is caught here. One inside a tuple, as in `a[1:2, 0]`, goes to
    // `compile_expr` like any other index; the node table has no row for slices and refuses it
    // there.
    if (ast::kind(index_node) == ast::Kind::Slice)
        ctx.error(node, diag_text<Diag::ndarray_slice_indexing_not_implemented>());
    std::vector<nb::object> index_nodes;
    if (ast::kind(index_node) == ast::Kind::Tuple) {
        for (nb::handle e : ast::field(index_node, KX_NAME("elts"))) index_nodes.push_back(nb::borrow(e));
    } else {
        index_nodes.push_back(index_node);
    }
    const std::int64_t rank = array_type.rank_or_default();
    const auto count = static_cast<std::int64_t>(index_nodes.size());
    // Fewer indices than the rank are allowed. The check precedes the loop, so no index is
    // compiled for a subscript that has too many.
    if (count > rank)
        ctx.error(node, diag_text<Diag::ndarray_too_many_indices>(std::to_string(rank), std::to_string(count)));

    std::vector<std::int64_t> index_temps;
    index_temps.reserve(index_nodes.size());
    for (std::size_t i = 0; i < index_nodes.size(); ++i) {
        const nb::object& e = index_nodes[i];
        const std::int64_t t = single_value(compile_expr(e), "NDArray index " + std::to_string(i + 1), e, ctx);
        const TempInfo* t_type = ctx.temp_types.find(t);
        if (t_type == nullptr) ctx.error(e, diag_text<Diag::cannot_determine_type_ndarray_index>());
        if (!is_scalar_int_exactly(*t_type))
            ctx.error(e, diag_text<Diag::ndarray_index_not_int>(format_type_info(*t_type)));
        index_temps.push_back(t);
    }

    const std::int64_t r = ctx.get_temp();
    ctx.add_instruction(Instruction(Opcode::ARRAY_GET)
                            .set(Operand::array_temp, array_temp)
                            .set(Operand::index_temps, std::move(index_temps))
                            .set(Operand::temp, r));
    TempInfo result = copy_type_info_with_storage(ndarray_index_result_type(array_type, count), StorageClass::Ssa);
    // Constness carries over only while the result is still an array, so that a sub-array of a
    // const array stays const. A result that is no longer an array is not marked.
    if (result.is_ndarray() && temp_is_const(array_temp, ctx)) result.is_const = true;
    ctx.temp_types.set(r, std::move(result));
    return {r};
}

// Reads one element: the result has the list's type with one list level less, so indexing a
// `list_level` 2 value gives a `list_level` 1 list, and indexing that gives the bare element type.
std::vector<std::int64_t> compile_list_get(nb::handle node, const TypeInfo& list_type, std::int64_t list_temp,
                                           const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    nb::object index_node = ast::field(node, KX_NAME("slice"));
    const std::int64_t index_temp = single_value(compile_expr(index_node), "Subscript index", index_node, ctx);
    const TempInfo* index_type = ctx.temp_types.find(index_temp);
    if (index_type == nullptr) ctx.error(index_node, diag_text<Diag::cannot_determine_type_subscript_index>());
    if (!is_scalar_int_exactly(*index_type))
        ctx.error(index_node, diag_text<Diag::list_index_not_int>(format_type_info(*index_type)));

    const std::int64_t r = ctx.get_temp();
    ctx.add_instruction(Instruction(Opcode::LIST_GET)
                            .set(Operand::list_temp, list_temp)
                            .set(Operand::index_temp, index_temp)
                            .set(Operand::temp, r));
    // The element type is built anew from the list's six structural fields;
    // constness below the top level is derived here, never stored.
    TempInfo element = copy_type_info_with_storage(
        make_type_info(list_type.runtime, list_type.instance_type, list_type.list_level - 1, list_type.can_be_none,
                       list_type.ndarray_dtype, list_type.ndarray_rank),
        StorageClass::Ssa);
    // An inner list or array taken from a const list must be const too, or the outer list's
    // constness would be lost through its element. Other elements are left unmarked.
    const bool element_is_mutable_aggregate = element.list_level >= 1 || element.is_ndarray();
    if (element_is_mutable_aggregate && temp_is_const(list_temp, ctx)) element.is_const = true;
    ctx.temp_types.set(r, std::move(element));
    return {r};
}

}  // namespace

// The order of the tests matters. Placeholder lists go first, as their element type is not settled
// yet, and user objects and arrays must be handled before the `list_level` test, which would
// refuse them as non-lists.
std::vector<std::int64_t> compile_subscript_of(nb::handle node, std::int64_t base_temp, const CompileExpr& compile_expr,
                                               ControlFlowContext& ctx) {
    nb::object base_node = ast::field(node, KX_NAME("value"));
    const TempInfo* found = ctx.temp_types.find(base_temp);
    if (found == nullptr) ctx.error(base_node, diag_text<Diag::cannot_determine_type_subscript_base>());
    // Copied rather than kept as a pointer into `temp_types`, because compiling the index records
    // further temps there while the base type is still in use.
    const TypeInfo base_type = *found;

    if (is_placeholder_list_type(base_type)) {
        raise_placeholder_list_type_error(base_type, diag_text<Diag::subject_list_subscript>(),
                                          ErrorPlace{base_node, ctx.func_name, ctx.source_lines, ctx.filename});
    }
    if (is_user_defined_object(base_type)) {
        // The lookup gives the class whose `__getitem__` is to be called, or nothing when the
        // object is not subscriptable. The index is still uncompiled here, so the node and
        // `compile_expr` are passed on.
        const std::optional<std::string> inst = user_dunder_class(base_type, ctx, "__getitem__");
        if (!inst)
            ctx.error(node, diag_text<Diag::not_subscriptable_define_getitem_self>(base_type.instance_type));
        return compile_user_getitem(*inst, base_type, base_temp, node, compile_expr, ctx);
    }
    if (is_scalar_ndarray(base_type)) return compile_array_get(node, base_type, base_temp, compile_expr, ctx);
    if (base_type.list_level < 1)
        ctx.error(base_node, diag_text<Diag::cannot_subscript_non_list_type>(format_type_info(base_type)));

    nb::object index_node = ast::field(node, KX_NAME("slice"));
    if (ast::kind(index_node) == ast::Kind::Slice) {
        // All three parts must be absent: `xs[:]` and `xs[::]` are copies, while `xs[0:]` is
        // refused even though it would select the same elements.
        if (ast::field(index_node, KX_NAME("lower")).is_none() && ast::field(index_node, KX_NAME("upper")).is_none() &&
            ast::field(index_node, KX_NAME("step")).is_none())
            return emit_list_copy(base_type, base_temp, ctx);
        ctx.error(node, diag_text<Diag::full_copy_slices_supported_x>());
    }
    return compile_list_get(node, base_type, base_temp, compile_expr, ctx);
}

ResultTemps compile_subscript(nb::handle node, ExpressionCompiler& compiler) {
    ControlFlowContext& ctx = compiler.ctx();
    const CompileExpr& compile_expr = compiler.callback();
    nb::object base_node = ast::field(node, KX_NAME("value"));
    // `<obj>.shape[k]` on an array is a shape read. The object is compiled
    // once; when it is no array, its field `shape` is read and subscripted.
    if (ast::kind(base_node) == ast::Kind::Attribute && nb::cast<std::string>(ast::field(base_node, KX_NAME("attr"))) == "shape") {
        std::optional<QualifiedName> q = extract_qualified_name(base_node);
        // The shortcut is for objects that are run-time values: either the base is not a plain
        // dotted name, or its first name is a local. For a dotted name that starts elsewhere, the
        // whole attribute is compiled as one expression by the general path below, without
        // compiling its left part alone.
        if (!q || is_local_name(q->base_name, ctx)) {
            nb::object obj_node = ast::field(base_node, KX_NAME("value"));
            const std::int64_t obj_temp = single_value(compile_expr(obj_node), "Subscript base", obj_node, ctx);
            const TempInfo* obj_type = ctx.temp_types.find(obj_temp);
            // An object without a recorded type is not refused at this point; it takes the field
            // read below, as any non-array does.
            if (obj_type != nullptr && is_scalar_ndarray(*obj_type))
                return compile_ndarray_shape_get(node, obj_temp, compile_expr, ctx);
            std::vector<std::int64_t> field = compile_attribute_on_temp(base_node, obj_temp, ctx);
            return compile_subscript_of(node, field.front(), compile_expr, ctx);
        }
    }
    const std::int64_t base_temp = single_value(compile_expr(base_node), "Subscript base", base_node, ctx);
    return compile_subscript_of(node, base_temp, compile_expr, ctx);
}

}  // namespace kx
