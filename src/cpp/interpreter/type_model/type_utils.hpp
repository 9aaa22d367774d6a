// Building, copying, classifying, comparing, unifying and displaying TypeInfo
// values. Every function here returns a new value and never changes its input.
#pragma once

#include "host/object_ref.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

class ClassQuestions;
class DataclassRegistry;

// ---- building and copying ------------------------------------------------------

// A new TypeInfo with the four core keys and the ndarray keys that are given.
// Raises ValueError "eo_can_be_none=True is only valid for user Object classes; ..."
// when `can_be_none` is set on anything but a user Object class (not "KX!...").
TypeInfo make_type_info(Runtime runtime, std::string instance_type = {}, std::int64_t list_level = 0,
                        bool can_be_none = false, std::optional<std::string> ndarray_dtype = std::nullopt,
                        std::optional<std::int64_t> ndarray_rank = std::nullopt);

// The noneability rule of make_type_info on a category given as text: raises its
// ValueError when `can_be_none` is set and the category is not "Object" or the
// name is reserved ("KX!...").
void check_noneable(std::string_view runtime_text, std::string_view instance_type, bool can_be_none);

// The scalar Bool type (four core keys only).
TypeInfo bool_type_info();

// A copy with `storage_class` set (nullopt: without storage class). Every other
// field, `compare` and `eo_union_members` included, is kept.
TempInfo copy_type_info_with_storage(const TypeInfo& type_info,
                                     std::optional<StorageClass> storage_class = StorageClass::Ssa);

// The pure type of a temp: core keys, ndarray keys when set, `is_const` only when
// true; storage class, union members and `compare` dropped.
TypeInfo extract_type_info(const TypeInfo& temp_info);

// Normalised ndarray facts: the dtype ("" when absent) and rank (1 when absent)
// of a "KX!NDArray" type; "" and 0 for every other type.
std::string ndarray_dtype_of(const TypeInfo& t);
std::int64_t ndarray_rank_of(const TypeInfo& t);

// Identity of an object type: instance name plus normalised ndarray dtype/rank.
struct ObjectIdentityKey {
    std::string instance_type;
    std::string dtype;
    std::int64_t rank = 0;
    bool operator==(const ObjectIdentityKey&) const = default;
};
ObjectIdentityKey object_identity_key(const TypeInfo& t);

// ---- predicates ----------------------------------------------------------------

bool is_list(const TypeInfo& t);                  // list_level >= 1
bool is_scalar_int(const TypeInfo& t);            // level 0 Int (not Bool)
bool is_scalar_bool(const TypeInfo& t);           // level 0 Bool
bool is_scalar_int_or_bool(const TypeInfo& t);    // level 0 Int or Bool
bool is_scalar_float(const TypeInfo& t);          // level 0 Float
bool is_scalar_numeric(const TypeInfo& t);        // level 0 Int, Bool or Float
bool is_scalar_enum(const TypeInfo& t);           // level 0 Enum
bool is_scalar_object(const TypeInfo& t);         // level 0 Object, any instance
bool is_scalar_ndarray(const TypeInfo& t);        // level 0 ndarray
// The element type of a list type: one list level less, no constness.
TypeInfo list_element_type(const TypeInfo& list_type);
// `t` with no constness.
TypeInfo without_const(const TypeInfo& t);
// Object at level >= 1 whose instance is "KX!NoneType" or "KX!EmptyList".
bool is_placeholder_list_type(const TypeInfo& t);
bool is_none_signalling_value(const TypeInfo& t);        // the None marker (level 0)
bool is_empty_list_signalling_value(const TypeInfo& t);  // the [] marker (level 0)
// A reserved type name (the "KX!" built-ins: generators, ndarrays, the
// signalling values), which no user class can have.
bool is_reserved_name(std::string_view name);
// The name of a user class: not empty, not reserved.
bool is_user_class_name(std::string_view name);
// Object whose instance is one of the built-in object types with methods
// ("KX!Generator", "KX!KXNativeGenerator"), at any list level.
bool is_builtin_object(const TypeInfo& t);
// Scalar object of a user class (non-empty name not starting "KX!").
bool is_user_defined_object(const TypeInfo& t);
// Scalar object that is neither the None marker nor noneable.
bool object_certainly_not_none(const TypeInfo& t);

// Raise ValueError "Cannot use <context_name> with underspecified list type <t>.
// Please add a type annotation.", placed when `place` is placed.
[[noreturn]] void raise_placeholder_list_type_error(const TypeInfo& t, std::string_view context_name,
                                                    const ErrorPlace& place = {});
// The same for a type given by its display form.
[[noreturn]] void raise_placeholder_list_type_error_for(std::string_view display, std::string_view context_name,
                                                        const ErrorPlace& place = {});

// ---- equality, optional unwrapping, constness, sorting -------------------------

// Equal on runtime, instance, list level, noneability and normalised ndarray
// dtype/rank; constness and storage class ignored.
bool types_match_exactly(const TypeInfo& a, const TypeInfo& b);
// Equal on the six structural fields as stored (an absent ndarray rank differs
// from rank 1); constness and storage class ignored.
bool types_match_ignoring_const(const TypeInfo& a, const TypeInfo& b);

// Whether the temp whose record is `temp_info` (null: no record) holds a value that
// may not be changed: const ndarrays and lists by their flag, user objects by the
// registry's is_class_const (a ValueError or AttributeError it raises, of a
// subclass too, counts as false; any other error leaves as it is).
// The registry is the program's DataclassRegistry (null: none), or, from the
// host, any object with the registry's methods (None/null: none).
bool is_temp_const(const TempInfo* temp_info, DataclassRegistry* dataclass_registry);
bool is_temp_const(const TempInfo* temp_info, const ClassQuestions& classes);
bool is_temp_const(const TempInfo* temp_info, ObjectHandle dataclass_registry);

// Sort variant of a list type: category "li", "lb", "lf", "lo", "lln_i" or
// "lln_f", or a reason phrase why it cannot be sorted. Exactly one is set.
struct SortableListCategory {
    std::optional<std::string> category;
    std::optional<std::string> reason;
};
// The registry is asked (order_info, then order_ineligibility_reason) only for a
// list of a non-noneable user class; without one that question raises AttributeError.
SortableListCategory sortable_list_category(const TypeInfo& list_type, DataclassRegistry* dataclass_registry);
SortableListCategory sortable_list_category(const TypeInfo& list_type, const ClassQuestions& classes);
SortableListCategory sortable_list_category(const TypeInfo& list_type, ObjectHandle dataclass_registry);
// The same with the category given as text (records from the host).
SortableListCategory sortable_list_category_as(std::string_view runtime_text, const TypeInfo& list_type,
                                               ObjectHandle dataclass_registry);

// ---- unification and display ---------------------------------------------------

// Why a set of types has no common type.
enum class CommonTypeRefusal { MixedCategories, DifferentEnums, OnlyNone, DifferentObjects, OnlyEmptyLists };

// The common type of a set of types, or why there is none with the pieces of
// the refusal's message ("<context> have incompatible types: <what>: <operands>").
struct CommonTypeOutcome {
    std::optional<TypeInfo> type;
    std::optional<CommonTypeRefusal> refusal;  // set exactly when `type` is not
    std::string context, what, operands;
};
CommonTypeOutcome try_find_common_type(const std::vector<TypeInfo>& types, std::string_view context_name = "values");

// The one type that all `types` fit (numeric widening, optional objects, list
// element unification), or ValueError "<context_name> have incompatible types: ..."
// naming every operand (placed when `place` is placed). Always a pure TypeInfo.
TypeInfo find_common_type(const std::vector<TypeInfo>& types, std::string_view context_name = "values",
                          const ErrorPlace& place = {});

// Display form: "Int", "Object(Pt?)", "Enum(E)", "const list[Int]",
// "Object(KX!NDArray[float64, rank=2])".
std::string format_type_info(const TypeInfo& t);
// The same with the category shown as `runtime_text` when it is neither Object nor
// Enum (records from the host with a category name the core does not know).
std::string format_type_info_as(std::string_view runtime_text, const TypeInfo& t);

// Whether a value of type `actual` may stand unchanged where `expected` is expected
// (identity, optional slot, numeric widening Bool < Int < Float, the None marker
// into an optional object, the [] marker into any list).
// `stored_noneability_equal`: records from the host whose eo_can_be_none values
// differ as stored (None against False) are not identical, though both are falsy.
bool is_subtype(const TypeInfo& actual, const TypeInfo& expected, bool stored_noneability_equal = true);

// Display form of a class field's type (same text as format_type_info).
std::string format_field_type(const TypeInfo& field_info);

}  // namespace kx
