#include "host/class_access.hpp"
#include "host/interned_names.hpp"
#include "host/source_lookup.hpp"

#include <optional>
#include <unordered_set>
#include <vector>

namespace kx::host {

nb::object optional_attr(nb::handle obj, nb::handle name) {
    PyObject* v = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (!v) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return nb::object();
    }
    return nb::steal(v);
}

nb::object optional_attr(nb::handle obj, const char* name) {
    nb::object key = nb::steal(PyUnicode_FromString(name));
    if (!key.is_valid()) throw nb::python_error();
    return optional_attr(obj, key);
}

std::string str_attr(nb::handle obj, nb::handle name) {
    nb::object v = optional_attr(obj, name);
    if (!v.is_valid() || !PyUnicode_Check(v.ptr())) return std::string();
    return message_text(v);
}

std::string str_attr(nb::handle obj, const char* name) {
    nb::object v = optional_attr(obj, name);
    if (!v.is_valid() || !PyUnicode_Check(v.ptr())) return std::string();
    return message_text(v);
}

std::string name_text(nb::handle obj) {
    nb::object v = optional_attr(obj, KX_NAME("__name__"));
    if (!v.is_valid() || !PyUnicode_Check(v.ptr())) return std::string();
    return message_text(v);
}

std::string module_name(nb::handle obj) {
    nb::object m = optional_attr(obj, KX_NAME("__module__"));
    if (!m.is_valid() || m.is_none()) return "<unknown>";
    // Shown as a function's name is: any text the host holds, a lone
    // surrogate as its escape. What the str() of an object of the model's
    // that is no str raises leaves as it is.
    return message_text(m);
}

bool is_plain_class(nb::handle tp) {
    // An ordinary class (`int`, a dataclass) or an enum class: typing gives it
    // no origin and no arguments. typing.Generic is a plain class with an origin
    // of its own; any other metaclass may be a typing construct and takes the
    // general route.
    if (!PyType_Check(tp.ptr())) return false;
    nb::handle meta = reinterpret_cast<PyObject*>(Py_TYPE(tp.ptr()));
    if (meta.is(reinterpret_cast<PyObject*>(&PyType_Type))) return !tp.is(module_attr("typing", "Generic"));
    return meta.is(module_attr("enum", "EnumMeta"));
}

nb::object get_origin(nb::handle tp) {
    if (is_plain_class(tp)) return nb::none();
    return module_attr("typing", "get_origin")(tp);
}

nb::tuple get_args(nb::handle tp) {
    if (is_plain_class(tp)) return nb::tuple();
    return nb::borrow<nb::tuple>(module_attr("typing", "get_args")(tp));
}

bool is_union_origin(nb::handle origin) {
    return origin.is(module_attr("typing", "Union")) || origin.is(module_attr("types", "UnionType"));
}

nb::handle none_type() { return reinterpret_cast<PyObject*>(Py_TYPE(Py_None)); }

nb::object unwrap(nb::handle func) {
    if (!is_host_function("inspect", "unwrap")) return host_function("inspect", "unwrap")(func);
    nb::handle link_name = KX_NAME("__wrapped__");
    // The objects met, kept alive so that no other object takes an address
    // met before (the host's memo keeps them by id for the same reason).
    std::vector<nb::object> met{nb::borrow(func)};
    std::unordered_set<PyObject*> seen{func.ptr()};
    const auto limit = static_cast<std::size_t>(Py_GetRecursionLimit());
    nb::object current = nb::borrow(func);
    while (true) {
#if PY_VERSION_HEX >= 0x030D0000
        const int is_class = PyObject_IsInstance(current.ptr(), reinterpret_cast<PyObject*>(&PyType_Type));
        if (is_class < 0) throw nb::python_error();
        if (is_class) break;
#endif
        // hasattr: only an AttributeError says there is no link.
        if (!optional_attr(current, link_name).is_valid()) break;
        current = nb::getattr(current, link_name);
        if (seen.contains(current.ptr()) || met.size() >= limit) {
            nb::object shown = nb::steal(PyObject_Repr(func.ptr()));
            if (!shown.is_valid()) throw nb::python_error();
            nb::object text = nb::steal(PyUnicode_FromFormat("wrapper loop when unwrapping %U", shown.ptr()));
            if (!text.is_valid()) throw nb::python_error();
            PyErr_SetObject(PyExc_ValueError, text.ptr());
            throw WrapperLoop(nb::python_error());
        }
        seen.insert(current.ptr());
        met.push_back(current);
    }
    return current;
}

nb::object function_read_for(nb::handle func_obj) {
    nb::object target = nb::borrow(func_obj);
    if (!PyFunction_Check(target.ptr()) || optional_attr(target, KX_NAME("__wrapped__")).is_valid()) {
        try {
            target = unwrap(func_obj);
        } catch (WrapperLoop&) {
            // No function behind the links.
            return nb::object();
        }
    }
    if (PyMethod_Check(target.ptr())) target = nb::borrow(PyMethod_GET_FUNCTION(target.ptr()));
    return PyFunction_Check(target.ptr()) ? target : nb::object();
}

bool has_code_signature(nb::handle obj) {
    if (!PyFunction_Check(obj.ptr())) return false;
    PyObject* dict = reinterpret_cast<PyFunctionObject*>(obj.ptr())->func_dict;
    return dict == nullptr || PyDict_GET_SIZE(dict) == 0;
}

bool is_dataclass_class(nb::handle obj) {
    return PyType_Check(obj.ptr()) && truthy(module_attr("dataclasses", "is_dataclass")(obj));
}

namespace {

// The namespace a class body filled (a dict), or a null object when the host
// gives none.
nb::object class_namespace(PyObject* type) {
#if PY_VERSION_HEX >= 0x030C0000
    return nb::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(type)));
#else
    return nb::borrow(reinterpret_cast<PyTypeObject*>(type)->tp_dict);
#endif
}

}  // namespace

MethodKind method_kind(nb::handle cls, nb::handle name) {
    if (!PyType_Check(cls.ptr())) return MethodKind::other;
    nb::object order = nb::borrow(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_mro);
    if (!order.is_valid() || !PyTuple_Check(order.ptr())) return MethodKind::other;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(order.ptr()); ++i) {
        PyObject* base = PyTuple_GET_ITEM(order.ptr(), i);
        if (!PyType_Check(base)) continue;
        nb::object names = class_namespace(base);
        if (!names.is_valid() || !PyDict_Check(names.ptr())) continue;
        PyObject* found = PyDict_GetItemWithError(names.ptr(), name.ptr());
        if (!found) {
            if (PyErr_Occurred()) throw nb::python_error();
            continue;
        }
        if (PyObject_TypeCheck(found, &PyStaticMethod_Type)) return MethodKind::static_method;
        if (PyObject_TypeCheck(found, &PyClassMethod_Type)) return MethodKind::class_method;
        return MethodKind::other;
    }
    return MethodKind::other;
}

std::pair<nb::object, bool> unwrap_optional(nb::handle tp) {
    nb::object origin = get_origin(tp);
    if (origin.is(module_attr("typing", "Union")) || origin.is(module_attr("types", "UnionType"))) {
        nb::object args = get_args(tp);
        nb::handle none_cls = none_type();
        if (nb::len(args) == 2) {
            nb::object first = args[0], second = args[1];
            if (second.is(none_cls)) return {first, true};
            if (first.is(none_cls)) return {second, true};
        }
    }
    return {nb::borrow(tp), false};
}

}  // namespace kx::host
