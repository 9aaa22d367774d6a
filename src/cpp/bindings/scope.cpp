// Binding of Scope.
#include "bindings/context_bindings.hpp"
#include "host/type_convert.hpp"

namespace kx::bind::context_bindings {

// Binds Scope so that Python reads its fields and changes it through define and retire. The
// variables and retired properties take the scope as a shared pointer and move it into a view
// object, so each access builds a new view around the scope itself instead of copying its contents
// into a dict.
void bind_scope(nb::module_& m) {
    nb::class_<Scope>(m, "Scope")
        .def(nb::new_([](std::shared_ptr<Scope> parent, std::optional<std::string> kind,
                         std::optional<std::int64_t> lineno) {
                 return std::make_shared<Scope>(std::move(parent), std::move(kind), lineno);
             }),
             nb::arg("parent").none() = nb::none(), nb::arg("kind").none() = nb::none(),
             nb::arg("lineno").none() = nb::none())
        .def_prop_ro("parent", [](const Scope& s) { return s.parent; })
        .def_prop_ro("variables", [](ScopePtr s) { return VariablesView{std::move(s)}; })
        .def_ro("kind", &Scope::kind)
        .def_ro("lineno", &Scope::lineno)
        .def_prop_ro("retired", [](ScopePtr s) { return RetiredView{std::move(s)}; })
        .def("lookup", [](const Scope& s, const std::string& name) { return variable_to_py(s.lookup(name)); },
             nb::arg("name"))
        .def("define",
             [](Scope& s, const std::string& name, std::int64_t temp, nb::handle type_info) {
                 // type_info goes in twice: converted to the native type, and as the caller's own
                 // Python object with a new reference from nb::borrow. Both arguments are
                 // evaluated before define runs, so a conversion that throws leaves the scope
                 // unchanged.
                 s.define(name, temp, host::type_info_from_py(type_info), nb::borrow(type_info));
             },
             nb::arg("name"), nb::arg("temp_index"), nb::arg("type_info"))
        .def("is_defined_locally", &Scope::is_defined_locally, nb::arg("name"))
        .def("find_retired",
             [](const Scope& s, const std::string& name) -> nb::object {
                 // A null pointer means the name has no retired entry and becomes None. An entry
                 // whose text is empty still gives an empty str, so callers should test for None
                 // and not for truth.
                 const std::string* r = s.find_retired(name);
                 return r ? nb::object(nb::str(r->c_str())) : nb::none();
             },
             nb::arg("name"))
        .def("retire", [](Scope& s, const std::string& name, std::string reason) { s.retire(name, std::move(reason)); },
             nb::arg("name"), nb::arg("reason"));
}

}  // namespace kx::bind::context_bindings
