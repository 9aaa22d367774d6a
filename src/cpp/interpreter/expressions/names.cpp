#include "interpreter/expressions/names.hpp"
#include "host/ast_view.hpp"
#include "host/class_access.hpp"
#include "host/interned_names.hpp"

#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/expressions/constants_resolver.hpp"
#include "interpreter/intake/symbol_resolver.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

namespace {

bool tuple_holds(nb::handle tuple, const std::string& name) {
    if (!tuple.is_valid() || !PyTuple_Check(tuple.ptr())) return false;
    const Py_ssize_t n = PyTuple_GET_SIZE(tuple.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(tuple.ptr(), i);
        Py_ssize_t size = 0;
        const char* text = PyUnicode_Check(item) ? PyUnicode_AsUTF8AndSize(item, &size) : nullptr;
        if (text == nullptr) {
            PyErr_Clear();
            continue;
        }
        if (name.size() == static_cast<std::size_t>(size) && name.compare(0, name.size(), text, size) == 0)
            return true;
    }
    return false;
}

// The function's code object; null when the function object is unknown.
nb::object function_code(const ControlFlowContext& ctx) {
    if (!ctx.func_obj.is_valid() || ctx.func_obj.is_none()) return nb::object();
    nb::object code = host::optional_attr(ctx.func_obj, KX_NAME("__code__"));
    return code.is_valid() && !code.is_none() ? code : nb::object();
}

}  // namespace

// The names the host compiled the function with, each read at the first
// question that needs it and kept for the next: its code's tuples of names and
// its module's namespace. Without a function object, every tuple and the
// namespace are empty.
class FunctionNames {
public:
    explicit FunctionNames(const ControlFlowContext& ctx) : ctx_(ctx) {}

    // Bound anywhere in the body: the host compiler has already decided which
    // names are local to the function, and every such name is in co_varnames
    // (or in co_cellvars when a nested scope captures it), whatever statement
    // binds it.
    bool bound(const std::string& name) {
        return holds(varnames_, KX_NAME("co_varnames"), name) || holds(cellvars_, KX_NAME("co_cellvars"), name);
    }
    // A parameter, a visible variable, or a name bound in the body.
    bool local(const std::string& name) { return check_name_exists_in_scope(name, ctx_) || bound(name); }
    // Read from an enclosing function.
    bool free(const std::string& name) { return holds(freevars_, KX_NAME("co_freevars"), name); }
    // Read from the module or the built-ins, or as the name of an attribute.
    bool read_by_name(const std::string& name) { return holds(names_, KX_NAME("co_names"), name); }
    bool known() { return code().is_valid(); }
    // The function object; null when it is unknown.
    nb::object function() const {
        return ctx_.func_obj.is_valid() && !ctx_.func_obj.is_none() ? nb::borrow(ctx_.func_obj) : nb::object();
    }
    // The module's namespace (module_namespace_or_empty).
    const nb::dict& module_namespace() {
        if (!namespace_) namespace_ = known() ? module_namespace_or_empty(ctx_.func_obj) : nb::dict();
        return *namespace_;
    }

private:
    const nb::object& code() {
        if (!code_) code_ = function_code(ctx_);
        return *code_;
    }
    bool holds(std::optional<nb::object>& tuple, nb::handle field, const std::string& name) {
        if (!tuple) tuple = known() ? nb::getattr(code(), field, nb::none()) : nb::none();
        return tuple_holds(*tuple, name);
    }

    const ControlFlowContext& ctx_;
    std::optional<nb::object> code_, varnames_, cellvars_, freevars_, names_;
    std::optional<nb::dict> namespace_;
};

namespace {

// is_named_in_function, asked of `names`.
bool named_in_function(const std::string& name, FunctionNames& names) {
    if (names.local(name)) return true;
    if (!names.known()) return false;
    if (names.free(name)) return true;
    // co_names holds the names of the attributes the code reads as well as
    // those it reads from its module or the built-ins: an attribute's name is
    // none of the function's unless the module or the built-ins hold it.
    if (!names.read_by_name(name)) return false;
    return names.module_namespace().contains(host::str_of(name)) || nb::hasattr(host::module("builtins"), name.c_str());
}

}  // namespace

bool check_name_exists_in_scope(const std::string& name, const ControlFlowContext& ctx) {
    return ctx.param_temp(name).has_value() || ctx.lookup_variable(name) != nullptr;
}

bool is_bound_in_function_body(const std::string& name, const ControlFlowContext& ctx) {
    return FunctionNames(ctx).bound(name);
}

bool is_local_name(const std::string& name, const ControlFlowContext& ctx) { return FunctionNames(ctx).local(name); }

bool is_named_in_function(const std::string& name, const ControlFlowContext& ctx) {
    FunctionNames names(ctx);
    return named_in_function(name, names);
}

NoteNames note_names(const ControlFlowContext& ctx) { return std::make_shared<FunctionNames>(ctx); }

std::function<std::string(std::string_view base)> new_variable_names(nb::handle node, const NoteNames& names) {
    auto given = std::make_shared<std::map<std::string, std::size_t, std::less<>>>();
    // The names of `node`, read once, at the first name asked for.
    auto in_node = std::make_shared<std::optional<std::vector<std::string>>>();
    return [node = nb::borrow(node), given, in_node, names](std::string_view base) {
        if (!*in_node) *in_node = ast::name_ids(node);
        std::size_t& count = (*given)[std::string(base)];
        for (std::size_t k = 0, found = 0;; ++k) {
            std::string name = k == 0 ? std::string(base) : std::string(base) + std::to_string(k);
            if (std::find((*in_node)->begin(), (*in_node)->end(), name) != (*in_node)->end() ||
                named_in_function(name, *names))
                continue;
            if (++found > count) {
                ++count;
                return name;
            }
        }
    };
}

std::function<bool(std::string_view name)> module_name_test(const NoteNames& names) {
    return [names](std::string_view name) {
        const std::string text(name);
        return !names->local(text) && named_in_function(text, *names);
    };
}

bool builtin_hidden(std::string_view builtin, const NoteNames& names) {
    const std::string name(builtin);
    return names->local(name) || names->free(name) || names->module_namespace().contains(host::str_of(name));
}

std::vector<std::string> hidden_builtins(std::initializer_list<const char*> builtins, const NoteNames& names) {
    std::vector<std::string> hidden;
    for (const char* builtin : builtins)
        if (builtin_hidden(builtin, names)) hidden.emplace_back(builtin);
    return hidden;
}

namespace {

// Whether `text` (a str) can stand as a name in code: an identifier, and no keyword.
bool is_plain_name(nb::handle text) {
    if (!PyUnicode_Check(text.ptr())) return false;
    const int identifier = PyUnicode_IsIdentifier(text.ptr());
    if (identifier < 0) throw nb::python_error();
    return identifier != 0 && !host::truthy(host::module_attr("keyword", "iskeyword")(text));
}

// `first` (a str), a dot and `second`.
nb::object dotted(nb::handle first, nb::handle second) {
    nb::object head = nb::steal(PyUnicode_Concat(first.ptr(), KX_NAME(".").ptr()));
    if (!head.is_valid()) throw nb::python_error();
    nb::object text = nb::steal(PyUnicode_Concat(head.ptr(), second.ptr()));
    if (!text.is_valid()) throw nb::python_error();
    return text;
}

// `text` (a str) after `prefix` and a dot, where it begins so; null otherwise.
nb::object dotted_after(nb::handle text, nb::handle prefix) {
    nb::object head = dotted(prefix, KX_NAME(""));
    const Py_ssize_t begins = PyUnicode_Tailmatch(text.ptr(), head.ptr(), 0, PY_SSIZE_T_MAX, -1);
    if (begins < 0) throw nb::python_error();
    if (begins == 0) return nb::object();
    nb::object rest = nb::steal(PyUnicode_Substring(text.ptr(), PyUnicode_GetLength(head.ptr()), PY_SSIZE_T_MAX));
    if (!rest.is_valid()) throw nb::python_error();
    return rest;
}

// The number of parts of the dotted `path` (a str), each a plain name; none
// where one is not.
std::optional<std::size_t> plain_parts(nb::handle path) {
    nb::object parts = nb::steal(PyUnicode_Split(path.ptr(), KX_NAME(".").ptr(), -1));
    if (!parts.is_valid()) throw nb::python_error();
    for (nb::handle part : parts)
        if (!is_plain_name(part)) return std::nullopt;
    return static_cast<std::size_t>(PyList_GET_SIZE(parts.ptr()));
}

// The name a module's own namespace gives it; null where it holds no str.
nb::object module_own_name(nb::handle module) {
    PyObject* name = PyDict_GetItemWithError(PyModule_GetDict(module.ptr()), KX_NAME("__name__").ptr());
    if (name == nullptr && PyErr_Occurred()) throw nb::python_error();
    return name != nullptr && PyUnicode_Check(name) ? nb::borrow(name) : nb::object();
}

}  // namespace

std::optional<std::string> class_named_in_function(nb::handle cls, const std::function<bool(std::string_view)>& taken,
                                                   const NoteNames& names) {
    if (!host::is_class(cls) || !names->known()) return std::nullopt;
    nb::object qualname = nb::steal(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(cls.ptr())));
    if (!qualname.is_valid()) throw nb::python_error();
    nb::object own_name = host::optional_attr(cls, KX_NAME("__name__"));
    nb::object module = host::optional_attr(cls, KX_NAME("__module__"));
    // The module's name and the qualified name, where the class names its module.
    const nb::object full =
        module.is_valid() && PyUnicode_Check(module.ptr()) ? dotted(module, qualname) : nb::object();
    const nb::dict& globals = names->module_namespace();
    struct Candidate {
        std::size_t parts;
        bool own;  // the class's own name, bound to the class
        std::string path;
    };
    std::vector<Candidate> candidates;
    // The items are read first: nothing that runs while they are looked at
    // can change the namespace under the walk.
    nb::object items = nb::steal(PyDict_Items(globals.ptr()));
    if (!items.is_valid()) throw nb::python_error();
    for (nb::handle item : items) {
        nb::handle key = PyTuple_GET_ITEM(item.ptr(), 0);
        nb::handle value = PyTuple_GET_ITEM(item.ptr(), 1);
        if (!PyUnicode_Check(key.ptr())) continue;
        nb::object rest;  // the path after the name; null: the name is bound to the class
        if (value.is(cls)) {
            // bound to the class itself
        } else if (PyModule_Check(value.ptr())) {
            nb::object module_name = module_own_name(value);
            if (!full.is_valid() || !module_name.is_valid() || !(rest = dotted_after(full, module_name)).is_valid())
                continue;
        } else if (host::is_class(value)) {
            nb::object outer = nb::steal(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(value.ptr())));
            if (!outer.is_valid()) throw nb::python_error();
            if (!(rest = dotted_after(qualname, outer)).is_valid()) continue;
        } else {
            continue;
        }
        nb::object path = rest.is_valid() ? dotted(key, rest) : nb::borrow(key);
        const std::optional<std::size_t> parts = plain_parts(path);
        if (!parts) continue;
        const std::string name = nb::cast<std::string>(key);
        if (taken(name) || names->local(name) || names->free(name)) continue;
        const bool own = !rest.is_valid() && own_name.is_valid() && PyUnicode_Check(own_name.ptr()) &&
                         PyUnicode_Compare(key.ptr(), own_name.ptr()) == 0;
        candidates.push_back(Candidate{*parts, own, nb::cast<std::string>(path)});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.parts != b.parts ? a.parts < b.parts : a.own && !b.own;
    });
    for (const Candidate& candidate : candidates)
        if (resolve_qualified_name(candidate.path, globals).is(cls)) return candidate.path;
    return std::nullopt;
}

std::optional<std::string> list_named_in_function(const NoteNames& names) {
    nb::handle typing_list = host::module_attr("typing", "List");
    // Whether an annotation of the function, or a type inside one
    // (`Optional[List[int]]`), is typing.List of something: its origin is
    // the list, and it is typing's alias, not the built-in's.
    bool writes_typing_list = false;
    nb::object function = names->function();
    nb::object annotations =
        function.is_valid() ? host::optional_attr(function, KX_NAME("__annotations__")) : nb::object();
    if (annotations.is_valid() && PyDict_Check(annotations.ptr())) {
        nb::handle origin_of = host::module_attr("typing", "get_origin");
        nb::handle args_of = host::module_attr("typing", "get_args");
        nb::handle builtin_alias = host::module_attr("types", "GenericAlias");
        std::vector<nb::object> pending;
        for (nb::handle annotation : nb::borrow<nb::dict>(annotations).values())
            pending.push_back(nb::borrow(annotation));
        while (!pending.empty() && !writes_typing_list) {
            nb::object annotation = std::move(pending.back());
            pending.pop_back();
            const int builtin = PyObject_IsInstance(annotation.ptr(), builtin_alias.ptr());
            if (builtin < 0) throw nb::python_error();
            writes_typing_list =
                builtin == 0 && origin_of(annotation).is(nb::handle(reinterpret_cast<PyObject*>(&PyList_Type)));
            nb::object args = args_of(annotation);
            if (PyTuple_Check(args.ptr()))
                for (nb::handle arg : args) pending.push_back(nb::borrow(arg));
        }
    }
    if (!writes_typing_list && hidden_builtins({"list"}, names).empty()) return std::string("list");
    if (!names->known()) return std::nullopt;
    nb::handle typing = host::module("typing");
    std::optional<std::string> through_module;
    nb::object items = nb::steal(PyDict_Items(names->module_namespace().ptr()));
    if (!items.is_valid()) throw nb::python_error();
    for (nb::handle item : items) {
        nb::handle key = PyTuple_GET_ITEM(item.ptr(), 0);
        nb::handle value = PyTuple_GET_ITEM(item.ptr(), 1);
        if (!is_plain_name(key)) continue;
        const std::string name = nb::cast<std::string>(key);
        if (names->local(name) || names->free(name)) continue;
        if (value.is(typing_list)) return name;
        if (value.is(typing) && !through_module) through_module = name + ".List";
    }
    return through_module;
}

std::optional<nb::object> module_held_value(const std::string& name, const ControlFlowContext& ctx) {
    if (!ctx.func_obj.is_valid() || ctx.func_obj.is_none() || is_bound_in_function_body(name, ctx))
        return std::nullopt;
    nb::object value = lookup_in_function_module(name, ctx);
    if (!value.is_valid() || PyModule_Check(value.ptr()) || PyType_Check(value.ptr()) || PyCallable_Check(value.ptr()))
        return std::nullopt;
    // The lookup gives None for a name the module does not hold as well.
    if (value.is_none() && !module_namespace_or_empty(ctx.func_obj).contains(host::str_of(name))) return std::nullopt;
    return value;
}

std::optional<std::string> module_field_assigned_note(const std::string& name, const std::string& field,
                                                      const ControlFlowContext& ctx) {
    std::optional<nb::object> value = module_held_value(name, ctx);
    if (!value || value->is_none()) return std::nullopt;
    return diag_text<Diag::note_module_object_field_assigned>(name, host::type_name_of(*value), field);
}

namespace {

// What to do about a module-level name that holds a value no function can read
// (a list, a string, None): none for a name the body binds, for a name the
// module does not hold, and for modules, classes and functions.
std::optional<std::string> module_value_note(const std::string& name, const ControlFlowContext& ctx) {
    std::optional<nb::object> value = module_held_value(name, ctx);
    if (!value) return std::nullopt;
    return diag_text<Diag::note_module_value_not_constant>(name, host::type_name_of(*value));
}

// Lookup order, first hit wins: parameter, visible variable, module constant
// (unless the body binds the name), then the retired and undefined errors.
// `facts` is only called on the error path.
template <class ParamFn, class VarFn, class FactsFn>
ResultTemps resolve_name(nb::handle node, ParamFn&& parameter, VarFn&& variable, ControlFlowContext* ctx,
                         FactsFn&& facts) {
    const std::string name = nb::cast<std::string>(ast::field(node, KX_NAME("id")));
    if (std::optional<std::int64_t> param = parameter(name)) return {*param};
    if (std::optional<std::int64_t> var = variable(name)) return {*var};
    if (ctx != nullptr) {
        // A name the body binds is local everywhere in the function: before
        // its assignment it is undefined, never the module constant of that name.
        // Constants are looked up only while a block is open to receive the load.
        if (ctx->current_block != nullptr && !is_bound_in_function_body(name, *ctx)) {
            if (std::optional<std::vector<std::int64_t>> constant = try_compile_constant(node, name, *ctx))
                return *constant;
        }
        if (const std::string* reason = ctx->current_scope().find_retired(name)) {
            const NameErrorFacts f = facts();
            host::raise_value_error(format_error_with_context(f.func_name, f.source_lines, node, *reason, f.filename));
        }
    }
    const NameErrorFacts f = facts();
    const std::string text = format_uninitialized_error(f.func_name, f.source_lines, node, name, f.filename);
    if (ctx != nullptr)
        if (std::optional<std::string> note = module_value_note(name, *ctx))
            host::raise_value_error_with_notes(text, {*note});
    host::raise_value_error(text);
}

}  // namespace

ResultTemps compile_name(nb::handle node, ExpressionCompiler& compiler) {
    ControlFlowContext& ctx = compiler.ctx();
    return resolve_name(
        node, [&](const std::string& name) { return ctx.param_temp(name); },
        [&](const std::string& name) -> std::optional<std::int64_t> {
            if (const Variable* var = ctx.lookup_variable(name)) return var->temp_index;
            return std::nullopt;
        },
        &ctx, [&] { return NameErrorFacts{ctx.func_name, nb::borrow(ctx.source_lines), ctx.filename}; });
}

std::vector<std::int64_t> compile_name(nb::handle node, const NameTempLookup& parameter,
                                       const NameTempLookup& variable, const NameErrorFacts& facts,
                                       ControlFlowContext* ctx) {
    return resolve_name(
        node, parameter,
        [&](const std::string& name) -> std::optional<std::int64_t> {
            return variable ? variable(name) : std::nullopt;
        },
        ctx, [&] { return facts; });
}

}  // namespace kx
