#include "interpreter/intake/signature_extraction.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/class_access.hpp"
#include "host/host.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/registry/enum_registry.hpp"
#include "host/ast_view.hpp"
#include "host/chained_errors.hpp"
#include "host/recursion_guard.hpp"
#include "host/safe_repr.hpp"
#include "interpreter/intake/ast_extraction.hpp"
#include "interpreter/intake/default_validator.hpp"
#include "interpreter/registry/function_registry.hpp"
#include "interpreter/intake/symbol_resolver.hpp"
#include "interpreter/type_model/type_mangling.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

namespace kx {

const char* const kFinalMisplacedMsg = diag_row_text(Diag::final_misplaced).data();

// ---- Annotation typing -------------------------------------------------------

namespace {

using host::module_attr;
using host::py_repr;
using host::py_str;

using host::get_args;
using host::get_origin;
using host::is_union_origin;
using host::none_type;
using host::optional_attr;
using host::str_attr;

using host::is_class;
using host::is_dataclass;

bool is_subclass(nb::handle cls, nb::handle base) {
    int r = PyObject_IsSubclass(cls.ptr(), base.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

TypeInfo scalar(Runtime r) { return make_scalar(r); }

// The refusals of `Optional[...]` and `Const()` around a type that takes neither.
void refuse_optional_or_const(bool optional, bool is_const, std::string_view type_name, bool primitive) {
    if (optional) raise_diag<Diag::optional_not_supported>({}, type_name);
    if (is_const && primitive) raise_diag<Diag::const_on_primitive>({}, type_name);
    if (is_const) raise_diag<Diag::const_not_valid_for>({}, type_name);
}

std::optional<std::string> dtype_candidate_name(nb::handle candidate) {
    nb::object origin = get_origin(candidate);
    if (!origin.is_none() && str_attr(origin, KX_NAME("__name__")) == "dtype" &&
        str_attr(origin, KX_NAME("__module__")) == "numpy") {
        nb::tuple args = get_args(candidate);
        if (args.size() == 0) return std::nullopt;
        return dtype_candidate_name(args[0]);
    }
    const std::string n = str_attr(candidate, KX_NAME("__name__"));
    const std::string m = str_attr(candidate, KX_NAME("__module__"));
    if (!n.empty() && m == "numpy") return n == "bool" ? std::string("bool_") : n;
    if (!n.empty() && m == "builtins") {
        if (n == "int") return std::string("int64");
        if (n == "float") return std::string("float64");
        if (n == "bool") return std::string("bool_");
    }
    return std::nullopt;
}

constexpr const char* kSupportedDtypes[] = {"bool_", "float32", "float64", "int64"};  // sorted

}  // namespace

bool is_final_annotation(nb::handle py_type) {
    nb::handle final_ = module_attr("typing", "Final");
    return py_type.is(final_) || get_origin(py_type).is(final_);
}

bool is_numpy_generator(nb::handle py_type) { return py_type.is(module_attr("numpy.random", "Generator")); }

bool is_kxnative_generator(nb::handle py_type) {
    return py_type.is(module_attr("kestrix.modelling.generator", "Generator"));
}

bool is_numpy_ndarray_type(nb::handle py_type, nb::handle origin) {
    nb::handle ndarray = module_attr("numpy", "ndarray");
    if (py_type.is(ndarray) || origin.is(ndarray)) return true;
    for (nb::handle obj : {py_type, origin}) {
        if (!obj.is_valid() || obj.is_none()) continue;
        if (str_attr(obj, KX_NAME("__module__")) != "numpy") continue;
        nb::object q = optional_attr(obj, KX_NAME("__qualname__"));
        std::string qn = (q.is_valid() && PyUnicode_Check(q.ptr())) ? py_str(q) : str_attr(obj, KX_NAME("__name__"));
        if (qn == "ndarray") return true;
    }
    nb::object alias = optional_attr(host::module("numpy.typing"), KX_NAME("NDArray"));
    if (alias.is_valid()) {
        nb::object o = optional_attr(py_type, KX_NAME("__origin__"));
        if ((o.is_valid() && o.is(alias)) || origin.is(alias) || py_type.is(alias)) return true;
    }
    return false;
}

std::string extract_numpy_ndarray_dtype_name(nb::handle ndarray_args) {
    nb::tuple args = nb::tuple(ndarray_args);
    const std::size_t n = args.size();
    if (n == 0)
        host::raise_value_error_with_notes(diag_text<Diag::ndarray_without_dtype>(),
                                           {diag_text<Diag::note_ndarray_annotation>()});
    std::optional<std::string> name = dtype_candidate_name(args[n - 1]);
    if ((!name || name->empty()) && n > 1) {
        for (std::size_t i = n; i-- > 0;) {
            name = dtype_candidate_name(args[i]);
            if (name && !name->empty()) break;
        }
    }
    if (!name || name->empty())
        host::raise_value_error_with_notes(diag_text<Diag::ndarray_dtype_missing>(),
                                           {diag_text<Diag::note_ndarray_annotation>()});
    for (const char* d : kSupportedDtypes)
        if (*name == d) return *name;
    raise_diag<Diag::ndarray_dtype_unsupported>({}, *name);
}

std::optional<std::int64_t> extract_ndarray_rank_from_annotated_metadata(nb::handle metadata_items) {
    std::optional<std::int64_t> rank;
    for (nb::handle item : metadata_items) {
        if (host::type_name_of(item) != "Rank") continue;
        nb::object value;
        for (const char* attr : {"rank", "value", "n"}) {
            value = optional_attr(item, attr);
            if (value.is_valid()) break;
        }
        if (!value.is_valid() || value.is_none())
            raise_diag<Diag::rank_without_value>({});
        if (!PyLong_Check(value.ptr())) raise_diag<Diag::rank_not_integer>({});
        nb::int_ one(1);
        int below = PyObject_RichCompareBool(value.ptr(), one.ptr(), Py_LT);
        if (below < 0) throw nb::python_error();
        if (below) raise_diag<Diag::rank_below_one>({});
        std::int64_t v = host::to_int64(value, "Rank metadata");
        if (rank && *rank != v) raise_diag<Diag::rank_conflicting>({});
        rank = v;
    }
    return rank;
}

bool extract_const_from_annotated_metadata(nb::handle metadata_items) {
    for (nb::handle item : metadata_items)
        if (host::type_name_of(item) == "Const") return true;
    return false;
}

nb::object extract_impl_from_annotated_metadata(nb::handle metadata_items) {
    for (nb::handle item : metadata_items) {
        if (host::type_name_of(item) != "InterpreterImpl") continue;
        nb::object impl = optional_attr(item, KX_NAME("impl"));
        if (!impl.is_valid())
            raise_diag<Diag::impl_metadata_without_impl>({});
        return impl;
    }
    return nb::object();
}

namespace {

// One level of an annotation: its record, or for list[E] the element annotation
// E (with the Const flag of this list), which the caller types one level deeper.
struct AnnotationLevel {
    AnnotationLevel() = default;
    AnnotationLevel(TypeInfo t) : record(std::move(t)) {}  // a typed level converts implicitly

    std::optional<TypeInfo> record;
    nb::object element;
    bool is_const = false;
};

// A union as newer interpreters print every union, typing.Union[...] included:
// its members joined by " | ". Keeps the refusal text the same on every version.
std::string union_text(nb::handle py_type) {
    std::string out;
    for (nb::handle a : get_args(py_type)) {
        if (!out.empty()) out += " | ";
        if (a.is(none_type()))
            out += "None";
        else if (is_union_origin(get_origin(a)))
            out += union_text(a);
        else
            out += py_str(module_attr("typing", "_type_repr")(a));
    }
    return out;
}

AnnotationLevel infer_annotation_level(nb::handle py_type, EnumRegistry* enum_registry,
                                       DataclassRegistry* dataclass_registry, bool top_level, bool allow_union,
                                       const DeferredText& subject) {
    // Final is only legal as the outermost wrapper of a field, removed by the caller.
    if (is_final_annotation(py_type)) raise_diag<Diag::final_misplaced>({});

    // A union of two or more non-None members declares an overload set.
    if (is_union_origin(get_origin(py_type))) {
        std::vector<nb::object> members;
        for (nb::handle a : get_args(py_type))
            if (!a.is(none_type())) members.push_back(nb::borrow(a));
        if (members.size() >= 2) {
            if (!(allow_union && top_level))
                raise_diag<Diag::union_not_top_level>({}, union_text(py_type));
            TypeInfo u;
            u.runtime = Runtime::Union;
            u.union_members.emplace();
            for (const nb::object& m : members)
                u.union_members->push_back(
                    infer_parameter_type(m, enum_registry, dataclass_registry, true, false, subject));
            return u;
        }
    }

    auto [base, optional] = host::unwrap_optional(py_type);

    std::optional<std::int64_t> rank;
    bool is_const = false;
    if (get_origin(base).is(module_attr("typing", "Annotated"))) {
        nb::tuple args = get_args(base);
        if (args.size() == 0) raise_diag<Diag::annotated_without_type>({});
        nb::tuple items = nb::steal<nb::tuple>(PyTuple_GetSlice(args.ptr(), 1, static_cast<Py_ssize_t>(args.size())));
        base = nb::borrow(args[0]);
        rank = extract_ndarray_rank_from_annotated_metadata(items);
        is_const = extract_const_from_annotated_metadata(items);
        nb::object impl = extract_impl_from_annotated_metadata(items);
        if (impl.is_valid()) {
            if (dataclass_registry && is_class(impl) && is_dataclass(impl) &&
                !dataclass_registry->has_class_by_type(impl))
                dataclass_registry->add_implementation_class(impl);
            base = impl;
        }
        if (is_const && !top_level)
            raise_diag<Diag::const_on_inner_type>({});
    }

    if (is_final_annotation(base)) raise_diag<Diag::final_misplaced>({});
    nb::object origin = get_origin(base);
    nb::tuple args = get_args(base);

    if (base.is(reinterpret_cast<PyObject*>(&PyLong_Type))) {
        refuse_optional_or_const(optional, is_const, "int", true);
        return scalar(Runtime::Int);
    }
    if (base.is(reinterpret_cast<PyObject*>(&PyFloat_Type))) {
        refuse_optional_or_const(optional, is_const, "float", true);
        return scalar(Runtime::Float);
    }
    if (base.is(reinterpret_cast<PyObject*>(&PyBool_Type))) {
        refuse_optional_or_const(optional, is_const, "bool", true);
        return scalar(Runtime::Bool);
    }
    if (is_numpy_generator(base)) {
        refuse_optional_or_const(optional, is_const, "numpy.random.Generator", false);
        return DataclassRegistry::make_special_object_type(kGeneratorName, 0, false);
    }
    if (is_kxnative_generator(base)) {
        refuse_optional_or_const(optional, is_const, "kestrix.Generator", false);
        return DataclassRegistry::make_special_object_type(kNativeGeneratorName, 0, false);
    }
    if (is_numpy_ndarray_type(base, origin)) {
        if (optional) raise_diag<Diag::optional_not_supported>({}, "numpy.ndarray");
        // numpy.typing.NDArray written bare, where it is the alias of a `type`
        // statement: it has no arguments of its own and stands for its value,
        // an ndarray of any dtype, which is what it is itself where it is a
        // plain generic alias.
        if (args.size() == 0) {
            if (nb::object value = optional_attr(base, KX_NAME("__value__")); value.is_valid()) {
                origin = get_origin(value);
                args = get_args(value);
            }
        }
        if (!origin.is_none() && args.size() >= 2) {
            nb::handle shape = args[0];
            nb::handle tuple_type = reinterpret_cast<PyObject*>(&PyTuple_Type);
            nb::handle typing_tuple = module_attr("typing", "Tuple");
            nb::object shape_origin = get_origin(shape);
            if (shape_origin.is(tuple_type) || shape_origin.is(typing_tuple) || shape.is(tuple_type) ||
                shape.is(typing_tuple)) {
                nb::tuple shape_args = get_args(shape);
                if (!(shape_args.size() == 2 && shape_args[0].is(module_attr("typing", "Any")) &&
                      shape_args[1].is(Py_Ellipsis)))
                    raise_diag<Diag::ndarray_shape_annotation>({});
            }
        }
        std::string dtype = extract_numpy_ndarray_dtype_name(args);
        TypeInfo t = DataclassRegistry::make_special_object_type(kNDArrayName, 0, false);
        t.ndarray_dtype = std::move(dtype);
        t.ndarray_rank = rank.value_or(1);
        if (is_const) t.is_const = true;
        return t;
    }
    if (origin.is(reinterpret_cast<PyObject*>(&PyList_Type))) {
        if (optional) raise_diag<Diag::optional_not_supported>({}, "list[...]");
        if (args.size() == 0) raise_diag<Diag::list_without_element_type>({});
        AnnotationLevel level;
        level.element = nb::borrow(args[0]);
        level.is_const = is_const;
        return level;
    }
    if (is_class(base) && is_subclass(base, module_attr("enum", "Enum"))) {
        const std::string name = py_str(nb::getattr(base, KX_NAME("__name__")));
        if (optional) raise_diag<Diag::optional_enum>({}, name);
        if (is_const) raise_diag<Diag::const_on_enum>({}, name);
        if (!enum_registry) raise_diag<Diag::enum_without_registry>({}, name);
        if (!enum_registry->is_registered(base)) enum_registry->register_enum(base);
        TypeInfo t;
        t.runtime = Runtime::Enum;
        t.instance_type = name;
        return t;
    }
    if (is_class(base) && is_dataclass(base)) {
        const std::string name = py_str(nb::getattr(base, KX_NAME("__name__")));
        if (is_const)
            raise_diag<Diag::const_on_object>({}, name);
        if (dataclass_registry && dataclass_registry->has_class_by_type(base))
            return dataclass_registry->make_object_type(base, 0, optional);
        return make_object(name, optional);
    }
    if (subject.empty()) raise_diag<Diag::unsupported_parameter_type>({}, host::safe_repr(py_type));
    raise_diag<Diag::unsupported_parameter_type_of>({}, host::safe_repr(py_type), subject.str());
}

}  // namespace

TypeInfo type_field_annotation(nb::handle py_type, EnumRegistry* enum_registry, DataclassRegistry* dataclass_registry) {
    return infer_parameter_type(py_type, enum_registry, dataclass_registry, true, false);
}

TypeInfo infer_parameter_type(nb::handle py_type, EnumRegistry* enum_registry,
                              DataclassRegistry* dataclass_registry, bool top_level, bool allow_union,
                              const DeferredText& subject) {
    // List levels are peeled in a loop (no recursion), so any nesting depth is
    // typed. An element type never carries constness or union members (both are
    // refused below the top level), so the list record is the innermost record
    // with the levels added, const when the outermost list is.
    std::int64_t depth = 0;
    bool outer_const = false;
    nb::object current = nb::borrow(py_type);
    for (;;) {
        AnnotationLevel level = infer_annotation_level(current, enum_registry, dataclass_registry, top_level,
                                                       allow_union, subject);
        if (level.record) {
            TypeInfo t = std::move(*level.record);
            if (depth > 0) {
                t.list_level += depth;
                if (outer_const) t.is_const = true;
            }
            return t;
        }
        if (depth == 0) outer_const = level.is_const;
        ++depth;
        current = std::move(level.element);
        top_level = false;
        allow_union = false;
    }
}

}  // namespace kx

// ---- Function signatures, local annotations, single annotations --------------

namespace kx {

namespace {

DataclassRegistry& registry_of(nb::handle dataclass_registry) {
    // The host's AttributeError for an object that is no class registry (None included).
    nb::getattr(dataclass_registry, KX_NAME("_enum_registry"));
    DataclassRegistry* registry = nullptr;
    if (!nb::try_cast<DataclassRegistry*>(dataclass_registry, registry) || !registry)
        host::raise_type_error(diag_text<Diag::not_a_class_registry>("dataclass_registry", py_repr(dataclass_registry)));
    return *registry;
}

enum class ParamKind { PositionalOnly, PositionalOrKeyword, VarPositional, KeywordOnly, VarKeyword };

struct ParamEntry {
    std::string name;
    ParamKind kind;
};

// The parameters in the order the host's signature lists them. A plain
// function whose namespace is empty (has_code_signature) is read from its code
// object; anything else through inspect.signature, whose TypeError or
// ValueError says it cannot read one (a broken __signature__, a loop of
// __wrapped__ links): that error is put in `unreadable`, with no parameters.
// Only that call is guarded: reading the signature it gives raises nothing of
// its own, and what comes out of its code there goes on.
std::vector<ParamEntry> parameters_of(nb::handle func, std::optional<nb::python_error>& unreadable) {
    std::vector<ParamEntry> out;
    if (host::has_code_signature(func)) {
        auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(func.ptr()));
        nb::object varnames = nb::steal(PyCode_GetVarnames(code));
        if (!varnames.is_valid()) throw nb::python_error();
        const int positional = code->co_argcount;
        const int positional_only = code->co_posonlyargcount;
        const int keyword_only = code->co_kwonlyargcount;
        auto name_at = [&](int i) { return py_str(nb::handle(PyTuple_GET_ITEM(varnames.ptr(), i))); };
        for (int i = 0; i < positional; ++i)
            out.push_back({name_at(i), i < positional_only ? ParamKind::PositionalOnly
                                                           : ParamKind::PositionalOrKeyword});
        int next = positional + keyword_only;
        if (code->co_flags & CO_VARARGS) out.push_back({name_at(next++), ParamKind::VarPositional});
        for (int i = positional; i < positional + keyword_only; ++i)
            out.push_back({name_at(i), ParamKind::KeywordOnly});
        if (code->co_flags & CO_VARKEYWORDS) out.push_back({name_at(next), ParamKind::VarKeyword});
        return out;
    }
    nb::object signature;
    try {
        signature = module_attr("inspect", "signature")(func);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        unreadable.emplace(std::move(e));
        return out;
    }
    nb::handle inspect_parameter = module_attr("inspect", "Parameter");
    for (nb::handle p : signature.attr(KX_NAME("parameters")).attr(KX_NAME("values"))()) {
        nb::object kind = p.attr(KX_NAME("kind"));
        ParamKind k = ParamKind::PositionalOrKeyword;
        if (kind.is(inspect_parameter.attr(KX_NAME("VAR_POSITIONAL")))) k = ParamKind::VarPositional;
        else if (kind.is(inspect_parameter.attr(KX_NAME("VAR_KEYWORD")))) k = ParamKind::VarKeyword;
        else if (kind.is(inspect_parameter.attr(KX_NAME("KEYWORD_ONLY")))) k = ParamKind::KeywordOnly;
        else if (kind.is(inspect_parameter.attr(KX_NAME("POSITIONAL_ONLY")))) k = ParamKind::PositionalOnly;
        out.push_back({py_str(p.attr(KX_NAME("name"))), k});
    }
    return out;
}

// The parameter kinds a signature admits: plain positional-or-keyword only.
void check_parameter_kind(const ParamEntry& parameter, const std::string& func_name) {
    std::optional<Diag> what;
    std::string shown = parameter.name;
    switch (parameter.kind) {
        case ParamKind::VarPositional:
            what = Diag::parameter_kind_varargs;
            shown = "*" + parameter.name;
            break;
        case ParamKind::VarKeyword:
            what = Diag::parameter_kind_kwargs;
            shown = "**" + parameter.name;
            break;
        case ParamKind::KeywordOnly: what = Diag::parameter_kind_keyword_only; break;
        case ParamKind::PositionalOnly: what = Diag::parameter_kind_positional_only; break;
        case ParamKind::PositionalOrKeyword: break;
    }
    if (what)
        raise_diag<Diag::parameter_not_plain>({}, shown, func_name, format_diag(*what, {}));
}

// Overload variants are chosen by type token: two union members with one token
// would make a call reach the wrong variant.
void check_union_tokens(const TypeInfo& t, const std::string& param, const std::string& func_name) {
    if (t.runtime != Runtime::Union || !t.union_members) return;
    std::vector<std::string> tokens;
    for (const TypeInfo& m : *t.union_members) {
        std::string token = type_token(m);
        if (std::find(tokens.begin(), tokens.end(), token) != tokens.end())
            raise_diag<Diag::union_tokens_collide>({}, param, func_name, token);
        tokens.push_back(std::move(token));
    }
}

bool is_none_constant(nb::handle node) {
    return ast::kind(node) == ast::Kind::Constant && node.attr(KX_NAME("value")).is_none();
}

void register_local_dataclasses(nb::handle tp, DataclassRegistry& registry) {
    host::RecursionGuard depth(" while reading an annotation");
    nb::object base = host::unwrap_optional(tp).first;
    if (get_origin(base).is(module_attr("builtins", "list"))) {
        nb::tuple args = get_args(base);
        if (args.size() > 0) register_local_dataclasses(args[0], registry);
        return;
    }
    if (is_class(base) && is_dataclass(base) && !registry.has_class_by_type(base))
        registry.add_dataclasses({base});
}

}  // namespace

bool annotates_every_parameter(nb::handle func, std::optional<nb::python_error>& unreadable) {
    nb::object annotations;
    try {
        annotations = host::optional_attr(func, KX_NAME("__annotations__"));
    } catch (nb::python_error& e) {
        // Annotations the host evaluates as they are read (from Python 3.14
        // on) and that name something unbound: a NameError itself. What else
        // an annotation's code raises goes on.
        if (!host::is_exactly(e, {PyExc_NameError})) throw;
        return false;
    }
    if (!annotations.is_valid() || !PyDict_Check(annotations.ptr()) || PyDict_GET_SIZE(annotations.ptr()) == 0)
        return false;
    const std::vector<ParamEntry> parameters = parameters_of(func, unreadable);
    if (unreadable) return false;
    for (const ParamEntry& p : parameters) {
        const int found = PyDict_Contains(annotations.ptr(), host::str_of(p.name).ptr());
        if (found < 0) throw nb::python_error();
        if (found == 0) return false;
    }
    return true;
}

nb::object find_first_return_statement(nb::handle ast_node) {
    nb::object found = nb::none();
    walk_syntax_tree(ast_node, [&](nb::handle node) {
        if (ast::kind(node) != ast::Kind::Return) return true;
        found = nb::borrow(node);
        return false;
    });
    return found;
}

namespace {

// typing.get_type_hints of a plain function whose annotations are all plain
// classes or None: a copy of its annotations with None read as NoneType (the
// host's evaluation leaves a class as it is). A null object when any
// annotation is something else (a string, a generic alias, a union, ...), and
// for a function marked by typing.no_type_check.
nb::object plain_class_hints(nb::handle func) {
    if (!PyFunction_Check(func.ptr())) return nb::object();
    if (PyObject** own = _PyObject_GetDictPtr(func.ptr()); own != nullptr && *own != nullptr) {
        int marked = PyDict_Contains(*own, KX_NAME("__no_type_check__").ptr());
        if (marked != 0) {
            if (marked < 0) PyErr_Clear();
            return nb::object();
        }
    }
    nb::object annotations = host::optional_attr(func, KX_NAME("__annotations__"));
    if (!annotations.is_valid() || !PyDict_CheckExact(annotations.ptr())) return nb::object();
    nb::dict hints;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(annotations.ptr(), &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) return nb::object();
        if (value == Py_None)
            value = host::none_type().ptr();
        else if (!PyType_Check(value))
            return nb::object();
        if (PyDict_SetItem(hints.ptr(), key, value) < 0) throw nb::python_error();
    }
    return hints;
}

}  // namespace

nb::object function_type_hints(nb::handle func, nb::handle globals, nb::handle locals, const std::string& func_name,
                               AnnotationsOf annotations) {
    nb::object hints = plain_class_hints(func);
    if (hints.is_valid()) return hints;
    try {
        return module_attr("typing", "get_type_hints")(func, nb::arg("globalns") = globals,
                                                       nb::arg("localns") = locals, nb::arg("include_extras") = true);
    } catch (nb::python_error& e) {
        if (annotations == AnnotationsOf::front_end || !e.matches(PyExc_Exception)) throw;
        host::raise_from(PyExc_ValueError, diag_text<Diag::function_hints_unresolvable>(func_name, py_str(e.value())),
                         e);
    }
}

FunctionSignature extract_function_signature(nb::handle func, nb::handle dataclass_registry, nb::handle ast_node,
                                             bool is_method, const std::optional<TypeInfo>& calling_object_type,
                                             AnnotationsOf annotations) {
    require_function_object(func);
    DataclassRegistry& registry = registry_of(dataclass_registry);
    EnumRegistry* enums = &registry.enum_registry();
    const std::string f = py_str(func.attr(KX_NAME("__name__")));
    if (is_method && !calling_object_type)
        raise_diag<Diag::calling_object_type_missing>({}, f);
    if (!is_method && calling_object_type)
        raise_diag<Diag::calling_object_type_unexpected>({}, f);

    nb::dict globals = module_namespace_or_empty(func);
    nb::object locals = nb::none();
    if (nb::dict bindings = registry.type_bindings(); bindings.size() > 0) locals = bindings;
    nb::object hints = function_type_hints(func, globals, locals, f, annotations);
    std::optional<nb::python_error> unreadable;
    std::vector<ParamEntry> parameters = parameters_of(func, unreadable);
    if (unreadable)
        host::raise_from(PyExc_ValueError, diag_text<Diag::signature_unreadable>(f, py_str(unreadable->value())),
                         *unreadable);
    std::vector<std::string> names;
    for (ParamEntry& p : parameters) {
        check_parameter_kind(p, f);
        names.push_back(std::move(p.name));
    }

    std::vector<nb::object> default_nodes(names.size(), nb::none());
    if (ast_node.is_valid() && !ast_node.is_none()) {
        // The default nodes belong to the last parameters. A tree with more
        // defaults than the function has parameters (a tree of another
        // function) gives the first parameters the first nodes.
        nb::object defaults = ast_node.attr(KX_NAME("args")).attr(KX_NAME("defaults"));
        const std::size_t n = nb::len(defaults);
        const std::size_t skip = names.size() > n ? names.size() - n : 0;
        for (std::size_t i = skip; i < names.size(); ++i) default_nodes[i] = defaults[i - skip];
    }

    FunctionSignature sig;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& p = names[i];
        nb::object annotation = host::get_optional(hints, p.c_str());
        if (is_method && i == 0) {
            if (annotation.is_valid())
                raise_diag<Diag::receiver_annotated>({}, p, f);
            sig.inputs.push_back(*calling_object_type);
            sig.validated_defaults.push_back(validate_default_from_ast(
                default_nodes[i], *calling_object_type, DeferredText::of<Diag::where_method_parameter>(p, f)));
            continue;
        }
        if (!annotation.is_valid()) raise_diag<Diag::parameter_without_hint>({}, p, f);
        const DeferredText where = DeferredText::of<Diag::where_function_parameter>(p, f);
        TypeInfo t = infer_parameter_type(annotation, enums, &registry, true, true, where);
        check_union_tokens(t, p, f);
        sig.validated_defaults.push_back(validate_default_from_ast(default_nodes[i], t, where));
        sig.inputs.push_back(std::move(t));
    }

    nb::object ret = host::get_optional(hints, KX_NAME("return"));
    if (!ret.is_valid()) {
        if (ast_node.is_valid() && !ast_node.is_none()) {
            nb::object first = find_first_return_statement(ast_node);
            if (!first.is_none()) {
                nb::object value = first.attr(KX_NAME("value"));
                if (!value.is_none() && !is_none_constant(value))
                    raise_diag<Diag::return_without_annotation>({}, f);
            }
        }
    } else if (ret.is(none_type()) || ret.is_none()) {
        // A procedure.
    } else if (get_origin(ret).is(module_attr("builtins", "tuple"))) {
        nb::tuple args = get_args(ret);
        if (args.size() == 0) raise_diag<Diag::tuple_return_without_types>({});
        // None inside tuple[...] stays None on some host versions; both forms are skipped.
        for (nb::handle a : args)
            if (!a.is(none_type()) && !a.is_none())
                sig.outputs.push_back(
                    infer_parameter_type(a, enums, &registry, true, false, DeferredText::of<Diag::where_function_return_type>(f)));
    } else {
        sig.outputs.push_back(
            infer_parameter_type(ret, enums, &registry, true, false, DeferredText::of<Diag::where_function_return_type>(f)));
    }
    return sig;
}

namespace {

// What evaluating a bare name with globals `ns` and locals `locals` gives,
// found by the lookups the evaluation makes (the locals, the globals, then the
// built-ins the globals name) without compiling the name. A null object where
// the evaluation would do more than that -- the name is bound nowhere, the
// globals name no built-ins yet, a namespace is no plain dict -- and the
// evaluation itself decides.
nb::object bound_name_value(nb::handle name, nb::handle ns, nb::handle locals) {
    if (!PyDict_CheckExact(locals.ptr())) return nb::object();
    PyObject* builtins = PyDict_GetItemWithError(ns.ptr(), nb::str("__builtins__").ptr());
    if (!builtins) {
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::object();
    }
    if (PyModule_Check(builtins)) builtins = PyModule_GetDict(builtins);
    if (!builtins || !PyDict_CheckExact(builtins)) return nb::object();
    for (PyObject* scope : {locals.ptr(), ns.ptr(), builtins}) {
        if (PyObject* found = PyDict_GetItemWithError(scope, name.ptr())) return nb::borrow(found);
        if (PyErr_Occurred()) throw nb::python_error();
    }
    return nb::object();
}

}  // namespace

TypeInfo parse_local_annotation(nb::handle annotation_node, nb::handle func, nb::handle dataclass_registry) {
    if (dataclass_registry.is_none()) raise_diag<Diag::local_annotation_without_registry>({});
    DataclassRegistry& registry = registry_of(dataclass_registry);
    nb::dict ns = module_namespace_or_empty(func);
    // Where the module binds no `list`, the built-in list is supplied. It sits
    // in a one-entry local namespace in front of the module's, which resolves
    // every name exactly as a copy of the module namespace with `list` added
    // would, without copying the module for each annotation.
    nb::dict locals = ns;
    if (!ns.contains("list")) {
        locals = nb::dict();
        locals[KX_NAME("list")] = module_attr("builtins", "list");
    }
    // A bare name (`x: int`, `q: Queue`) is looked up; anything else is
    // written out and evaluated.
    nb::object annotation;
    if (ast::kind(annotation_node) == ast::Kind::Name) {
        nb::object id = annotation_node.attr(KX_NAME("id"));
        if (PyUnicode_CheckExact(id.ptr())) annotation = bound_name_value(id, ns, locals);
    }
    if (!annotation.is_valid()) {
        std::string text = ast::unparse(annotation_node);
        try {
            annotation = module_attr("builtins", "eval")(nb::str(text.c_str(), text.size()), ns, locals);
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_Exception)) throw;
            host::raise_with_context(PyExc_ValueError,
                                     diag_text<Diag::annotation_not_evaluable>(text, py_str(e.value())), e);
        }
    }
    register_local_dataclasses(annotation, registry);
    return infer_parameter_type(annotation, &registry.enum_registry(), &registry);
}

nb::dict annotation_eval_namespace() {
    nb::dict ns = nb::borrow<nb::dict>(host::module("kestrix.modelling").attr(KX_NAME("__dict__")).attr(KX_NAME("copy"))());
    ns[KX_NAME("np")] = host::module("numpy");
    ns[KX_NAME("numpy")] = host::module("numpy");
    ns[KX_NAME("list")] = module_attr("builtins", "list");
    ns[KX_NAME("typing")] = host::module("typing");
    ns[KX_NAME("Optional")] = module_attr("typing", "Optional");
    ns[KX_NAME("Annotated")] = module_attr("typing", "Annotated");
    ns[KX_NAME("Union")] = module_attr("typing", "Union");
    ns[KX_NAME("int")] = module_attr("builtins", "int");
    ns[KX_NAME("float")] = module_attr("builtins", "float");
    ns[KX_NAME("bool")] = module_attr("builtins", "bool");
    return ns;
}

void register_referenced_dataclasses(nb::handle tp, DataclassRegistry& registry) {
    host::RecursionGuard depth(" while reading an annotation");
    nb::object base = host::unwrap_optional(tp).first;
    nb::object origin = get_origin(base);
    if (origin.is(module_attr("typing", "Annotated"))) {
        nb::tuple args = get_args(base);
        if (args.size() > 0) register_referenced_dataclasses(args[0], registry);
        return;
    }
    if (is_union_origin(origin)) {
        for (nb::handle a : get_args(base))
            if (!a.is(none_type())) register_referenced_dataclasses(a, registry);
        return;
    }
    if (origin.is(module_attr("builtins", "list"))) {
        nb::tuple args = get_args(base);
        if (args.size() > 0) register_referenced_dataclasses(args[0], registry);
        return;
    }
    if (is_class(base) && is_dataclass(base) && !registry.has_class_by_type(base)) registry.add_dataclasses({base});
}

namespace {

// The scratch registry of single resolutions is kept on the host module, so it
// lives as long as the process and can be looked at (and reset) from Python.
constexpr const char* kScratchRegistryAttr = "_scratch_registry_singleton";

nb::object signature_module() { return nb::borrow(host::module("kestrix.interpreter.signature_extraction")); }

// The scratch registry serves one thread at a time: the thread that resolves
// against it now, with its resolutions one inside the other (an annotation
// evaluated by one may resolve another). Host code that a resolution runs lets
// other threads in while the registry is half way through a registration, so
// a resolution of another thread meanwhile is answered by a fresh registry of
// its own, which gives the same answer. The state lives under the interpreter
// lock. In a child forked during a resolution of another thread the registry
// stays that thread's, as the child found it, and is not used.
unsigned long g_scratch_user = 0;
std::size_t g_scratch_depth = 0;

class ScratchUse {
public:
    ScratchUse() {
        const unsigned long me = PyThread_get_thread_ident();
        owns_ = g_scratch_depth == 0 || g_scratch_user == me;
        if (owns_) {
            g_scratch_user = me;
            ++g_scratch_depth;
        }
    }
    ~ScratchUse() {
        if (owns_ && --g_scratch_depth == 0) g_scratch_user = 0;
    }
    ScratchUse(const ScratchUse&) = delete;
    ScratchUse& operator=(const ScratchUse&) = delete;

    bool owns() const { return owns_; }

private:
    bool owns_ = false;
};

TypeInfo resolve_in_registry(nb::handle annotation, nb::handle registry_obj) {
    DataclassRegistry& registry = nb::cast<DataclassRegistry&>(registry_obj);
    register_referenced_dataclasses(annotation, registry);
    return canonical_type_info(infer_parameter_type(annotation, &registry.enum_registry(), &registry, true, true));
}

}  // namespace

TypeInfo canonical_type_info(const TypeInfo& ti) {
    host::RecursionGuard depth(" while reading a type record");
    TypeInfo out;
    out.runtime = ti.runtime;
    out.instance_type = ti.instance_type;
    out.list_level = ti.list_level;
    out.can_be_none = ti.can_be_none;
    out.is_const = ti.is_const.value_or(false);
    if (out.instance_type == kNDArrayName) {
        if (!ti.ndarray_dtype) host::raise_assertion_error(diag_text<Diag::ndarray_type_without_dtype>());
        out.ndarray_dtype = ti.ndarray_dtype;
        out.ndarray_rank = ti.ndarray_rank.value_or(1);
    }
    if (out.runtime == Runtime::Union) {
        if (!ti.union_members) host::raise_assertion_error(diag_text<Diag::union_type_without_members>());
        std::vector<TypeInfo> members;
        for (const TypeInfo& m : *ti.union_members) members.push_back(canonical_type_info(m));
        out.union_members = std::move(members);
    }
    return out;
}

TypeInfo resolve_annotation(nb::handle annotation, nb::handle type_bindings) {
    nb::object resolved = nb::borrow(annotation);
    if (PyUnicode_Check(annotation.ptr())) {
        nb::dict locals;
        if (type_bindings.is_valid() && !type_bindings.is_none() && host::truthy(type_bindings))
            locals = nb::borrow<nb::dict>(module_attr("builtins", "dict")(type_bindings));
        try {
            nb::dict globals = annotation_eval_namespace();
            resolved = module_attr("builtins", "eval")(annotation, globals, locals);
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_Exception)) throw;
            host::raise_from(PyExc_ValueError,
                             diag_text<Diag::resolve_annotation_not_evaluable>(py_repr(annotation), py_str(e.value())),
                             e);
        }
    }
    nb::handle final_form = module_attr("typing", "Final");
    if (resolved.is(final_form))
        raise_diag<Diag::resolve_annotation_bare_final>({});
    if (get_origin(resolved).is(final_form)) {
        nb::tuple args = get_args(resolved);
        if (args.size() == 0) raise_diag<Diag::resolve_annotation_bare_final>({});
        resolved = nb::borrow(args[0]);
    }
    ScratchUse use;
    if (!use.owns()) return resolve_in_registry(resolved, nb::type<DataclassRegistry>()());
    nb::object scratch = scratch_registry();
    try {
        return resolve_in_registry(resolved, scratch);
    } catch (nb::python_error& e) {
        if (!host::is_refusal(e)) throw;
    }
    // Refused against what earlier resolutions registered: a class or enum
    // redefined since (a module reload) clashes by name with its first
    // definition. Any other error (a TypeError for a class that is no
    // dataclass) is the same in a fresh registry, and goes on from here, as
    // what a signal handler raises while the model's code runs does. The answer must not depend on earlier resolutions, so it is
    // the answer of a fresh registry, which then serves later resolutions.
    // When the fresh registry refuses too, its error is the answer and the
    // scratch registry keeps what it held.
    nb::object fresh = nb::type<DataclassRegistry>()();
    TypeInfo result = resolve_in_registry(resolved, fresh);
    signature_module().attr(kScratchRegistryAttr) = fresh;
    return result;
}

nb::object scratch_registry() {
    nb::object module = signature_module();
    nb::object registry = nb::getattr(module, kScratchRegistryAttr, nb::none());
    if (registry.is_none()) {
        registry = nb::type<DataclassRegistry>()();
        module.attr(kScratchRegistryAttr) = registry;
    }
    return registry;
}

}  // namespace kx
