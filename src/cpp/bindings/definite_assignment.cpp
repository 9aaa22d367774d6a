// Python entry points of the definite-assignment pass.
#include "bindings/context_bindings.hpp"

#include "interpreter/analysis/definite_assignment.hpp"

namespace kx::bind {

using namespace context_bindings;

KX_BINDINGS("definite_assignment") {
    nb::module_ m = submodule(root, "definite_assignment");
    m.def(
        "analyze_custom_init",
        [](ControlFlowContext& ctx, nb::handle func_ast, nb::handle live_labels) {
            // The types and the block successors are both brought up to date before the analysis
            // starts, because it works on the native context and would otherwise follow stale
            // edges or types.
            ctx.temp_types.refresh_records();
            for (const BlockPtr& b : ctx.blocks) b->pull_successors();
            analyze_custom_init(ctx, func_ast, strings_from_py(live_labels));
        },
        nb::arg("ctx"), nb::arg("func_ast"), nb::arg("live_labels"));
    m.def(
        "_statement_escapes_self",
        [](nb::handle stmt, std::optional<std::string> base_name, const std::string& self_name) -> nb::object {
            // An empty object means that nothing was found and becomes None; otherwise the object
            // found is returned itself, not a bool.
            nb::object r = statement_escapes_self(stmt, base_name, self_name);
            return r.is_valid() ? r : nb::none();
        },
        nb::arg("stmt").none(), nb::arg("base_name").none(), nb::arg("self_name") = "self");
    m.def(
        "_base_call_self_arg",
        [](nb::handle node, std::optional<std::string> base_name) -> nb::object {
            auto r = base_call_self_arg(node, base_name);
            // No result and an empty result differ: a missing value gives None, while a match
            // without entries gives an empty list. Callers should therefore compare with None and
            // not test for truth.
            if (!r) return nb::none();
            nb::list out;
            for (const nb::object& o : *r) out.append(o);
            return out;
        },
        nb::arg("node").none(), nb::arg("base_name").none());
    m.def("_is_super_call", [](nb::handle node) { return is_super_call(node); }, nb::arg("node").none());
}

}  // namespace kx::bind
