#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "host/nesting_guard.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/expressions/attributes.hpp"
#include "interpreter/expressions/binary_ops.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/expressions/comparisons.hpp"
#include "interpreter/expressions/conditional_expr.hpp"
#include "interpreter/expressions/constants.hpp"
#include "interpreter/expressions/logical_operators.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/expressions/subscript.hpp"
#include "interpreter/expressions/unary_ops.hpp"
#include "interpreter/services/fitting.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <array>
#include <string_view>

namespace kx {

namespace {

// What to write instead of a construct the language lacks, added to the
// refusal as a note so that the refusal's own text stays fixed.
struct Remedy {
    ast::Kind kind;
    Diag text;
};
constexpr Remedy kRemedies[] = {
    {ast::Kind::ListComp, Diag::remedy_list_comprehension},
    {ast::Kind::GeneratorExp, Diag::remedy_generator_expression},
    {ast::Kind::Lambda, Diag::remedy_lambda},
    {ast::Kind::JoinedStr, Diag::remedy_formatted_string},
    {ast::Kind::FormattedValue, Diag::remedy_formatted_string},
    {ast::Kind::Starred, Diag::remedy_starred},
    {ast::Kind::NamedExpr, Diag::remedy_named_expression},
    {ast::Kind::Slice, Diag::remedy_slice},
    {ast::Kind::Await, Diag::remedy_await},
    {ast::Kind::Yield, Diag::remedy_yield},
    {ast::Kind::YieldFrom, Diag::remedy_yield},
};

// The remedy note of a kind, or an empty text.
std::string remedy_for(ast::Kind k) {
    for (const Remedy& r : kRemedies)
        if (r.kind == k) return format_diag(r.text, {});
    return {};
}

[[noreturn]] void raise_unpack_error(std::size_t got) {
    if (got == 0) raise_diag<Diag::list_element_unpack_none>({});
    raise_diag<Diag::list_element_unpack_many>({}, std::to_string(got));
}

std::vector<std::int64_t> compile_empty_list(nb::handle node, ControlFlowContext& ctx) {
    if (!ctx.dataclass_registry_obj.is_valid() || ctx.dataclass_registry_obj.is_none())
        raise_diag<Diag::class_registry_required>({}, "compiling empty list literals");
    const std::int64_t t = ctx.get_temp();
    ctx.add_instruction(Instruction(Opcode::LOAD_EMPTY_LIST).set(Operand::temp, t));
    ctx.temp_types.set(t, copy_type_info_with_storage(make_type_info(Runtime::Object, kEmptyListName)));
    TempCompileInfo& info = ctx.compile_info(t);
    info.fresh_list_literal = true;
    info.origin_node = nb::borrow(node);
    return {t};
}

// The common element type of a literal; a literal made only of `None`s or
// only of `[]`s (at any level of the unification) gets the placeholder element
// type that a later fitting settles. Any other refusal is the unification's
// own, laid out at the literal; the plain refusal of a noneable reserved type
// (`[a, None]` with `a` an array) passes through, and the statement's note
// places it.
TypeInfo common_element_type(const std::vector<TypeInfo>& types, nb::handle node, const ExpressionCompiler& compiler) {
    CommonTypeOutcome outcome = try_find_common_type(types, "List literal elements");
    if (outcome.type) return std::move(*outcome.type);
    if (outcome.refusal == CommonTypeRefusal::OnlyNone) return make_type_info(Runtime::Object, kNoneTypeName);
    if (outcome.refusal == CommonTypeRefusal::OnlyEmptyLists) return make_type_info(Runtime::Object, kEmptyListName);
    raise_diag<Diag::incompatible_types>(
        ErrorPlace{node, compiler.func_name(), compiler.ctx().source_lines, compiler.ctx().filename},
                                         outcome.context, outcome.what, outcome.operands);
}

// Equal in every key of the type record, the storage class aside.
bool has_type_exactly(const TypeInfo& actual, const TypeInfo& expected) {
    TypeInfo a = actual;
    a.storage_class.reset();
    return a == expected;
}

ResultTemps compile_list_literal(nb::handle node, ExpressionCompiler& compiler) {
    ControlFlowContext& ctx = compiler.ctx();
    nb::object elts = ast::field(node, KX_NAME("elts"));
    const std::size_t n = nb::len(elts);
    if (n == 0) return compile_empty_list(node, ctx);

    // Every element first, left to right; fitting comes after.
    std::vector<nb::object> nodes;
    std::vector<std::int64_t> temps;
    std::vector<TypeInfo> types;
    nodes.reserve(n);
    temps.reserve(n);
    types.reserve(n);
    for (nb::handle e : elts) {
        const ResultTemps r = compiler.compile(e);
        if (r.size() != 1) raise_unpack_error(r.size());
        nodes.push_back(nb::borrow(e));
        temps.push_back(r.front());
        types.push_back(ctx.temp_types.at(r.front()));
    }

    const TypeInfo element = common_element_type(types, node, compiler);
    std::vector<std::int64_t> fitted = temps;
    if (!is_placeholder_list_type(element)) {
        for (std::size_t i = 0; i < n; ++i) {
            // A list element that already has the element type fits as it is.
            // Fitting it would only retype a fresh inner literal to the type it
            // has, walking the whole inner literal again at every level.
            if (types[i].list_level >= 1 && has_type_exactly(types[i], element)) continue;
            fitted[i] = handle_typemismatch_if_needed(temps[i], element, ctx, nodes[i],
                                                      "List literal element " + std::to_string(i));
        }
    }

    const std::int64_t r = ctx.get_temp();
    ctx.add_instruction(Instruction(Opcode::NEW_LIST).set(Operand::arg_temps, fitted).set(Operand::temp, r));
    TypeInfo list_type = make_type_info(element.runtime, element.instance_type, element.list_level + 1,
                                        element.can_be_none, element.ndarray_dtype, element.ndarray_rank);
    if (element.const_flag()) list_type.is_const = true;
    ctx.temp_types.set(r, copy_type_info_with_storage(list_type));

    // Fresh when every list element is itself a fresh literal after fitting:
    // a whole fresh literal may later be retyped in place.
    bool fresh = true;
    for (std::int64_t t : fitted) {
        const TempInfo* t_type = ctx.temp_types.find(t);
        if (t_type == nullptr) {
            fresh = false;
            break;
        }
        if (t_type->list_level >= 1) {
            const TempCompileInfo* info = ctx.find_compile_info(t);
            if (info == nullptr || !info->fresh_list_literal) {
                fresh = false;
                break;
            }
        }
    }
    TempCompileInfo& info = ctx.compile_info(r);
    info.fresh_list_literal = fresh;
    info.origin_node = nb::borrow(node);
    return {r};
}

[[noreturn]] ResultTemps refuse_dict(nb::handle, ExpressionCompiler& compiler) {
    compiler.refuse(diag_text<Diag::dictionaries_unsupported>());
}

[[noreturn]] ResultTemps refuse_tuple(nb::handle, ExpressionCompiler& compiler) {
    compiler.refuse(diag_text<Diag::tuples_unsupported>());
}

[[noreturn]] ResultTemps refuse_set(nb::handle, ExpressionCompiler& compiler) {
    compiler.refuse(diag_text<Diag::sets_unsupported>());
}

// One row per node kind that has a compiler. `nests`: a kind whose node holds
// sub-expressions, compiled under the nesting guard.
struct ExprRow {
    ast::Kind kind;
    ExprNodeCompiler compile;
    bool nests;
};

constexpr ExprRow kExpressionTable[] = {
    {ast::Kind::Constant, compile_constant, false},
    {ast::Kind::Name, compile_name, false},
    {ast::Kind::Attribute, compile_attribute, true},
    {ast::Kind::List, compile_list_literal, true},
    {ast::Kind::Subscript, compile_subscript, true},
    {ast::Kind::BinOp, compile_binop, true},
    {ast::Kind::Compare, compile_compare, true},
    {ast::Kind::UnaryOp, compile_unaryop, true},
    {ast::Kind::Call, compile_call, true},
    {ast::Kind::IfExp, compile_ifexp, true},
    {ast::Kind::BoolOp, compile_boolop, true},
    {ast::Kind::Dict, refuse_dict, false},
    {ast::Kind::DictComp, refuse_dict, false},
    {ast::Kind::Tuple, refuse_tuple, false},
    {ast::Kind::Set, refuse_set, false},
    {ast::Kind::SetComp, refuse_set, false},
};

// The table above indexed by node kind (a kind without a row has no compiler).
struct ExprIndex {
    std::array<const ExprRow*, static_cast<std::size_t>(ast::Kind::Other) + 1> rows{};
    constexpr ExprIndex() {
        for (const ExprRow& row : kExpressionTable) rows[static_cast<std::size_t>(row.kind)] = &row;
    }
};
constexpr ExprIndex kExpressionIndex{};

}  // namespace

host::NestingGuard ExpressionCompiler::nesting_guard(nb::handle node) {
    return host::NestingGuard([&] {
        raise_diag<Diag::expression_nested_too_deeply>({ctx_, node});
    });
}

ExpressionCompiler::ExpressionCompiler(ControlFlowContext& ctx, nb::handle outer)
    : ctx_(ctx),
      outer_(outer),
      func_name_(ctx.func_name.empty() ? std::string("unknown") : ctx.func_name),
      callback_([this](nb::handle e) { return compile(e); }) {}

ExpressionCompiler::ExpressionCompiler(ControlFlowContext& ctx, nb::handle outer, CompileExpr children)
    : ExpressionCompiler(ctx, outer) {
    children_ = std::move(children);
}

ResultTemps ExpressionCompiler::compile(nb::handle node) {
    if (children_) return children_(node);
    return dispatch(node);
}

ResultTemps ExpressionCompiler::dispatch(nb::handle node) {
    const ast::Kind k = ast::kind(node);
    const ExprRow* row = kExpressionIndex.rows[static_cast<std::size_t>(k)];
    if (row == nullptr) refuse(diag_text<Diag::unsupported_expression>(host::type_name_of(node)), remedy_for(k));
    if (!row->nests) return row->compile(node, *this);
    const host::NestingGuard depth = nesting_guard(node);
    return row->compile(node, *this);
}

ResultTemps ExpressionCompiler::visit(nb::handle node, ExprNodeCompiler node_compiler) {
    const host::NestingGuard depth = nesting_guard(node);
    return node_compiler(node, *this);
}

TempId ExpressionCompiler::compile_single(nb::handle node) {
    // The sub-expression is compiled the way an entry of its own would
    // compile it: a block is opened if none is current, and it anchors the
    // refusals made while it compiles.
    if (ctx_.current_block == nullptr) ctx_.ensure_current_block();
    const nb::handle anchor = outer_;
    outer_ = node;
    struct Restore {
        nb::handle& slot;
        nb::handle value;
        ~Restore() { slot = value; }
    } restore{outer_, anchor};
    ResultTemps result = compile(node);
    check_result(result, 1);
    return result.front();
}

std::string ExpressionCompiler::error_text(nb::handle node, std::string_view message) const {
    if (func_name_ == ctx_.func_name) return ctx_.format_error(node, std::string(message));
    return format_error_with_context(func_name_, ctx_.source_lines, node, message, ctx_.filename);
}

void ExpressionCompiler::refuse(std::string_view message, std::string_view remedy) const {
    const std::string text = error_text(outer_, message);
    if (remedy.empty()) host::raise_value_error(text);
    nb::object exc = host::own_exception(PyExc_ValueError, text);
    exc.attr(KX_NAME("add_note"))(nb::str(remedy.data(), remedy.size()));
    host::raise_own(exc);
}

void ExpressionCompiler::check_result(const ResultTemps& result, std::optional<std::size_t> expected) const {
    if (expected && result.size() != *expected) {
        const std::size_t want = *expected;
        const std::size_t got = result.size();
        std::string message = diag_text<Diag::expression_value_count>(std::to_string(want), std::to_string(got));
        if (got == 0 && want == 1)
            message += diag_text<Diag::expression_value_count_void>();
        else if (got > want && want == 1)
            message += diag_text<Diag::expression_value_count_tuple>();
        else if (got > want)
            message += diag_text<Diag::expression_value_count_unpack>(std::to_string(got));
        refuse(message);
    }
    for (TempId t : result) {
        if (!ctx_.temp_types.contains(t))
            refuse(diag_text<Diag::expression_untyped_result>(std::to_string(t)));
    }
}

ResultTemps ExpressionCompiler::compile_entry(std::optional<std::size_t> expected) {
    // The first expression of a function opens "entry". After a jump has
    // closed the current block, the next block is opened the way a new
    // instruction would open it; "entry" is never reopened behind its jump.
    if (ctx_.current_block == nullptr) {
        if (ctx_.blocks.empty())
            ctx_.start_block("entry");
        else
            ctx_.ensure_current_block();
    }
    ResultTemps result = compile(outer_);
    check_result(result, expected);
    return result;
}

}  // namespace kx
