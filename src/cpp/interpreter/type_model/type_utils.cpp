/*
 * Builds, classifies, compares, unifies and prints type records. Questions that depend on a class,
 * such as constness and ordering, go through a ClassQuestions object, which the overloads taking a
 * registry construct on the spot. Unification sorts its operands into four categories, looks for a
 * common type at one list level and descends into the elements while they differ. A failed
 * unification comes back as data from try_find_common_type, and find_common_type turns it into an
 * error that quotes the operands in the printed form made here.
 */
#include "interpreter/type_model/type_utils.hpp"
#include "host/interned_names.hpp"

#include <nanobind/stl/string.h>

#include "host/class_access.hpp"
#include "interpreter/registry/builtin_methods_registry.hpp"
#include "interpreter/registry/class_questions.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <algorithm>
#include <functional>

namespace kx {

bool is_reserved_name(std::string_view name) { return name.starts_with("KX!"); }

// The empty name is neither reserved nor a user class, so the two predicates are not opposites of
// each other.
bool is_user_class_name(std::string_view name) { return !name.empty() && !is_reserved_name(name); }

// ---- building and copying ------------------------------------------------------

void check_noneable(std::string_view runtime_text, std::string_view instance_type, bool can_be_none) {
    // Only an Object whose name is not reserved may be optional. An empty name passes, since it
    // does not start with the reserved prefix; the "<primitive>" text below serves cases such as
    // an optional Int.
    if (!can_be_none || (runtime_text == "Object" && !is_reserved_name(instance_type))) return;
    raise_diag<Diag::noneable_reserved_type>(
        {}, runtime_text, instance_type.empty() ? std::string_view("<primitive>") : instance_type);
}

TypeInfo make_type_info(Runtime runtime, std::string instance_type, std::int64_t list_level, bool can_be_none,
                        std::optional<std::string> ndarray_dtype, std::optional<std::int64_t> ndarray_rank) {
    // The check runs before anything is built, so a type that may not be optional raises here. The
    // result has is_const unset; a caller that wants a const type sets the flag afterwards.
    check_noneable(runtime_name(runtime), instance_type, can_be_none);
    TypeInfo t;
    t.runtime = runtime;
    t.instance_type = std::move(instance_type);
    t.list_level = list_level;
    t.can_be_none = can_be_none;
    t.ndarray_dtype = std::move(ndarray_dtype);
    t.ndarray_rank = ndarray_rank;
    return t;
}

TypeInfo bool_type_info() { return make_scalar(Runtime::Bool); }

// Everything but the storage class is kept, constness included. Passing nullopt clears a storage
// class the source had.
TempInfo copy_type_info_with_storage(const TypeInfo& type_info, std::optional<StorageClass> storage_class) {
    TempInfo t = type_info;
    t.storage_class = storage_class;
    return t;
}

// The copy goes field by field so that what belongs to the temp, such as its storage class, stays
// behind. Constness is written only when it holds, so an explicit false and an absent flag both
// come out as absent.
TypeInfo extract_type_info(const TypeInfo& temp_info) {
    TypeInfo t;
    t.runtime = temp_info.runtime;
    t.instance_type = temp_info.instance_type;
    t.list_level = temp_info.list_level;
    t.can_be_none = temp_info.can_be_none;
    t.ndarray_dtype = temp_info.ndarray_dtype;
    t.ndarray_rank = temp_info.ndarray_rank;
    if (temp_info.const_flag()) t.is_const = true;
    return t;
}

// A type that is not an array answers with an empty text even if its dtype field is filled, so a
// leftover dtype cannot make two such types differ.
std::string ndarray_dtype_of(const TypeInfo& t) {
    return t.is_ndarray() ? t.ndarray_dtype.value_or(std::string()) : std::string();
}

// Rank 0 means "not an array" here; unification turns it back into an unset rank when it rebuilds
// a type from its key.
std::int64_t ndarray_rank_of(const TypeInfo& t) { return t.is_ndarray() ? t.rank_or_default() : 0; }

// Optionality, constness and list level are not part of the key, so Pt and Pt? count as the same
// object when types are unified.
ObjectIdentityKey object_identity_key(const TypeInfo& t) {
    return ObjectIdentityKey{t.instance_type, ndarray_dtype_of(t), ndarray_rank_of(t)};
}

// ---- predicates ----------------------------------------------------------------

bool is_list(const TypeInfo& t) { return t.list_level >= 1; }
bool is_scalar_int(const TypeInfo& t) { return t.list_level == 0 && t.runtime == Runtime::Int; }
bool is_scalar_bool(const TypeInfo& t) { return t.list_level == 0 && t.runtime == Runtime::Bool; }
bool is_scalar_int_or_bool(const TypeInfo& t) {
    return t.list_level == 0 && (t.runtime == Runtime::Int || t.runtime == Runtime::Bool);
}
bool is_scalar_float(const TypeInfo& t) { return t.list_level == 0 && t.runtime == Runtime::Float; }
bool is_scalar_numeric(const TypeInfo& t) {
    return t.list_level == 0 &&
           (t.runtime == Runtime::Int || t.runtime == Runtime::Bool || t.runtime == Runtime::Float);
}
bool is_scalar_enum(const TypeInfo& t) { return t.list_level == 0 && t.runtime == Runtime::Enum; }
bool is_scalar_object(const TypeInfo& t) { return t.list_level == 0 && t.runtime == Runtime::Object; }

bool is_scalar_ndarray(const TypeInfo& t) { return is_scalar_object(t) && t.is_ndarray(); }

// Expects a list: level 0 would come out as -1. The optional flag describes the innermost elements
// and is passed down unchanged, so a list of Pt? yields Pt?, whereas the list's constness is
// dropped.
TypeInfo list_element_type(const TypeInfo& list_type) {
    return make_type_info(list_type.runtime, list_type.instance_type, list_type.list_level - 1, list_type.can_be_none,
                          list_type.ndarray_dtype, list_type.ndarray_rank);
}

TypeInfo without_const(const TypeInfo& t) {
    TypeInfo copy = t;
    copy.is_const.reset();
    return copy;
}

// True for a list whose innermost element is the None or the [] marker, so that no real element
// type is known yet. The bare markers at level 0 have predicates of their own below.
bool is_placeholder_list_type(const TypeInfo& t) {
    return t.runtime == Runtime::Object && t.list_level > 0 &&
           (t.instance_type == kNoneTypeName || t.instance_type == kEmptyListName);
}

bool is_none_signalling_value(const TypeInfo& t) {
    return t.runtime == Runtime::Object && t.instance_type == kNoneTypeName && t.list_level == 0;
}

bool is_empty_list_signalling_value(const TypeInfo& t) {
    return t.runtime == Runtime::Object && t.instance_type == kEmptyListName && t.list_level == 0;
}

// The list level is not looked at, so a list of a builtin object type qualifies as well;
// is_user_defined_object, by contrast, accepts scalars only.
bool is_builtin_object(const TypeInfo& t) {
    return t.runtime == Runtime::Object && is_builtin_object_type(t.instance_type);
}

bool is_user_defined_object(const TypeInfo& t) {
    return is_scalar_object(t) && !t.instance_type.empty() && !is_reserved_name(t.instance_type);
}

// Lists and primitives answer false too, so a false result does not mean that the value may be
// None.
bool object_certainly_not_none(const TypeInfo& t) {
    return t.runtime == Runtime::Object && t.list_level == 0 && t.instance_type != kNoneTypeName && !t.can_be_none;
}

void raise_placeholder_list_type_error_for(std::string_view display, std::string_view context_name,
                                           const ErrorPlace& place) {
    raise_diag<Diag::placeholder_list_type>(place, context_name, display);
}

void raise_placeholder_list_type_error(const TypeInfo& t, std::string_view context_name, const ErrorPlace& place) {
    raise_placeholder_list_type_error_for(format_type_info(t), context_name, place);
}

// ---- equality, optional unwrapping, constness, sorting -------------------------

bool types_match_exactly(const TypeInfo& a, const TypeInfo& b) {
    // Dtype and rank are compared through the accessors, so an array with no stated rank equals
    // one that states the default rank. Constness is not compared.
    return a.runtime == b.runtime && a.instance_type == b.instance_type && a.list_level == b.list_level &&
           a.can_be_none == b.can_be_none && ndarray_dtype_of(a) == ndarray_dtype_of(b) &&
           ndarray_rank_of(a) == ndarray_rank_of(b);
}

bool types_match_ignoring_const(const TypeInfo& a, const TypeInfo& b) {
    // The stored optionals are compared as they are, so an unset rank differs from a stated
    // default, unlike in types_match_exactly.
    return a.runtime == b.runtime && a.instance_type == b.instance_type && a.list_level == b.list_level &&
           a.can_be_none == b.can_be_none && a.ndarray_dtype == b.ndarray_dtype && a.ndarray_rank == b.ndarray_rank;
}

namespace {

// The source of the answer depends on the type: lists and arrays carry their own flag, while for a
// scalar of a user class the registry is asked whether the class is const. Primitives, enums, a
// null temp and a missing registry give false.
bool temp_const(const TempInfo* temp_info, const ClassQuestions& classes) {
    if (temp_info == nullptr) return false;
    const TempInfo& t = *temp_info;
    if (t.runtime == Runtime::Object && t.list_level == 0) {
        if (t.is_ndarray()) return t.const_flag();
        if (t.instance_type.empty() || is_reserved_name(t.instance_type)) return false;
        if (!classes.has_registry()) return false;
        try {
            return classes.is_class_const(t.instance_type);
        } catch (nb::python_error& e) {
            // The registry's refusal of the class (a ValueError), or a registry
            // without the question (an AttributeError): not const. What a
            // signal's handler raised where the front end ran the handlers,
            // and any other error, leaves as it is.
            if (host::is_instance_of(e, PyExc_ValueError) || host::is_instance_of(e, PyExc_AttributeError))
                return false;
            throw;
        }
    }
    if (t.list_level >= 1) return t.const_flag();
    return false;
}

// Returns either a category code or a reason for the refusal, with the other field left empty.
// Decisions go by `runtime_text` and not by the record's own category, so a text from a host
// record that matches none of the known ones is quoted back in the refusal.
SortableListCategory sortable(std::string_view runtime_text, const TypeInfo& t, const ClassQuestions& classes) {
    auto ok = [](const char* category) { return SortableListCategory{std::string(category), std::nullopt}; };
    auto refuse = [](std::string reason) { return SortableListCategory{std::nullopt, std::move(reason)}; };
    const std::string rt(runtime_text);
    if (t.list_level == 1) {
        if (rt == "Float") return ok("lf");
        if (rt == "Bool") return ok("lb");
        if (rt == "Int") return ok("li");
        if (rt == "Object") {
            const std::string& name = t.instance_type;
            if (name.empty() || is_reserved_name(name))
                return refuse(diag_text<Diag::sort_elements_not_orderable>(name.empty() ? std::string("object") : name));
            // Optional elements are refused before the class is asked, so even an orderable class
            // does not help when None may be among them.
            if (t.can_be_none)
                return refuse(diag_text<Diag::sort_elements_noneable>(name));
            if (classes.is_orderable(name)) return ok("lo");
            std::string why = classes.order_ineligibility_reason(name).value_or(std::string());
            if (why.empty()) why = diag_text<Diag::sort_class_not_orderable>();
            return refuse(diag_text<Diag::sort_class_elements_not_orderable>(name, why));
        }
        return refuse(diag_text<Diag::sort_runtime_not_orderable>(rt));
    }
    if (t.list_level == 2) {
        // Rows of Int and rows of Bool share one category here, whereas flat lists of them have
        // separate ones.
        if (rt == "Int" || rt == "Bool") return ok("lln_i");
        if (rt == "Float") return ok("lln_f");
        if (rt == "Object") return refuse(diag_text<Diag::sort_nested_objects>());
        return refuse(diag_text<Diag::sort_nested_lists_of>(rt));
    }
    return refuse(diag_text<Diag::sort_too_deep>());
}

}  // namespace

bool is_temp_const(const TempInfo* temp_info, const ClassQuestions& classes) { return temp_const(temp_info, classes); }

bool is_temp_const(const TempInfo* temp_info, ObjectHandle dataclass_registry) {
    return temp_const(temp_info, ClassQuestions(dataclass_registry));
}

bool is_temp_const(const TempInfo* temp_info, DataclassRegistry* dataclass_registry) {
    return temp_const(temp_info, ClassQuestions(dataclass_registry));
}

SortableListCategory sortable_list_category_as(std::string_view runtime_text, const TypeInfo& list_type,
                                               ObjectHandle dataclass_registry) {
    return sortable(runtime_text, list_type, ClassQuestions(dataclass_registry));
}

SortableListCategory sortable_list_category(const TypeInfo& list_type, const ClassQuestions& classes) {
    return sortable(runtime_name(list_type.runtime), list_type, classes);
}

SortableListCategory sortable_list_category(const TypeInfo& list_type, ObjectHandle dataclass_registry) {
    return sortable(runtime_name(list_type.runtime), list_type, ClassQuestions(dataclass_registry));
}

SortableListCategory sortable_list_category(const TypeInfo& list_type, DataclassRegistry* dataclass_registry) {
    return sortable(runtime_name(list_type.runtime), list_type, ClassQuestions(dataclass_registry));
}

// ---- unification ---------------------------------------------------------------

namespace {

// Categories in the order the "cannot mix" message names them.
enum class Category { Numeric, Enum, Object, List };
// Indexed by the numeric value of Category, so the order must follow the enum. The `present` array
// in unify_level relies on the same four values.
constexpr const char* kCategoryNames[] = {"numeric", "enum", "object", "list"};

// Distinct element types of the list operands are collected by this key.
struct ElementKey {
    Runtime runtime;
    std::string instance_type;
    std::int64_t list_level;
    bool can_be_none;
    std::string dtype;
    std::int64_t rank;
    // Constness is not among the members, so a const and a writable list with equal elements give
    // one key; unify_level tracks constness beside the keys.
    bool operator==(const ElementKey&) const = default;
};

Category classify_type(const TypeInfo& t) {
    // This test must come before the switch: a list of Int carries the runtime Int, and the
    // level-0 [] marker carries Object, yet both belong with the lists.
    if (t.list_level >= 1 || t.instance_type == kEmptyListName) return Category::List;
    switch (t.runtime) {
        case Runtime::Bool:
        case Runtime::Int:
        case Runtime::Float:
            return Category::Numeric;
        case Runtime::Enum:
            return Category::Enum;
        case Runtime::Object:
            return Category::Object;
        // A scalar Union has no category and leaves the switch to reach the error below.
        case Runtime::Union:
            break;
    }
    raise_diag<Diag::unknown_runtime_type>({}, runtime_name(t.runtime));
}

// The result is also the index into kByRank in unify_level, so the two must keep the same order.
int numeric_rank(Runtime r) { return r == Runtime::Bool ? 0 : r == Runtime::Int ? 1 : 2; }

// "a", "a and b", "a, b, and c".
std::string join_operands(const std::vector<TypeInfo>& types) {
    std::string out;
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i > 0) out += types.size() == 2 ? " and " : (i + 1 == types.size() ? ", and " : ", ");
        out += format_type_info(types[i]);
    }
    return out;
}

// "a and b", "a, b and c" (no comma before "and").
std::string join_categories(const std::vector<Category>& cats) {
    std::string out;
    for (std::size_t i = 0; i < cats.size(); ++i) {
        if (i > 0) out += i + 1 == cats.size() ? " and " : ", ";
        out += kCategoryNames[static_cast<int>(cats[i])];
    }
    return out;
}

}  // namespace

namespace {

// One level of unification: the common type of `types`, or, when they are lists
// whose element types differ, the element records to unify one level down
// (`nested`, with the result left empty). A refusal names `types` under the
// context name followed by `nesting` times " (list elements)".
struct LevelOutcome {
    // Meaningful only when there is no refusal and `nested` is empty.
    TypeInfo common;
    std::vector<TypeInfo> nested;
    bool any_const_list = false;
    std::optional<CommonTypeRefusal> refusal;  // set when this level has no common type
};

// Scans the operands once to collect what each category needs, refuses a mix of categories, then
// decides within the one that is left. `types` must not be empty, because the decision reads the
// first category present. `result` receives text only on a refusal; the common type travels in the
// returned record.
LevelOutcome unify_level(const std::vector<TypeInfo>& types, std::string_view context_name, std::size_t nesting,
                         CommonTypeOutcome& result) {
    bool present[4] = {false, false, false, false};
    int highest_numeric_rank = 0;
    std::vector<std::string> enum_names;
    std::vector<ObjectIdentityKey> object_keys;
    bool any_could_be_none = false;
    bool any_const_ndarray = false;
    std::vector<ElementKey> list_types;
    LevelOutcome out;

    auto add_unique = [](auto& list, auto value) {
        if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
    };

    for (const TypeInfo& t : types) {
        Category c = classify_type(t);
        present[static_cast<int>(c)] = true;
        switch (c) {
            case Category::Numeric:
                // The widest operand wins: Bool, Int and Float have ranks 0, 1 and 2, so the three
                // together give Float.
                highest_numeric_rank = std::max(highest_numeric_rank, numeric_rank(t.runtime));
                break;
            case Category::Enum:
                add_unique(enum_names, t.instance_type);
                break;
            case Category::Object:
                // The None marker adds no object key and merely makes the result optional, so Pt
                // together with None becomes Pt?.
                if (t.instance_type == kNoneTypeName) {
                    any_could_be_none = true;
                } else {
                    add_unique(object_keys, object_identity_key(t));
                    any_could_be_none = any_could_be_none || t.can_be_none;
                    any_const_ndarray = any_const_ndarray || (t.is_ndarray() && t.const_flag());
                }
                break;
            case Category::List:
                out.any_const_list = out.any_const_list || t.const_flag();
                // Only the level-0 [] marker is without an element type; a list of
                // empty lists has empty lists as its elements.
                if (t.list_level >= 1)
                    add_unique(list_types, ElementKey{t.runtime, t.instance_type, t.list_level - 1, t.can_be_none,
                                                      ndarray_dtype_of(t), ndarray_rank_of(t)});
                break;
        }
    }

    // Fills in the message parts and returns the outcome marked as refused. With nesting 2 the
    // context name is followed by " (list elements)" twice, which tells the reader how deep the
    // conflict lies.
    auto refuse = [&](CommonTypeRefusal why, std::string what) {
        result.context = std::string(context_name);
        for (std::size_t i = 0; i < nesting; ++i) result.context += " (list elements)";
        result.what = std::move(what);
        result.operands = join_operands(types);
        out.refusal = why;
        return out;
    };
    // Empty text and rank 0 are how the keys say "not an array"; they become unset fields again,
    // so that a rebuilt type looks like one made without array data.
    auto optional_dtype = [](const std::string& dtype) {
        return dtype.empty() ? std::nullopt : std::optional<std::string>(dtype);
    };
    auto optional_rank = [](std::int64_t rank) {
        return rank == 0 ? std::nullopt : std::optional<std::int64_t>(rank);
    };

    std::vector<Category> categories;
    for (int i = 0; i < 4; ++i)
        if (present[i]) categories.push_back(static_cast<Category>(i));
    // None counts as an object, so Int with None is refused here as "numeric and object".
    if (categories.size() > 1)
        return refuse(CommonTypeRefusal::MixedCategories,
                      diag_text<Diag::common_type_mixed_categories>(join_categories(categories)));

    switch (categories.front()) {
        case Category::Numeric: {
            constexpr Runtime kByRank[] = {Runtime::Bool, Runtime::Int, Runtime::Float};
            out.common = make_type_info(kByRank[highest_numeric_rank]);
            return out;
        }
        case Category::Enum:
            if (enum_names.size() > 1)
                return refuse(CommonTypeRefusal::DifferentEnums, diag_text<Diag::common_type_different_enums>());
            out.common = make_type_info(Runtime::Enum, enum_names.front());
            return out;
        case Category::Object: {
            // Operands that are all None leave no key, and None alone does not say which object
            // type is meant.
            if (object_keys.empty())
                return refuse(CommonTypeRefusal::OnlyNone, diag_text<Diag::common_type_only_none>());
            if (object_keys.size() > 1)
                return refuse(CommonTypeRefusal::DifferentObjects, diag_text<Diag::common_type_different_objects>());
            const ObjectIdentityKey& key = object_keys.front();
            // A reserved name may not be optional, so an array unified with None raises inside
            // make_type_info and does not come back as a refusal.
            out.common = make_type_info(Runtime::Object, key.instance_type, 0, any_could_be_none,
                                        optional_dtype(key.dtype), optional_rank(key.rank));
            // A const array met with a writable one stays const: the result may
            // alias the const data.
            if (any_const_ndarray) out.common.is_const = true;
            return out;
        }
        case Category::List:
            break;
    }

    // The operands were all bare [] markers, which contribute no element type.
    if (list_types.empty())
        return refuse(CommonTypeRefusal::OnlyEmptyLists, diag_text<Diag::common_type_only_empty_lists>());
    // One key means the lists agree; the key holds the element's level, so 1 is added back. A []
    // marker next to list[Int] ends here as list[Int], and one const operand makes the result
    // const.
    if (list_types.size() == 1) {
        const ElementKey& key = list_types.front();
        out.common = make_type_info(key.runtime, key.instance_type, key.list_level + 1, key.can_be_none,
                                    optional_dtype(key.dtype), optional_rank(key.rank));
        if (out.any_const_list) out.common.is_const = true;
        return out;
    }
    // The lists disagree, so one record per distinct element type is handed back for the next
    // level. The records leave is_const unset.
    out.nested.reserve(list_types.size());
    for (ElementKey& key : list_types) {
        TypeInfo e;
        e.runtime = key.runtime;
        e.instance_type = std::move(key.instance_type);
        e.list_level = key.list_level;
        e.can_be_none = key.can_be_none;
        e.ndarray_dtype = optional_dtype(key.dtype);
        e.ndarray_rank = optional_rank(key.rank);
        out.nested.push_back(std::move(e));
    }
    return out;
}

}  // namespace

CommonTypeOutcome try_find_common_type(const std::vector<TypeInfo>& types, std::string_view context_name) {
    if (types.empty()) raise_diag<Diag::common_type_needs_a_type>({});
    CommonTypeOutcome outcome;
    // A single operand is its own common type and is returned without its temp data. A lone None
    // or [] marker takes the long way instead, where it is refused for lack of a real type.
    if (types.size() == 1 && !is_none_signalling_value(types[0]) && !is_empty_list_signalling_value(types[0])) {
        outcome.type = extract_type_info(types[0]);
        return outcome;
    }

    // Lists whose element types differ unify their elements one level down, as
    // often as the nesting goes; a loop rather than a call per level keeps any
    // nesting depth off the stack. The common element type gains one list level
    // per step, and only the outermost operands decide constness (element
    // records carry none).
    LevelOutcome level = unify_level(types, context_name, 0, outcome);
    const bool outer_const = level.any_const_list;
    std::size_t nesting = 0;
    // Each pass works on types one list level lower, so the loop ends at the latest when the
    // elements are no longer lists.
    while (!level.refusal && !level.nested.empty()) {
        std::vector<TypeInfo> elements = std::move(level.nested);
        level = unify_level(elements, context_name, ++nesting, outcome);
    }
    if (level.refusal) {
        outcome.refusal = level.refusal;
        return outcome;
    }
    TypeInfo result = std::move(level.common);
    if (nesting > 0) {
        // Gives back the levels that were peeled off. For list[Int] and list[Float] one pass
        // unifies Int and Float to Float, and the level added here makes it list[Float].
        result.list_level += static_cast<std::int64_t>(nesting);
        result.is_const = outer_const ? std::optional<bool>(true) : std::nullopt;
    }
    outcome.type = std::move(result);
    return outcome;
}

TypeInfo find_common_type(const std::vector<TypeInfo>& types, std::string_view context_name,
                          const ErrorPlace& place) {
    CommonTypeOutcome outcome = try_find_common_type(types, context_name);
    // The type is missing exactly when the outcome is a refusal, and raise_diag throws, so the
    // dereference below has a value.
    if (!outcome.type) raise_diag<Diag::incompatible_types>(place, outcome.context, outcome.what, outcome.operands);
    return std::move(*outcome.type);
}

// ---- display -------------------------------------------------------------------

std::string format_type_info_as(std::string_view runtime_text, const TypeInfo& t) {
    std::string base;
    // Objects and enums are recognised by the record's own category; `runtime_text` is printed for
    // the remaining ones. Examples are "const list[Object(Pt?)]" and "Object(KX!NDArray[float64,
    // rank=2])".
    if (t.runtime == Runtime::Object) {
        std::string name = t.instance_type;
        if (name == kNDArrayName) {
            std::vector<std::string> parts;
            // Only what is stored gets printed: an array with no stated rank shows none, not the
            // default.
            if (t.ndarray_dtype && !t.ndarray_dtype->empty()) parts.push_back(*t.ndarray_dtype);
            if (t.ndarray_rank) parts.push_back("rank=" + std::to_string(*t.ndarray_rank));
            if (!parts.empty()) {
                name += "[" + parts[0];
                for (std::size_t i = 1; i < parts.size(); ++i) name += ", " + parts[i];
                name += "]";
            }
        }
        if (t.can_be_none) name += "?";
        base = "Object(" + name + ")";
    } else if (t.runtime == Runtime::Enum) {
        base = t.instance_type.empty() ? std::string("Enum") : "Enum(" + t.instance_type + ")";
    } else {
        base = std::string(runtime_text);
    }
    // Six characters per list level: a level beyond any real nesting would ask
    // for more memory than there is, which the host reports as it reports its own.
    constexpr std::int64_t kMaxDisplayedLevel = std::int64_t{1} << 28;
    if (t.list_level > kMaxDisplayedLevel)
        host::raise(PyExc_MemoryError, diag_text<Diag::list_level_display_too_long>(std::to_string(t.list_level)));
    std::string text = t.const_flag() ? "const " : "";
    // "list[" and "]" make six characters, so two levels add 12. The clamp to 0 keeps a negative
    // level from wrapping to a huge size in the unsigned cast.
    text.reserve(text.size() + base.size() + 6 * static_cast<std::size_t>(std::max<std::int64_t>(t.list_level, 0)));
    for (std::int64_t i = 0; i < t.list_level; ++i) text += "list[";
    text += base;
    for (std::int64_t i = 0; i < t.list_level; ++i) text += "]";
    return text;
}

std::string format_type_info(const TypeInfo& t) { return format_type_info_as(runtime_name(t.runtime), t); }

// Tries the rules in order: identity, optional slot, number widening, literal markers. A false
// `stored_noneability_equal` rules out the identity answer alone, and a later rule may still
// accept the pair.
bool is_subtype(const TypeInfo& actual, const TypeInfo& expected, bool stored_noneability_equal) {
    const bool identical = actual.runtime == expected.runtime && actual.instance_type == expected.instance_type &&
                           ndarray_dtype_of(actual) == ndarray_dtype_of(expected) &&
                           ndarray_rank_of(actual) == ndarray_rank_of(expected) &&
                           actual.list_level == expected.list_level && actual.can_be_none == expected.can_be_none &&
                           stored_noneability_equal && actual.const_flag() == expected.const_flag();
    if (identical) return true;
    // An optional slot takes a value of the same object type that is never None.
    if (is_scalar_object(actual) && is_scalar_object(expected) && actual.instance_type == expected.instance_type &&
        ndarray_dtype_of(actual) == ndarray_dtype_of(expected) &&
        ndarray_rank_of(actual) == ndarray_rank_of(expected) && !actual.can_be_none && expected.can_be_none)
        return true;
    // Numbers widen Bool -> Int -> Float, and that answer is final.
    if (is_scalar_numeric(actual) && is_scalar_numeric(expected)) {
        // Int fits Float but Float does not fit Int. Constness plays no part for scalar numbers.
        auto level = [](Runtime r) { return r == Runtime::Bool ? 0 : r == Runtime::Int ? 1 : 2; };
        return level(actual.runtime) <= level(expected.runtime);
    }
    // The None literal fits any optional object; the [] literal fits any list.
    // Only the level-0 markers count: a list of them is a list like any other.
    if (is_none_signalling_value(actual) && is_scalar_object(expected) && expected.can_be_none) return true;
    // Lists do not widen: list[Int] does not fit list[Float], and two list types that differ in
    // constness do not fit either way.
    return is_empty_list_signalling_value(actual) && expected.list_level >= 1;
}

std::string format_field_type(const TypeInfo& field_info) { return format_type_info(field_info); }

}  // namespace kx
