// The fixed message texts of generated equality and hashing: one named row per
// text, with its arguments as {0}, {1}, ... Rows are raised (or wrapped) by the
// modules generated_eq and generated_hash and by the membership rule of the
// comparison compiler; search this file for a piece of a message to find its row.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kx {

// clang-format off
#define KX_GENERATED_MESSAGES(X)                                                                                      \
    /* ---- names written into generated text ---- */                                                                \
    X(class_name_not_identifier,                                                                                      \
      "class name '{0}' is not a Python identifier; generated equality and hashing need class names that are "      \
      "identifiers and not keywords")                                                                                 \
    X(class_name_keyword,                                                                                             \
      "class name '{0}' is a Python keyword; generated equality and hashing need class names that are identifiers " \
      "and not keywords")                                                                                             \
    X(class_name_hides_builtin,                                                                                       \
      "class name '{0}' hides a built-in name that generated equality and hashing use (len, range, list, int, "      \
      "bool, float); rename the class")                                                                               \
    X(field_name_not_identifier,                                                                                      \
      "field '{0}.{1}': the field name is not a Python identifier; generated equality and hashing need field names " \
      "that are identifiers and not keywords")                                                                        \
    X(field_name_keyword,                                                                                             \
      "field '{0}.{1}': the field name is a Python keyword; generated equality and hashing need field names that "   \
      "are identifiers and not keywords")                                                                             \
    /* ---- fields that generated equality refuses ---- */                                                           \
    X(eq_optional_user_eq_field,                                                                                      \
      "field '{0}.{1}' is Optional['{2}'] and '{2}' defines __eq__, whose parameters are non-nullable; make the "    \
      "field non-nullable or mark it dataclasses.field(compare=False)")                                               \
    X(eq_nullable_user_eq_elements,                                                                                   \
      "field '{0}.{1}' is list['{2} | None'] and '{2}' defines __eq__, whose parameters are non-nullable; use "      \
      "non-nullable elements or mark it dataclasses.field(compare=False)")                                            \
    X(eq_ndarray_field,                                                                                               \
      "field '{0}.{1}' is an ndarray (not comparable with ==/!=); mark it dataclasses.field(compare=False) to "      \
      "exclude it from equality")                                                                                     \
    X(eq_builtin_object_field,                                                                                        \
      "field '{0}.{1}' has built-in object type '{2}', which generated equality does not support; mark it "          \
      "dataclasses.field(compare=False) to exclude it from equality")                                                 \
    X(eq_ndarray_list_field,                                                                                          \
      "field '{0}.{1}' is a list of ndarrays (not comparable with ==/!=); mark it dataclasses.field(compare=False) " \
      "to exclude it from equality")                                                                                  \
    X(eq_unsupported_nested_field,                                                                                    \
      "field '{0}.{1}' is a nested list of an unsupported element type (not comparable with ==/!=); mark it "        \
      "dataclasses.field(compare=False) to exclude it from equality")                                                 \
    X(eq_nested_nullable_user_eq_elements,                                                                            \
      "field '{0}.{1}' is a nested list of '{2} | None' and '{2}' defines __eq__, whose parameters are "             \
      "non-nullable; use non-nullable elements or mark it dataclasses.field(compare=False)")                         \
    /* ---- comparisons ---- */                                                                                       \
    X(eq_refused_here, "Cannot compare with ==/!= here: {0}.")                                                        \
    X(eq_chain_failed, "Cannot compare '{0}' with ==/!= (generated equality): {1}")                                   \
    X(eq_nested_chain_failed, "Cannot compare nested lists of '{0}' with ==/!=: {1}")                                 \
    X(eq_needs_program, "==/!= between user objects or nested lists requires a Program compilation context")          \
    X(eq_user_eq_against_none,                                                                                        \
      "'{0}' defines __eq__, whose 'other' is non-nullable \u2014 comparing against a None literal would invoke it " \
      "with None in CPython. Use 'is None' / 'is not None' instead")                                                  \
    X(eq_user_eq_other_class,                                                                                         \
      "'{0}' defines __eq__ and cannot be compared to a different class ('{1}'): CPython would invoke the user "     \
      "method with a foreign-class operand")                                                                          \
    X(eq_user_eq_optional_operand,                                                                                    \
      "'{0}' defines __eq__, whose parameters are non-nullable \u2014 but an operand here is Optional. Restructure " \
      "so both operands are statically non-optional (e.g. guard with 'is None' and iterate with while/locals), or "  \
      "compare identities with 'is'")                                                                                 \
    X(eq_user_eq_nullable_list,                                                                                       \
      "list['{0} | None'] cannot be compared: '{0}' defines __eq__, whose parameters are non-nullable. Use "          \
      "non-nullable elements")                                                                                        \
    X(eq_user_eq_nullable_nested_list,                                                                                \
      "nested list of '{0} | None' cannot be compared: '{0}' defines __eq__, whose parameters are non-nullable. Use " \
      "non-nullable elements")                                                                                        \
    X(eq_function_result_count, "generated equality function '{0}' must return exactly one value")                   \
    X(membership_by_value,                                                                                            \
      "'in' / 'not in' over {0} is not supported: '{1}' compares by value (==), which CPython uses for membership, " \
      "while the compiled test compares references. Compare with == in a loop instead")                              \
    /* ---- fields that generated hashing refuses ---- */                                                            \
    X(hash_optional_user_eq_field,                                                                                    \
      "field '{0}.{1}' is Optional['{2}'] and '{2}' defines __eq__/__hash__, whose parameters are non-nullable; "    \
      "make the field non-nullable or mark it dataclasses.field(compare=False)")                                      \
    X(hash_nullable_user_eq_elements,                                                                                 \
      "field '{0}.{1}' is list['{2} | None'] and '{2}' defines __eq__/__hash__, whose parameters are non-nullable; " \
      "use non-nullable elements or mark it dataclasses.field(compare=False)")                                        \
    X(hash_ndarray_field,                                                                                             \
      "field '{0}.{1}' is an ndarray (excluded from generated equality and hashing); mark it "                       \
      "dataclasses.field(compare=False)")                                                                             \
    X(hash_builtin_object_field,                                                                                      \
      "field '{0}.{1}' has built-in object type '{2}', which generated hashing does not support; mark it "           \
      "dataclasses.field(compare=False)")                                                                             \
    X(hash_unsupported_nested_field,                                                                                  \
      "field '{0}.{1}' is a nested list of an unsupported element type; mark it dataclasses.field(compare=False) "   \
      "to exclude it from equality and hashing")                                                                      \
    X(hash_nested_nullable_user_eq_elements,                                                                          \
      "field '{0}.{1}' is a nested list of '{2} | None' and '{2}' defines __eq__/__hash__, whose parameters are "    \
      "non-nullable; use non-nullable elements or mark it dataclasses.field(compare=False)")                         \
    X(hash_unsupported_field,                                                                                         \
      "field '{0}.{1}' has a type generated hashing does not support (runtime type '{2}', list level {3}); mark it " \
      "dataclasses.field(compare=False) to exclude it from equality and hashing")                                     \
    X(hash_eq_without_hash,                                                                                           \
      "'{0}' defines __eq__ but no __hash__ \u2014 a generated field-wise hash could disagree with the user "         \
      "equality. Define: def __hash__(self) -> int (consistent with __eq__)")                                         \
    /* ---- deep_hash ---- */                                                                                         \
    X(hash_refused_here, "Cannot compile deep_hash here: {0}.")                                                       \
    X(hash_chain_failed, "Cannot compile deep_hash for '{0}' (generated hash): {1}")                                  \
    X(hash_needs_program, "deep_hash requires a Program compilation context")                                         \
    X(hash_keyword_arguments, "deep_hash does not support keyword arguments")                                         \
    X(hash_argument_count, "deep_hash expects exactly 1 argument, got {0}")                                           \
    X(hash_single_value, "argument must be a single value")                                                           \
    X(hash_zero_without_value, "the constant 0 compiled to no value")                                                 \
    X(hash_user_eq_optional_operand,                                                                                  \
      "'{0}' defines __eq__/__hash__, whose parameters are non-nullable \u2014 but the operand here is Optional. "   \
      "Guard with 'is None' first")                                                                                   \
    X(hash_user_eq_nullable_list,                                                                                     \
      "list['{0} | None'] cannot be hashed: '{0}' defines __eq__/__hash__, whose parameters are non-nullable. Use "  \
      "non-nullable elements")                                                                                        \
    X(hash_user_eq_nullable_nested_list,                                                                              \
      "nested list of '{0} | None' cannot be hashed: '{0}' defines __eq__/__hash__, whose parameters are "           \
      "non-nullable. Use non-nullable elements")                                                                      \
    X(hash_unsupported_operand,                                                                                       \
      "unsupported operand type for deep_hash \u2014 supported: user dataclass instances, int/bool/float, and "      \
      "(nested) lists of these")
// clang-format on

enum class GenMsg {
// Takes only the name of a row and gives it no explicit value, so the enumerators count up from 0
// in list order. generated_message uses that number as an index into its text table, so an
// explicit value or an extra enumerator added here by hand would pair names with the wrong texts.
// A new message needs just one new row in the list, and its name must be unique, since a repeated
// enumerator does not compile. The number of placeholders in the dropped text is not checked here;
// a caller that passes too few arguments fails only at run time.
#define KX_GENERATED_MESSAGE_ROW(name, text) name,
    // The list applies whichever macro it is given to each row, and that macro must be defined at
    // this point and is removed right after. Commas inside the texts do not split the macro
    // arguments, because they sit within string literals, and adjacent literals join into one
    // text. The group headings within the list have to stay block comments: its lines are spliced
    // by backslashes, so a line comment would swallow all the rows after it. The comma after the
    // last row is allowed in an enum, as it is in the array that expands the same list.
    KX_GENERATED_MESSAGES(KX_GENERATED_MESSAGE_ROW)
#undef KX_GENERATED_MESSAGE_ROW
};

// The row's text with {0}, {1}, ... replaced by `args` in order.
std::string generated_message(GenMsg row, std::initializer_list<std::string_view> args = {});
// Raises ValueError with the row's text (no source context).
[[noreturn]] void raise_generated_message(GenMsg row, std::initializer_list<std::string_view> args = {});

}  // namespace kx
