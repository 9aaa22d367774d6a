// Interned Python strings for names the core looks up again and again
// (syntax-tree fields, record keys). Each name is made once, at its first use,
// so a lookup costs no new string and hits the host's precomputed hash:
//   nb::object body = node.attr(KX_NAME("body"));
//   PyDict_GetItemWithError(record.ptr(), KX_NAME("op").ptr());
#pragma once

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
template <NameLiteral S>
nb::handle interned() {
    static PyObject* const name = PyUnicode_InternFromString(S.chars);
    return name;
}

}  // namespace kx::host

#define KX_NAME(literal) (::kx::host::interned<::kx::host::NameLiteral{literal}>())
