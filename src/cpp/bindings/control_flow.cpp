// Python entry points of structured control flow: if statements with their
// compile-time protocol dispatch, while loops, break and continue, for loops
// and the pieces of their headers.
#include "bindings/registry.hpp"

#include "host/ast_view.hpp"
#include "host/host.hpp"
#include "host/type_convert.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/statements/for_loop.hpp"
#include "interpreter/statements/for_loop_helpers.hpp"
#include "interpreter/statements/if_statement.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/statements/while_loop.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>

#include <string>

namespace kx {
namespace {

// The entry points read fields of one node kind; another node (or any other
// object) is the caller's mistake, reported as such.
void require_flow_node(nb::handle node, ast::Kind kind, const char* function, const char* expected) {
    // None gets past argument conversion wherever the argument is declared with .none(), so it
    // reaches this test and ends in the same TypeError as a node of the wrong kind. The message
    // carries the binding's name, the expected node and the repr of what was passed.
    if (ast::kind(node) != kind)
        host::raise_type_error(kx::diag_text<kx::Diag::expects_ast_node>(function, expected, host::py_repr(node)));
}

// Wraps a statement compiler for Python. The node kind and the compiler are template arguments, so
// each binding fixes its pair at compile time; the two strings serve only the error message and
// must be kept in step with K by hand.
template <ast::Kind K, void (*F)(nb::handle, ControlFlowContext&)>
void checked(nb::handle node, ControlFlowContext& ctx, const char* function, const char* expected) {
    // The kind is settled first, because both the nesting guard and F are handed the node and may
    // take it for a K node.
    require_flow_node(node, K, function, expected);
    // The guard has to be a named local: it then lives until F has returned and covers the whole
    // compilation of the statement. An unnamed temporary would be destroyed at the end of this
    // line, before F starts.
    const host::NestingGuard depth = statement_nesting_guard(node, ctx);
    F(node, ctx);
}

// An empty nb::object holds a null pointer, which is not Python's None. The recognisers leave
// parts of their result empty, and those must become None before they can be put into a tuple.
nb::object node_or_none(const nb::object& node) { return node.is_valid() ? node : nb::none(); }

// The recognisers of the loop forms, with the function's context when there is
// one (the callee is then looked up in its module).
void bind_loop_form_recognisers(nb::module_& m) {
    // Flattens RangeCall into (is_range, start, stop, step). A failed match is not an error:
    // callers test the first element, and a part that the recogniser left empty reads as None.
    // Passing None for ctx, or leaving it out, gives the recogniser a null pointer.
    m.def(
        "_is_range_call",
        [](nb::handle iter_node, ControlFlowContext* ctx) {
            RangeCall r = is_range_call(iter_node, ctx);
            return nb::make_tuple(r.is_range, node_or_none(r.start), node_or_none(r.stop), node_or_none(r.step));
        },
        nb::arg("iter_node").none(), nb::arg("ctx").none() = nb::none());
    // Returns (is_enumerate, list_node, is_valid). The flags are separate, so a caller can tell a
    // call that is no enumerate from one that is recognised but has an unusable form; the second
    // must not be read as "not an enumerate".
    m.def(
        "_is_enumerate_call",
        [](nb::handle iter_node, ControlFlowContext* ctx) {
            EnumerateCall e = is_enumerate_call(iter_node, ctx);
            return nb::make_tuple(e.is_enumerate, node_or_none(e.list_node), e.is_valid);
        },
        nb::arg("iter_node").none(), nb::arg("ctx").none() = nb::none());
}

// Of these entry points only compile_if_statement goes through checked() and so holds a nesting
// guard. The underscored ones expose single steps of the same work: they check the node kind at
// most, and their results go straight back to Python.
void bind_if_statement(nb::module_& m) {
    m.def(
        "compile_if_statement",
        [](nb::handle if_node, ControlFlowContext& ctx) {
            checked<ast::Kind::If, compile_if_statement>(if_node, ctx, "compile_if_statement", "If");
        },
        nb::arg("if_node").none(), nb::arg("ctx"));
    m.def(
        "_try_compile_constexpr_if",
        [](nb::handle if_node, ControlFlowContext& ctx) {
            // Only the kind is checked here; no nesting guard is taken, unlike in
            // compile_if_statement. The result of the attempt is returned, so the caller has to
            // look at it to learn whether the statement still needs ordinary compilation.
            require_flow_node(if_node, ast::Kind::If, "_try_compile_constexpr_if", "If");
            return try_compile_constexpr_if(if_node, ctx);
        },
        nb::arg("if_node").none(), nb::arg("ctx"));
    m.def(
        "_evaluate_constexpr_implements",
        [](nb::handle call_node, ControlFlowContext& ctx) {
            // The node wanted here is the call inside the condition, not the If that holds it,
            // hence the different kind.
            require_flow_node(call_node, ast::Kind::Call, "_evaluate_constexpr_implements", "Call");
            return evaluate_constexpr_implements(call_node, ctx);
        },
        nb::arg("call_node").none(), nb::arg("ctx"));
    // Accepts a node of whatever kind, since the object of an expression can take many forms. The
    // native type is converted to its Python counterpart on the way out.
    m.def(
        "_static_object_type",
        [](nb::handle node, ControlFlowContext& ctx) { return host::type_info_to_py(static_object_type(node, ctx)); },
        nb::arg("node").none(), nb::arg("ctx"));
    // This function and _dotted_name are bound directly, without a kind check in between, so they
    // receive whatever object Python passes, None included.
    m.def("_resolves_to_implements", &resolves_to_implements, nb::arg("call_node").none(), nb::arg("ctx"));
    m.def("_dotted_name", &dotted_name, nb::arg("node").none());
    m.def(
        "_err",
        [](ControlFlowContext& ctx, nb::handle node, const std::string& message) {
            // The exception is built and returned, not raised; raising it is left to the Python
            // caller. Calling the ValueError class through a handle yields an ordinary instance
            // whose message has been through the context's format_error.
            nb::object exc = nb::handle(PyExc_ValueError)(ctx.format_error(node, message));
            return exc;
        },
        nb::arg("ctx"), nb::arg("node").none(), nb::arg("message"));
}

// Break and continue are bound beside the loop and take the same checked() path, although they
// have no body: the context alone tells them which loop they belong to.
void bind_while_loop(nb::module_& m) {
    m.def(
        "compile_while_loop",
        [](nb::handle node, ControlFlowContext& ctx) {
            checked<ast::Kind::While, compile_while_loop>(node, ctx, "compile_while_loop", "While");
        },
        nb::arg("while_node").none(), nb::arg("ctx"));
    m.def(
        "compile_break",
        [](nb::handle node, ControlFlowContext& ctx) {
            checked<ast::Kind::Break, compile_break>(node, ctx, "compile_break", "Break");
        },
        nb::arg("break_node").none(), nb::arg("ctx"));
    m.def(
        "compile_continue",
        [](nb::handle node, ControlFlowContext& ctx) {
            checked<ast::Kind::Continue, compile_continue>(node, ctx, "compile_continue", "Continue");
        },
        nb::arg("continue_node").none(), nb::arg("ctx"));
}

void bind_for_loop(nb::module_& m) {
    m.def(
        "compile_for_loop",
        [](nb::handle node, ControlFlowContext& ctx) {
            checked<ast::Kind::For, compile_for_loop>(node, ctx, "compile_for_loop", "For");
        },
        nb::arg("for_node").none(), nb::arg("ctx"));
    // The same recognisers are also bound by bind_for_loop_helpers, so both modules offer them
    // under the same names. A change to their result tuple shows in both.
    bind_loop_form_recognisers(m);
    m.def("_drop_loop_targets", &drop_loop_targets, nb::arg("ctx"));
    m.def(
        "_compile_for_else",
        [](nb::handle node, ControlFlowContext& ctx) {
            // Takes the whole For node, not the list of statements in its else branch, so the kind
            // check is the same as for compile_for_loop.
            checked<ast::Kind::For, compile_for_else>(node, ctx, "_compile_for_else", "For");
        },
        nb::arg("for_node").none(), nb::arg("ctx"));
    // The caller supplies the temps and labels, and ctx comes first, unlike in the entry points
    // that take a node and ctx. The step arrives twice, as the temp that holds it and as the
    // number known at compile time; the two must agree.
    m.def(
        "_compile_optimized_range_loop",
        [](ControlFlowContext& ctx, std::int64_t loop_var_temp, std::int64_t start_temp, std::int64_t stop_temp,
           std::int64_t step_temp, std::int64_t step_value, const std::string& loop_label,
           const std::string& continue_label, const std::string& exit_label, nb::handle for_node) {
            require_flow_node(for_node, ast::Kind::For, "_compile_optimized_range_loop", "For");
            // A zero step is refused before the loop is compiled, with a ValueError as Python's
            // own range gives. With step 0 the variable would never move towards stop: range(0, 3,
            // 0) would stay at 0.
            if (step_value == 0) host::raise_value_error(kx::diag_text<kx::Diag::range_step_zero>());
            compile_optimized_range_loop(ctx, loop_var_temp, start_temp, stop_temp, step_temp, step_value,
                                         loop_label, continue_label, exit_label, for_node);
        },
        nb::arg("ctx"), nb::arg("loop_var_temp"), nb::arg("start_temp"), nb::arg("stop_temp"), nb::arg("step_temp"),
        nb::arg("step_value"), nb::arg("loop_label"), nb::arg("continue_label"), nb::arg("exit_label"),
        nb::arg("for_node"));
    m.def(
        "_compile_counter_based_range_loop",
        [](ControlFlowContext& ctx, std::int64_t loop_var_temp, std::int64_t start_temp, std::int64_t stop_temp,
           std::int64_t step_temp, const std::string& loop_label, const std::string& continue_label,
           const std::string& exit_label, nb::handle for_node) {
            // There is no step_value argument here: the step is known only through step_temp, so
            // this form serves steps that are not compile-time constants.
            require_flow_node(for_node, ast::Kind::For, "_compile_counter_based_range_loop", "For");
            compile_counter_based_range_loop(ctx, loop_var_temp, start_temp, stop_temp, step_temp, loop_label,
                                             continue_label, exit_label, for_node);
        },
        nb::arg("ctx"), nb::arg("loop_var_temp"), nb::arg("start_temp"), nb::arg("stop_temp"), nb::arg("step_temp"),
        nb::arg("loop_label"), nb::arg("continue_label"), nb::arg("exit_label"), nb::arg("for_node"));
    m.def(
        "_compile_enumerate_for_loop",
        [](ControlFlowContext& ctx, const std::string& index_var_name, const std::string& value_var_name,
           nb::handle iter_node, nb::handle for_node, const std::string& loop_label,
           const std::string& continue_label, const std::string& exit_label) {
            // Only for_node is checked; iter_node is passed on as it is, since the iterable may be
            // an expression of many kinds.
            require_flow_node(for_node, ast::Kind::For, "_compile_enumerate_for_loop", "For");
            compile_enumerate_for_loop(ctx, index_var_name, value_var_name, iter_node, for_node, loop_label,
                                       continue_label, exit_label);
        },
        nb::arg("ctx"), nb::arg("index_var_name"), nb::arg("value_var_name"), nb::arg("iter_node"),
        nb::arg("for_node"), nb::arg("loop_label"), nb::arg("continue_label"), nb::arg("exit_label"));
    m.def(
        "_compile_list_for_loop",
        [](ControlFlowContext& ctx, const std::string& loop_var_name, nb::handle for_node,
           const std::string& loop_label, const std::string& continue_label, const std::string& exit_label) {
            require_flow_node(for_node, ast::Kind::For, "_compile_list_for_loop", "For");
            compile_list_for_loop(ctx, loop_var_name, for_node, loop_label, continue_label, exit_label);
        },
        nb::arg("ctx"), nb::arg("loop_var_name"), nb::arg("for_node"), nb::arg("loop_label"),
        nb::arg("continue_label"), nb::arg("exit_label"));
}

void bind_for_loop_helpers(nb::module_& m) {
    bind_loop_form_recognisers(m);
    m.def("_setup_loop_variable", &setup_loop_variable, nb::arg("loop_var_name"), nb::arg("start_temp"),
          nb::arg("for_node").none(), nb::arg("ctx"));
    m.def(
        "_setup_list_loop_variable",
        [](const std::string& name, nb::handle element_type, nb::handle for_node, ControlFlowContext& ctx) {
            // The element type comes as a Python object and is converted before the call, so a
            // failed conversion leaves the loop variable untouched.
            return setup_list_loop_variable(name, host::type_info_from_py(element_type), for_node, ctx);
        },
        nb::arg("loop_var_name"), nb::arg("element_type"), nb::arg("for_node").none(), nb::arg("ctx"));
    m.def("_compile_range_start", &compile_range_start, nb::arg("start_node").none(), nb::arg("ctx"));
    m.def(
        "_compile_range_stop",
        [](nb::handle stop_node, ControlFlowContext& ctx) {
            // A range needs a stop, so None is a ValueError here, whereas the start and step
            // bindings pass None on to their compilers. The argument is still declared with
            // .none(), so that this message is given and not nanobind's complaint about argument
            // types.
            if (stop_node.is_none()) host::raise_value_error(kx::diag_text<kx::Diag::range_without_stop>());
            return compile_range_stop(stop_node, ctx);
        },
        nb::arg("stop_node").none(), nb::arg("ctx"));
    m.def(
        "_compile_range_step",
        [](nb::handle step_node, ControlFlowContext& ctx) {
            const RangeStep step = compile_range_step(step_node, ctx);
            // The optional itself is tested, not the number in it, so a constant 0 arrives as 0
            // and not as None. A constant step of 2 held in temp 7 gives (7, True, 2).
            return nb::make_tuple(step.temp, step.is_constant,
                                  step.constant_value ? nb::object(nb::int_(*step.constant_value)) : nb::none());
        },
        nb::arg("step_node").none(), nb::arg("ctx"));
    m.def(
        "_compile_list_iterable",
        [](nb::handle iter_node, ControlFlowContext& ctx) {
            // The pair is unpacked so that the element type can be converted; Python gets (temp,
            // element type), and the type can be handed on to _setup_list_loop_variable.
            auto [temp, element] = compile_list_iterable(iter_node, ctx);
            return nb::make_tuple(temp, host::type_info_to_py(element));
        },
        nb::arg("iter_node").none(), nb::arg("ctx"));
}

}  // namespace
}  // namespace kx

// The macro supplies root, the extension module. The name given to it and the name of the
// submodule are written separately, here and in the blocks below, and have to be kept the same.
KX_BINDINGS("statements.if_statement") {
    nb::module_ m = kx::bind::submodule(root, "statements.if_statement");
    kx::bind_if_statement(m);
}

KX_BINDINGS("statements.while_loop") {
    nb::module_ m = kx::bind::submodule(root, "statements.while_loop");
    kx::bind_while_loop(m);
}

KX_BINDINGS("statements.for_loop") {
    nb::module_ m = kx::bind::submodule(root, "statements.for_loop");
    kx::bind_for_loop(m);
}

KX_BINDINGS("statements.for_loop_helpers") {
    nb::module_ m = kx::bind::submodule(root, "statements.for_loop_helpers");
    kx::bind_for_loop_helpers(m);
}
