#include "interpreter/intake/dataclass_discovery.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "host/interned_names.hpp"

#include "host/chained_errors.hpp"
#include "host/class_access.hpp"
#include "host/recursion_guard.hpp"
#include "host/safe_repr.hpp"
#include "interpreter/intake/ast_extraction.hpp"
#include "interpreter/intake/signature_extraction.hpp"
#include "interpreter/intake/symbol_resolver.hpp"
#include "interpreter/type_model/type_utils.hpp"

namespace kx {

namespace {

using host::is_union_origin;
using host::module_attr;

// Classes admitted without further checks, compared by equality.
bool is_primitive(nb::handle tp) {
    for (nb::handle prim : {module_attr("builtins", "int"), module_attr("builtins", "float"),
                            module_attr("builtins", "bool"), module_attr("builtins", "str"),
                            nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(Py_None)))}) {
        int eq = PyObject_RichCompareBool(tp.ptr(), prim.ptr(), Py_EQ);
        if (eq < 0) throw nb::python_error();
        if (eq) return true;
    }
    return false;
}

// Where an annotation stands, put into words only for a refusal: a
// parameter's, or the return type's when there is no parameter name.
struct AnnotationPlace {
    const std::string* parameter = nullptr;
    std::string text() const {
        return parameter ? diag_text<Diag::where_parameter>(*parameter) : diag_text<Diag::where_return_type>();
    }
};

struct Collector {
    std::string func_name;
    std::vector<nb::object> found;

    void collect(nb::handle py_type, const AnnotationPlace& where) {
        host::RecursionGuard depth(" while reading an annotation");
        nb::object base = host::unwrap_optional(py_type).first;
        // A class object is no typing form (it has neither an origin nor type
        // arguments, even with a __metadata__ attribute of its own), so it is
        // judged as the class it is.
        if (!PyType_Check(base.ptr())) {
            // A form has its parts collected; any other object that is no
            // class names no dataclass.
            collect_form(base, where);
            return;
        }
        if (is_primitive(base)) return;
        if (is_numpy_generator(base) || is_kxnative_generator(base) || is_enum_type(base)) return;
        if (host::truthy(module_attr("dataclasses", "is_dataclass")(base))) {
            found.push_back(base);
            return;
        }
        const std::string text = diag_text<Diag::function_uses_non_dataclass>(
            func_name, where.text(), host::py_str(base.attr(KX_NAME("__name__"))));
        if (base.is(module_attr("numpy", "ndarray")))
            host::raise_value_error_with_notes(text, {diag_text<Diag::note_ndarray_annotation>()});
        host::raise_value_error(text);
    }

  private:
    // An object that is no class: an Annotated[...] form, a union, list[...]
    // or tuple[...] has its parts collected; anything else is passed over.
    void collect_form(nb::handle base, const AnnotationPlace& where) {
        // An Annotated[...] form: its marker's class, else the wrapped type.
        if (nb::object metadata = host::optional_attr(base, KX_NAME("__metadata__")); metadata.is_valid()) {
            if (nb::tuple args = host::get_args(base); args.size() > 0) {
                for (nb::handle item : metadata) {
                    if (host::py_str(item.type().attr(KX_NAME("__name__"))) == "InterpreterImpl") {
                        collect(item.attr(KX_NAME("impl")), where);
                        return;
                    }
                }
                collect(args[0], where);
                return;
            }
        }
        nb::object origin = host::get_origin(base);
        if (is_union_origin(origin)) {
            for (nb::handle a : host::get_args(base)) collect(a, where);
            return;
        }
        if (is_primitive(base)) return;
        if (origin.is(module_attr("builtins", "list"))) {
            nb::tuple args = host::get_args(base);
            if (args.size() > 0) collect(args[0], where);
            return;
        }
        if (origin.is(module_attr("builtins", "tuple"))) {
            for (nb::handle a : host::get_args(base)) collect(a, where);
            return;
        }
    }
};

}  // namespace

bool is_enum_type(nb::handle py_type) {
    if (!PyType_Check(py_type.ptr())) return false;
    int r = PyObject_IsSubclass(py_type.ptr(), module_attr("enum", "Enum").ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

std::vector<nb::object> collect_dataclasses_from_function(nb::handle func_obj,
                                                          const std::optional<std::string>& func_name,
                                                          nb::handle type_bindings) {
    require_function_object(func_obj);
    Collector c;
    c.func_name = func_name ? *func_name : function_name_text(func_obj.attr(KX_NAME("__name__")));
    nb::dict globals = module_namespace_or_empty(func_obj);
    nb::object locals = nb::none();
    if (type_bindings.is_valid() && !type_bindings.is_none() && host::truthy(type_bindings))
        locals = nb::borrow(type_bindings);
    nb::object hints = function_type_hints(func_obj, globals, locals, c.func_name);
    nb::object return_hint;
    for (auto [key, hint] : nb::borrow<nb::dict>(hints)) {
        std::string name = host::py_str(key);
        if (name == "return") {
            return_hint = nb::borrow(hint);
            continue;
        }
        c.collect(hint, AnnotationPlace{&name});
    }
    if (return_hint.is_valid()) c.collect(return_hint, AnnotationPlace{});
    return std::move(c.found);
}

// ---- Reachable dataclass discovery -----------------------------------------------

namespace {

using host::module_attr;
using host::py_repr;
using host::py_str;

using host::is_dataclass_class;

std::string dunder_name(nb::handle cls) { return py_str(nb::getattr(cls, KX_NAME("__name__"))); }

nb::object optional_member(nb::handle tp) { return host::unwrap_optional(tp).first; }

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
    std::string message = diag_text<Diag::unresolved_forward_reference>(class_name, py_str(name_error.value()));
    nb::object exc = host::own_exception(PyExc_TypeError, message);
    PyException_SetCause(exc.ptr(), name_error.value().inc_ref().ptr());
    PyException_SetContext(exc.ptr(), name_error.value().inc_ref().ptr());
    host::raise_own(exc);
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
        if (nb::object name = host::optional_attr(c, KX_NAME("__name__")); name.is_valid()) pool[name] = c;
    if (type_bindings.is_valid() && !type_bindings.is_none() && nb::len(type_bindings) > 0)
        pool.attr(KX_NAME("update"))(type_bindings);
    for (const nb::object& c : existing) {
        if (seen_set.insert(c.ptr()).second) seen.push_back(c);
        pool[nb::getattr(c, KX_NAME("__name__"))] = c;
    }

    nb::handle get_type_hints = module_attr("typing", "get_type_hints");
    while (!queue.empty()) {
        nb::object cls = std::move(queue.front());
        queue.pop_front();
        if (seen_set.count(cls.ptr())) continue;
        if (!is_dataclass_class(cls))
            host::raise_type_error(diag_text<Diag::not_a_dataclass>(host::safe_repr(cls)));
        seen_set.insert(cls.ptr());
        seen.push_back(cls);

        // A module the host's table no longer holds lends no names, as the
        // host's own reading of annotations takes it.
        nb::dict ns;
        ns.update(module_namespace_or_empty(cls));
        ns.update(pool);
        nb::object hints;
        try {
            hints = get_type_hints(cls, nb::arg("globalns") = nb::none(), nb::arg("localns") = ns);
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_Exception)) throw;
            try {
                if (e.matches(PyExc_NameError)) raise_forward_reference(dunder_name(cls), e);
                // Any other failure of the class's own annotations (an operator
                // applied to a string, a string that does not parse) is a refusal.
                host::raise_from(PyExc_ValueError,
                                 diag_text<Diag::class_hints_unresolvable>(dunder_name(cls), py_str(e.value())),
                                 e);
            } catch (nb::python_error& refusal) {
                attach_definition_note(refusal.value(), cls, host::class_qualname(cls));
                throw;
            }
        }
        for (nb::handle hint : nb::borrow<nb::dict>(hints).values()) {
            nb::object candidate = annotation_candidate(hint);
            if (!candidate.is_valid() || !is_dataclass_class(candidate) || seen_set.count(candidate.ptr())) continue;
            nb::object name = nb::getattr(candidate, KX_NAME("__name__"));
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
