#include "host/source_lookup.hpp"
#include "host/class_access.hpp"
#include "host/interned_names.hpp"
#include "host/source_file.hpp"

namespace kx::host {

namespace {

// Python 3.12 and later find a file name the line cache holds before they ask
// whether the file exists; 3.11 asks last.
constexpr bool kLineCacheNamesFileFirst = PY_VERSION_HEX >= 0x030C0000;
// Python 3.13's line cache takes a name no file can have (os.stat's
// ValueError) for no file, and holds an empty file as one empty line; its
// findsource takes a class's first line from its __firstlineno__, a
// function's from its code alone, and reads no Apple framework marker
// (".fwork"). Before 3.13 the line cache lets that ValueError out, and
// findsource searches a class's definition in the text and walks back from
// a function's first line to the line that begins its definition.
constexpr bool kPython313 = PY_VERSION_HEX >= 0x030D0000;
// Python 3.12's tokenizer reports a bracket closed without an opening one as
// a SyntaxError, which the block finder takes for the end of the block.
constexpr bool kPython312 = PY_VERSION_HEX >= 0x030C0000;

nb::object line_cache() { return nb::getattr(module("linecache"), "cache"); }

bool contains(nb::handle container, nb::handle key) {
    const int found = PySequence_Contains(container.ptr(), key.ptr());
    if (found < 0) throw nb::python_error();
    return found == 1;
}

bool is_instance(nb::handle obj, PyTypeObject* type) {
    const int r = PyObject_IsInstance(obj.ptr(), reinterpret_cast<PyObject*>(type));
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// name.startswith(part) / name.endswith(part), as the host's code asks them
// of a file name: a str answers here, anything else as its methods answer.
bool has_end(nb::handle name, nb::handle part, int direction) {
    if (PyUnicode_Check(name.ptr()) && PyUnicode_Check(part.ptr())) {
        const Py_ssize_t r = PyUnicode_Tailmatch(name.ptr(), part.ptr(), 0, PY_SSIZE_T_MAX, direction);
        if (r < 0) throw nb::python_error();
        return r == 1;
    }
    return truthy(name.attr(direction < 0 ? "startswith" : "endswith")(part));
}
bool starts_with(nb::handle name, const char* part) { return has_end(name, nb::str(part), -1); }
bool ends_with(nb::handle name, nb::handle part) { return has_end(name, part, +1); }
bool ends_with(nb::handle name, const char* part) { return has_end(name, nb::str(part), +1); }

// A name of text made at run time ("<string>", "<doctest ...>"): the line
// cache reads no file for it.
bool names_made_text(nb::handle name) { return starts_with(name, "<") && ends_with(name, ">"); }

bool ends_with_any(nb::handle name, nb::handle suffixes) {
    for (nb::handle suffix : suffixes)
        if (ends_with(name, suffix)) return true;
    return false;
}

// -- The line cache (linecache) ---------------------------------------------

// The loader of source files and the module that a lazy entry of the line
// cache (`get_lines`, what linecache.lazycache put there) asks for its text;
// nothing for an entry that asks another loader, or that another hand made.
struct SourceFileLoad {
    nb::object loader;
    nb::object name;
};
std::optional<SourceFileLoad> source_file_load_of(nb::handle get_lines) {
    nb::object get_source, name;
    if constexpr (kPython313) {
        // A function of lazycache's own, which holds the name as its default
        // and the loader's get_source in its closure.
        if (!PyFunction_Check(get_lines.ptr()) ||
            PyFunction_GET_GLOBALS(get_lines.ptr()) != PyModule_GetDict(module("linecache").ptr()))
            return std::nullopt;
        PyObject* qualname = reinterpret_cast<PyFunctionObject*>(get_lines.ptr())->func_qualname;
        PyObject* defaults = PyFunction_GET_DEFAULTS(get_lines.ptr());
        PyObject* closure = PyFunction_GET_CLOSURE(get_lines.ptr());
        if (qualname == nullptr || !PyUnicode_Check(qualname) ||
            PyUnicode_CompareWithASCIIString(qualname, "lazycache.<locals>.get_lines") != 0 ||
            defaults == nullptr || PyTuple_GET_SIZE(defaults) != 1 || closure == nullptr ||
            PyTuple_GET_SIZE(closure) != 1)
            return std::nullopt;
        PyObject* held = PyCell_GET(PyTuple_GET_ITEM(closure, 0));
        if (held == nullptr) return std::nullopt;
        get_source = nb::borrow(held);
        name = nb::borrow(PyTuple_GET_ITEM(defaults, 0));
    } else {
        // functools.partial(get_source, name).
        if (Py_TYPE(get_lines.ptr()) != reinterpret_cast<PyTypeObject*>(module_attr("functools", "partial").ptr()))
            return std::nullopt;
        nb::object args = get_lines.attr(KX_NAME("args"));
        if (!PyTuple_Check(args.ptr()) || PyTuple_GET_SIZE(args.ptr()) != 1 ||
            truthy(get_lines.attr(KX_NAME("keywords"))))
            return std::nullopt;
        get_source = get_lines.attr(KX_NAME("func"));
        name = nb::borrow(PyTuple_GET_ITEM(args.ptr(), 0));
    }
    if (!PyMethod_Check(get_source.ptr())) return std::nullopt;
    nb::handle loader = PyMethod_GET_SELF(get_source.ptr());
    if (!is_source_file_loader(loader) ||
        !nb::handle(PyMethod_GET_FUNCTION(get_source.ptr()))
             .is(nb::getattr(module_attr("importlib.machinery", "SourceFileLoader"), "get_source")))
        return std::nullopt;
    return SourceFileLoad{nb::borrow(loader), std::move(name)};
}

// What the lazy entry of the line cache under `filename` gives when asked
// (cache[filename][0]()), or nothing where its loader has no text for it
// (is_no_text_of_loader). The host's loader of source files reads its file
// here; a loader of any other kind is called as it is.
std::optional<nb::object> lazy_entry_text(nb::handle cache, nb::handle filename) {
    nb::object get_lines = nb::borrow(cache[filename])[0];
    try {
        if (std::optional<SourceFileLoad> load = source_file_load_of(get_lines))
            return source_file_loader_text(load->loader, load->name);
        return get_lines();
    } catch (nb::python_error& e) {
        if (!is_no_text_of_loader(e)) throw;
        return std::nullopt;
    }
}

// The lines of the file `fullname` as the line cache reads them (the host's
// tokenizer's decoding); nothing where there is no file to read, or its bytes
// do not decode (the UnicodeDecodeError and SyntaxError of the decoding).
std::optional<nb::object> read_lines(nb::handle fullname) {
    std::optional<std::string> data = file_contents(fullname, true);
    if (!data) return std::nullopt;
    try {
        return source_file_lines(*data, fullname);
    } catch (nb::python_error& e) {
        if (!is_exactly(e, {PyExc_UnicodeDecodeError, PyExc_SyntaxError})) throw;
        // The refusal says why from these very bytes.
        keep_read_bytes(fullname, std::move(*data));
        return std::nullopt;
    }
}

// os.stat for the line cache: nothing for no file; where the name is one no
// file can have, nothing on 3.13 (which takes its ValueError so), the error
// before.
std::optional<FileStatus> cache_file_status(nb::handle fullname) {
    try {
        return file_status(fullname);
    } catch (nb::python_error& e) {
        if (!kPython313 || !is_exactly(e, {PyExc_ValueError, PyExc_UnicodeEncodeError})) throw;
        return std::nullopt;
    }
}

// The lines of the lazy entry's text: the loader's str split at each line
// break (str.splitlines), each with a "\n".
nb::object lines_of_loader_text(nb::handle data) {
    nb::list lines;
    nb::object newline = nb::str("\n");
    for (nb::handle line : data.attr(KX_NAME("splitlines"))()) {
        PyObject* joined = PyNumber_Add(line.ptr(), newline.ptr());
        if (!joined) throw nb::python_error();
        lines.append(nb::steal(joined));
    }
    return lines;
}

// linecache.updatecache(filename, module_globals).
nb::object update_line_cache(nb::handle filename, nb::handle module_globals) {
    nb::handle globals = module_globals.is_valid() ? module_globals : nb::none();
    if (!is_host_function("linecache", "updatecache"))
        return host_function("linecache", "updatecache")(filename, globals);
    nb::object cache = line_cache();
    if (contains(cache, filename) && nb::len(nb::borrow(cache[filename])) != 1)
        cache.attr(KX_NAME("pop"))(filename, nb::none());
    if (!truthy(filename) || names_made_text(filename)) return nb::list();

    nb::object fullname = nb::borrow(filename);
    std::optional<FileStatus> status = cache_file_status(fullname);
    if (!status) {
        if (truthy(host_function("linecache", "lazycache")(filename, globals))) {
            if (std::optional<nb::object> data = lazy_entry_text(cache, filename)) {
                // The loader cannot find the module's text.
                if (data->is_none()) return nb::list();
                cache[filename] =
                    nb::make_tuple(nb::len(*data), nb::none(), lines_of_loader_text(*data), fullname);
                return nb::borrow(cache[filename])[2];
            }
        }
        // A relative name is looked for in each folder of the module search
        // path; an entry that is no path is passed over.
        if (truthy(nb::getattr(module("os.path"), "isabs")(filename))) return nb::list();
        nb::object join = nb::getattr(module("os.path"), "join");
        for (nb::handle folder : nb::getattr(module("sys"), "path")) {
            try {
                fullname = join(folder, filename);
            } catch (nb::python_error& e) {
                if (PyUnicode_Check(folder.ptr()) || !is_exactly(e, {PyExc_TypeError, PyExc_AttributeError})) throw;
                continue;
            }
            status = cache_file_status(fullname);
            if (status) break;
        }
        if (!status) return nb::list();
    }
    std::optional<nb::object> read = read_lines(fullname);
    if (!read) return nb::list();
    nb::object lines = std::move(*read);
    const Py_ssize_t count = PyList_GET_SIZE(lines.ptr());
    if (count == 0) {
        if constexpr (kPython313) {
            nb::list one_empty_line;
            one_empty_line.append(nb::str("\n"));
            lines = std::move(one_empty_line);
        }
    } else {
        nb::handle last = PyList_GET_ITEM(lines.ptr(), count - 1);
        if (!ends_with(last, "\n")) {
            PyObject* ended = PyNumber_Add(last.ptr(), nb::str("\n").ptr());
            if (!ended || PyList_SetItem(lines.ptr(), count - 1, ended) < 0) throw nb::python_error();
        }
    }
    cache[filename] = nb::make_tuple(status->size, status->mtime, lines, fullname);
    return lines;
}

}  // namespace

// linecache.checkcache(filename): an entry read from a file is dropped when
// the file is gone, or its size or time changed.
void check_line_cache(nb::handle filename) {
    if (!is_host_function("linecache", "checkcache")) {
        host_function("linecache", "checkcache")(filename);
        return;
    }
    nb::object cache = line_cache();
    if (!contains(cache, filename)) return;
    nb::object entry = cache[filename];
    if (nb::len(entry) == 1) return;  // a lazy entry stays lazy
    nb::object items = nb::steal(PySequence_Tuple(entry.ptr()));
    if (!items.is_valid()) throw nb::python_error();
    if (PyTuple_GET_SIZE(items.ptr()) != 4)
        raise(PyExc_ValueError, PyTuple_GET_SIZE(items.ptr()) > 4
                                    ? "too many values to unpack (expected 4)"
                                    : "not enough values to unpack (expected 4, got " +
                                          std::to_string(PyTuple_GET_SIZE(items.ptr())) + ")");
    nb::handle size = PyTuple_GET_ITEM(items.ptr(), 0), mtime = PyTuple_GET_ITEM(items.ptr(), 1);
    nb::handle fullname = PyTuple_GET_ITEM(items.ptr(), 3);
    if (mtime.is_none()) return;  // text a loader gave
    std::optional<FileStatus> status = cache_file_status(fullname);
    if (!status || !size.equal(status->size) || !mtime.equal(status->mtime))
        cache.attr(KX_NAME("pop"))(filename, nb::none());
}

bool line_cache_holds_text_of_file(nb::handle filename) {
    check_line_cache(filename);
    nb::object cache = line_cache();
    if (!contains(cache, filename)) return false;
    nb::object entry = cache[filename];
    // A lazy entry, or text a loader gave (no time), was read from no file.
    if (!PyTuple_Check(entry.ptr()) || PyTuple_GET_SIZE(entry.ptr()) != 4) return false;
    return PyTuple_GET_ITEM(entry.ptr(), 1) != Py_None;
}

namespace {

// -- The source lookup (inspect) ----------------------------------------------

// inspect.getsourcefile(obj): the name of the file that holds the text of
// `obj`, or None.
nb::object source_file_of(nb::handle obj) {
    if (!is_host_function("inspect", "getsourcefile")) return host_function("inspect", "getsourcefile")(obj);
    nb::object filename = file_of(obj);
    nb::handle machinery = module("importlib.machinery");
    nb::list bytecode_suffixes(nb::getattr(machinery, "DEBUG_BYTECODE_SUFFIXES"));
    for (nb::handle suffix : nb::getattr(machinery, "OPTIMIZED_BYTECODE_SUFFIXES")) bytecode_suffixes.append(suffix);
    if (ends_with_any(filename, bytecode_suffixes)) {
        nb::object stem = nb::getattr(module("os.path"), "splitext")(filename)[0];
        PyObject* joined = PyNumber_Add(stem.ptr(), nb::getattr(machinery, "SOURCE_SUFFIXES")[0].ptr());
        if (!joined) throw nb::python_error();
        filename = nb::steal(joined);
    } else if (ends_with_any(filename, nb::getattr(machinery, "EXTENSION_SUFFIXES"))) {
        return nb::none();
    } else if (kPython313 && ends_with(filename, ".fwork")) {
        return nb::none();
    }
    if (kLineCacheNamesFileFirst && contains(line_cache(), filename)) return filename;
    if (file_exists(filename)) return filename;
    // A name that is no file's only where the module has a loader.
    nb::object module_of = host_function("inspect", "getmodule")(obj, filename);
    nb::object loader = optional_attr(module_of, KX_NAME("__loader__"));
    if (loader.is_valid() && !loader.is_none()) return filename;
    nb::object spec = optional_attr(module_of, KX_NAME("__spec__"));
    nb::object spec_loader = spec.is_valid() ? optional_attr(spec, KX_NAME("loader")) : nb::object();
    if (spec_loader.is_valid() && !spec_loader.is_none()) return filename;
    if (!kLineCacheNamesFileFirst && contains(line_cache(), filename)) return filename;
    return nb::none();
}

[[noreturn]] void no_source(const char* why) {
    PyErr_SetString(PyExc_OSError, why);
    throw NoSource(nb::python_error());
}

// The index of the line where the class `cls` is defined in `lines`.
nb::object class_first_line(nb::handle cls, nb::handle lines) {
    if constexpr (kPython313) {
        nb::object first;
        try {
            first = nb::getattr(cls, "__dict__")[KX_NAME("__firstlineno__")] - nb::int_(1);
        } catch (nb::python_error& e) {
            if (!is_exactly(e, {PyExc_TypeError, PyExc_KeyError})) throw;
            no_source("source code not available");
        }
        if (first >= nb::int_(nb::len(lines))) no_source("lineno is out of bounds");
        return first;
    } else {
        // The host's own search of the text for the class's definition.
        nb::object source = nb::str("").attr(KX_NAME("join"))(lines);
        nb::object tree = nb::getattr(module("ast"), "parse")(source);
        nb::handle inspect = module("inspect");
        nb::object finder = nb::getattr(inspect, "_ClassFinder")(cls.attr(KX_NAME("__qualname__")));
        try {
            finder.attr("visit")(tree);
        } catch (nb::python_error& e) {
            if (!e.matches(nb::getattr(inspect, "ClassFoundException"))) throw;
            return nb::borrow(e.value().attr(KX_NAME("args")))[0];
        }
        no_source("could not find class definition");
    }
}

// The index of the line where the code `code` is defined in `lines`.
nb::object code_first_line(nb::handle code, nb::handle lines) {
    nb::object first_line = optional_attr(code, KX_NAME("co_firstlineno"));
    if (!first_line.is_valid()) no_source("could not find function definition");
    nb::object index = first_line - nb::int_(1);
    if constexpr (kPython313) {
        if (index >= nb::int_(nb::len(lines))) no_source("lineno is out of bounds");
    } else {
        // Back to the line that begins the definition: its `def`, a decorator,
        // or the lambda it is.
        nb::object pattern = nb::getattr(module("re"), "compile")(
            R"(^(\s*def\s)|(\s*async\s+def\s)|(.*(?<!\w)lambda(:|\s))|^(\s*@))");
        nb::object match = pattern.attr(KX_NAME("match"));
        while (index > nb::int_(0)) {
            PyObject* line = PyObject_GetItem(lines.ptr(), index.ptr());
            if (!line) {
                if (!PyErr_ExceptionMatches(PyExc_IndexError)) throw nb::python_error();
                PyErr_Clear();
                no_source("lineno is out of bounds");
            }
            if (truthy(match(nb::steal(line)))) break;
            index = index - nb::int_(1);
        }
    }
    return index;
}

// inspect.getsourcelines(obj).
nb::object source_lines_of(nb::handle original) {
    if (!is_host_function("inspect", "getsourcelines")) return host_function("inspect", "getsourcelines")(original);
    nb::object obj;
    try {
        obj = unwrap(original);
    } catch (WrapperLoop& e) {
        throw UnreadableText(std::move(e));
    }
    nb::object found = find_source(obj);
    nb::object lines = found[0], index = found[1];
    if (is_instance(obj, &PyTraceBack_Type)) obj = obj.attr(KX_NAME("tb_frame"));
    if (is_instance(obj, &PyModule_Type) ||
        (is_instance(obj, &PyFrame_Type) &&
         obj.attr(KX_NAME("f_code")).attr(KX_NAME("co_name")).equal(nb::str("<module>"))))
        return nb::make_tuple(lines, 0);
    nb::object tail = nb::steal(PyObject_GetItem(
        lines.ptr(), nb::steal(PySlice_New(index.ptr(), nullptr, nullptr)).ptr()));
    if (!tail.is_valid()) throw nb::python_error();
    return nb::make_tuple(block_of(tail), index + nb::int_(1));
}

}  // namespace

nb::object host_function(const char* module_name, const char* name) { return nb::getattr(module(module_name), name); }

bool is_host_function(const char* module_name, const char* name) {
    nb::handle owner = module(module_name);
    nb::object f = nb::getattr(owner, name);
    if (!PyFunction_Check(f.ptr()) || PyFunction_GET_GLOBALS(f.ptr()) != PyModule_GetDict(owner.ptr())) return false;
    PyObject* qualname = reinterpret_cast<PyFunctionObject*>(f.ptr())->func_qualname;
    return qualname != nullptr && PyUnicode_Check(qualname) && PyUnicode_CompareWithASCIIString(qualname, name) == 0;
}

nb::object file_of(nb::handle obj) {
    if (!is_host_function("inspect", "getfile")) return host_function("inspect", "getfile")(obj);
    // The file of a function, a method or a code object, read from its code
    // as the host's getfile reads it.
    nb::object target = nb::borrow(obj);
    if (Py_IS_TYPE(target.ptr(), &PyMethod_Type)) target = nb::borrow(PyMethod_GET_FUNCTION(target.ptr()));
    if (Py_IS_TYPE(target.ptr(), &PyFunction_Type)) target = nb::borrow(PyFunction_GET_CODE(target.ptr()));
    if (Py_IS_TYPE(target.ptr(), &PyCode_Type))
        return nb::borrow(reinterpret_cast<PyCodeObject*>(target.ptr())->co_filename);
    try {
        return host_function("inspect", "getfile")(obj);
    } catch (nb::python_error& e) {
        // The host's getfile finds no file for the object (a built-in, a
        // class of __main__ on 3.13).
        if (!is_exactly(e, {PyExc_TypeError, PyExc_OSError})) throw;
        throw NoSource(std::move(e));
    }
}

bool is_no_text_answer(const nb::python_error& e) {
    if (dynamic_cast<const NoSource*>(&e) != nullptr) return !is_passed_through(e);
    return !source_lookup_is_the_hosts() && is_exactly(e, {PyExc_OSError, PyExc_TypeError});
}

bool source_lookup_is_the_hosts() {
    for (const char* name : {"getsource", "getsourcelines", "findsource", "getsourcefile", "getfile"})
        if (!is_host_function("inspect", name)) return false;
    return true;
}

bool is_no_text_of_loader(const nb::python_error& e) {
    return is_file_unreadable(e) || is_exactly(e, {PyExc_ImportError, PyExc_ModuleNotFoundError}) ||
           e.type().is(module_attr("zipimport", "ZipImportError"));
}

bool is_source_file_loader(nb::handle loader) {
    return Py_TYPE(loader.ptr()) ==
           reinterpret_cast<PyTypeObject*>(module_attr("importlib.machinery", "SourceFileLoader").ptr());
}

std::optional<nb::object> source_file_loader_text(nb::handle loader, nb::handle name) {
    // The loader's get_source: the name must be its own (else ImportError),
    // its file's bytes are decoded as importlib decodes a module's source.
    if (!name.is_none() && loader.attr(KX_NAME("name")).not_equal(name)) return std::nullopt;
    nb::object path = nb::str(loader.attr(KX_NAME("path")));
    std::optional<nb::bytes> data = file_bytes(path);
    if (!data) return std::nullopt;
    return nb::getattr(module("importlib.util"), "decode_source")(*data);
}

nb::object block_of(nb::handle lines) {
    if (!is_host_function("inspect", "getblock")) return host_function("inspect", "getblock")(lines);
    nb::handle inspect = module("inspect");
    nb::object finder = nb::getattr(inspect, "BlockFinder")();
    nb::object eat = finder.attr(KX_NAME("tokeneater"));
    nb::object tokens = nb::getattr(module("tokenize"), "generate_tokens")(nb::iter(lines).attr(KX_NAME("__next__")));
    nb::object last_token;
    auto ends_block = [&](const nb::python_error& e) {
        return is_instance_of(e, nb::getattr(inspect, "EndOfBlock")) || is_instance_of(e, PyExc_IndentationError);
    };
    // The tokenizer's own failures on text it cannot read.
    auto unreadable = [&](const nb::python_error& e) {
        return (!is_passed_through(e) && e.type().is(module_attr("tokenize", "TokenError"))) ||
               is_exactly(e, {PyExc_SyntaxError, PyExc_UnicodeEncodeError});
    };
    try {
        for (nb::handle token : tokens) {
            last_token = nb::borrow(token);
            eat(*last_token);
        }
    } catch (nb::python_error& e) {
        if (kPython312 && !ends_block(e) && is_exactly(e, {PyExc_SyntaxError})) {
            nb::object message = e.value().attr(KX_NAME("msg"));
            if (!contains(message, nb::str("unmatched"))) {
                // Raised as the block finder raises it: without its context.
                PyException_SetCause(e.value().ptr(), nullptr);
                throw UnreadableText(std::move(e));
            }
            if (!last_token.is_valid())
                raise(PyExc_UnboundLocalError, "cannot access local variable '_token' where it is not associated "
                                               "with a value");
            nb::list newline_token;
            newline_token.append(nb::getattr(module("tokenize"), "NEWLINE"));
            for (std::size_t i = 1; i < nb::len(last_token); ++i) newline_token.append(last_token[i]);
            try {
                eat(*newline_token);
            } catch (nb::python_error& again) {
                if (!ends_block(again)) throw;
            }
        } else if (!ends_block(e)) {
            if (unreadable(e)) throw UnreadableText(std::move(e));
            throw;
        }
    }
    tokens.attr(KX_NAME("close"))();
    nb::object end = finder.attr(KX_NAME("last"));
    nb::object block = nb::steal(PyObject_GetItem(lines.ptr(), nb::steal(PySlice_New(nullptr, end.ptr(), nullptr)).ptr()));
    if (!block.is_valid()) throw nb::python_error();
    return block;
}

nb::object line_cache_lines(nb::handle filename, nb::handle module_globals) {
    nb::handle globals = module_globals.is_valid() ? module_globals : nb::none();
    if (!is_host_function("linecache", "getlines")) return host_function("linecache", "getlines")(filename, globals);
    nb::object cache = line_cache();
    if (contains(cache, filename)) {
        nb::object entry = cache[filename];
        if (nb::len(entry) != 1) return nb::borrow(cache[filename])[2];
    }
    try {
        return update_line_cache(filename, module_globals);
    } catch (nb::python_error& e) {
        if (!is_exactly(e, {PyExc_MemoryError})) throw;
        host_function("linecache", "clearcache")();
        return nb::list();
    }
}

nb::object find_source(nb::handle obj) {
    if (!is_host_function("inspect", "findsource")) return host_function("inspect", "findsource")(obj);
    nb::object file = source_file_of(obj);
    if (truthy(file)) {
        check_line_cache(file);
    } else {
        file = file_of(obj);
        // A name of text made at run time may still be in the line cache (or
        // in doctest's, which stands in for it).
        if (!names_made_text(file) || (kPython313 && ends_with(file, ".fwork"))) no_source("source code not available");
    }
    nb::object module_of = host_function("inspect", "getmodule")(obj, file);
    nb::object lines = truthy(module_of) ? line_cache_lines(file, module_of.attr(KX_NAME("__dict__")))
                                         : line_cache_lines(file);
    if (!truthy(lines)) no_source("could not get source code");
    if (is_instance(obj, &PyModule_Type)) return nb::make_tuple(lines, 0);
    if (is_instance(obj, &PyType_Type)) return nb::make_tuple(lines, class_first_line(obj, lines));
    nb::object target = nb::borrow(obj);
    if (is_instance(target, &PyMethod_Type)) target = target.attr(KX_NAME("__func__"));
    if (is_instance(target, &PyFunction_Type)) target = target.attr(KX_NAME("__code__"));
    if (is_instance(target, &PyTraceBack_Type)) target = target.attr(KX_NAME("tb_frame"));
    if (is_instance(target, &PyFrame_Type)) target = target.attr(KX_NAME("f_code"));
    if (is_instance(target, &PyCode_Type)) return nb::make_tuple(lines, code_first_line(target, lines));
    no_source("could not find code object");
}

nb::object source_of(nb::handle obj) {
    if (!is_host_function("inspect", "getsource")) return host_function("inspect", "getsource")(obj);
    return nb::str("").attr(KX_NAME("join"))(source_lines_of(obj)[0]);
}

}  // namespace kx::host
