// Bindings of the operator compilers, with the signatures under which the host
// calls them, and Python views of their operator tables.
#include "bindings/compile_callback.hpp"
#include "bindings/registry.hpp"
#include "host/ast_view.hpp"
#include "host/type_convert.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/expressions/binary_ops.hpp"
#include "interpreter/expressions/comparisons.hpp"
#include "interpreter/expressions/conditional_expr.hpp"
#include "interpreter/expressions/logical_operators.hpp"
#include "interpreter/expressions/unary_ops.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

namespace {

using kx::ControlFlowContext;
using kx::host::type_info_from_py;

// Operator node class -> value, for the kinds this host has.
template <typename Rows, typename Value>
nb::dict table_by_node_class(const Rows& rows, Value value_of) {
    // The result is a plain Python dict filled once, when the module is set up. Each value is
    // computed from its row by `value_of`, so one function serves tables with different value
    // shapes.
    nb::dict table;
    for (const auto& row : rows) {
        nb::handle cls = kx::ast::node_class(row.kind);
        if (cls.is_valid()) table[cls] = value_of(row);
    }
    return table;
}

}  // namespace

KX_BINDINGS("expressions.binary_ops") {
    // The dotted path is walked part by part and existing parts are reused, so whichever
    // `expressions.*` registration runs first creates `expressions` and the later ones add to it.
    nb::module_ m = kx::bind::submodule(root, "expressions.binary_ops");
    // Each value is a pair of names, opcode first and result rule second, in the same order that
    // `_resolve_binop_descriptor` returns them. Changing one order without the other would make
    // the two views disagree.
    m.attr("_BINOP_DESCRIPTOR") = table_by_node_class(kx::binop_descriptor_table(), [](const kx::BinopDescriptor& row) {
        return nb::make_tuple(kx::opcode_name(row.opcode), kx::result_rule_name(row.rule));
    });
    m.def(
        "compile_binop",
        [](nb::handle node, nb::handle compile_expr, ControlFlowContext& ctx) {
            // The shared adapter receives the C++ compiler as its first argument together with the
            // host's `compile_expr` callable. The unary and comparison entries below take the same
            // route, so a change to the adapter reaches all three.
            return kx::bind::compile_node_with_py(kx::compile_binop, node, compile_expr, ctx);
        },
        nb::arg("node"), nb::arg("compile_expr"), nb::arg("ctx"),
        "Compile a BinOp node into the current block; returns [result temp].");
    m.def(
        "_resolve_binop_descriptor",
        [](nb::handle op_node, nb::handle error_node, std::optional<std::string> func_name, nb::handle source_lines,
           std::optional<nb::str> filename) {
            const kx::BinopDescriptor* row = kx::find_binop_descriptor(op_node);
            // A null row means that the operator has no entry in the table. The row is
            // dereferenced right after this block, so the code relies on raise_compile_error
            // leaving by an exception.
            if (row == nullptr) {
                // The function name and the file name are both optional: a missing function name
                // becomes empty text, and a missing file name is passed on as an invalid handle
                // rather than as a Python None.
                kx::raise_compile_error(func_name.value_or(""), source_lines, error_node,
                                        kx::unsupported_binop_message(op_node),
                                        kx::host::optional_message_text(filename ? nb::handle(*filename) : nb::handle()));
            }
            return nb::make_tuple(kx::opcode_name(row->opcode), kx::result_rule_name(row->rule));
        },
        nb::arg("op_node"), nb::arg("error_node").none(), nb::arg("func_name").none(), nb::arg("source_lines").none(),
        nb::arg("filename").none() = nb::none(),
        "The (opcode, result rule) row of an arithmetic operator node; refuses an operator without a row.");
    m.def("emit_numeric_binop", &kx::emit_numeric_binop, nb::arg("op_node"), nb::arg("error_node"),
          nb::arg("left_temp"), nb::arg("right_temp"), nb::arg("ctx"),
          "Scalar arithmetic over two computed temps; returns the result temp.");
    m.def(
        "_emit_list_concat",
        [](std::int64_t left_temp, std::int64_t right_temp, nb::handle left_type, nb::handle node,
           ControlFlowContext& ctx) {
            // The temps arrive as plain integer ids, while the operand type arrives as the host's
            // record and is converted to a TypeInfo first. A record that cannot be converted
            // therefore fails before the emitter is entered.
            return kx::emit_list_concat(left_temp, right_temp, type_info_from_py(left_type), node, ctx);
        },
        nb::arg("left_temp"), nb::arg("right_temp"), nb::arg("left_type"), nb::arg("node"), nb::arg("ctx"));
    m.def(
        "_emit_list_repeat",
        [](std::int64_t list_temp, std::int64_t count_temp, nb::handle list_type, nb::handle node,
           ControlFlowContext& ctx) {
            return kx::emit_list_repeat(list_temp, count_temp, type_info_from_py(list_type), node, ctx);
        },
        nb::arg("list_temp"), nb::arg("count_temp"), nb::arg("list_type"), nb::arg("node"), nb::arg("ctx"));
}

KX_BINDINGS("expressions.unary_ops") {
    nb::module_ m = kx::bind::submodule(root, "expressions.unary_ops");
    m.def(
        "compile_unaryop",
        [](nb::handle node, nb::handle compile_expr, ControlFlowContext& ctx) {
            return kx::bind::compile_node_with_py(kx::compile_unaryop, node, compile_expr, ctx);
        },
        nb::arg("node"), nb::arg("compile_expr"), nb::arg("ctx"),
        "Compile a UnaryOp node into the current block; returns [result temp].");
}

KX_BINDINGS("expressions.comparisons") {
    nb::module_ m = kx::bind::submodule(root, "expressions.comparisons");
    // Here a value is a bare opcode name, not a pair as in `_BINOP_DESCRIPTOR`, because a
    // comparison row is read for its opcode alone.
    m.attr("op_name_map") = table_by_node_class(kx::comparison_opcode_table(), [](const kx::ComparisonOpcode& row) {
        return nb::str(kx::opcode_name(row.opcode));
    });
    m.def(
        "compile_compare",
        [](nb::handle node, nb::handle compile_expr, ControlFlowContext& ctx) {
            return kx::bind::compile_node_with_py(kx::compile_compare, node, compile_expr, ctx);
        },
        nb::arg("node"), nb::arg("compile_expr"), nb::arg("ctx"),
        "Compile a Compare node with one operator into the current block; returns its result temps.");
    m.def(
        "_check_ordering_operands",
        [](nb::handle left_type, nb::handle right_type, nb::handle node, ControlFlowContext& ctx) {
            // Both type records are converted before the check starts. Nothing is returned to
            // Python, so a refusal can reach the caller only as an exception.
            kx::check_ordering_operands(type_info_from_py(left_type), type_info_from_py(right_type), node, ctx);
        },
        nb::arg("left_type"), nb::arg("right_type"), nb::arg("node"), nb::arg("ctx"));
    m.def(
        "_order_error",
        [](nb::handle node, ControlFlowContext& ctx, const std::string& msg) { kx::order_error(node, ctx, msg); },
        nb::arg("node").none(), nb::arg("ctx"), nb::arg("msg"));
    m.def(
        "_compile_list_membership",
        [](nb::handle node, nb::handle op, std::int64_t value_temp, std::int64_t list_temp,
           [[maybe_unused]] nb::handle value_type, nb::handle list_type, ControlFlowContext& ctx) {
            // `value_type` belongs to the signature the host calls with, but its content is never
            // read; the list's type is the one converted and passed on.
            return kx::compile_list_membership(node, op, value_temp, list_temp, type_info_from_py(list_type), ctx);
        },
        nb::arg("node"), nb::arg("op"), nb::arg("value_temp"), nb::arg("list_temp"), nb::arg("value_type").none(),
        nb::arg("list_type"), nb::arg("ctx"));
}

KX_BINDINGS("expressions.logical_operators") {
    nb::module_ m = kx::bind::submodule(root, "expressions.logical_operators");
    m.def("compile_and_op", &kx::compile_and_op, nb::arg("values"), nb::arg("ctx"), nb::arg("node"),
          "Compile `a and b and ...` into blocks; returns [result temp].");
    m.def("compile_or_op", &kx::compile_or_op, nb::arg("values"), nb::arg("ctx"), nb::arg("node"),
          "Compile `a or b or ...` into blocks; returns [result temp].");
    m.def(
        "_compile_logical_op",
        [](nb::handle values, ControlFlowContext& ctx, nb::handle node, const std::string& op) {
            // The match is exact and case-sensitive: "AND" and "OR" pass, while "and" is refused.
            // The check must come before the choice below, which would otherwise treat every text
            // other than "AND" as an OR.
            if (op != "AND" && op != "OR") {
                kx::host::raise_value_error(kx::diag_text<kx::Diag::logical_operator_unknown>(op));
            }
            return kx::compile_logical_op(values, ctx, node, op == "AND" ? kx::LogicalOp::And : kx::LogicalOp::Or);
        },
        nb::arg("values"), nb::arg("ctx"), nb::arg("node"), nb::arg("operator"));
    m.def("_emit_cast_to_bool", &kx::emit_cast_to_bool, nb::arg("temp"), nb::arg("ctx"), nb::arg("node").none(),
          "The temp itself when it is a scalar Bool, else a new Bool temp written by a CAST.");
    m.def(
        "_should_emit_trap",
        [](nb::handle source_type, nb::handle target_type) {
            return kx::should_emit_trap(type_info_from_py(source_type), type_info_from_py(target_type));
        },
        nb::arg("source_type"), nb::arg("target_type"));
}

KX_BINDINGS("expressions.conditional_expr") {
    nb::module_ m = kx::bind::submodule(root, "expressions.conditional_expr");
    // The first parameter is called `ifexp_node` here, not `node` as in the other compilers, so a
    // host that passes it by keyword must use that name. There is no `compile_expr` argument
    // either, hence the simpler adapter.
    m.def(
        "compile_ifexp",
        [](nb::handle node, ControlFlowContext& ctx) { return kx::bind::compile_node(kx::compile_ifexp, node, ctx); },
        nb::arg("ifexp_node"), nb::arg("ctx"),
          "Compile `a if c else b` into blocks; returns [result temp].");
    m.def(
        "_may_need_numeric_cast",
        [](nb::handle type_info) {
            // The record form is read instead of a bare TypeInfo because it also tells whether the
            // runtime type is known. An unknown one answers False through the short circuit, and
            // may_need_numeric_cast is not asked about it.
            const kx::host::HostTypeRecord record = kx::host::type_record_from_py(type_info);
            return record.known_runtime && kx::may_need_numeric_cast(record.type);
        },
        nb::arg("type_info"));
}
