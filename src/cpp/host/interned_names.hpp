// Interned Python strings for names the core looks up again and again
// (syntax-tree fields, record keys). Each name is made once, at its first use,
// so a lookup costs no new string and hits the host's precomputed hash:
//   nb::object body = node.attr(KX_NAME("body"));
//   PyDict_GetItemWithError(record.ptr(), KX_NAME("op").ptr());
#pragma once

#include "host/first_use.hpp"
#include "host/host.hpp"

#include <algorithm>
#include <cstddef>

namespace kx::host {

template <std::size_t N>
struct NameLiteral {
    constexpr NameLiteral(const char (&s)[N]) { std::copy_n(s, N, chars); }
    char chars[N];
};

// One interned string per distinct literal, kept for the life of the process.
// A string that cannot be made (no memory) is the host's error, and the next
// use tries again.
template <NameLiteral S>
nb::handle interned() {
    static constinit BuiltOnce<PyObject> name{"interned name"};
    return name.get([] {
        PyObject* made = PyUnicode_InternFromString(S.chars);
        if (!made) throw nb::python_error();
        return made;
    });
}

// Item lookups by a key object (an interned name): the same as the
// const char* forms of host.hpp without making the key string again.
inline nb::object get_item(nb::handle mapping, nb::handle key) {
    PyObject* v = PyObject_GetItem(mapping.ptr(), key.ptr());
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

// The value under `key`, or an invalid object when the mapping has none.
inline nb::object get_optional(nb::handle mapping, nb::handle key) {
    if (PyDict_Check(mapping.ptr())) {
        PyObject* v = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
        if (!v) {
            if (PyErr_Occurred()) throw nb::python_error();
            return nb::object();
        }
        return nb::borrow(v);
    }
    int has = PySequence_Contains(mapping.ptr(), key.ptr());
    if (has < 0) throw nb::python_error();
    if (!has) return nb::object();
    return get_item(mapping, key);
}

}  // namespace kx::host

#define KX_NAME(literal) (::kx::host::interned<::kx::host::NameLiteral{literal}>())
