/*
 * Gets the Python source of a function or dataclass method, parses it and returns its FunctionDef
 * node, in most cases with the source lines and file name. The text comes from `inspect` or, for
 * code executed under a "<...>" file name, from the line cache; it is dedented and then parsed by
 * extract_function_ast_from_source. The lookup of nested functions and the listing of called names
 * share one tree walk, walk_syntax_tree. Expected failures become ValueErrors, with a caught
 * Python error passed along as their context.
 */
#include "interpreter/ast_extraction.hpp"

#include "host/ast_view.hpp"
#include "host/chained_errors.hpp"
#include "host/class_access.hpp"

#include <algorithm>
#include <unordered_set>

namespace kx {

namespace {

// find_function_calls sorts called names by this table. The match is on text alone, so a user
// function called `sum` is listed with the builtins.
constexpr std::string_view kBuiltinFunctionNames[] = {
    "abs",  "all",      "any",     "bool",     "classmethod", "delattr",      "dict",  "enumerate",
    "False", "filter",  "float",   "getattr",  "hasattr",     "int",          "isinstance", "len",
    "list", "map",      "max",     "min",      "None",        "object",       "print", "property",
    "range", "reversed", "set",    "setattr",  "sorted",      "staticmethod", "str",   "sum",
    "super", "True",    "tuple",   "type",     "zip",
};

std::string not_in_source_file_message(std::string_view name) {
    return "Cannot extract source code for function '" + std::string(name) +
           "'. Functions must be defined in source files, not dynamically.";
}

// Used when the file name has the "<...>" form but the line cache gave no usable text; the message
// shows how to fill the cache.
std::string dynamic_function_message(std::string_view name, const std::string& filename) {
    return "Cannot extract source code for function '" + std::string(name) +
           "'. Function appears to be dynamically created (filename: " + filename +
           "). To support exec'd functions, populate linecache before calling exec:\n"
           "  import linecache\n"
           "  linecache.cache[filename] = (len(source), None, source.splitlines(True), filename)\n"
           "  exec(compile(source, filename, 'exec'), namespace)";
}

// `inspect` raises OSError when it cannot find the source and TypeError for objects that have
// none, such as built-in functions. Other exceptions are passed on unchanged.
bool is_lookup_failure(const nb::python_error& e) { return e.matches(PyExc_OSError) || e.matches(PyExc_TypeError); }

// The text has at least two lines once surrounding whitespace is stripped.
bool is_multiline(nb::handle text) {
    // Stripping comes first so that the line end after a one-line definition does not count: "def
    // f(): pass\n" has one line.
    nb::object stripped = text.attr("strip")();
    return host::truthy(text) && host::py_str(stripped).find('\n') != std::string::npos;
}

// The source of a method or nested function keeps its indentation, which the parser would refuse
// at the top level.
nb::object dedent(nb::handle text) { return host::module_attr("textwrap", "dedent")(text); }

// Python writes the qualified name of a nested function as `outer.<locals>.inner`. Without a
// `__qualname__` the plain name is used, and the function is taken as not nested.
bool is_nested_function(nb::handle func, std::string_view name) {
    nb::object qualname = nb::getattr(func, "__qualname__", nb::none());
    std::string text = qualname.is_none() ? std::string(name) : host::py_str(qualname);
    return text.find("<locals>") != std::string::npos;
}

// inspect.getfile, with TypeError/OSError meaning "no file".
nb::object host_filename(nb::handle func) {
    try {
        return host::module_attr("inspect", "getfile")(func);
    } catch (nb::python_error& e) {
        if (!is_lookup_failure(e)) throw;
        return nb::none();
    }
}

// The text of a function whose source lives only in the line cache (text
// executed under a "<...>" file name); the block is found with the host's
// tokenizer, so decorators and comments at column 0 do not cut it short.
nb::object source_from_line_cache(nb::handle func_obj, std::string_view name, const nb::python_error& lookup_failure) {
    nb::object filename = host_filename(func_obj);
    // Only names of the "<...>" form are looked up in the line cache; for a real file the failed
    // lookup is final.
    if (filename.is_none() || !host::truthy(filename) || !host::py_str(filename).starts_with("<"))
        host::raise_with_context(PyExc_ValueError, not_in_source_file_message(name), lookup_failure);
    nb::object lines = host::module_attr("linecache", "getlines")(filename);
    // An object without a code object (a class) has no first line to start from.
    nb::object code = host::optional_attr(func_obj, "__code__");
    nb::object first_line = code.is_valid() ? host::optional_attr(code, "co_firstlineno") : nb::object();
    std::int64_t first = first_line.is_valid() ? host::to_int64(first_line, "co_firstlineno") - 1 : -1;
    auto count = static_cast<std::int64_t>(nb::len(lines));
    nb::object source;
    if (count > 0 && first >= 0 && first < count) {
        nb::object tail = lines[nb::slice(first, count)];
        // The tail runs to the end of the whole text; getblock cuts it where the definition that
        // starts on its first line ends.
        nb::object block = host::module_attr("inspect", "getblock")(tail);
        source = dedent(nb::str("").attr("join")(block));
    }
    // All the ways to end up without text meet here: an empty cache entry, no first line, a first
    // line out of range, or an empty block.
    if (!source.is_valid() || !host::truthy(source))
        host::raise_with_context(PyExc_ValueError, dynamic_function_message(name, host::py_str(filename)),
                                 lookup_failure);
    return source;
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
    // The field names come from the node's type; a field the instance lacks reads as None and is
    // skipped like any other value that is not a node.
    nb::object fields = nb::getattr(node.type(), "_fields", nb::tuple());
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

// Visits a node before its children, in source field order. A visitor that returns false ends the
// whole walk, not just the current branch, and the function then returns false as well.
bool walk_syntax_tree(nb::handle node, const std::function<bool(nb::handle)>& visit) {
    // An explicit stack rather than recursion: a tree of any depth is walked
    // without exhausting the machine stack.
    nb::handle ast_base = host::module_attr("ast", "AST");
    // The stack owns references, so a waiting node stays alive even if the visitor detaches it
    // from the tree.
    std::vector<nb::object> pending{nb::borrow(node)};
    std::vector<nb::object> children;
    while (!pending.empty()) {
        nb::object current = std::move(pending.back());
        pending.pop_back();
        // The children are read only after the visit, so changes the visitor makes to the node's
        // fields are followed.
        if (!visit(current)) return false;
        children.clear();
        append_children(current, ast_base, children);
        // Pushed in reverse so that they are popped in order: children a, b, c go on as c, b, a,
        // and a comes off next, with its whole subtree ahead of b.
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
    }
    return true;
}

const std::vector<std::string_view>& builtin_function_names() {
    static const std::vector<std::string_view> names(std::begin(kBuiltinFunctionNames),
                                                     std::end(kBuiltinFunctionNames));
    return names;
}

// Returns the first match in walk order, so of two functions with the same name the one that comes
// earlier wins; None means there was no match.
nb::object find_nested_function(nb::handle tree, std::string_view func_name) {
    nb::object found = nb::none();
    walk_syntax_tree(tree, [&](nb::handle node) {
        if (ast::kind(node) == ast::Kind::FunctionDef && host::py_str(node.attr("name")) == func_name) {
            found = nb::borrow(node);
            return false;
        }
        return true;
    });
    return found;
}

// A function that is not nested must be the only statement in its text, while a nested one is
// searched for by name at any depth.
nb::object extract_function_ast_from_source(nb::handle source, std::string_view func_name, bool is_nested) {
    nb::object tree;
    try {
        tree = host::module_attr("ast", "parse")(source);
    } catch (nb::python_error& e) {
        // Only syntax errors are reworded as ValueErrors; anything else the parser raises keeps
        // its type.
        if (!e.matches(PyExc_SyntaxError)) throw;
        host::raise_with_context(PyExc_ValueError, "Invalid function syntax: " + host::py_str(e.value()), e);
    }
    if (is_nested) {
        nb::object found = find_nested_function(tree, func_name);
        if (found.is_none())
            host::raise_value_error("Cannot find nested function '" + std::string(func_name) + "' in source");
        return found;
    }
    nb::object body = tree.attr("body");
    std::size_t n = nb::len(body);
    if (n != 1) host::raise_value_error("Expected single function definition, got " + std::to_string(n) + " statements");
    nb::object node = body[0];
    // A single statement can still be something else, for example the assignment in `f = lambda x:
    // x`.
    if (ast::kind(node) != ast::Kind::FunctionDef)
        host::raise_value_error("Expected FunctionDef node, got " +
                                host::py_str(nb::getattr(node.type(), "__name__")));
    return node;
}

FunctionSource extract_function_source_and_ast(nb::handle func_obj) {
    std::string name = host::py_str(func_obj.attr("__name__"));
    nb::object source;
    bool from_line_cache = false;
    try {
        source = dedent(host::module_attr("inspect", "getsource")(func_obj));
    } catch (nb::python_error& e) {
        if (!is_lookup_failure(e)) throw;
        source = source_from_line_cache(func_obj, name, e);
        // Also exempts the text from the multi-line rule below, so a one-line function found
        // through the line cache is accepted.
        from_line_cache = true;
    }
    // A definition on a single line (a lambda, `def f(x): return x`) is refused.
    if (!from_line_cache && !is_multiline(source)) host::raise_value_error(not_in_source_file_message(name));
    FunctionSource out;
    out.ast_node = extract_function_ast_from_source(source, name, is_nested_function(func_obj, name));
    // Split from the same dedented text that was parsed, so a node with lineno k starts on
    // source_lines[k - 1], counted from the start of the text and not of the file.
    out.source_lines = nb::borrow<nb::list>(source.attr("splitlines")());
    nb::object filename = host_filename(func_obj);
    // A "<...>" name does not refer to a file on disk, so it is reported as None.
    if (!filename.is_none() && host::py_str(filename).starts_with("<")) filename = nb::none();
    out.filename = filename;
    return out;
}

// The stricter variant: it does not try the line cache, returns only the node, and turns only
// OSError into a ValueError, so a TypeError from `inspect` reaches the caller.
nb::object extract_function_ast(nb::handle func) {
    std::string name = host::py_str(func.attr("__name__"));
    bool nested = is_nested_function(func, name);
    nb::object source;
    try {
        source = host::module_attr("inspect", "getsource")(func);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_OSError)) throw;
        host::raise_with_context(PyExc_ValueError, not_in_source_file_message(name), e);
    }
    if (!is_multiline(source)) host::raise_value_error(not_in_source_file_message(name));
    return extract_function_ast_from_source(dedent(source), name, nested);
}

MethodSource extract_method_from_dataclass(nb::handle dataclass_type, nb::handle method_name) {
    // The class's name is read only for a message.
    auto where = [&] {
        return "'" + host::py_str(method_name) + "' on dataclass '" + host::py_str(dataclass_type.attr("__name__")) +
               "'";
    };
    // The lookup uses the C API directly to tell the cases apart: only AttributeError means "not
    // found", while an error raised by a descriptor is passed on.
    PyObject* found = PyObject_GetAttr(dataclass_type.ptr(), method_name.ptr());
    if (!found) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        host::raise_value_error("Method '" + host::py_str(method_name) + "' not found on dataclass '" +
                                host::py_str(dataclass_type.attr("__name__")) + "'");
    }
    // PyObject_GetAttr returns a new reference; stealing it hands the ownership to method_obj
    // without another count.
    nb::object method_obj = nb::steal(found);
    if (!PyCallable_Check(method_obj.ptr())) host::raise_value_error("Attribute " + where() + " is not callable");
    // Functions written in Python have a `__code__`; other callables, such as classes and built-in
    // functions, are refused here before their source is looked up.
    if (!host::optional_attr(method_obj, "__code__").is_valid())
        host::raise_value_error("Method " + where() + " does not have __code__ attribute");
    return MethodSource{method_obj, extract_function_source_and_ast(method_obj)};
}

// Lists the plain names that are called: `f(x)` counts, `obj.m()` and `table[0]()` do not.
// Arguments are walked too, so `f(g(x))` gives f and then g.
CallNames find_function_calls(nb::handle node) {
    CallNames out;
    std::unordered_set<std::string> seen;
    const auto& builtins = builtin_function_names();
    walk_syntax_tree(node, [&](nb::handle n) {
        if (ast::kind(n) != ast::Kind::Call) return true;
        nb::object callee = n.attr("func");
        if (ast::kind(callee) != ast::Kind::Name) return true;
        std::string id = host::py_str(callee.attr("id"));
        // Each name is reported once, at its first appearance. The set keeps its own copy, which
        // lets the string be moved into the result afterwards.
        if (!seen.insert(id).second) return true;
        bool builtin = std::find(builtins.begin(), builtins.end(), id) != builtins.end();
        (builtin ? out.builtin_calls : out.user_calls).push_back(std::move(id));
        return true;
    });
    return out;
}

}  // namespace kx
