#include "interpreter/expression_compiler.hpp"
#include "interpreter/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "host/nesting_guard.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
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
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/type_utils.hpp"

#include <string_view>

namespace kx {

namespace {

// What to write instead of a construct the language lacks, added to the
// refusal as a note so that the refusal's own text stays fixed.
struct Remedy {
    ast::Kind kind;
    const char* text;
};
constexpr Remedy kRemedies[] = {
    {ast::Kind::ListComp, "Build the list with a for loop that appends to it instead of a comprehension."},
    {ast::Kind::GeneratorExp, "Build a list with a for loop that appends to it instead of a generator expression."},
    {ast::Kind::Lambda, "Define a module-level function and call it instead of a lambda."},
    {ast::Kind::JoinedStr, "Formatted strings are not values in Morvel; use a plain string literal as an assert "
                           "message instead."},
    {ast::Kind::FormattedValue, "Formatted strings are not values in Morvel; use a plain string literal as an "
                                "assert message instead."},
    {ast::Kind::Starred, "Write the elements out one by one, or join lists with + (concatenation)."},
    {ast::Kind::NamedExpr, "Assign the value in a statement of its own before this expression instead of using :=."},
    {ast::Kind::Slice, "Only the whole-list copy x[:] is supported; read single elements with an Int index."},
    {ast::Kind::Await, "Coroutines are not supported in Morvel; call functions directly."},
    {ast::Kind::Yield, "Generators are not supported in Morvel; build and return a list instead."},
    {ast::Kind::YieldFrom, "Generators are not supported in Morvel; build and return a list instead."},
};

const char* remedy_for(ast::Kind k) {
    for (const Remedy& r : kRemedies)
        if (r.kind == k) return r.text;
    return nullptr;
}

std::string class_name_of(nb::handle obj) {
    return nb::cast<std::string>(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()))).attr(KX_NAME("__name__")));
}

// The values that one call of compile_expression fixes for the whole tree.
struct Entry {
    ControlFlowContext& ctx;
    nb::handle outer;  // anchors the entry's own errors and every refusal
    std::string func_name;
    mutable ConstantPathHint field_chain{};  // passed from a field read to the read of its base

    std::string error_text(nb::handle node, std::string_view message) const {
        if (func_name == ctx.func_name) return ctx.format_error(node, std::string(message));
        return format_error_with_context(func_name, ctx.source_lines, node, message, ctx.filename);
    }

    [[noreturn]] void error(nb::handle node, std::string_view message) const {
        host::raise_value_error(error_text(node, message));
    }

    // A refusal of the entry or the dispatcher, quoting the outer expression.
    [[noreturn]] void refuse(std::string_view message, const char* remedy = nullptr) const {
        const std::string text = error_text(outer, message);
        if (remedy == nullptr) host::raise_value_error(text);
        nb::object exc = nb::handle(PyExc_ValueError)(nb::str(text.c_str(), text.size()));
        exc.attr(KX_NAME("add_note"))(remedy);
        PyErr_SetObject(PyExc_ValueError, exc.ptr());
        throw nb::python_error();
    }
};

[[noreturn]] void raise_unpack_error(std::size_t got) {
    if (got == 0) host::raise_value_error("not enough values to unpack (expected 1, got 0)");
    host::raise_value_error("too many values to unpack (expected 1, got " + std::to_string(got) + ")");
}

std::vector<std::int64_t> compile_empty_list(nb::handle node, ControlFlowContext& ctx) {
    if (!ctx.dataclass_registry_obj.is_valid() || ctx.dataclass_registry_obj.is_none())
        host::raise_value_error("dataclass_registry is required for compiling empty list literals");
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
TypeInfo common_element_type(const std::vector<TypeInfo>& types, nb::handle node, const Entry& entry) {
    CommonTypeOutcome outcome = try_find_common_type(types, "List literal elements");
    if (outcome.type) return std::move(*outcome.type);
    if (outcome.refusal == CommonTypeRefusal::OnlyNone) return make_type_info(Runtime::Object, kNoneTypeName);
    if (outcome.refusal == CommonTypeRefusal::OnlyEmptyLists) return make_type_info(Runtime::Object, kEmptyListName);
    raise_diag<Diag::incompatible_types>(ErrorPlace{node, entry.func_name, entry.ctx.source_lines, entry.ctx.filename},
                                         outcome.context, outcome.what, outcome.operands);
}

// Equal in every key of the type record, the storage class aside.
bool has_type_exactly(const TypeInfo& actual, const TypeInfo& expected) {
    TypeInfo a = actual;
    a.storage_class.reset();
    return a == expected;
}

std::vector<std::int64_t> compile_list_literal(nb::handle node, const Entry& entry, const CompileExpr& compile_expr) {
    ControlFlowContext& ctx = entry.ctx;
    nb::object elts = node.attr(KX_NAME("elts"));
    const std::size_t n = nb::len(elts);
    if (n == 0) return compile_empty_list(node, ctx);
    const host::NestingGuard depth = operator_nesting_guard(node, ctx);

    // Every element first, left to right; fitting comes after.
    std::vector<nb::object> nodes;
    std::vector<std::int64_t> temps;
    std::vector<TypeInfo> types;
    nodes.reserve(n);
    temps.reserve(n);
    types.reserve(n);
    for (nb::handle e : elts) {
        std::vector<std::int64_t> r = compile_expr(e);
        if (r.size() != 1) raise_unpack_error(r.size());
        nodes.push_back(nb::borrow(e));
        temps.push_back(r.front());
        types.push_back(ctx.temp_types.at(r.front()));
    }

    const TypeInfo element = common_element_type(types, node, entry);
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

std::vector<std::int64_t> dispatch(nb::handle e, const Entry& entry, const CompileExpr& compile_expr) {
    ControlFlowContext& ctx = entry.ctx;
    const ast::Kind k = ast::kind(e);
    switch (k) {
        case ast::Kind::Constant:
            return compile_constant(e, ctx);
        case ast::Kind::Name:
            return compile_name(e, ctx);
        case ast::Kind::Attribute:
            return compile_attribute(e, compile_expr, ctx, &entry.field_chain);
        case ast::Kind::List:
            return compile_list_literal(e, entry, compile_expr);
        case ast::Kind::Subscript:
            return compile_subscript(e, compile_expr, ctx);
        case ast::Kind::BinOp:
            return compile_binop(e, ctx, compile_expr);
        case ast::Kind::Compare:
            return compile_compare(e, ctx, compile_expr);
        case ast::Kind::UnaryOp:
            return compile_unaryop(e, ctx, compile_expr);
        case ast::Kind::Call:
            return compile_call(e, compile_expr, ctx,
                                CallSite{entry.func_name, ctx.source_lines, ctx.filename, {}});
        case ast::Kind::IfExp:
            return compile_ifexp(e, ctx);
        case ast::Kind::BoolOp: {
            nb::object op = e.attr(KX_NAME("op"));
            const ast::Kind op_kind = ast::kind(op);
            if (op_kind == ast::Kind::And) return compile_and_op(e.attr(KX_NAME("values")), ctx, e);
            if (op_kind == ast::Kind::Or) return compile_or_op(e.attr(KX_NAME("values")), ctx, e);
            entry.refuse("Unsupported boolean operator: " + class_name_of(op));
        }
        case ast::Kind::Dict:
        case ast::Kind::DictComp:
            entry.refuse(
                "Dictionaries are not supported in Morvel. Use a dataclass with named fields instead (for a small "
                "fixed key set), or a list indexed by an enum or int.");
        case ast::Kind::Tuple:
            entry.refuse(
                "Tuples are not supported in Morvel. Use a dataclass with named fields, or separate variables. "
                "(Returning multiple values IS supported: 'return a, b' with 'x, y = f(...)' at the call site.)");
        case ast::Kind::Set:
        case ast::Kind::SetComp:
            entry.refuse("Sets are not supported in Morvel. Use a list instead.");
        default:
            entry.refuse("Unsupported expression type: " + class_name_of(e), remedy_for(k));
    }
}

}  // namespace

std::vector<std::int64_t> compile_expression(nb::handle expr, ControlFlowContext& ctx,
                                             std::optional<std::size_t> expected_count) {
    Entry entry{ctx, expr, ctx.func_name.empty() ? std::string("unknown") : ctx.func_name};
    // The first expression of a function opens "entry". After a jump has
    // closed the current block, the next block is opened the way a new
    // instruction would open it; "entry" is never reopened behind its jump.
    if (ctx.current_block == nullptr) {
        if (ctx.blocks.empty())
            ctx.start_block("entry");
        else
            ctx.ensure_current_block();
    }

    CompileExpr compile_expr;
    compile_expr = [&entry, &compile_expr](nb::handle e) { return dispatch(e, entry, compile_expr); };
    std::vector<std::int64_t> result = compile_expr(expr);

    if (expected_count && result.size() != *expected_count) {
        const std::size_t want = *expected_count;
        const std::size_t got = result.size();
        std::string message = "Expression must return exactly " + std::to_string(want) + " value(s), but got " +
                              std::to_string(got) + " value(s).";
        if (got == 0 && want == 1)
            message += " This expression returns nothing (void). Cannot assign void result to a variable.";
        else if (got > want && want == 1)
            message += " Function calls returning tuples cannot be used here.";
        else if (got > want)
            message += " Use tuple unpacking to capture all " + std::to_string(got) + " return values.";
        entry.refuse(message);
    }
    for (std::int64_t t : result) {
        if (!ctx.temp_types.contains(t))
            entry.refuse("Internal error: compile_expression returned temp " + std::to_string(t) + " without type info");
    }
    return result;
}

}  // namespace kx
