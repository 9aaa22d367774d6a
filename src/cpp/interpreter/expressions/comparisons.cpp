// Comparisons: equality, identity and ordering with their operand rules, and
// list membership. Every comparison yields one Bool temp; nothing is folded.
#include "interpreter/expressions/comparisons.hpp"
#include "interpreter/registry/class_questions.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/services/emission.hpp"
#include "interpreter/services/statement_form.hpp"
#include "interpreter/eq_hash/generated_eq.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/services/fitting.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kx {

namespace {

// Operator node kind -> opcode; `in` and `not in` go to list membership.
constexpr ComparisonOpcode kComparisonOpcodes[] = {
    {ast::Kind::Eq, Opcode::EQ}, {ast::Kind::NotEq, Opcode::NE}, {ast::Kind::Lt, Opcode::LT},
    {ast::Kind::LtE, Opcode::LE}, {ast::Kind::Gt, Opcode::GT},   {ast::Kind::GtE, Opcode::GE},
    {ast::Kind::Is, Opcode::IS}, {ast::Kind::IsNot, Opcode::ISNOT},
};

std::optional<Opcode> comparison_opcode(ast::Kind k) {
    for (const auto& row : comparison_opcode_table()) {
        if (row.kind == k) return row.opcode;
    }
    return std::nullopt;
}

bool is_membership(ast::Kind k) { return k == ast::Kind::In || k == ast::Kind::NotIn; }

std::string pair_text(const TypeInfo& l, const TypeInfo& r) {
    return diag_text<Diag::operand_type_pair>(format_type_info(l), format_type_info(r));
}

// ---- notes that say what to write instead ------------------------------------------

// A comparison of two operands with one operator, as a node.
nb::object single_comparison(nb::handle left, nb::handle op, nb::handle right) {
    return ast::new_node(ast::Kind::Compare, nb::arg("left") = left, nb::arg("ops") = form::list_of({op}),
                         nb::arg("comparators") = form::list_of({right}));
}

// How the note names the operands a chain shares that it reads once: by what
// runs in them, a call or the model's own code (an item read through the
// model's __getitem__, `==` through its __eq__), or both. A chain that shares
// none is named by the first, the more common.
std::string shared_code_run(nb::handle node, ExpressionQuestions& questions) {
    bool calls = false;
    bool model_code = false;
    nb::object comparators = ast::field(node, KX_NAME("comparators"));
    const std::size_t count = nb::len(comparators);
    for (std::size_t j = 0; j + 1 < count; ++j) {
        const CodeRun run = questions.code_run(comparators[j]);
        calls = calls || run == CodeRun::Call;
        model_code = model_code || run == CodeRun::ModelMethod;
    }
    if (!model_code) return diag_text<Diag::note_chain_shared_call>();
    return calls ? diag_text<Diag::note_chain_shared_call_or_model_code>()
                 : diag_text<Diag::note_chain_shared_model_code>();
}

// The note on a chain such as `lo <= x < hi`: the statement that holds it
// written with the chain as single comparisons joined by `and`, with the
// user's own operands, in the chain's place on one line where no operand it
// shares runs code (such an operand is written at both its reads). An
// operand the chain shares that runs code (`xs.pop()`, `len(xs)`, an item of
// an object whose class defines __getitem__) is assigned to a new variable
// first, so that it is evaluated once, and so is
// what Python evaluates before it where it must be (services/statement_form
// writes the statement). Where no form can be written (the chain stands in a
// comprehension, say), the note says it in words. None when the node is not a
// chain of operands and operators (a tree built by hand). Kept out of the
// frame of the comparison's compile, which the refusal that follows unwinds:
// the unwinder reads through each frame's table of calls, and this adds many.
[[gnu::noinline]] std::vector<std::string> chained_comparison_notes(nb::handle node, nb::handle ops,
                                                                    nb::handle comparators,
                                                                    const ControlFlowContext& ctx) {
    if (ast::kind(node) != ast::Kind::Compare) return {};
    const std::size_t count = nb::len(ops);
    if (count < 2 || nb::len(comparators) != count) return {};
    const NoteNames names = note_names(ctx);
    const TargetForm joined{
        [&](FormWriter& writer, nb::list& block) { return writer.comparisons(node, block); },
        [&](const FormWriter& writer) { return writer.comparisons_move(node); }, {}, {}, {},
        [&](std::string_view name) { return builtin_hidden(name, names); }, {}};
    // A call's type, where the form keeps its truth value, is what its
    // declaration says.
    ExpressionQuestions questions(ctx, [&ctx](nb::handle call, const KnownType& type_of) {
        return declared_call_type(call, ctx, type_of);
    });
    const std::optional<StatementForm> form =
        statement_form(node, new_variable_names(node, names), module_name_test(names), joined, questions, ctx);
    if (!form) return {diag_text<Diag::note_chained_comparison_words>(shared_code_run(node, questions))};
    if (form->one_line) return {diag_text<Diag::note_chained_comparison>(form->text)};
    return {diag_text<Diag::note_chained_comparison_form>(shared_code_run(node, questions),
                                                          diag_text<Diag::note_form_statement>(form->text))};
}

// Compiles the operands of the chain `node` that are evaluated whatever the
// comparisons before them give, and those that a note copies into its form:
// the first two, and each later one up to the first that runs code. Each
// is compiled as it is compiled in a chain, so that an operand the front end
// refuses is refused with its own error and note before the chain is, and no
// note copies it into a form the front end refuses (the chain's refusal
// follows at once, so what they emit is never used).
void compile_chain_operands(nb::handle node, ExpressionCompiler& compiler) {
    std::vector<nb::object> operands{ast::field(node, KX_NAME("left"))};
    for (nb::handle comparator : ast::field(node, KX_NAME("comparators"))) operands.push_back(nb::borrow(comparator));
    ExpressionQuestions questions(compiler.ctx());
    for (std::size_t i = 0; i < operands.size(); ++i) {
        if (i >= 2 && questions.runs_code(operands[i])) break;
        compiler.compile(operands[i]);
    }
}

// Names for loop indices that the comparison `node` does not use itself.
std::vector<std::string> free_index_names(nb::handle node, std::size_t count) {
    const std::vector<std::string> used = ast::name_ids(node);
    std::vector<std::string> names;
    constexpr std::string_view kPreferred[] = {"i", "j", "k", "l", "m", "n"};
    constexpr std::size_t kCount = std::size(kPreferred);
    for (std::size_t k = 0; names.size() < count; ++k) {
        std::string name = k < kCount ? std::string(kPreferred[k]) : "i" + std::to_string(k - kCount + 1);
        if (std::find(used.begin(), used.end(), name) == used.end()) names.push_back(std::move(name));
    }
    return names;
}

// The rank of an array operand (0: not an array).
std::size_t ordered_array_rank(const TypeInfo& t) {
    return is_scalar_ndarray(t) ? static_cast<std::size_t>(std::max<std::int64_t>(1, t.rank_or_default())) : 0;
}

nb::object loop_index_name(const std::string& name) {
    return ast::new_node(ast::Kind::Name, nb::arg("id") = nb::str(name.c_str(), name.size()));
}

// An item of the operand of type `t` at the indices `names` of the loops: an
// array or a list of lower rank lines up with the trailing loops, as numpy
// broadcasts it (an array is indexed as a[i, j], a list as xs[i][j]); any
// other operand, or a list deeper than the loops, is the operand itself.
nb::object operand_item(nb::handle operand, const TypeInfo& t, const std::vector<std::string>& names) {
    if (const std::size_t rank = ordered_array_rank(t)) {
        nb::list indices;
        for (std::size_t k = names.size() - rank; k < names.size(); ++k) indices.append(loop_index_name(names[k]));
        nb::object index =
            rank == 1 ? nb::object(indices[0]) : ast::new_node(ast::Kind::Tuple, nb::arg("elts") = indices);
        return ast::new_node(ast::Kind::Subscript, nb::arg("value") = operand, nb::arg("slice") = index);
    }
    nb::object item = nb::borrow(operand);
    const auto levels = static_cast<std::size_t>(std::max<std::int64_t>(0, t.list_level));
    if (!is_list(t) || levels > names.size()) return item;
    for (std::size_t k = names.size() - levels; k < names.size(); ++k)
        item = ast::new_node(ast::Kind::Subscript, nb::arg("value") = item,
                             nb::arg("slice") = loop_index_name(names[k]));
    return item;
}

// The bound of the loop over axis `axis` of `array`: len(a) for an array of
// rank 1, a.shape[axis] for one of a higher rank.
nb::object loop_bound(nb::handle array, std::size_t rank, std::size_t axis) {
    if (rank == 1)
        return ast::new_node(ast::Kind::Call, nb::arg("func") = ast::new_node(ast::Kind::Name, nb::arg("id") = "len"),
                             nb::arg("args") = form::list_of({array}), nb::arg("keywords") = nb::list());
    nb::object shape = ast::new_node(ast::Kind::Attribute, nb::arg("value") = array, nb::arg("attr") = "shape");
    return ast::new_node(ast::Kind::Subscript, nb::arg("value") = shape,
                         nb::arg("slice") = ast::new_node(ast::Kind::Constant, nb::arg("value") = nb::int_(axis)));
}

// The note on an ordering with an array operand (`a > 0.0`): the loops over
// the array of the higher rank and the comparison of items in their body,
// written with the user's own operands.
std::vector<std::string> array_ordering_notes(const TypeInfo& left_type, const TypeInfo& right_type,
                                              nb::handle node) {
    const std::size_t left_rank = ordered_array_rank(left_type), right_rank = ordered_array_rank(right_type);
    const std::size_t rank = std::max(left_rank, right_rank);
    if (rank == 0 || ast::kind(node) != ast::Kind::Compare) return {};
    nb::object ops = ast::field(node, KX_NAME("ops"));
    nb::object comparators = ast::field(node, KX_NAME("comparators"));
    if (nb::len(ops) != 1 || nb::len(comparators) != 1) return {};
    nb::object left = ast::field(node, KX_NAME("left"));
    nb::object right = comparators[0];
    const std::vector<std::string> names = free_index_names(node, rank);
    nb::handle array = left_rank >= right_rank ? nb::handle(left) : nb::handle(right);
    std::string loops;
    for (std::size_t axis = 0; axis < rank; ++axis) {
        const std::string loop =
            diag_text<Diag::note_array_loop>(names[axis], ast::unparse(loop_bound(array, rank, axis)));
        loops = axis == 0 ? loop : diag_text<Diag::note_array_loops_nested>(loops, loop);
    }
    nb::object items =
        single_comparison(operand_item(left, left_type, names), ops[0], operand_item(right, right_type, names));
    return {diag_text<Diag::note_array_ordering>(loops, ast::unparse(items))};
}

// ---- kinds that CPython never finds equal or identical ------------------------

// What a list holds at its innermost level, for telling list kinds apart.
enum class ElementBase : std::uint8_t { Number, Enum, Object, NDArray };

ElementBase element_base(const TypeInfo& t) {
    switch (t.runtime) {
        case Runtime::Int:
        case Runtime::Bool:
        case Runtime::Float: return ElementBase::Number;
        case Runtime::Enum: return ElementBase::Enum;
        default: return t.is_ndarray() ? ElementBase::NDArray : ElementBase::Object;
    }
}

bool enum_against_other(const TypeInfo& a, const TypeInfo& b) {
    return is_scalar_enum(a) && !(is_scalar_enum(b) && b.instance_type == a.instance_type);
}

// A number against an object, None, [] or a list (an ndarray compares
// element-wise, so it is left to run time).
bool number_against_container(const TypeInfo& a, const TypeInfo& b) {
    return is_scalar_numeric(a) && ((is_scalar_object(b) && !b.is_ndarray()) || is_list(b));
}

bool lists_of_different_kinds(const TypeInfo& a, const TypeInfo& b) {
    if (!is_list(a) || !is_list(b) || is_placeholder_list_type(a) || is_placeholder_list_type(b)) return false;
    const ElementBase ea = element_base(a);
    const ElementBase eb = element_base(b);
    if (ea == ElementBase::NDArray || eb == ElementBase::NDArray) return false;
    if (a.list_level != b.list_level || ea != eb) return true;
    return ea == ElementBase::Enum && a.instance_type != b.instance_type;
}

bool never_equal(const TypeInfo& a, const TypeInfo& b) {
    return enum_against_other(a, b) || enum_against_other(b, a) || number_against_container(a, b) ||
           number_against_container(b, a) || lists_of_different_kinds(a, b);
}

// ---- identity --------------------------------------------------------------------

void check_identity_operands(const TypeInfo& l, const TypeInfo& r, nb::handle node, ControlFlowContext& ctx) {
    if (is_scalar_numeric(l) || is_scalar_numeric(r)) {
        ctx.error(node, diag_text<Diag::identity_comparison_numeric>(pair_text(l, r)));
    }
    if (is_builtin_object(l) || is_builtin_object(r)) {
        ctx.error(node, diag_text<Diag::identity_comparison_builtin_object>(pair_text(l, r)));
    }
    if (is_empty_list_signalling_value(l) || is_empty_list_signalling_value(r)) {
        ctx.error(node, diag_text<Diag::identity_comparison_empty_list>());
    }
    if (is_none_signalling_value(l) || is_none_signalling_value(r)) {
        const TypeInfo& other = is_none_signalling_value(l) ? r : l;
        if (other.runtime != Runtime::Object) {
            ctx.error(node, diag_text<Diag::none_compared_to_objects_using>(format_type_info(other)));
        }
        if (is_reserved_name(other.instance_type) && !is_none_signalling_value(other)) {
            ctx.error(node, diag_text<Diag::is_none_always_false_builtin>(format_type_info(other)));
        }
        return;
    }
    if (never_equal(l, r)) {
        ctx.error(node, diag_text<Diag::identity_comparison_never_true>(pair_text(l, r)));
    }
}

void check_equality_operands(const TypeInfo& l, const TypeInfo& r, nb::handle node, ControlFlowContext& ctx) {
    if (never_equal(l, r)) {
        ctx.error(node, diag_text<Diag::equality_always_decided>(pair_text(l, r)));
    }
}

// ---- ordering ----------------------------------------------------------------------

// Whether the class registry lets objects of `cls` be ordered (through the
// host object when the registry is not the core's own class).
bool class_is_orderable(const std::string& cls, ControlFlowContext& ctx) { return ClassQuestions(ctx).is_orderable(cls); }

std::string not_orderable_reason(const std::string& cls, ControlFlowContext& ctx) {
    const std::optional<std::string> reason = ClassQuestions(ctx).order_ineligibility_reason(cls);
    return reason && !reason->empty() ? *reason : diag_text<Diag::sort_class_not_orderable>();
}

// Element category of a list for ordering: "float", "int" (Int or Bool) or none.
std::optional<std::string> list_cat(const TypeInfo& t) {
    if (t.runtime == Runtime::Float) return std::string("float");
    if (t.runtime == Runtime::Int || t.runtime == Runtime::Bool) return std::string("int");
    return std::nullopt;
}

// An array operand (which orders only item by item) gets the note that says
// how to compare its items.
void check_object_ordering(const TypeInfo& l, const TypeInfo& r, nb::handle node, ControlFlowContext& ctx) {
    const std::string both = pair_text(l, r);
    if (!is_scalar_object(l) || !is_scalar_object(r)) {
        order_error(node, ctx, diag_text<Diag::ordering_objects_different_types>(both),
                    host::or_empty_on_refusal([&] { return array_ordering_notes(l, r, node); }));
    }
    const std::string& lc = l.instance_type;
    if (!is_user_class_name(lc) || lc != r.instance_type) {
        order_error(node, ctx, diag_text<Diag::ordering_objects_different_classes>(both),
                    host::or_empty_on_refusal([&] { return array_ordering_notes(l, r, node); }));
    }
    if (l.can_be_none || r.can_be_none) {
        order_error(node, ctx, diag_text<Diag::ordering_noneable_object>(lc, both));
    }
    if (!class_is_orderable(lc, ctx)) {
        order_error(node, ctx,
                    diag_text<Diag::cannot_order_class>(lc, not_orderable_reason(lc, ctx)));
    }
}

void check_list_ordering(const TypeInfo& l, const TypeInfo& r, nb::handle node, ControlFlowContext& ctx) {
    const std::string both = pair_text(l, r);
    if (!is_list(l) || !is_list(r)) {
        order_error(node, ctx, diag_text<Diag::ordering_lists_not_flat_both>(both));
    }
    if (l.list_level != 1 || r.list_level != 1) {
        order_error(node, ctx, diag_text<Diag::ordering_lists_not_flat>(both));
    }
    if (l.runtime == Runtime::Object || r.runtime == Runtime::Object) {
        const std::string& lc = l.instance_type;
        if (l.runtime != Runtime::Object || r.runtime != Runtime::Object || !is_user_class_name(lc) ||
            lc != r.instance_type) {
            order_error(node, ctx, diag_text<Diag::ordering_object_lists_different_classes>(both));
        }
        if (l.can_be_none || r.can_be_none) {
            order_error(node, ctx,
                        diag_text<Diag::ordering_noneable_elements>(lc));
        }
        if (!class_is_orderable(lc, ctx)) {
            order_error(node, ctx,
                        diag_text<Diag::cannot_order_list_elements>(lc, not_orderable_reason(lc, ctx)));
        }
        return;
    }
    const auto lcat = list_cat(l);
    const auto rcat = list_cat(r);
    if (!lcat || !rcat) {
        order_error(node, ctx, diag_text<Diag::ordering_list_elements_not_numeric>(both));
    }
    if (*lcat != *rcat) {
        order_error(node, ctx,
                    diag_text<Diag::ordering_list_elements_mismatch>(both));
    }
}

std::int64_t emit_comparison(Opcode opcode, std::int64_t left, std::int64_t right, ControlFlowContext& ctx) {
    const std::int64_t result = ctx.get_temp();
    ctx.add_instruction(Instruction(opcode)
                            .set(Operand::left_temp, left)
                            .set(Operand::right_temp, right)
                            .set(Operand::temp, result));
    ctx.temp_types.set(result, make_type_info(Runtime::Bool));
    return result;
}

}  // namespace

std::span<const ComparisonOpcode> comparison_opcode_table() { return kComparisonOpcodes; }

void order_error(nb::handle node, ControlFlowContext& ctx, const std::string& msg,
                 const std::vector<std::string>& notes) {
    DiagSite(ctx, node).with_notes(notes).raise(msg);
}

void check_ordering_operands(const TypeInfo& left_type, const TypeInfo& right_type, nb::handle node,
                             ControlFlowContext& ctx) {
    if (is_scalar_numeric(left_type) && is_scalar_numeric(right_type)) return;
    if (is_scalar_object(left_type) || is_scalar_object(right_type)) {
        check_object_ordering(left_type, right_type, node, ctx);
        return;
    }
    if (is_list(left_type) || is_list(right_type)) {
        check_list_ordering(left_type, right_type, node, ctx);
        return;
    }
    order_error(node, ctx,
                diag_text<Diag::ordering_operands_unsupported>(pair_text(left_type, right_type)));
}

std::vector<std::int64_t> compile_list_membership(nb::handle node, nb::handle op, std::int64_t value_temp,
                                                  std::int64_t list_temp, const TypeInfo& list_type,
                                                  ControlFlowContext& ctx) {
    if (!is_list(list_type)) {
        ctx.error(node, diag_text<Diag::membership_requires_list>(format_type_info(list_type)));
    }
    if (is_placeholder_list_type(list_type)) {
        raise_placeholder_list_type_error(list_type, diag_text<Diag::subject_membership_test>(),
                                          ErrorPlace{node, ctx.func_name, ctx.source_lines, ctx.filename});
    }
    if (list_type.list_level != 1) {
        ctx.error(node, diag_text<Diag::membership_flat_lists_only>(format_type_info(list_type)));
    }
    // CPython tests membership with ==; LIST_CONTAINS compares references, which
    // agrees only for elements that compare by identity.
    if (list_type.runtime == Runtime::Object && is_user_class_name(list_type.instance_type) &&
        compares_by_value(list_type.instance_type, ctx)) {
        raise_diag<Diag::membership_by_value>(DiagSite(ctx, node), format_type_info(list_type),
                                              list_type.instance_type);
    }
    const TypeInfo element = make_type_info(list_type.runtime, list_type.instance_type, 0, list_type.can_be_none,
                                            list_type.ndarray_dtype, list_type.ndarray_rank);
    value_temp = handle_typemismatch_if_needed(value_temp, element, ctx, node, "'in' membership value");
    const std::int64_t result = ctx.get_temp();
    const Opcode opcode = ast::kind(op) == ast::Kind::In ? Opcode::LIST_CONTAINS : Opcode::LIST_NOT_CONTAINS;
    ctx.add_instruction(Instruction(opcode)
                            .set(Operand::value_temp, value_temp)
                            .set(Operand::list_temp, list_temp)
                            .set(Operand::temp, result));
    ctx.temp_types.set(result, make_type_info(Runtime::Bool));
    return {result};
}

ResultTemps compile_compare(nb::handle node, ExpressionCompiler& compiler) {
    ControlFlowContext& ctx = compiler.ctx();
    nb::object ops = ast::field(node, KX_NAME("ops"));
    nb::object comparators = ast::field(node, KX_NAME("comparators"));
    if (nb::len(ops) != 1 || nb::len(comparators) != 1) {
        compile_chain_operands(node, compiler);
        const std::vector<std::string> notes =
            host::or_empty_on_refusal([&] { return chained_comparison_notes(node, ops, comparators, ctx); });
        raise_diag<Diag::only_single_comparison>(DiagSite(ctx, node).with_notes(notes));
    }
    nb::object op = ops[0];
    const ast::Kind op_kind = ast::kind(op);
    const std::optional<Opcode> opcode = comparison_opcode(op_kind);
    if (!opcode && !is_membership(op_kind)) {
        ctx.error(node, diag_text<Diag::unsupported_comparison_operator>(
                            nb::cast<std::string>(op.type().attr(KX_NAME("__name__")))));
    }

    nb::object left_node = ast::field(node, KX_NAME("left"));
    nb::object right_node = comparators[0];
    const auto left_temps = compiler.compile(left_node);
    const auto right_temps = compiler.compile(right_node);
    std::int64_t left = require_single_value(left_temps, "Comparison left operand", left_node, ctx);
    std::int64_t right = require_single_value(right_temps, "Comparison right operand", right_node, ctx);
    const TempInfo* lt = ctx.temp_types.find(left);
    const TempInfo* rt = ctx.temp_types.find(right);
    if (lt == nullptr || rt == nullptr) ctx.error(node, diag_text<Diag::cannot_determine_types_comparison>());
    // Copies: fitting below may add entries to the type map.
    const TypeInfo left_type = *lt;
    const TypeInfo right_type = *rt;

    if (is_membership(op_kind)) return compile_list_membership(node, op, left, right, right_type, ctx);

    const bool is_equality = op_kind == ast::Kind::Eq || op_kind == ast::Kind::NotEq;
    const bool is_identity = op_kind == ast::Kind::Is || op_kind == ast::Kind::IsNot;
    if (is_equality) {
        // Objects of one user class and lists of them compare through generated functions.
        if (auto lowered = compile_object_equality(node, op, left, right, left_type, right_type, ctx)) return *lowered;
        check_equality_operands(left_type, right_type, node, ctx);
    } else if (is_identity) {
        check_identity_operands(left_type, right_type, node, ctx);
    } else {
        check_ordering_operands(left_type, right_type, node, ctx);
    }

    if (!is_identity && is_scalar_numeric(left_type) && is_scalar_numeric(right_type) &&
        is_scalar_float(left_type) != is_scalar_float(right_type)) {
        const TypeInfo float_type = make_type_info(Runtime::Float);
        if (is_scalar_float(left_type)) {
            right = handle_typemismatch_if_needed(right, float_type, ctx, node);
        } else {
            left = handle_typemismatch_if_needed(left, float_type, ctx, node);
        }
    }
    return {emit_comparison(*opcode, left, right, ctx)};
}

}  // namespace kx
