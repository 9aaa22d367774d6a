#include "interpreter/intake/ast_extraction.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "host/chained_errors.hpp"
#include "host/function_reader.hpp"
#include "host/function_text.hpp"
#include "host/class_access.hpp"
#include "host/safe_repr.hpp"
#include "host/source_file.hpp"
#include "host/source_lookup.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

namespace kx {

namespace {

constexpr std::string_view kBuiltinFunctionNames[] = {
    "abs",  "all",      "any",     "bool",     "classmethod", "delattr",      "dict",  "enumerate",
    "False", "filter",  "float",   "getattr",  "hasattr",     "int",          "isinstance", "len",
    "list", "map",      "max",     "min",      "None",        "object",       "print", "property",
    "range", "reversed", "set",    "setattr",  "sorted",      "staticmethod", "str",   "sum",
    "super", "True",    "tuple",   "type",     "zip",
};

std::string not_in_source_file_message(std::string_view name) {
    return diag_text<Diag::source_not_in_file>(name);
}

std::string dynamic_function_message(std::string_view name, const std::string& filename) {
    return diag_text<Diag::source_of_dynamic_function>(name, filename);
}

// The errors the host's parser raises for text it does not take: invalid
// syntax, text it does not take as source (a null character, a lone
// surrogate), text nested past its recursion limit or too large for it. The
// parser is no Python code (see host::host_parse): no signal handler runs in
// it, unless a warning it gives calls a hook of the program's.
bool is_parser_refusal(const nb::python_error& e) {
    return host::is_instance_of(e, PyExc_SyntaxError) || host::is_instance_of(e, PyExc_ValueError) ||
           host::is_instance_of(e, PyExc_RecursionError) || host::is_instance_of(e, PyExc_MemoryError);
}

// "UnicodeDecodeError: 'utf-8' codec can't decode ..." of a caught error.
std::string caught_error_text(const nb::python_error& e) {
    return host::qualified_class_name(e.type()) + ": " + host::message_text(e.value());
}

// A refusal of the text read for the function `func_obj`, with the note
// that shows where the function is defined (its text cannot show it).
[[noreturn]] void refuse_function_text(nb::handle func_obj, std::string_view name, const std::string& message,
                                       const nb::python_error* cause = nullptr) {
    try {
        if (cause) host::raise_from(PyExc_ValueError, message, *cause);
        host::raise_value_error(message);
    } catch (nb::python_error& e) {
        attach_definition_note(e.value(), func_obj, name);
        throw;
    }
}

// A function's text that the host's parser refuses: invalid syntax or text it
// does not take as source (a null character, a lone surrogate), or text it
// cannot hold (nested past its recursion limit, or so long or deep that its
// own stack runs out of memory). Refused as a ValueError that says why, with
// the parser's error as the context; any other error is left to the caller.
void refuse_unparsable_text(std::string_view name, const nb::python_error& e) {
    if (!is_parser_refusal(e)) return;
    const std::string why = host::message_text(e.value());
    if (e.matches(PyExc_SyntaxError) || e.matches(PyExc_ValueError))
        host::raise_with_context(PyExc_ValueError, diag_text<Diag::invalid_function_syntax>(why), e);
    if (e.matches(PyExc_RecursionError))
        host::raise_with_context(PyExc_ValueError, diag_text<Diag::function_text_too_deep>(name, why), e);
    if (e.matches(PyExc_MemoryError))
        host::raise_with_context(PyExc_ValueError, diag_text<Diag::function_text_too_large>(name), e);
}


// The text has at least two lines once surrounding whitespace is stripped.
bool is_multiline(nb::handle text) {
    nb::object stripped = text.attr(KX_NAME("strip"))();
    // Asked of the str itself: the text need not have a UTF-8 form.
    int found = PySequence_Contains(stripped.ptr(), nb::str("\n").ptr());
    if (found < 0) throw nb::python_error();
    return host::truthy(text) && found == 1;
}

nb::object dedent(nb::handle text) { return host::module_attr("textwrap", "dedent")(text); }

// inspect.getsource is the host's own function: only then may the quick block
// finder below stand in for it.
bool host_source_lookup_is_standard() { return host::is_host_function("inspect", "getsource"); }

// The host's source lookup finds no text for the object `obj`
// (host::is_no_text_answer).
bool is_lookup_failure(const nb::python_error& e) { return host::is_no_text_answer(e); }

using host::file_exists;

bool is_nested_function(nb::handle func, std::string_view name) {
    nb::object qualname = nb::getattr(func, KX_NAME("__qualname__"), nb::none());
    std::string text = qualname.is_none() ? std::string(name) : host::message_text(qualname);
    return text.find("<locals>") != std::string::npos;
}

// The text of a host str without the whitespace and line break it ends with.
std::string without_trailing_space(std::string text) {
    text.erase(text.find_last_not_of(" \t\r\n\f") + 1);
    return text;
}

// The note on a function refused as not defined in a source file because its
// whole definition is one line, `def f(x: int) -> int: return x`: the same
// definition with its body on a line of its own. Nothing for any other text
// of one line (a line of another function's file read for a function made
// without source, a text that does not parse as that function's `def`).
std::optional<std::string> body_on_def_line_note(nb::handle func_obj, nb::handle source, std::string_view name) {
    return host::or_empty_on_error([&]() -> std::optional<std::string> {
        nb::object tree = host::parse_function_source(source);
        nb::object body = tree.attr(KX_NAME("body"));
        if (nb::len(body) != 1) return std::nullopt;
        nb::object node = body[0];
        if (ast::kind(node) != ast::Kind::FunctionDef) return std::nullopt;
        // The `def` must be that of the function read: its own name, or the
        // name of the code of the function a wrapper keeps.
        const std::string def_name = host::message_text(node.attr(KX_NAME("name")));
        nb::object read = function_read_for(func_obj);
        const bool named = def_name == name ||
                           (read.is_valid() &&
                            def_name == host::message_text(reinterpret_cast<PyCodeObject*>(
                                            PyFunction_GET_CODE(read.ptr()))->co_name));
        nb::object statements = node.attr(KX_NAME("body"));
        if (!named || nb::len(statements) == 0) return std::nullopt;
        const std::optional<std::int64_t> def_line = ast::lineno(node);
        const std::optional<std::int64_t> body_line = ast::lineno(statements[0]);
        const std::optional<std::int64_t> body_col = ast::col_offset(statements[0]);
        if (!def_line || def_line != body_line || !body_col || *def_line != 1) return std::nullopt;
        // The column is a UTF-8 offset into the line, as the text here is held.
        const std::string line = host::py_str(source);
        const auto col = static_cast<std::size_t>(*body_col);
        if (col == 0 || col >= line.size()) return std::nullopt;
        return diag_text<Diag::note_body_on_def_line>(name, without_trailing_space(line.substr(0, col)),
                                                      without_trailing_space(line.substr(col)));
    });
}

// The note on a function refused as not defined in a source file because it
// wraps a built-in (`@functools.wraps(math.sqrt)`), whose text the host's
// source lookup reads in place of the wrapper's and does not find: it names
// the wrapper and the built-in. Nothing for a function that wraps no
// built-in (a function of a class of Python code, a callable without a name).
std::optional<std::string> wrapper_of_builtin_note(nb::handle func_obj) {
    return host::or_empty_on_error([&]() -> std::optional<std::string> {
        nb::handle func = PyMethod_Check(func_obj.ptr()) ? nb::handle(PyMethod_GET_FUNCTION(func_obj.ptr())) : func_obj;
        if (!PyFunction_Check(func.ptr()) || !host::optional_attr(func, KX_NAME("__wrapped__")).is_valid())
            return std::nullopt;
        nb::object target = host::unwrap(func);
        // A built-in: an object of a type of the interpreter or of an
        // extension (not a class of Python code), which is no class itself.
        if (PyType_Check(target.ptr()) || PyFunction_Check(target.ptr()) || PyMethod_Check(target.ptr()) ||
            PyType_HasFeature(Py_TYPE(target.ptr()), Py_TPFLAGS_HEAPTYPE))
            return std::nullopt;
        nb::object qualname = host::optional_attr(target, KX_NAME("__qualname__"));
        if (!qualname.is_valid() || !PyUnicode_Check(qualname.ptr()))
            qualname = host::optional_attr(target, KX_NAME("__name__"));
        if (!qualname.is_valid() || !PyUnicode_Check(qualname.ptr())) return std::nullopt;
        std::string shown = host::message_text(qualname);
        nb::object module = host::optional_attr(target, KX_NAME("__module__"));
        if (module.is_valid() && PyUnicode_Check(module.ptr()) && host::message_text(module) != "builtins")
            shown = host::message_text(module) + "." + shown;
        const std::string wrapper =
            host::message_text(reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(func.ptr()))->co_name);
        return diag_text<Diag::note_wrapper_of_builtin>(wrapper, shown);
    });
}

// The refusal of a function not defined in a source file (with `context` as
// the error being handled when there is one). With a note that says what to
// write instead, the note that shows where the function is defined comes
// first, so that the note follows the line it speaks of.
[[noreturn]] void refuse_not_in_source_file(nb::handle func_obj, std::string_view name,
                                            const std::optional<std::string>& note,
                                            const nb::python_error* context = nullptr) {
    try {
        if (context) host::raise_with_context(PyExc_ValueError, not_in_source_file_message(name), *context);
        host::raise_value_error(not_in_source_file_message(name));
    } catch (nb::python_error& e) {
        if (note) {
            attach_definition_note(e.value(), func_obj, name);
            host::add_note(e.value(), *note);
        }
        throw;
    }
}

// The file of the text the host's source lookup reads for `func`: that of the
// function it reads (the one a wrapper keeps), as inspect.getfile gives it;
// None when there is none (TypeError/OSError from inspect.getfile).
nb::object host_filename(nb::handle func) {
    // A plain function's file is its code object's, as inspect.getfile reads it.
    nb::object read = function_read_for(func);
    if (read.is_valid()) {
        PyObject* code = PyFunction_GetCode(read.ptr());
        if (code != nullptr && PyCode_Check(code)) return nb::handle(code).attr(KX_NAME("co_filename"));
    }
    try {
        return host::file_of(func);
    } catch (nb::python_error& e) {
        if (!is_lookup_failure(e)) throw;
        return nb::none();
    }
}

// Why the text of the function `func_obj` (of the function it is read as)
// is nowhere it can be read as its own; nothing when it is there, or when
// the object is no plain function, whose text the host's lookup finds its
// own way (a class by its module).
std::optional<nb::python_error> own_text_missing_for(nb::handle func_obj) {
    nb::object read = function_read_for(func_obj);
    if (!read.is_valid()) return std::nullopt;
    return host::own_text_missing(read);
}

// The file name intake reports: the host's, or None when there is none or it
// names text that has no real file ("<string>" and the like). The host's str
// itself, never a text made of it: a name the file system gave with bytes
// that are no UTF-8 holds them as lone surrogates, and the file is found by
// that name.
nb::object intake_filename(nb::handle func) {
    nb::object filename = host_filename(func);
    if (!filename.is_none() && host::message_text(filename).starts_with("<")) return nb::none();
    return filename;
}

// The host's file name of a function, as a message shows it.
std::string filename_text(nb::handle func_obj) {
    nb::object filename = host_filename(func_obj);
    return filename.is_none() ? std::string() : host::message_text(filename);
}

[[noreturn]] void raise_source_reading_failure(nb::handle func_obj, std::string_view name,
                                               const nb::python_error& e) {
    // Text that cannot be encoded (a lone surrogate in a line-cache entry),
    // which the host's tokenizer may refuse before its parser does: refused as
    // the parser refuses it.
    if (e.matches(PyExc_UnicodeEncodeError))
        refuse_function_text(func_obj, name, diag_text<Diag::invalid_function_syntax>(host::message_text(e.value())),
                             &e);
    // Bytes the file's encoding does not allow (or an encoding that decodes
    // nothing): the text cannot be read at all.
    if (e.matches(PyExc_UnicodeError)) {
        const std::string text =
            diag_text<Diag::function_text_undecodable>(name, filename_text(func_obj), caught_error_text(e));
        refuse_function_text(func_obj, name, text, &e);
    }
    host::raise_from(
        PyExc_ValueError,
        diag_text<Diag::source_reading_failed>(name, host::qualified_class_name(e.type()), host::py_str(e.value())), e);
}

// Why the text of the file `filename` cannot be read (its bytes do not decode
// in the encoding its coding line names, or that encoding is unknown);
// nothing when it reads, or when there is no such file to read. Where the
// line cache holds text read from the file as the file now is, its bytes
// decoded, and the file is not opened again: the lookup that found no
// function there has just read it so.
std::optional<std::string> undecodable_file(nb::handle filename) {
    if (!PyUnicode_Check(filename.ptr())) return std::nullopt;
    if (host::line_cache_holds_text_of_file(filename)) return std::nullopt;
    std::optional<std::string> data;
    try {
        data = host::file_contents(filename, true);
    } catch (nb::python_error& e) {
        // A name no file can have.
        if (!host::is_exactly(e, {PyExc_ValueError, PyExc_UnicodeEncodeError})) throw;
    }
    if (!data) return std::nullopt;
    try {
        host::source_file_text(*data, filename);
    } catch (nb::python_error& e) {
        if (!host::is_exactly(e, {PyExc_UnicodeDecodeError, PyExc_UnicodeError, PyExc_SyntaxError})) throw;
        return caught_error_text(e);
    }
    return std::nullopt;
}

// Whether the function `func_obj` is read as was defined by running the file
// its code names (host::defined_by_running_file); an object that is no plain
// function is taken to be, as nothing tells otherwise.
bool read_as_defined_from_its_file(nb::handle func_obj) {
    nb::object read = function_read_for(func_obj);
    return !read.is_valid() || host::defined_by_running_file(read);
}

// Why no text is read for the function `name`, whose code names the file
// `file`, which does not exist, where the namespace it was made in is that of
// a module a loader ran (`made`); nothing where that loader is not what keeps
// the text away, and the file's absence is told as for any function. The
// loader is the cause where it names that file and gives text for the module,
// but the module table does not hold the module, so the host's line cache
// does not ask it. Where the loader names another file or none, the function
// may be the loader's, compiled under a name the loader no longer gives, or
// exec's, made from text compiled under that name in the module's namespace
// (globals()), and nothing tells which: the text says both, each with its
// remedy. But importlib's loader of source files compiles a module's code
// under the file it names only, so a function whose code names another file
// is not its own; and a function defined by running the file its code names
// (its namespace names that file as __file__) lost its text with that file,
// unless the loader gives that text still.
std::optional<std::string> loader_text_message(const host::LoaderMade& made, bool from_file, std::string_view name,
                                               const std::string& file) {
    if (made.in_table && made.named_file == file) return std::nullopt;
    if (made.compiles_under_named_file && made.named_file && *made.named_file != file) return std::nullopt;
    if (from_file && !host::loader_gives_text(made)) return std::nullopt;
    if (made.named_file == file)
        return diag_text<Diag::source_file_absent_of_loader>(name, file, made.module_name,
                                                             diag_text<Diag::loader_module_not_in_table>(),
                                                             diag_text<Diag::loader_text_remedy>());
    const std::string names = made.named_file ? diag_text<Diag::loader_names_other_file>(*made.named_file)
                                              : diag_text<Diag::loader_names_no_file>();
    return diag_text<Diag::source_file_absent_of_loader_or_exec>(name, file, made.module_name, names,
                                                                 diag_text<Diag::loader_text_remedy>(),
                                                                 diag_text<Diag::exec_text_remedy>(name));
}

// Why the host found no text for the function `func_obj` in its real file
// `filename`: the file is gone, or it now ends before the function's first
// line. Nothing when neither is so (a function whose file still reaches its
// first line, a file that cannot be read). A file is said to be deleted or
// changed only where the function was defined by running it: a function made
// by exec from text compiled under a file's name never had that file's text.
std::optional<std::string> vanished_text_message(nb::handle func_obj, std::string_view name, nb::handle filename) {
    if (!PyUnicode_Check(filename.ptr())) return std::nullopt;
    const std::string file = host::message_text(filename);
    const bool from_file = read_as_defined_from_its_file(func_obj);
    if (!file_exists(filename)) {
        if (const std::optional<host::LoaderMade> made = host::made_by_loader(function_read_for(func_obj)))
            if (std::optional<std::string> why = loader_text_message(*made, from_file, name, file)) return why;
        return from_file ? diag_text<Diag::source_file_missing>(name, file)
                         : diag_text<Diag::source_file_absent>(name, file, diag_text<Diag::exec_text_remedy>(name));
    }
    nb::object code = host::optional_attr(func_obj, KX_NAME("__code__"));
    nb::object first_line = code.is_valid() ? host::optional_attr(code, KX_NAME("co_firstlineno")) : nb::object();
    if (!first_line.is_valid() || !PyLong_Check(first_line.ptr())) return std::nullopt;
    const std::int64_t first = host::to_int64(first_line, "co_firstlineno");
    // The host's line cache holds the file as it is now (the failed lookup
    // checked it); it holds no lines for a file it cannot read, and none or
    // one empty line (as the host's version has it) for an empty file: told
    // apart by the file's size.
    auto count = static_cast<std::int64_t>(nb::len(host::line_cache_lines(filename)));
    if (count <= 1) {
        std::optional<std::int64_t> size;
        if (std::optional<host::FileStatus> status = host::file_status(filename))
            size = host::to_int64(status->size, "file size");
        if (size == 0)
            count = 0;
        else if (count == 0)
            return std::nullopt;
    }
    if (first <= count) return std::nullopt;
    if (!from_file)
        return diag_text<Diag::source_file_short_of_exec_text>(name, file, std::to_string(first), std::to_string(count),
                                                                diag_text<Diag::exec_text_remedy>(name));
    return diag_text<Diag::source_file_too_short>(name, file, std::to_string(first), std::to_string(count));
}

// The refusal of a function whose text was not found in the file `filename`
// (no "<...>" name), with the reason when there is one to tell.
[[noreturn]] void refuse_file_text_not_found(nb::handle func_obj, std::string_view name, nb::handle filename,
                                             const nb::python_error& lookup_failure) {
    // The line cache holds no lines for a file whose bytes do not decode.
    if (std::optional<std::string> why = undecodable_file(filename))
        refuse_function_text(func_obj, name,
                             diag_text<Diag::function_text_undecodable>(name, host::message_text(filename), *why));
    if (lookup_failure.matches(PyExc_OSError))
        if (std::optional<std::string> why = vanished_text_message(func_obj, name, filename))
            host::raise_with_context(PyExc_ValueError, *why, lookup_failure);
    refuse_not_in_source_file(func_obj, name, wrapper_of_builtin_note(func_obj), &lookup_failure);
}

bool names_text_made_at_run_time(nb::handle filename) {
    return !filename.is_none() && host::truthy(filename) && host::message_text(filename).starts_with("<");
}

// The refusal of a function whose own text is nowhere (host::own_text_missing),
// with the host's error for its missing file as the context. Nothing is read
// for it: the host's lookup and line cache would read a module's text in its
// place.
[[noreturn]] void refuse_missing_own_text(nb::handle func_obj, std::string_view name, const nb::python_error& missing) {
    nb::object filename = host_filename(func_obj);
    // A name that begins as "<string>" does but does not end so.
    if (names_text_made_at_run_time(filename))
        host::raise_with_context(PyExc_ValueError, dynamic_function_message(name, host::message_text(filename)),
                                 missing);
    refuse_file_text_not_found(func_obj, name, filename, missing);
}

// The text of a function whose source lives only in the line cache (text
// executed under a "<...>" file name); the block is found with the host's
// tokenizer, so decorators and comments at column 0 do not cut it short.
nb::object source_from_line_cache(nb::handle func_obj, std::string_view name, const nb::python_error& lookup_failure) {
    nb::object filename = host_filename(func_obj);
    if (!names_text_made_at_run_time(filename)) refuse_file_text_not_found(func_obj, name, filename, lookup_failure);
    nb::object lines = host::line_cache_lines(filename);
    // An object without a code object (a class) has no first line to start from.
    nb::object code = host::optional_attr(func_obj, KX_NAME("__code__"));
    nb::object first_line = code.is_valid() ? host::optional_attr(code, KX_NAME("co_firstlineno")) : nb::object();
    std::int64_t first = first_line.is_valid() ? host::to_int64(first_line, "co_firstlineno") - 1 : -1;
    auto count = static_cast<std::int64_t>(nb::len(lines));
    nb::object source;
    if (count > 0 && first >= 0 && first < count) {
        nb::object tail = lines[nb::slice(first, count)];
        nb::object block;
        try {
            block = host::block_of(tail);
        } catch (host::UnreadableText& e) {
            raise_source_reading_failure(func_obj, name, e);
        }
        source = dedent(nb::str("").attr(KX_NAME("join"))(block));
    }
    if (!source.is_valid() || !host::truthy(source))
        host::raise_with_context(PyExc_ValueError, dynamic_function_message(name, host::message_text(filename)),
                                 lookup_failure);
    return source;
}

// -- Quick block finder ----------------------------------------------------
//
// inspect.getsource finds where a function's block ends by running the host's
// pure-Python tokenizer over every line from the `def` to the end of the file
// (it even copies that tail first), which costs far more than parsing the
// function. For the plain case -- a `def` at the start of its line, body on
// the following lines, indentation made of spaces, lines ending in "\n" -- the
// same block is found here from the line layout and the parse that intake
// needs anyway:
//   * the candidate runs from the `def` line up to the first later code line
//     (not blank, not a comment) indented no deeper than the `def`; a line that
//     merely looks like that inside an open string or bracket cuts the
//     candidate short and its parse fails;
//   * the host's block ends on the last line of the last statement, extended
//     over following comment lines indented at least as deep as the body.
// Anything else (decorators, nested or wrapped functions, tabs, carriage
// returns, a one-line body, a parse failure, ...) returns nothing and intake
// takes the host's own road, so both roads give the same text and tree.

enum class LineKind { Blank, Comment, Code };

struct LineShape {
    Py_ssize_t indent;  // leading spaces
    LineKind kind;
};

// The shape of one cached source line, or nothing when the line is not one
// the quick finder reads with certainty.
std::optional<LineShape> line_shape(PyObject* line) {
    if (!PyUnicode_Check(line)) return std::nullopt;
    Py_ssize_t n = PyUnicode_GET_LENGTH(line);
    int kind = PyUnicode_KIND(line);
    const void* data = PyUnicode_DATA(line);
    if (n == 0 || PyUnicode_READ(kind, data, n - 1) != '\n') return std::nullopt;
    Py_ssize_t i = 0;
    while (PyUnicode_READ(kind, data, i) == ' ') ++i;  // stops at the final "\n" at the latest
    Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c == '\n') return LineShape{i, LineKind::Blank};
    if (c < 0x20) return std::nullopt;  // tab, form feed, carriage return or another control
    for (Py_ssize_t j = i; j < n - 1; ++j)
        if (PyUnicode_READ(kind, data, j) == '\r') return std::nullopt;
    return LineShape{i, c == '#' ? LineKind::Comment : LineKind::Code};
}

// The line starts, after its indentation, with "def" and a space or tab.
bool starts_plain_def(PyObject* line, Py_ssize_t indent) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(line);
    if (indent + 4 > n) return false;
    int kind = PyUnicode_KIND(line);
    const void* data = PyUnicode_DATA(line);
    Py_UCS4 after = PyUnicode_READ(kind, data, indent + 3);
    return PyUnicode_READ(kind, data, indent) == 'd' && PyUnicode_READ(kind, data, indent + 1) == 'e' &&
           PyUnicode_READ(kind, data, indent + 2) == 'f' && (after == ' ' || after == '\t');
}

// The line's text ends in a backslash right before its "\n".
bool ends_with_backslash(PyObject* line) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(line);
    return n >= 2 && PyUnicode_READ(PyUnicode_KIND(line), PyUnicode_DATA(line), n - 2) == '\\';
}

struct QuickSource {
    nb::object source;  // dedented text of the host's block
    nb::object node;    // its parsed FunctionDef
    std::shared_ptr<host::DeferredBody> body;  // when the definition's block is still to be read
};

// Eligibility on the object alone: a plain, top-level, unwrapped function.
bool quick_finder_applies(nb::handle func_obj) {
#if PY_VERSION_HEX >= 0x030E0000
    // The host's block finder is only known to agree up to 3.13.
    (void)func_obj;
    return false;
#else
    if (!PyFunction_Check(func_obj.ptr())) return false;
    // A plain function's attributes beyond its own slots live in its namespace.
    auto* func = reinterpret_cast<PyFunctionObject*>(func_obj.ptr());
    if (func->func_dict != nullptr) {
        int wrapped = PyDict_Contains(func->func_dict, nb::str("__wrapped__").ptr());
        if (wrapped < 0) throw nb::python_error();
        if (wrapped) return false;
    }
    return func->func_qualname != nullptr && PyUnicode_Check(func->func_qualname) &&
           host::message_text(func->func_qualname).find("<locals>") == std::string::npos;
#endif
}

std::optional<QuickSource> quick_source_from_lines(nb::handle func_obj, nb::handle lines_obj, Py_ssize_t lnum,
                                                   bool defer_body) {
    if (!PyList_Check(lines_obj.ptr())) return std::nullopt;
    PyObject* lines = lines_obj.ptr();
    Py_ssize_t total = PyList_GET_SIZE(lines);
    if (lnum < 0 || lnum >= total) return std::nullopt;

    auto first = line_shape(PyList_GET_ITEM(lines, lnum));
    if (!first || first->kind != LineKind::Code || !starts_plain_def(PyList_GET_ITEM(lines, lnum), first->indent))
        return std::nullopt;

    // Candidate block: up to the first later code line no deeper than the `def`.
    std::vector<LineShape> shapes{*first};
    for (Py_ssize_t k = lnum + 1; k < total; ++k) {
        auto shape = line_shape(PyList_GET_ITEM(lines, k));
        if (!shape) return std::nullopt;
        if (shape->kind == LineKind::Code && shape->indent <= first->indent) break;
        shapes.push_back(*shape);
    }
    const auto count = static_cast<Py_ssize_t>(shapes.size());
    auto margin_of = [&](Py_ssize_t rows) {
        Py_ssize_t margin = PY_SSIZE_T_MAX;
        for (Py_ssize_t r = 0; r < rows; ++r)
            if (shapes[r].kind != LineKind::Blank) margin = std::min(margin, shapes[r].indent);
        return margin;
    };
    const Py_ssize_t margin = margin_of(count);

    // Dedented as textwrap.dedent does it: whitespace-only lines become empty,
    // the common run of leading spaces is removed from the others.
    nb::list dedented;
    nb::str newline("\n");
    for (Py_ssize_t r = 0; r < count; ++r) {
        PyObject* line = PyList_GET_ITEM(lines, lnum + r);
        if (shapes[r].kind == LineKind::Blank) {
            dedented.append(newline);
        } else {
            PyObject* cut = PyUnicode_Substring(line, margin, PyUnicode_GET_LENGTH(line));
            if (!cut) throw nb::python_error();
            dedented.append(nb::steal(cut));
        }
    }
    nb::object text = nb::str("").attr(KX_NAME("join"))(dedented);
    // With the block left unread, the definition and where its first
    // statement starts come from the head alone; the statements are read
    // when the tree is first used.
    std::optional<host::FunctionHead> head;
    nb::object tree;
    try {
        if (defer_body) head = host::read_function_head(text);
        tree = head ? head->tree : host::parse_function_source(text);
    } catch (nb::python_error& e) {
        // A candidate block that the parser does not take (cut short inside
        // a string or a bracket): the host's own block finder reads it.
        if (!is_parser_refusal(e)) throw;
        return std::nullopt;
    }

    nb::object body = tree.attr(KX_NAME("body"));
    if (nb::len(body) != 1) return std::nullopt;
    nb::object node = body[0];
    if (ast::kind(node) != ast::Kind::FunctionDef || !node.attr(KX_NAME("name")).equal(func_obj.attr(KX_NAME("__name__"))) ||
        host::truthy(node.attr(KX_NAME("decorator_list"))))
        return std::nullopt;

    // The body must start a line of its own: that line's indentation opens the block.
    std::int64_t first_line = 0, first_col = 0;
    if (head) {
        first_line = head->body_line;
        first_col = head->body_col;
    } else {
        nb::object first_statement = node.attr(KX_NAME("body"))[0];
        first_line = host::to_int64(first_statement.attr(KX_NAME("lineno")), "lineno");
        first_col = host::to_int64(first_statement.attr(KX_NAME("col_offset")), "col_offset");
    }
    Py_ssize_t body_row = first_line - 1;
    if (body_row <= 0 || body_row >= count) return std::nullopt;
    const Py_ssize_t body_indent = shapes[body_row].indent;
    if (first_col != body_indent - margin) return std::nullopt;

    // The block ends on the last statement's last line, or on a later comment
    // line indented at least as deep as the body.
    Py_ssize_t end_row = host::to_int64(node.attr(KX_NAME("end_lineno")), "end_lineno");
    if (end_row <= body_row || end_row > count) return std::nullopt;
    if (ends_with_backslash(PyList_GET_ITEM(lines, lnum + end_row - 1))) return std::nullopt;
    Py_ssize_t last = end_row;
    for (Py_ssize_t r = end_row; r < count; ++r) {
        if (shapes[r].kind == LineKind::Code) return std::nullopt;
        if (shapes[r].kind == LineKind::Comment && shapes[r].indent >= body_indent) last = r + 1;
    }
    // Lines dropped after the block must not have set the common margin.
    if (margin_of(last) != margin) return std::nullopt;

    if (last < count && PyList_SetSlice(dedented.ptr(), last, count, nullptr) != 0) throw nb::python_error();
    nb::object block = dedented;
    return QuickSource{nb::str("").attr(KX_NAME("join"))(block), node, head ? head->body : nullptr};
}

// The lines a snapshot may stand in for: the host's block lookup and the line
// cache behind it are the host's own functions.
bool snapshot_may_stand_in() {
    return host::is_host_function("inspect", "findsource") && host::is_host_function("linecache", "getlines") &&
           host::is_host_function("linecache", "checkcache");
}

// The host's source text and tree of a plain function, found without the
// host's tokenizer; nothing when the quick finder is not certain.
std::optional<QuickSource> quick_source(nb::handle func_obj, SourceSnapshot* snapshot, bool defer_body) {
    if (!quick_finder_applies(func_obj)) return std::nullopt;
    if (!(snapshot ? snapshot->source_lookup_is_standard() : host_source_lookup_is_standard()))
        return std::nullopt;
    // A plain function (checked above): its file name and first line.
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(func_obj.ptr()));
    nb::handle code_filename = code->co_filename;
    if (snapshot && !snapshot->may_stand_in()) snapshot = nullptr;
    if (snapshot) {
        // The host's lookup would give the same lines (its cache entry for
        // the file) and, for a line that starts a plain `def`, the line of
        // the code object: quick_source_from_lines accepts only such a line.
        if (nb::object lines = snapshot->lines_for(code_filename); lines.is_valid())
            return quick_source_from_lines(func_obj, lines, static_cast<Py_ssize_t>(code->co_firstlineno) - 1,
                                           defer_body);
    }
    // What the lookup raises goes to the caller, which takes it as the
    // host's own road would.
    nb::object found = host::find_source(func_obj);
    if (!PyTuple_Check(found.ptr()) || PyTuple_GET_SIZE(found.ptr()) != 2) return std::nullopt;
    nb::handle lnum = PyTuple_GET_ITEM(found.ptr(), 1);
    if (!PyLong_Check(lnum.ptr())) return std::nullopt;
    nb::handle lines = PyTuple_GET_ITEM(found.ptr(), 0);
    if (snapshot && PyList_Check(lines.ptr()) && PyList_GET_SIZE(lines.ptr()) > 0)
        snapshot->remember(code_filename, lines);
    return quick_source_from_lines(func_obj, lines, PyLong_AsSsize_t(lnum.ptr()), defer_body);
}

}  // namespace

namespace {

// A parameter name of the text and the one the function was compiled with:
// in a class body the compiler writes a private name `__x` as `_Class__x`.
bool same_parameter_name(const std::string& in_text, const std::string& in_code) {
    if (in_text == in_code) return true;
    return in_text.starts_with("__") && !in_text.ends_with("__") && in_code.size() > in_text.size() &&
           in_code.starts_with("_") && in_code.ends_with(in_text);
}

// What differs between the definition `node` read from the text at the
// function's place and the function: its name (the text's `def` names the
// function's __name__ or its code's name, either of which a generated model
// may set alone), the number, names or kinds of its parameters; nothing when
// they agree.
std::optional<std::string> text_difference(nb::handle node, nb::handle function) {
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function.ptr()));
    const std::string text_name = host::message_text(node.attr(KX_NAME("name")));
    if (text_name != host::message_text(code->co_name) &&
        text_name != host::message_text(reinterpret_cast<PyFunctionObject*>(function.ptr())->func_name))
        return diag_text<Diag::text_mismatch_name>(text_name);
    nb::object args = node.attr(KX_NAME("args"));
    std::vector<std::string> in_text;
    auto add_all = [&](const char* field) {
        for (nb::handle a : args.attr(field)) in_text.push_back(host::message_text(a.attr(KX_NAME("arg"))));
    };
    add_all("posonlyargs");
    const std::size_t posonly = in_text.size();
    add_all("args");
    const std::size_t positional = in_text.size();
    add_all("kwonlyargs");
    const std::size_t keyword_only = in_text.size() - positional;
    nb::object vararg = args.attr(KX_NAME("vararg")), kwarg = args.attr(KX_NAME("kwarg"));
    if (!vararg.is_none()) in_text.push_back(host::message_text(vararg.attr(KX_NAME("arg"))));
    if (!kwarg.is_none()) in_text.push_back(host::message_text(kwarg.attr(KX_NAME("arg"))));

    const bool has_varargs = (code->co_flags & CO_VARARGS) != 0, has_varkw = (code->co_flags & CO_VARKEYWORDS) != 0;
    const std::size_t in_code_count = static_cast<std::size_t>(code->co_argcount) +
                                      static_cast<std::size_t>(code->co_kwonlyargcount) + has_varargs + has_varkw;
    if (in_text.size() != in_code_count)
        return diag_text<Diag::text_mismatch_parameter_count>(std::to_string(in_text.size()),
                                                              std::to_string(in_code_count));
    nb::object varnames = nb::handle(reinterpret_cast<PyObject*>(code)).attr(KX_NAME("co_varnames"));
    for (std::size_t i = 0; i < in_code_count; ++i) {
        const std::string in_code = host::message_text(varnames[i]);
        if (!same_parameter_name(in_text[i], in_code))
            return diag_text<Diag::text_mismatch_parameter_name>(std::to_string(i + 1), in_text[i], in_code);
    }
    if (positional != static_cast<std::size_t>(code->co_argcount) ||
        keyword_only != static_cast<std::size_t>(code->co_kwonlyargcount) ||
        posonly != static_cast<std::size_t>(code->co_posonlyargcount) || vararg.is_none() == has_varargs ||
        kwarg.is_none() == has_varkw)
        return diag_text<Diag::text_mismatch_parameter_kinds>();
    return std::nullopt;
}

// The refusal of the text read for the function `func_obj` that is not its
// definition (`difference` says how), saying where the text came from: the
// line cache, for a name that names no file; else a file that changed since
// the function was defined by running it, or a file whose name the function's
// code was compiled under by exec from other text.
[[noreturn]] void refuse_text_not_the_function(nb::handle func_obj, std::string_view name,
                                               const std::string& difference) {
    nb::object function = function_read_for(func_obj);
    nb::object filename = host_filename(func_obj);
    if (!function.is_valid() || filename.is_none() || !PyUnicode_Check(filename.ptr()))
        refuse_function_text(func_obj, name, diag_text<Diag::function_text_mismatch>(name, difference));
    const std::string file = host::message_text(filename);
    const std::string line =
        std::to_string(reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function.ptr()))->co_firstlineno);
    const std::string remedy = diag_text<Diag::exec_text_remedy>(name);
    if (names_text_made_at_run_time(filename) || !file_exists(filename))
        refuse_function_text(func_obj, name,
                             diag_text<Diag::function_text_of_line_cache>(name, file, line, difference, remedy));
    if (!host::defined_by_running_file(function))
        refuse_function_text(func_obj, name,
                             diag_text<Diag::function_text_of_another_file>(name, file, line, difference, remedy));
    refuse_function_text(func_obj, name, diag_text<Diag::function_text_mismatch>(name, difference));
}

// The text read for a function must be the text it was compiled from: a file
// changed after its module was imported gives the function's lines to other
// text (another `def` line, another function), and compiling that text would
// compile something the function is not.
void require_text_of_function(nb::handle func_obj, nb::handle node, std::string_view name) {
    nb::object function = function_read_for(func_obj);
    if (!function.is_valid()) return;
    if (std::optional<std::string> difference = text_difference(node, function))
        refuse_text_not_the_function(func_obj, name, *difference);
}

}  // namespace

namespace {

bool is_ast_node(nb::handle value, nb::handle ast_base) {
    int r = PyObject_IsInstance(value.ptr(), ast_base.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// The child nodes of a node in field order (list elements in order).
void append_children(nb::handle node, nb::handle ast_base, std::vector<nb::object>& out) {
    nb::object fields = nb::getattr(node.type(), KX_NAME("_fields"), nb::tuple());
    for (nb::handle field : fields) {
        nb::object value = nb::getattr(node, field, nb::none());
        if (PyList_Check(value.ptr())) {
            for (nb::handle item : value)
                if (is_ast_node(item, ast_base)) out.push_back(nb::borrow(item));
        } else if (is_ast_node(value, ast_base)) {
            out.push_back(std::move(value));
        }
    }
}

}  // namespace

bool walk_syntax_tree(nb::handle node, const std::function<bool(nb::handle)>& visit) {
    // An explicit stack rather than recursion: a tree of any depth is walked
    // without exhausting the machine stack.
    nb::handle ast_base = host::module_attr("ast", "AST");
    std::vector<nb::object> pending{nb::borrow(node)};
    std::vector<nb::object> children;
    while (!pending.empty()) {
        nb::object current = std::move(pending.back());
        pending.pop_back();
        if (!visit(current)) return false;
        children.clear();
        append_children(current, ast_base, children);
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
    }
    return true;
}

const std::vector<std::string_view>& builtin_function_names() {
    static const std::vector<std::string_view> names(std::begin(kBuiltinFunctionNames),
                                                     std::end(kBuiltinFunctionNames));
    return names;
}

nb::object find_nested_function(nb::handle tree, std::string_view func_name) {
    nb::object found = nb::none();
    walk_syntax_tree(tree, [&](nb::handle node) {
        if (ast::kind(node) == ast::Kind::FunctionDef && host::py_str(node.attr(KX_NAME("name"))) == func_name) {
            found = nb::borrow(node);
            return false;
        }
        return true;
    });
    return found;
}

namespace {

// The module the host's parser makes of a function's text; text it refuses is
// refused as refuse_unparsable_text says.
nb::object parse_function_text(nb::handle source, std::string_view func_name) {
    try {
        return host::parse_function_source(source);
    } catch (nb::python_error& e) {
        refuse_unparsable_text(func_name, e);
        throw;
    }
}

}  // namespace

nb::object extract_function_ast_from_source(nb::handle source, std::string_view func_name, bool is_nested) {
    nb::object tree = parse_function_text(source, func_name);
    if (is_nested) {
        nb::object found = find_nested_function(tree, func_name);
        if (found.is_none())
            raise_diag<Diag::nested_function_not_found>({}, func_name);
        return found;
    }
    nb::object body = tree.attr(KX_NAME("body"));
    std::size_t n = nb::len(body);
    if (n != 1) raise_diag<Diag::expected_single_function>({}, std::to_string(n));
    nb::object node = body[0];
    if (ast::kind(node) != ast::Kind::FunctionDef)
        raise_diag<Diag::expected_function_def>({}, host::py_str(nb::getattr(node.type(), KX_NAME("__name__"))));
    return node;
}

void require_function_object(nb::handle obj) {
    nb::object name;
    if (PyCallable_Check(obj.ptr())) name = host::optional_attr(obj, KX_NAME("__name__"));
    if (!name.is_valid() || !PyUnicode_Check(name.ptr()))
        host::raise_type_error(diag_text<Diag::expected_def_function>(host::describe_object(obj)));
}

std::string function_name_text(nb::handle name) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_Check(name.ptr()) ? PyUnicode_AsUTF8AndSize(name.ptr(), &size) : nullptr;
    if (text == nullptr) {
        if (!PyUnicode_Check(name.ptr())) return nb::cast<std::string>(name);
        PyErr_Clear();
        raise_diag<Diag::function_name_without_utf8>({}, host::py_repr(name));
    }
    return std::string(text, static_cast<std::size_t>(size));
}

std::string function_name(nb::handle func_obj) {
    require_function_object(func_obj);
    return function_name_text(func_obj.attr(KX_NAME("__name__")));
}

void require_plain_def(nb::handle func_obj, std::string_view name) {
    nb::handle func = PyMethod_Check(func_obj.ptr()) ? nb::handle(PyMethod_GET_FUNCTION(func_obj.ptr())) : func_obj;
    if (!PyFunction_Check(func.ptr())) return;
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(func.ptr()));
    if (code->co_flags & (CO_COROUTINE | CO_ASYNC_GENERATOR | CO_ITERABLE_COROUTINE))
        raise_diag<Diag::async_function>({}, name);
    if (host::py_str(code->co_name) == "<lambda>")
        raise_diag<Diag::lambda_function>({}, name);
}

nb::object SourceSnapshot::lines_for(nb::handle code_filename) const {
    PyObject* lines = PyDict_GetItemWithError(by_file_.ptr(), code_filename.ptr());
    if (!lines) {
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::object();
    }
    return nb::borrow(lines);
}

bool SourceSnapshot::source_lookup_is_standard() {
    if (!source_lookup_is_standard_) source_lookup_is_standard_ = host_source_lookup_is_standard();
    return *source_lookup_is_standard_;
}

bool SourceSnapshot::may_stand_in() {
    if (!may_stand_in_) may_stand_in_ = snapshot_may_stand_in();
    return *may_stand_in_;
}

void SourceSnapshot::remember(nb::handle code_filename, nb::handle lines) {
    if (PyDict_SetItem(by_file_.ptr(), code_filename.ptr(), lines.ptr()) < 0) throw nb::python_error();
}

SourceSnapshot::SourceSnapshot(nb::handle classes)
    : classes_(nb::borrow(classes)), generated_(&nb::cast<DataclassRegistry&>(classes).generated_texts()) {}

std::optional<SourceSnapshot::FunctionText> SourceSnapshot::text_for(nb::handle func_obj) const {
    // A function the program generated is read from the text it was made
    // from, taken as the line cache's text is: the cache's entry under the
    // function's name is filed again by any program that makes a function of
    // that name, in any thread.
    if (generated_)
        if (nb::object text = generated_->text_of(func_obj); text.is_valid()) return FunctionText{text, true};
    PyObject* found = PyDict_GetItemWithError(by_function_.ptr(), func_obj.ptr());
    if (!found) {
        if (PyErr_Occurred()) throw nb::python_error();
        return std::nullopt;
    }
    return FunctionText{nb::borrow(PyTuple_GET_ITEM(found, 0)), PyTuple_GET_ITEM(found, 1) == Py_True};
}

int SourceSnapshot::traverse(visitproc visit, void* arg) const {
    Py_VISIT(by_file_.ptr());
    Py_VISIT(by_function_.ptr());
    Py_VISIT(classes_.ptr());
    return 0;
}

void SourceSnapshot::clear_references() {
    by_file_ = nb::dict();
    by_function_ = nb::dict();
    generated_ = nullptr;
    classes_.reset();
}

void SourceSnapshot::remember_text(nb::handle func_obj, nb::handle text, bool from_line_cache) {
    nb::object entry = nb::make_tuple(text, nb::bool_(from_line_cache));
    if (PyDict_SetItem(by_function_.ptr(), func_obj.ptr(), entry.ptr()) < 0) throw nb::python_error();
}

namespace {

// The definition held by the text read for the plain, not nested function
// `func_obj`: the block that begins at the function's first line. A text that
// holds no `def` there is not the function's (its file changed since, or the
// function was made by exec from text compiled under the name of a file that
// never held it) and is refused as text that is not the function.
nb::object definition_of_function(nb::handle func_obj, nb::handle source, std::string_view name) {
    nb::object body = parse_function_text(source, name).attr(KX_NAME("body"));
    if (nb::len(body) == 1 && ast::kind(body[0]) == ast::Kind::FunctionDef) return body[0];
    refuse_text_not_the_function(func_obj, name, diag_text<Diag::text_mismatch_no_definition>());
}

// How the text of one line read for the plain function `func_obj` differs
// from its definition: it holds no definition (another statement), or the
// definition of another function; nothing when it is the function's own
// one-line definition, when the object is no plain function, or when the
// host's parser does not take the text (refused as it stands).
std::optional<std::string> one_line_text_difference(nb::handle func_obj, nb::handle source) {
    nb::object function = function_read_for(func_obj);
    if (!function.is_valid()) return std::nullopt;
    nb::object tree;
    try {
        tree = host::parse_function_source(source);
    } catch (nb::python_error& e) {
        if (!is_parser_refusal(e)) throw;
        return std::nullopt;
    }
    nb::object body = tree.attr(KX_NAME("body"));
    if (nb::len(body) != 1 || ast::kind(body[0]) != ast::Kind::FunctionDef)
        return diag_text<Diag::text_mismatch_no_definition>();
    return text_difference(body[0], function);
}

}  // namespace

FunctionSource extract_function_source_and_ast(nb::handle func_obj, SourceSnapshot* snapshot, bool defer_body) {
    std::string name = function_name(func_obj);
    require_plain_def(func_obj, name);
    FunctionSource out;
    nb::object source;
    bool from_line_cache = false;
    if (auto remembered = snapshot ? snapshot->text_for(func_obj) : std::nullopt) {
        source = std::move(remembered->text);
        from_line_cache = remembered->from_line_cache;
    } else if (std::optional<nb::python_error> missing = own_text_missing_for(func_obj)) {
        refuse_missing_own_text(func_obj, name, *missing);
    } else {
        std::optional<QuickSource> quick;
        try {
            quick = quick_source(func_obj, snapshot, defer_body);
            if (!quick) source = host::source_of(func_obj);
        } catch (host::UnreadableText& e) {
            raise_source_reading_failure(func_obj, name, e);
        } catch (nb::python_error& e) {
            if (!is_lookup_failure(e)) throw;
            source = source_from_line_cache(func_obj, name, e);
            from_line_cache = true;
        }
        if (quick) {
            // Found in the snapshot's lines of its file, unless the snapshot
            // may not stand in for the host's lookup: then its text is
            // remembered.
            if (snapshot && !snapshot->may_stand_in()) snapshot->remember_text(func_obj, quick->source, false);
            require_text_of_function(func_obj, quick->node, name);
            out.ast_node = std::move(quick->node);
            out.deferred_body = std::move(quick->body);
            out.source_lines = nb::borrow<nb::list>(quick->source.attr(KX_NAME("splitlines"))());
            out.filename = intake_filename(func_obj);
            return out;
        }
        // Outside the lookup's fallback: textwrap.dedent raises nothing of its
        // own for a text, and what comes out of its code goes on.
        if (!from_line_cache) source = dedent(source);
        if (snapshot) snapshot->remember_text(func_obj, source, from_line_cache);
    }
    const bool nested = is_nested_function(func_obj, name);
    // A definition on a single line (a lambda, `def f(x): return x`) is refused;
    // a line of other text is not the function's.
    if (!from_line_cache && !is_multiline(source)) {
        if (!nested)
            if (std::optional<std::string> difference = one_line_text_difference(func_obj, source))
                refuse_text_not_the_function(func_obj, name, *difference);
        refuse_not_in_source_file(func_obj, name, body_on_def_line_note(func_obj, source, name));
    }
    out.ast_node = !nested && function_read_for(func_obj).is_valid()
                       ? definition_of_function(func_obj, source, name)
                       : extract_function_ast_from_source(source, name, nested);
    require_text_of_function(func_obj, out.ast_node, name);
    out.source_lines = nb::borrow<nb::list>(source.attr(KX_NAME("splitlines"))());
    out.filename = intake_filename(func_obj);
    return out;
}

void read_deferred_body(host::DeferredBody& body) {
    try {
        body.read();
    } catch (nb::python_error& e) {
        refuse_unparsable_text(host::py_str(body.definition().attr(KX_NAME("name"))), e);
        throw;
    }
}

nb::object extract_function_ast(nb::handle func) {
    std::string name = function_name(func);
    require_plain_def(func, name);
    bool nested = is_nested_function(func, name);
    if (std::optional<nb::python_error> missing = own_text_missing_for(func))
        host::raise_with_context(PyExc_ValueError, not_in_source_file_message(name), *missing);
    nb::object source;
    try {
        source = host::source_of(func);
    } catch (host::UnreadableText& e) {
        raise_source_reading_failure(func, name, e);
    } catch (nb::python_error& e) {
        if (!is_lookup_failure(e) || host::is_exactly(e, {PyExc_TypeError})) throw;
        host::raise_with_context(PyExc_ValueError, not_in_source_file_message(name), e);
    }
    if (!is_multiline(source)) refuse_not_in_source_file(func, name, body_on_def_line_note(func, dedent(source), name));
    return extract_function_ast_from_source(dedent(source), name, nested);
}

MethodSource extract_method_from_dataclass(nb::handle dataclass_type, nb::handle method_name,
                                          SourceSnapshot* snapshot) {
    if (!PyType_Check(dataclass_type.ptr()))
        host::raise_type_error(diag_text<Diag::expected_dataclass>(host::describe_object(dataclass_type)));
    // The class's name is read only for a message.
    auto where = [&] {
        return diag_text<Diag::method_on_dataclass>(host::py_str(method_name),
                                                    host::py_str(dataclass_type.attr(KX_NAME("__name__"))));
    };
    PyObject* found = PyObject_GetAttr(dataclass_type.ptr(), method_name.ptr());
    if (!found) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        raise_diag<Diag::method_not_found>({}, host::py_str(method_name),
                                           host::py_str(dataclass_type.attr(KX_NAME("__name__"))));
    }
    nb::object method_obj = nb::steal(found);
    if (!PyCallable_Check(method_obj.ptr())) raise_diag<Diag::method_not_callable>({}, where());
    if (!host::optional_attr(method_obj, KX_NAME("__code__")).is_valid())
        raise_diag<Diag::method_without_code>({}, where());
    return MethodSource{method_obj, extract_function_source_and_ast(method_obj, snapshot)};
}

CallNames find_function_calls(nb::handle node) {
    CallNames out;
    std::unordered_set<std::string> seen;
    const auto& builtins = builtin_function_names();
    walk_syntax_tree(node, [&](nb::handle n) {
        if (ast::kind(n) != ast::Kind::Call) return true;
        nb::object callee = n.attr(KX_NAME("func"));
        if (ast::kind(callee) != ast::Kind::Name) return true;
        std::string id = host::py_str(callee.attr(KX_NAME("id")));
        if (!seen.insert(id).second) return true;
        bool builtin = std::find(builtins.begin(), builtins.end(), id) != builtins.end();
        (builtin ? out.builtin_calls : out.user_calls).push_back(std::move(id));
        return true;
    });
    return out;
}

}  // namespace kx
