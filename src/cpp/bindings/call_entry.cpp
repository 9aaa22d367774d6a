/*
 * Stops a host node that a call compiler could not read before that compiler runs, with a
 * ValueError that names the entry point and the Python type passed instead.
 */
#include "bindings/call_entry.hpp"
#include "host/ast_view.hpp"
#include "host/interned_names.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <string>

namespace kx::bind {

void require_call(nb::handle node, const char* entry, bool method) {
    // Order matters: None is ruled out before the kind is read, and func only once the node is
    // known to be a call.
    const bool ok = node.is_valid() && !node.is_none() && kx::ast::kind(node) == kx::ast::Kind::Call &&
                    (!method || kx::ast::kind(node.attr(KX_NAME("func"))) == kx::ast::Kind::Attribute);
    if (!ok) {
        const std::string got =
            kx::host::py_str(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(node.ptr()))).attr(KX_NAME("__name__")));
        kx::host::raise_value_error(method ? kx::diag_text<kx::Diag::expects_method_call_node>(entry, got)
                                           : kx::diag_text<kx::Diag::expects_ast_node>(entry, "Call", got));
    }
}

}  // namespace kx::bind
