/*
 * Turns a Python annotation object into the TypeInfo record used for a parameter.
 * infer_parameter_type takes the wrappers off in a fixed order (union, Optional, Annotated) and
 * then matches the bare type that remains, calling itself for union members and list elements. The
 * smaller functions read one fact each from the annotation: the dtype, the rank, constness or a
 * substitute class. The registries come from the caller and may gain entries along the way, so
 * typing an annotation can have a side effect. An annotation the code does not accept ends in
 * refuse, which raises a Python ValueError.
 */
#include "interpreter/signature_extraction.hpp"

#include "host/class_access.hpp"
#include "host/host.hpp"
#include "interpreter/dataclass_registry.hpp"
#include "interpreter/enum_registry.hpp"
#include "interpreter/type_utils.hpp"

#include <string>
#include <utility>

namespace kx {

// ---- Annotation typing -------------------------------------------------------

const char* const kFinalMisplacedMsg =
    "Final[...] declares a non-rebindable dataclass FIELD and is only supported there, as the OUTERMOST "
    "wrapper of the field annotation (e.g. `mdp: Final[MDP]`, `probs: Final[ConstArray1D[np.float64]]` — "
    "roadmap/final_fields.md). It is not valid on parameters, return types, local variables, or nested inside "
    "another annotation.";

namespace {

using host::module_attr;
using host::py_repr;
using host::py_str;
using host::raise_value_error;

using host::get_args;
using host::get_origin;
using host::is_union_origin;
using host::none_type;
using host::optional_attr;
using host::str_attr;

// Gives the name of the object's type, not of the object itself. The metadata readers below match
// on this name alone, so they need no import of the marker classes, and renaming a marker class in
// Python stops it from being recognised.
std::string class_name_of(nb::handle obj) {
    return py_str(nb::getattr(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()))), "__name__"));
}

bool is_class(nb::handle obj) { return PyType_Check(obj.ptr()); }

// PyObject_IsSubclass raises TypeError when its first argument is not a class, so callers test
// is_class first. A result of -1 means a Python error is already set, which has to be thrown on
// rather than read as false.
bool is_subclass(nb::handle cls, nb::handle base) {
    int r = PyObject_IsSubclass(cls.ptr(), base.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// Python's is_dataclass is also true for an instance of a dataclass, so callers pair it with
// is_class.
bool is_dataclass(nb::handle obj) { return host::truthy(module_attr("dataclasses", "is_dataclass")(obj)); }

TypeInfo scalar(Runtime r) { return make_scalar(r); }

// Being noreturn lets a function that returns a value end in a refusal, as infer_parameter_type
// does.
[[noreturn]] void refuse(const std::string& message) { raise_value_error(message); }

// Optional is tested first, so an annotation that is both optional and const gets the message
// about Optional.
void refuse_optional_or_const(bool optional, bool is_const, const char* optional_msg, const char* const_msg) {
    if (optional) refuse(optional_msg);
    if (is_const) refuse(const_msg);
}

// Reduces one type argument to a dtype name, or none where it names no dtype.
// `numpy.dtype[numpy.float64]` is opened by the recursion and gives "float64"; the built-in `int`
// gives "int64". Other names from numpy pass through unchecked, so `numpy.int32` gives "int32" and
// is turned down later by the caller.
std::optional<std::string> dtype_candidate_name(nb::handle candidate) {
    nb::object origin = get_origin(candidate);
    if (!origin.is_none() && str_attr(origin, "__name__") == "dtype" &&
        str_attr(origin, "__module__") == "numpy") {
        nb::tuple args = get_args(candidate);
        if (args.size() == 0) return std::nullopt;
        return dtype_candidate_name(args[0]);
    }
    const std::string n = str_attr(candidate, "__name__");
    const std::string m = str_attr(candidate, "__module__");
    // NumPy releases differ in whether the boolean scalar calls itself `bool` or `bool_`; both
    // come out as "bool_", the spelling kSupportedDtypes holds.
    if (!n.empty() && m == "numpy") return n == "bool" ? std::string("bool_") : n;
    if (!n.empty() && m == "builtins") {
        if (n == "int") return std::string("int64");
        if (n == "float") return std::string("float64");
        if (n == "bool") return std::string("bool_");
    }
    return std::nullopt;
}

// The refusal in extract_numpy_ndarray_dtype_name spells these names out again, so a change here
// needs the same change there.
constexpr const char* kSupportedDtypes[] = {"bool_", "float32", "float64", "int64"};  // sorted

}  // namespace

// Bare `Final` has no origin and is matched by identity; `Final[int]` is matched by its origin.
bool is_final_annotation(nb::handle py_type) {
    nb::handle final_ = module_attr("typing", "Final");
    return py_type.is(final_) || get_origin(py_type).is(final_);
}

// An identity test: a subclass of the generator does not match and goes on to the later branches
// of infer_parameter_type.
bool is_numpy_generator(nb::handle py_type) { return py_type.is(module_attr("numpy.random", "Generator")); }

bool is_kxnative_generator(nb::handle py_type) {
    return py_type.is(module_attr("kestrix.modelling.generator", "Generator"));
}

// Tries three ways in turn: identity with numpy.ndarray, which also covers `ndarray[...]` through
// its origin; then the module and qualified name; then identity with the NDArray alias or an
// origin equal to it.
bool is_numpy_ndarray_type(nb::handle py_type, nb::handle origin) {
    nb::handle ndarray = module_attr("numpy", "ndarray");
    if (py_type.is(ndarray) || origin.is(ndarray)) return true;
    for (nb::handle obj : {py_type, origin}) {
        // The origin is None for an annotation without type arguments, so it is passed over here.
        if (!obj.is_valid() || obj.is_none()) continue;
        if (str_attr(obj, "__module__") != "numpy") continue;
        nb::object q = optional_attr(obj, "__qualname__");
        std::string qn = (q.is_valid() && PyUnicode_Check(q.ptr())) ? py_str(q) : str_attr(obj, "__name__");
        if (qn == "ndarray") return true;
    }
    nb::object alias = optional_attr(host::module("numpy.typing"), "NDArray");
    if (alias.is_valid()) {
        nb::object o = optional_attr(py_type, "__origin__");
        if ((o.is_valid() && o.is(alias)) || origin.is(alias) || py_type.is(alias)) return true;
    }
    return false;
}

// Gives a name from kSupportedDtypes or raises. The dtype is the last argument of `ndarray[shape,
// dtype]`, so that one is tried first; for `ndarray[Any, dtype[float64]]` args[1] gives "float64"
// at once.
std::string extract_numpy_ndarray_dtype_name(nb::handle ndarray_args) {
    nb::tuple args = nb::tuple(ndarray_args);
    const std::size_t n = args.size();
    if (n == 0)
        refuse("numpy.ndarray type annotation requires explicit dtype (e.g., numpy.typing.NDArray[numpy.float64])");
    std::optional<std::string> name = dtype_candidate_name(args[n - 1]);
    if ((!name || name->empty()) && n > 1) {
        // The test lowers i before the body uses it, so with n = 2 the unsigned index visits 1,
        // then 0, and stops without wrapping below zero.
        for (std::size_t i = n; i-- > 0;) {
            name = dtype_candidate_name(args[i]);
            if (name && !name->empty()) break;
        }
    }
    if (!name || name->empty())
        refuse("numpy.ndarray type annotation must include dtype (e.g., numpy.ndarray[tuple[int, ...], "
               "numpy.dtype[numpy.float64]] or numpy.typing.NDArray[numpy.float64])");
    for (const char* d : kSupportedDtypes)
        if (*name == d) return *name;
    refuse("Unsupported numpy.ndarray dtype '" + *name +
           "'. Supported dtypes are: bool_, float32, float64, int64.");
}

// Gives none where no item is a Rank, which leaves the default to the caller. Repeated items must
// agree: Rank(2) twice gives 2, while Rank(2) with Rank(3) is refused.
std::optional<std::int64_t> extract_ndarray_rank_from_annotated_metadata(nb::handle metadata_items) {
    std::optional<std::int64_t> rank;
    for (nb::handle item : metadata_items) {
        if (class_name_of(item) != "Rank") continue;
        nb::object value;
        for (const char* attr : {"rank", "value", "n"}) {
            value = optional_attr(item, attr);
            // The first attribute that exists decides, even if it holds None: an item whose `rank`
            // is None is refused without a look at its `value`.
            if (value.is_valid()) break;
        }
        if (!value.is_valid() || value.is_none())
            refuse("Rank metadata must expose integer value via one of: 'rank', 'value', or 'n' attributes (e.g., "
                   "Rank(2))");
        if (!PyLong_Check(value.ptr())) refuse("Rank metadata must be an integer (e.g., Rank(2))");
        nb::int_ one(1);
        // Compared as Python integers before the conversion to 64 bits, so a negative number too
        // large for int64 still gets the message about the lower bound.
        int below = PyObject_RichCompareBool(value.ptr(), one.ptr(), Py_LT);
        if (below < 0) throw nb::python_error();
        if (below) refuse("Rank metadata must be >= 1");
        std::int64_t v = host::to_int64(value, "Rank metadata");
        if (rank && *rank != v) refuse("Conflicting Rank metadata values in Annotated[...]");
        rank = v;
    }
    return rank;
}

// The presence of the marker is enough; nothing is read from the item.
bool extract_const_from_annotated_metadata(nb::handle metadata_items) {
    for (nb::handle item : metadata_items)
        if (class_name_of(item) == "Const") return true;
    return false;
}

// The first InterpreterImpl item wins. An invalid (null) object means there is none, so callers
// test is_valid, not is_none.
nb::object extract_impl_from_annotated_metadata(nb::handle metadata_items) {
    for (nb::handle item : metadata_items) {
        if (class_name_of(item) != "InterpreterImpl") continue;
        nb::object impl = optional_attr(item, "impl");
        if (!impl.is_valid())
            refuse("InterpreterImpl metadata must name its implementation class in the attribute 'impl'");
        return impl;
    }
    return nb::object();
}

// `top_level` is true for a parameter and for each member of its union, and false for a list
// element; it decides whether Const is accepted. `allow_union` lets an overload set through once.
// Either registry may be null: an enum then cannot be typed, while a dataclass still gets a record
// by its name.
TypeInfo infer_parameter_type(nb::handle py_type, EnumRegistry* enum_registry,
                              DataclassRegistry* dataclass_registry, bool top_level, bool allow_union) {
    // Final is only legal as the outermost wrapper of a field, removed by the caller.
    if (is_final_annotation(py_type)) refuse(kFinalMisplacedMsg);

    // A union of two or more non-None members declares an overload set.
    if (is_union_origin(get_origin(py_type))) {
        std::vector<nb::object> members;
        for (nb::handle a : get_args(py_type))
            if (!a.is(none_type())) members.push_back(nb::borrow(a));
        // `C | None` leaves one member and falls through to the Optional handling below, while
        // `int | float` leaves two and becomes an overload set.
        if (members.size() >= 2) {
            if (!(allow_union && top_level))
                refuse("Union type '" + py_str(py_type) +
                       "' is only allowed as a top-level function/method parameter (it declares an overload set "
                       "dispatched by exact argument type); it is not valid as a return type, list element, or "
                       "field type.");
            TypeInfo u;
            u.runtime = Runtime::Union;
            u.union_members.emplace();
            // Members keep the order of the annotation. Each is typed as top level, so it may be
            // Const, but with unions off.
            for (const nb::object& m : members)
                u.union_members->push_back(infer_parameter_type(m, enum_registry, dataclass_registry, true, false));
            return u;
        }
    }

    auto [base, optional] = unwrap_optional(py_type);

    std::optional<std::int64_t> rank;
    bool is_const = false;
    // For `Annotated[NDArray[float64], Rank(2)]` the arguments are the wrapped type followed by
    // the metadata: base becomes the array type, items holds only Rank(2), and rank becomes 2.
    if (get_origin(base).is(module_attr("typing", "Annotated"))) {
        nb::tuple args = get_args(base);
        if (args.size() == 0) refuse("Annotated[...] requires at least a wrapped type");
        // PyTuple_GetSlice returns a new reference, so it is stolen here; borrowing it would leak
        // the tuple.
        nb::tuple items = nb::steal<nb::tuple>(PyTuple_GetSlice(args.ptr(), 1, static_cast<Py_ssize_t>(args.size())));
        base = nb::borrow(args[0]);
        rank = extract_ndarray_rank_from_annotated_metadata(items);
        is_const = extract_const_from_annotated_metadata(items);
        nb::object impl = extract_impl_from_annotated_metadata(items);
        if (impl.is_valid()) {
            // Registered before base is replaced, so that the dataclass branch below finds the
            // class in the registry. The has_class_by_type test keeps a second use of the same
            // annotation from adding it again.
            if (dataclass_registry && is_class(impl) && is_dataclass(impl) &&
                !dataclass_registry->has_class_by_type(impl))
                dataclass_registry->add_implementation_class(impl);
            base = impl;
        }
        // A list element is typed with top_level false, so a Const inside a list ends here. The
        // list branch relies on this when it sets constness on the record it gets back.
        if (is_const && !top_level)
            refuse("Const() may only be applied to the outermost list or NDArray type, not to an inner element "
                   "type. For example, use ConstList[list[int]] (not ConstList[ConstList[int]]) — constness "
                   "propagates inward automatically at use sites.");
    }

    // Asked again because Annotated may have been hiding a Final, as in `Annotated[Final[int],
    // ...]`.
    if (is_final_annotation(base)) refuse(kFinalMisplacedMsg);
    nb::object origin = get_origin(base);
    nb::tuple args = get_args(base);

    // The primitives are matched by identity, not as subclasses: bool is a subclass of int, and an
    // IntEnum class is too, and both must reach their own branches.
    if (base.is(reinterpret_cast<PyObject*>(&PyLong_Type))) {
        refuse_optional_or_const(optional, is_const, "Optional[int] is not supported",
                                 "Const() annotation is not valid for int (primitives are immutable by value)");
        return scalar(Runtime::Int);
    }
    if (base.is(reinterpret_cast<PyObject*>(&PyFloat_Type))) {
        refuse_optional_or_const(optional, is_const, "Optional[float] is not supported",
                                 "Const() annotation is not valid for float (primitives are immutable by value)");
        return scalar(Runtime::Float);
    }
    if (base.is(reinterpret_cast<PyObject*>(&PyBool_Type))) {
        refuse_optional_or_const(optional, is_const, "Optional[bool] is not supported",
                                 "Const() annotation is not valid for bool (primitives are immutable by value)");
        return scalar(Runtime::Bool);
    }
    if (is_numpy_generator(base)) {
        refuse_optional_or_const(optional, is_const, "Optional[numpy.random.Generator] is not supported",
                                 "Const() annotation is not valid for numpy.random.Generator");
        return DataclassRegistry::make_special_object_type(kGeneratorName, 0, false);
    }
    if (is_kxnative_generator(base)) {
        refuse_optional_or_const(optional, is_const, "Optional[kestrix.Generator] is not supported",
                                 "Const() annotation is not valid for kestrix.Generator");
        return DataclassRegistry::make_special_object_type(kNativeGeneratorName, 0, false);
    }
    if (is_numpy_ndarray_type(base, origin)) {
        if (optional) refuse("Optional[numpy.ndarray] is not supported");
        // A shape that is not a tuple, such as `Any`, is let through, and so is `tuple[Any, ...]`,
        // since neither fixes a number of dimensions. `tuple[int, int]` is refused because the
        // rank is taken from Rank metadata alone.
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
                    refuse("Tuple/shape-based numpy.ndarray annotations are not supported. Use "
                           "Annotated[numpy.typing.NDArray[dtype], Rank(n)] instead.");
            }
        }
        std::string dtype = extract_numpy_ndarray_dtype_name(args);
        TypeInfo t = DataclassRegistry::make_special_object_type(kNDArrayName, 0, false);
        t.ndarray_dtype = std::move(dtype);
        // An array without Rank metadata is taken as one-dimensional.
        t.ndarray_rank = rank.value_or(1);
        if (is_const) t.is_const = true;
        return t;
    }
    if (origin.is(reinterpret_cast<PyObject*>(&PyList_Type))) {
        if (optional) refuse("Optional[list[...]] is not supported");
        // A bare `typing.List` gets here, since its origin is list but it has no arguments. A bare
        // `list` has no origin and falls to the last refusal.
        if (args.size() == 0) refuse("list[...] requires type argument (e.g., list[int])");
        // An element type never carries constness or union members (both are
        // refused below the top level), so the list record is the element one
        // level deeper.
        TypeInfo t = infer_parameter_type(args[0], enum_registry, dataclass_registry, false, false);
        // Each nesting adds one on the way back out: `list[list[int]]` types int, then raises its
        // level twice.
        t.list_level += 1;
        if (is_const) t.is_const = true;
        return t;
    }
    // Comes before the dataclass branch, so an enum that mixes in a dataclass is typed as an enum.
    if (is_class(base) && is_subclass(base, module_attr("enum", "Enum"))) {
        const std::string name = py_str(nb::getattr(base, "__name__"));
        if (optional) refuse("Optional[" + name + "] not supported - enums cannot be optional");
        if (is_const) refuse("Const() annotation is not valid for enum '" + name + "' (enums are immutable by value)");
        if (!enum_registry) refuse("Enum annotation '" + name + "' needs an enum registry to be typed");
        // An enum is registered the first time an annotation names it; later uses find it there.
        if (!enum_registry->is_registered(base)) enum_registry->register_enum(base);
        TypeInfo t;
        t.runtime = Runtime::Enum;
        t.instance_type = name;
        return t;
    }
    if (is_class(base) && is_dataclass(base)) {
        const std::string name = py_str(nb::getattr(base, "__name__"));
        if (is_const)
            refuse("Const() annotation is not valid for object type '" + name +
                   "'. Use @const_dataclass to mark the class as const.");
        // A registered class gets its record from the registry. One that is not registered, or has
        // no registry to ask, is described by its bare name and optionality alone.
        if (dataclass_registry && dataclass_registry->has_class_by_type(base))
            return dataclass_registry->make_object_type(base, 0, optional);
        return make_object(name, optional);
    }
    // Prints the annotation as it was passed in, not the unwrapped base, so the message shows what
    // the user wrote; for a list element that is the element's own annotation.
    refuse("Unsupported parameter type: " + py_repr(py_type));
}

}  // namespace kx
