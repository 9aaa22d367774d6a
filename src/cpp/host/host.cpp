#include "host/host.hpp"

#include <map>

namespace kx::host {

void raise(PyObject* exc_type, const std::string& message) {
    // Built with its length so a message holding a NUL character is kept whole;
    // invalid UTF-8 is replaced rather than turning the error into another one.
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (!text) throw nb::python_error();
    PyErr_SetObject(exc_type, text);
    Py_DECREF(text);
    throw nb::python_error();
}

void raise_key_error(nb::handle key) {
    PyErr_SetObject(PyExc_KeyError, key.ptr());
    throw nb::python_error();
}

nb::handle module(const char* name) {
    // Keyed by the literal's text; entries are strong references kept for the
    // process lifetime, like the interpreter's own module table.
    static std::map<std::string, PyObject*> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    PyObject* mod = PyImport_ImportModule(name);
    if (!mod) throw nb::python_error();
    cache.emplace(name, mod);
    return mod;
}

nb::handle module_attr(const char* module_name, const char* attr) {
    static std::map<std::pair<std::string, std::string>, PyObject*> cache;
    auto key = std::make_pair(std::string(module_name), std::string(attr));
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    PyObject* value = PyObject_GetAttrString(module(module_name).ptr(), attr);
    if (!value) throw nb::python_error();
    cache.emplace(std::move(key), value);
    return value;
}

namespace {
// UTF-8 of a str; a text the codec refuses (a lone surrogate) is the host's UnicodeEncodeError.
std::string utf8(const nb::str& s) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
    if (!data) throw nb::python_error();
    return std::string(data, static_cast<std::size_t>(size));
}
}  // namespace

std::string py_repr(nb::handle obj) { return utf8(nb::repr(obj)); }

std::string py_str(nb::handle obj) { return utf8(nb::str(obj)); }

bool truthy(nb::handle obj) {
    int r = PyObject_IsTrue(obj.ptr());
    if (r < 0) throw nb::python_error();
    return r != 0;
}

std::int64_t to_int64(nb::handle obj, std::string_view what) {
    if (!PyLong_Check(obj.ptr()))
        raise_type_error(std::string(what) + " must be an int, got " + py_repr(obj));
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
    if (overflow != 0) raise_value_error(std::string(what) + " is outside signed 64-bit: " + py_repr(obj));
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    return static_cast<std::int64_t>(v);
}

nb::object get_item(nb::handle mapping, const char* key) {
    nb::str k(key);
    PyObject* v = PyObject_GetItem(mapping.ptr(), k.ptr());
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

nb::object get_optional(nb::handle mapping, const char* key) {
    nb::str k(key);
    if (PyDict_Check(mapping.ptr())) {
        PyObject* v = PyDict_GetItemWithError(mapping.ptr(), k.ptr());
        if (!v) {
            if (PyErr_Occurred()) throw nb::python_error();
            return nb::object();
        }
        return nb::borrow(v);
    }
    int has = PySequence_Contains(mapping.ptr(), k.ptr());
    if (has < 0) throw nb::python_error();
    if (!has) return nb::object();
    return get_item(mapping, key);
}

}  // namespace kx::host
