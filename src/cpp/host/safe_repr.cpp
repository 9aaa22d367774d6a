#include "host/safe_repr.hpp"
#include "host/interned_names.hpp"

namespace kx::host {

namespace {

// The attribute as the class's method resolution order finds it, without
// running descriptors; a borrowed reference, null when absent.
PyObject* class_lookup(PyTypeObject* type, const char* name) {
    nb::str key(name);
    return _PyType_Lookup(type, key.ptr());
}

// The __repr__ found on `type` is one the host implements: a slot or method
// of a built-in class, or a function of the host's own library (the typing
// forms, the enum classes and their members).
bool repr_is_hosts(PyTypeObject* type) {
    PyObject* repr = class_lookup(type, "__repr__");
    if (repr == nullptr || !PyFunction_Check(repr)) return true;
    PyObject* module_name = reinterpret_cast<PyFunctionObject*>(repr)->func_module;
    if (module_name == nullptr || !PyUnicode_Check(module_name)) return false;
    std::string top = message_text(module_name);
    top = top.substr(0, top.find('.'));
    nb::object stdlib = nb::getattr(module("sys"), "stdlib_module_names", nb::none());
    if (stdlib.is_none()) return false;
    int found = PySequence_Contains(stdlib.ptr(), nb::str(top.c_str()).ptr());
    if (found < 0) {
        PyErr_Clear();
        return false;
    }
    return found == 1;
}

std::string text_attr(nb::handle obj, const char* name) {
    PyObject* value = PyObject_GetAttrString(obj.ptr(), name);
    if (value == nullptr) {
        PyErr_Clear();
        return std::string();
    }
    nb::object held = nb::steal(value);
    return PyUnicode_Check(value) ? message_text(held) : std::string();
}

}  // namespace

std::string qualified_class_name(nb::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (!PyType_Check(cls.ptr())) type = Py_TYPE(cls.ptr());
    nb::handle as_object(reinterpret_cast<PyObject*>(type));
    // The type's own slots: reading them runs no code of the user's.
    std::string qualname = text_attr(as_object, "__qualname__");
    if (qualname.empty()) qualname = type->tp_name;
    std::string module_name = text_attr(as_object, "__module__");
    if (module_name.empty() || module_name == "builtins") return qualname;
    return module_name + "." + qualname;
}

std::string class_qualname(nb::handle cls) {
    auto* type = PyType_Check(cls.ptr()) ? reinterpret_cast<PyTypeObject*>(cls.ptr()) : Py_TYPE(cls.ptr());
    std::string qualname = text_attr(nb::handle(reinterpret_cast<PyObject*>(type)), "__qualname__");
    return qualname.empty() ? std::string(type->tp_name) : qualname;
}

std::string safe_repr(nb::handle obj) {
    if (PyType_Check(obj.ptr())) {
        if (repr_is_hosts(Py_TYPE(obj.ptr()))) return py_repr(obj);
        return "<class '" + class_qualname(obj) + "'>";
    }
    if (repr_is_hosts(Py_TYPE(obj.ptr()))) return py_repr(obj);
    const std::string type_name = class_qualname(obj);
    int is_member = PyObject_IsInstance(obj.ptr(), module_attr("enum", "Enum").ptr());
    if (is_member < 0) PyErr_Clear();
    if (is_member == 1) {
        std::string member = text_attr(obj, "_name_");
        if (!member.empty()) return "<" + type_name + "." + member + ">";
    }
    return "<" + type_name + " object>";
}

std::string describe_object(nb::handle obj) {
    if (obj.is_none()) return "None";
    return "an object of type '" + qualified_class_name(obj) + "'";
}

}  // namespace kx::host
