/*
 * Lowers len and subscripts on user containers to ordinary method calls. Each path checks that the
 * receiver can't be None, makes sure the method is registered, fits the operands and then emits
 * the call. Reads do this in one step. Writes are split: analyze_user_setitem_target does the
 * checks and stores container temp, index temp and element type in an AssignmentTargetInfo, which
 * the write, and for an augmented assignment the read before it, then consume. The analysis must
 * therefore run first.
 */
#include "interpreter/expressions/dunder_calls.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "interpreter/statements/assignment_target.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/registry/function_registry.hpp"
#include "interpreter/services/fitting.hpp"
#include "interpreter/type_model/type_utils.hpp"

namespace kx {

namespace {

bool has_dunder(const ControlFlowContext& ctx, std::string_view class_name, std::string_view dunder) {
    return dataclass_registry_of(ctx).has_user_dunder(class_name, dunder);
}

// Tells x[1:2] and x[1, 2] from a single index by syntax alone, so both are refused before any
// index code is emitted.
bool is_slice_or_tuple(nb::handle index_node) {
    const ast::Kind k = ast::kind(index_node);
    return k == ast::Kind::Slice || k == ast::Kind::Tuple;
}

TypeInfo int_index_type() { return make_type_info(Runtime::Int); }

// A temp of a user-container target record (the analysis always sets both).
std::int64_t target_temp(const std::optional<std::int64_t>& temp, const char* key) {
    if (!temp) host::raise_value_error(diag_text<Diag::user_container_target_has_no>(key));
    return *temp;
}

}  // namespace

// The check is on the static type: a receiver that happens to hold an object at run time is still
// refused while its type allows None.
void require_non_none_receiver(const TypeInfo& type_info, const std::string& inst, std::string_view dunder,
                               nb::handle node, const ControlFlowContext& ctx) {
    if (type_info.can_be_none)
        ctx.error(node, diag_text<Diag::cannot_call_possibly_none_guard>(std::string(dunder), inst));
}

// Registers the method through the driver's callback when the registry does
// not know it (and it is no overload set), then requires that it resolves.
void ensure_method(const std::string& qualified, ControlFlowContext& ctx, nb::handle node) {
    // The registry is held by reference, so the second has_function sees what the callback has
    // just added. A name known just as an overload set skips the callback and is then refused by
    // that same check.
    const FunctionRegistry& registry = function_registry_of(ctx);
    if (!registry.has_function(qualified) && !registry.template_of(qualified)) ctx.call_resolve_symbol(qualified);
    if (!registry.has_function(qualified)) ctx.error(node, diag_text<Diag::cannot_resolve_method>(qualified));
}

std::optional<std::string> user_dunder_class(const TypeInfo& type_info, const ControlFlowContext& ctx,
                                             std::string_view dunder) {
    // A list of such objects has a nonzero list_level and is no user container itself.
    if (type_info.runtime != Runtime::Object || type_info.list_level != 0) return std::nullopt;
    const std::string& inst = type_info.instance_type;
    // rfind from position 0 is a prefix test: a name that starts with "KX!" is rejected, one that
    // merely contains it later is not.
    if (inst.empty() || inst.rfind("KX!", 0) == 0) return std::nullopt;
    if (!has_dunder(ctx, inst, dunder)) return std::nullopt;
    return inst;
}

std::vector<std::int64_t> compile_user_len_call(const std::string& inst, const TypeInfo& arg_type,
                                                std::int64_t arg_temp, nb::handle node, ControlFlowContext& ctx) {
    // The None check comes first, so a refused receiver neither registers the method nor emits a
    // call.
    require_non_none_receiver(arg_type, inst, "__len__", node, ctx);
    const std::string qualified = inst + ".__len__";
    ensure_method(qualified, ctx, node);
    return generate_call_instruction(qualified, {arg_temp}, node, ctx);
}

std::vector<std::int64_t> compile_user_getitem(const std::string& inst, const TypeInfo& base_type,
                                               std::int64_t base_temp, nb::handle node,
                                               const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    require_non_none_receiver(base_type, inst, "__getitem__", node, ctx);
    nb::object index_node = ast::field(node, KX_NAME("slice"));
    if (is_slice_or_tuple(index_node))
        ctx.error(node, diag_text<Diag::getitem_supports_single_int_index>(inst));
    const std::vector<std::int64_t> index = compile_expr(index_node);
    // An index expression may yield several temps or none; the count is checked before front() is
    // used.
    if (index.size() != 1)
        ctx.error(index_node, diag_text<Diag::subscript_index_single_value_value>(std::to_string(index.size())));
    // Fitting may hand back a different temp from the one passed in, so the call has to use the
    // result.
    const std::int64_t fitted =
        handle_typemismatch_if_needed(index.front(), int_index_type(), ctx, index_node, "index for '" + inst + ".__getitem__'");
    const std::string qualified = inst + ".__getitem__";
    ensure_method(qualified, ctx, node);
    return generate_call_instruction(qualified, {base_temp, fitted}, node, ctx);
}

AssignmentTargetInfo analyze_user_setitem_target(nb::handle target, std::int64_t base_temp,
                                                 const TypeInfo& base_type, ControlFlowContext& ctx,
                                                 nb::handle stmt_node) {
    const std::string& inst = base_type.instance_type;
    // The class name comes straight from the base type, with no earlier user_dunder_class test for
    // __setitem__, so a class that defines just __getitem__ is turned away here.
    if (!has_dunder(ctx, inst, "__setitem__"))
        ctx.error(stmt_node, diag_text<Diag::does_not_support_item_assignment>(inst));
    require_non_none_receiver(base_type, inst, "__setitem__", stmt_node, ctx);
    nb::object index_node = ast::field(target, KX_NAME("slice"));
    if (is_slice_or_tuple(index_node))
        ctx.error(stmt_node,
                  diag_text<Diag::setitem_supports_single_int_index>(inst));
    // Asking the compiler for exactly one value makes front() valid, since another count is
    // refused inside compile_entry.
    const std::int64_t index = ExpressionCompiler(ctx, index_node).compile_entry(1).front();
    const std::int64_t fitted =
        handle_typemismatch_if_needed(index, int_index_type(), ctx, index_node, "index for '" + inst + ".__setitem__'");
    const std::string qualified = inst + ".__setitem__";
    // Has to precede the signature lookup, because a method used for the first time is registered
    // here.
    ensure_method(qualified, ctx, stmt_node);
    std::shared_ptr<const FunctionSignature> sig = function_registry_of(ctx).signature(qualified);
    // The inputs are self, index and value, so three are needed before inputs[2] may be read. For
    // __setitem__(self, i: int, v: float) the element type is that of v.
    if (!sig || sig->inputs.size() < 3)
        ctx.error(stmt_node, diag_text<Diag::take_self_i_int_value>(qualified));

    AssignmentTargetInfo info;
    info.kind = TargetKind::UserSubscript;
    info.obj_temp = base_temp;
    info.obj_class = inst;
    // Keeping the fitted temp lets the read and the write share it: in x[f()] += 1 the code for
    // f() is emitted once.
    info.index_temp = fitted;
    info.element_type = sig->inputs[2];
    return info;
}

std::vector<std::int64_t> compile_user_getitem_read_for_augassign(const AssignmentTargetInfo& target_info,
                                                                  nb::handle stmt_node, ControlFlowContext& ctx) {
    const std::string inst = target_info.obj_class.value_or("");
    // The analysis checked __setitem__ alone; an augmented assignment also needs __getitem__, so
    // it is tested here. The None check is not repeated, as it depends on the receiver and not on
    // the method.
    if (!has_dunder(ctx, inst, "__getitem__"))
        ctx.error(stmt_node, diag_text<Diag::augmented_assignment_x_i_op>(inst));
    const std::string qualified = inst + ".__getitem__";
    ensure_method(qualified, ctx, stmt_node);
    return generate_call_instruction(qualified, {target_temp(target_info.obj_temp, "obj_temp"), target_temp(target_info.index_temp, "index_temp")},
                                     stmt_node, ctx);
}

// Relies on analyze_user_setitem_target having registered __setitem__ and ruled out a None
// receiver; neither is checked again. The value is fitted here because its temp exists just after
// the right-hand side, or the augmented operation, has been compiled.
void compile_user_setitem_write(const AssignmentTargetInfo& target_info, std::int64_t value_temp,
                                nb::handle stmt_node, ControlFlowContext& ctx) {
    const std::string inst = target_info.obj_class.value_or("");
    const TypeInfo element = target_info.element_type.value_or(TypeInfo{});
    const std::int64_t fitted =
        handle_typemismatch_if_needed(value_temp, element, ctx, stmt_node, "value for '" + inst + ".__setitem__'");
    // Whatever temps the call yields are dropped, as an assignment has no value.
    generate_call_instruction(inst + ".__setitem__",
                              {target_temp(target_info.obj_temp, "obj_temp"),
                               target_temp(target_info.index_temp, "index_temp"), fitted}, stmt_node, ctx);
}

}  // namespace kx
