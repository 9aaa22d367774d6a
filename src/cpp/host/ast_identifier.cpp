/*
 * Fetches an attribute, insists on str and copies its UTF-8 bytes by length, so embedded nulls
 * survive; text with a lone surrogate raises when encoded.
 */
#include "host/ast_identifier.hpp"

namespace kx::ast {

std::string identifier(nb::handle node, const char* field) {
    nb::object value = node.attr(field);
    if (!PyUnicode_Check(value.ptr())) {
        PyErr_SetString(PyExc_TypeError, "AST identifier must be of type str");
        throw nb::python_error();
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (text == nullptr) throw nb::python_error();
    return std::string(text, static_cast<std::size_t>(size));
}

}  // namespace kx::ast
