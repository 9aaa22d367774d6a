#include "interpreter/dataclass_discovery.hpp"
#include "interpreter/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/chained_errors.hpp"
#include "host/class_access.hpp"
#include "host/recursion_guard.hpp"
#include "interpreter/ast_extraction.hpp"
#include "interpreter/signature_extraction.hpp"
#include "interpreter/symbol_resolver.hpp"
#include "interpreter/type_utils.hpp"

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
        raise_diag<Diag::function_uses_non_dataclass>({}, func_name, where.text(), host::py_str(base.attr(KX_NAME("__name__"))));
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
    c.func_name = func_name ? *func_name : host::py_str(func_obj.attr(KX_NAME("__name__")));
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

}  // namespace kx
