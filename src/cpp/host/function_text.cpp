#include "host/function_text.hpp"
#include "host/class_access.hpp"
#include "host/interned_names.hpp"
#include "host/source_file.hpp"
#include "host/source_lookup.hpp"

namespace kx::host {

namespace {

// `value` is a str equal to the str `filename`.
bool same_file_name(nb::handle value, nb::handle filename) {
    if (!value.is_valid() || !PyUnicode_Check(value.ptr())) return false;
    const int order = PyUnicode_Compare(value.ptr(), filename.ptr());
    if (order == -1 && PyErr_Occurred()) throw nb::python_error();
    return order == 0;
}

// The loader of `module` names `filename` as the module's file: the loader the
// host's line cache reads a module's text through (the loader of its
// __spec__, else its __loader__), asked for the file of the name the cache
// asks it for the text of (the name of its __spec__, else its __name__). A
// module made from a loader without a file location (a ModuleSpec given an
// origin of its own) has no __file__, and this loader is still the one that
// made its code.
bool loader_names_file(nb::handle module, nb::handle filename) {
    nb::object module_spec = optional_attr(module, KX_NAME("__spec__"));
    if (module_spec.is_valid() && module_spec.is_none()) module_spec = nb::object();
    nb::object loader = module_spec.is_valid() ? optional_attr(module_spec, KX_NAME("loader")) : nb::object();
    if (!loader.is_valid() || loader.is_none()) loader = optional_attr(module, KX_NAME("__loader__"));
    if (!loader.is_valid() || loader.is_none()) return false;
    nb::object name = module_spec.is_valid() ? optional_attr(module_spec, KX_NAME("name")) : nb::object();
    if (!name.is_valid() || !PyUnicode_Check(name.ptr()) || PyUnicode_GET_LENGTH(name.ptr()) == 0)
        name = optional_attr(module, KX_NAME("__name__"));
    if (!name.is_valid() || !PyUnicode_Check(name.ptr())) return false;
    nb::object get_filename = optional_attr(loader, KX_NAME("get_filename"));
    if (!get_filename.is_valid() || !PyCallable_Check(get_filename.ptr())) return false;
    try {
        return same_file_name(get_filename(name), filename);
    } catch (nb::python_error& e) {
        // A loader that cannot find the module (ImportError) names no file.
        if (!is_no_text_of_loader(e)) throw;
        return false;
    }
}

// The module of the module table that the function `function` names as its
// own (its __module__, as the host's source lookup finds a function's module)
// was loaded from the file `filename`: its __file__ names it, or its loader
// does.
bool module_loaded_from(nb::handle function, nb::handle filename) {
    nb::handle module_name = PyFunction_GET_MODULE(function.ptr());
    if (!module_name.is_valid()) return false;
    // The table as the interpreter holds it, without an import: while the
    // interpreter finalizes it may be gone or empty.
    PyObject* modules = PySys_GetObject("modules");
    if (modules == nullptr || !PyDict_Check(modules)) return false;
    PyObject* found = PyDict_GetItemWithError(modules, module_name.ptr());
    if (found == nullptr) {
        if (!PyErr_Occurred()) return false;
        // A __module__ the table cannot be asked about (unhashable).
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
        PyErr_Clear();
        return false;
    }
    nb::object module = nb::borrow(found);
    return same_file_name(optional_attr(module, KX_NAME("__file__")), filename) ||
           loader_names_file(module, filename);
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

nb::handle function_file_name(nb::handle function) {
    return reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function.ptr()))->co_filename;
}

}  // namespace

std::optional<nb::python_error> own_text_missing(nb::handle function) {
    if (!PyFunction_Check(function.ptr())) return std::nullopt;
    nb::handle filename = function_file_name(function);
    if (!PyUnicode_Check(filename.ptr())) return std::nullopt;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(filename.ptr());
    if (length > 1 && PyUnicode_READ_CHAR(filename.ptr(), 0) == '<' &&
        PyUnicode_READ_CHAR(filename.ptr(), length - 1) == '>')
        return std::nullopt;
    if (module_loaded_from(function, filename) || line_cache_holds_text(filename)) return std::nullopt;
    // No file of that name, or a name no file can have (a null character, a
    // surrogate the file system's encoding cannot write).
    std::optional<nb::python_error> missing;
    try {
        if (file_status(filename, &missing)) return std::nullopt;
    } catch (nb::python_error& e) {
        if (!is_exactly(e, {PyExc_ValueError, PyExc_UnicodeEncodeError})) throw;
        return std::move(e);
    }
    return missing;
}

bool defined_by_running_file(nb::handle function) {
    if (!PyFunction_Check(function.ptr())) return false;
    nb::handle filename = function_file_name(function);
    if (!PyUnicode_Check(filename.ptr())) return false;
    PyObject* globals = PyFunction_GET_GLOBALS(function.ptr());
    if (globals == nullptr || !PyDict_Check(globals)) return false;
    PyObject* file = PyDict_GetItemWithError(globals, KX_NAME("__file__").ptr());
    if (file == nullptr) {
        if (PyErr_Occurred()) throw nb::python_error();
        return false;
    }
    return same_file_name(file, filename);
}

std::optional<LoaderMade> made_by_loader(nb::handle function) {
    if (!function.is_valid() || !PyFunction_Check(function.ptr())) return std::nullopt;
    PyObject* globals = PyFunction_GET_GLOBALS(function.ptr());
    if (globals == nullptr || !PyDict_Check(globals)) return std::nullopt;
    {
        nb::dict names = nb::borrow<nb::dict>(globals);
        nb::object module_spec = names.contains(KX_NAME("__spec__")) ? nb::object(names[KX_NAME("__spec__")])
                                                                      : nb::object();
        nb::object loader, name;
        if (module_spec.is_valid() && !module_spec.is_none()) {
            loader = optional_attr(module_spec, KX_NAME("loader"));
            name = optional_attr(module_spec, KX_NAME("name"));
        }
        if ((!loader.is_valid() || loader.is_none()) && names.contains(KX_NAME("__loader__"))) {
            loader = names[KX_NAME("__loader__")];
            name = names.contains(KX_NAME("__name__")) ? nb::object(names[KX_NAME("__name__")]) : nb::object();
        }
        if (!loader.is_valid() || loader.is_none() || !name.is_valid() || !PyUnicode_Check(name.ptr()))
            return std::nullopt;
        LoaderMade made{message_text(name), false, std::nullopt, false, loader, name};
        made.compiles_under_named_file =
            Py_TYPE(loader.ptr()) ==
            reinterpret_cast<PyTypeObject*>(module_attr("importlib.machinery", "SourceFileLoader").ptr());
        PyObject* modules = PySys_GetObject("modules");
        if (modules != nullptr && PyDict_Check(modules)) {
            PyObject* found = PyDict_GetItemWithError(modules, name.ptr());
            if (found == nullptr && PyErr_Occurred()) throw nb::python_error();
            if (found != nullptr && PyModule_Check(found)) made.in_table = PyModule_GetDict(found) == globals;
        }
        nb::object get_filename = optional_attr(loader, KX_NAME("get_filename"));
        if (get_filename.is_valid() && PyCallable_Check(get_filename.ptr())) {
            try {
                nb::object file = get_filename(name);
                if (PyUnicode_Check(file.ptr())) made.named_file = message_text(file);
            } catch (nb::python_error& e) {
                // A loader that cannot name a file for the module.
                if (!is_no_text_of_loader(e)) throw;
            }
        }
        return made;
    }
}

bool loader_gives_text(const LoaderMade& made) {
    if (!made.loader.is_valid() || !made.name.is_valid()) return false;
    if (is_source_file_loader(made.loader)) {
        try {
            std::optional<nb::object> text = source_file_loader_text(made.loader, made.name);
            return text && PyUnicode_Check(text->ptr());
        } catch (nb::python_error& e) {
            // Bytes that do not decode as the module's source.
            if (!is_exactly(e, {PyExc_UnicodeDecodeError, PyExc_SyntaxError})) throw;
            return false;
        }
    }
    nb::object get_source = optional_attr(made.loader, KX_NAME("get_source"));
    if (!get_source.is_valid() || !PyCallable_Check(get_source.ptr())) return false;
    try {
        return PyUnicode_Check(get_source(made.name).ptr());
    } catch (nb::python_error& e) {
        // The loader cannot give the text (its file is gone, it cannot find
        // the module): nothing is read through it.
        if (!is_no_text_of_loader(e)) throw;
        return false;
    }
}

}  // namespace kx::host
