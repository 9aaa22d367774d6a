#include "interpreter/datamodel_builder.hpp"

#include "host/class_access.hpp"
#include "host/host.hpp"
#include "interpreter/type_utils.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_set>
#include <utility>

namespace kx {

// ---- Reachable dataclass discovery -----------------------------------------------

namespace {

using host::module_attr;
using host::py_repr;
using host::py_str;

using host::is_dataclass_class;

std::string dunder_name(nb::handle cls) { return py_str(nb::getattr(cls, "__name__")); }

nb::object optional_member(nb::handle tp) { return unwrap_optional(tp).first; }

// The class a field annotation leads to (Final, optional and list wrappers
// removed), or a null object.
nb::object annotation_candidate(nb::handle hint) {
    nb::object candidate = nb::borrow(hint);
    if (host::get_origin(candidate).is(module_attr("typing", "Final"))) {
        nb::tuple args = host::get_args(candidate);
        if (args.size() == 0) return nb::object();
        candidate = nb::borrow(args[0]);
    }
    candidate = optional_member(candidate);
    while (host::get_origin(candidate).is(reinterpret_cast<PyObject*>(&PyList_Type))) {
        nb::tuple args = host::get_args(candidate);
        if (args.size() == 0) return nb::object();
        candidate = optional_member(args[0]);
    }
    return candidate;
}

[[noreturn]] void raise_forward_reference(const std::string& class_name, nb::python_error& name_error) {
    std::string message = "Unable to resolve a forward reference while inspecting " + class_name + ": " +
                          py_str(name_error.value()) +
                          ". If referenced classes are defined inside a function, pass them as roots or define "
                          "them at module scope.";
    nb::object exc = nb::steal(PyObject_CallOneArg(PyExc_TypeError, nb::str(message.c_str()).ptr()));
    if (!exc.is_valid()) throw nb::python_error();
    PyException_SetCause(exc.ptr(), name_error.value().inc_ref().ptr());
    PyException_SetContext(exc.ptr(), name_error.value().inc_ref().ptr());
    PyErr_SetObject(PyExc_TypeError, exc.ptr());
    throw nb::python_error();
}

}  // namespace

std::vector<nb::object> discover_dataclasses(const std::vector<nb::object>& roots,
                                             const std::vector<nb::object>& existing,
                                             nb::handle type_bindings) {
    std::deque<nb::object> queue;
    {
        std::unordered_set<PyObject*> queued;
        for (const nb::object& r : roots)
            if (queued.insert(r.ptr()).second) queue.push_back(r);
    }

    std::vector<nb::object> seen;
    std::unordered_set<PyObject*> seen_set;
    nb::dict pool;
    // A root without a name cannot be a dataclass; the walk refuses it below.
    for (const nb::object& c : queue)
        if (nb::object name = host::optional_attr(c, "__name__"); name.is_valid()) pool[name] = c;
    if (type_bindings.is_valid() && !type_bindings.is_none() && nb::len(type_bindings) > 0)
        pool.attr("update")(type_bindings);
    for (const nb::object& c : existing) {
        if (seen_set.insert(c.ptr()).second) seen.push_back(c);
        pool[nb::getattr(c, "__name__")] = c;
    }

    nb::handle modules = host::module("sys").attr("modules");
    nb::handle get_type_hints = module_attr("typing", "get_type_hints");
    while (!queue.empty()) {
        nb::object cls = std::move(queue.front());
        queue.pop_front();
        if (seen_set.count(cls.ptr())) continue;
        if (!is_dataclass_class(cls))
            host::raise_type_error(py_repr(cls) + " is not a dataclass");
        seen_set.insert(cls.ptr());
        seen.push_back(cls);

        nb::object module = modules[nb::getattr(cls, "__module__")];
        nb::dict ns;
        ns.update(nb::getattr(module, "__dict__"));
        ns.update(pool);
        nb::object hints;
        try {
            hints = get_type_hints(cls, nb::arg("globalns") = nb::none(), nb::arg("localns") = ns);
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_NameError)) throw;
            raise_forward_reference(dunder_name(cls), e);
        }
        for (nb::handle hint : nb::borrow<nb::dict>(hints).values()) {
            nb::object candidate = annotation_candidate(hint);
            if (!candidate.is_valid() || !is_dataclass_class(candidate) || seen_set.count(candidate.ptr())) continue;
            nb::object name = nb::getattr(candidate, "__name__");
            if (!pool.contains(name)) pool[name] = candidate;
            queue.push_back(candidate);
        }
    }

    std::vector<std::pair<std::string, nb::object>> keyed;
    keyed.reserve(seen.size());
    for (nb::object& c : seen) keyed.emplace_back(dunder_name(c), std::move(c));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<nb::object> result;
    result.reserve(keyed.size());
    for (auto& [name, c] : keyed) result.push_back(std::move(c));
    return result;
}

}  // namespace kx
