/*
 * Turns one Python value into one load instruction on a fresh temp and records that temp's type in
 * the context. Literals and resolved module constants share compile_value, so both obey the same
 * kinds and limits, and differ just in the node an error quotes and in the wording of the range
 * error. Numbers are first registered with the context, and the instruction carries the index that
 * comes back.
 */
#include "interpreter/expressions/constants.hpp"
#include "host/ast_view.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <limits>

namespace kx {

namespace {

// Reads "(-9223372036854775808 to 9223372036854775807)"; taking both ends from the integer type
// keeps the message in step with the check.
std::string range_text() {
    return "(" + std::to_string(std::numeric_limits<std::int64_t>::min()) + " to " +
           std::to_string(std::numeric_limits<std::int64_t>::max()) + ")";
}

// The type is recorded together with the instruction, so a caller gets back a temp that is already
// typed.
std::int64_t emit_load_const(ControlFlowContext& ctx, std::int64_t temp, std::int64_t const_index,
                             Runtime runtime) {
    ctx.add_instruction(Instruction(Opcode::LOAD_CONST).set(Operand::const_index, const_index).set(Operand::temp, temp));
    ctx.temp_types.set(temp, make_type_info(runtime));
    return temp;
}

// The one literal compiler; `constant_name` is empty for a literal of the source.
ResultTemps compile_value(nb::handle value, nb::handle error_node, const std::string& constant_name,
                          ControlFlowContext& ctx) {
    // The temp is numbered before the value's kind is known, so a refused
    // value consumes a number too.
    const std::int64_t temp = ctx.get_temp();
    PyObject* v = value.ptr();
    if (value.is_none()) {
        ctx.add_instruction(Instruction(Opcode::LOAD_NONE_REF).set(Operand::temp, temp));
        ctx.temp_types.set(temp, make_type_info(Runtime::Object, kNoneTypeName));
        return {temp};
    }
    // Must come before the integer test, which a Python bool also passes. True is registered as
    // the integer 1, so the Bool runtime on the temp is what tells it from a literal 1.
    if (PyBool_Check(v)) return {emit_load_const(ctx, temp, ctx.register_int(v == Py_True ? 1 : 0), Runtime::Bool)};
    if (PyLong_Check(v)) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        // A result of -1 is ambiguous: the literal value -1, a failure, or an overflow. A pending
        // Python exception marks the failure, and the overflow flag is tested next.
        if (n == -1 && PyErr_Occurred()) throw nb::python_error();
        if (overflow != 0) {
            const std::string what = constant_name.empty()
                                         ? diag_text<Diag::integer_literal_subject>(host::py_repr(value))
                                         : diag_text<Diag::integer_constant_subject>(constant_name,
                                                                                     host::py_repr(value));
            // For 9223372036854775808 the conversion sets the flag and yields -1, so control must
            // not pass this error, or -1 would be registered in its place.
            ctx.error(error_node, diag_text<Diag::outside_signed_64_bit_integer>(what, range_text()));
        }
        return {emit_load_const(ctx, temp, ctx.register_int(static_cast<std::int64_t>(n)), Runtime::Int)};
    }
    if (PyFloat_Check(v)) return {emit_load_const(ctx, temp, ctx.register_float(PyFloat_AsDouble(v)), Runtime::Float)};
    ctx.error(error_node, diag_text<Diag::unsupported_constant_type>(nb::cast<std::string>(
                              nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(v))).attr(KX_NAME("__name__")))));
}

}  // namespace

ResultTemps compile_constant(nb::handle node, ExpressionCompiler& compiler) {
    ControlFlowContext& ctx = compiler.ctx();
    nb::object value = ast::field(node, KX_NAME("value"));
    // The empty name selects the literal wording of the range error.
    return compile_value(value, node, std::string(), ctx);
}

std::vector<std::int64_t> compile_constant_value(nb::handle value, nb::handle error_node,
                                                 const std::string& constant_name, ControlFlowContext& ctx) {
    return compile_value(value, error_node, constant_name, ctx);
}

}  // namespace kx
