#include "host/function_text.hpp"
#include "host/class_access.hpp"
#include "host/interned_names.hpp"

namespace kx::host {

namespace {

// The module of the module table that the function `function` names as its
// own (its __module__, as the host's source lookup finds a function's module)
// was loaded from the file `filename`.
bool module_loaded_from(nb::handle function, nb::handle filename) {
    nb::handle module_name = PyFunction_GET_MODULE(function.ptr());
    if (!module_name.is_valid()) return false;
    try {
        nb::object found = module("sys").attr(KX_NAME("modules")).attr(KX_NAME("get"))(module_name, nb::none());
        if (found.is_none()) return false;
        nb::object file = optional_attr(found, KX_NAME("__file__"));
        if (!file.is_valid() || !PyUnicode_Check(file.ptr())) return false;
        const int order = PyUnicode_Compare(file.ptr(), filename.ptr());
        if (order == -1 && PyErr_Occurred()) throw nb::python_error();
        return order == 0;
    } catch (nb::python_error& e) {
        // A __module__ the table cannot be asked about (unhashable), a module
        // whose attribute lookup raises: no module of that file.
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

// The line cache holds text under exactly the name `filename` that is no copy
// of a file: an entry without a modification time, which the cache keeps
// whatever the disk holds (the text the code that made the function put
// there). A lazy entry, which holds a module's loader and no text yet, is none.
bool line_cache_holds_text(nb::handle filename) {
    nb::object entry = nb::getattr(module("linecache"), "cache").attr(KX_NAME("get"))(filename, nb::none());
    return PyTuple_Check(entry.ptr()) && PyTuple_GET_SIZE(entry.ptr()) == 4 &&
           PyTuple_GET_ITEM(entry.ptr(), 1) == Py_None;
}

}  // namespace

std::optional<nb::python_error> own_text_missing(nb::handle function) {
    if (!PyFunction_Check(function.ptr())) return std::nullopt;
    nb::handle filename = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function.ptr()))->co_filename;
    if (!PyUnicode_Check(filename.ptr())) return std::nullopt;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(filename.ptr());
    if (length > 1 && PyUnicode_READ_CHAR(filename.ptr(), 0) == '<' &&
        PyUnicode_READ_CHAR(filename.ptr(), length - 1) == '>')
        return std::nullopt;
    if (module_loaded_from(function, filename) || line_cache_holds_text(filename)) return std::nullopt;
    try {
        module_attr("os", "stat")(filename);
    } catch (nb::python_error& e) {
        // No file of that name, or a name no file can have (a null character,
        // a surrogate the file system's encoding cannot write).
        if (!e.matches(PyExc_OSError) && !e.matches(PyExc_ValueError)) throw;
        return std::move(e);
    }
    return std::nullopt;
}

}  // namespace kx::host
