// The catalogue of the compiler's fixed message texts: every text is one named
// row of KX_DIAGNOSTICS below, and every raise goes through raise_diag, which
// takes where the fault is and the row's arguments.
//
// A row's text holds its arguments as `{0}`, `{1}`, ... (each number at least
// once, no gaps); the number of arguments a raise passes is checked against the
// row when it compiles. Arguments are text: a number is passed as its
// std::to_string, a host value as its repr or str as the message shows it.
//
// To find the row of a message, search this file for a piece of its text; to
// find who raises it, search the sources for `Diag::<row>`.
#pragma once

#include "host/object_ref.hpp"
#include "interpreter/diagnostics/shown_file.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nanobind {
// Declared but not defined here: this header takes a handle by reference and keeps a pointer to
// it, and neither needs the complete type. Code that adds a handle by value, or reads through
// `node_`, needs the nanobind header first.
class handle;
}

namespace kx {

// Where a compile error is placed in the source. An error is placed only when
// `node` is set (and true) and `func_name` is set; otherwise it is reported bare.
struct ErrorPlace {
    // ErrorPlace has no constructor, so a positional braced initializer follows the member order
    // node, func_name, source_lines, filename. Moving or inserting a member changes what such
    // initializers mean. A DiagSite made from a place keeps its address, so the place has to live
    // until the raise is done.
    ObjectHandle node;                     // syntax node at fault (only `lineno` is read)
    // An optional, so that having no function is distinct from a function whose name is an empty
    // string; a place with a node but no value here is still reported bare. The name is held by
    // value, whereas a DiagSite made from a context points at the context's own.
    std::optional<std::string> func_name;  // function being compiled
    ObjectHandle source_lines;             // list of str, None, or null
    ShownFile filename;                    // none/empty: not shown
};

// clang-format off
#define KX_DIAGNOSTICS(X)                                                                                             \
    /* ---- value fitting and the common layouts ---- */                                                              \
    X(type_mismatch_variable, "Type mismatch: cannot assign {2} to variable '{0}' (expected {1})")                    \
    X(type_mismatch_argument, "Type mismatch for argument '{0}': expected {1}, got {2}")                              \
    X(type_mismatch, "Type mismatch: expected {0}, got {1}")                                                          \
    X(field_type_mismatch, "Cannot assign {2} to field '{0}' (expected {1})")                                         \
    X(note_subclass_object_for_base,                                                                                  \
      "'{0}' is a subclass of '{1}', and an object fits only where its own class is expected: an object of a "        \
      "subclass is not taken for its base class. Write '{0}' where it is taken (a function per class), or make "      \
      "the function a method of '{1}' and call it on the object, as in obj.method(...): a method of a base "          \
      "class is compiled for each class that inherits it.")                                                           \
    X(variable_used_before_defined,                                                                                   \
      "Variable '{0}' is used before being defined. Variable must be defined before use.")                            \
    X(parameter_redeclared,                                                                                           \
      "Cannot redeclare function parameter '{0}' with a type annotation. Parameter '{0}' is already declared in "     \
      "the function signature. If you want to reassign the parameter, use: {0} = value (without the type "            \
      "annotation).")                                                                                                 \
    X(statement_only_expression,                                                                                      \
      "Cannot use statement-only expression in {0}. Expressions like list.append() and list.sort() don't return "     \
      "a value and can only be used as statements in Morvel compiled code.")                                          \
    X(requires_single_value, "{0} requires single value, but got {1} value(s)")                                       \
    X(requires_value_count, "{0} requires {1} value(s), but got {2} value(s)")                                        \
    /* ---- subjects the value-count and underspecified-list refusals name ---- */                                    \
    X(subject_field_access, "Field access")                                                                           \
    X(subject_cast_function, "Cast function {0}()")                                                                   \
    X(subject_enum_constructor, "Enum constructor")                                                                   \
    X(subject_numpy_shape_dimension, "NumPy shape dimension {0}")                                                     \
    X(subject_numpy_shape_argument, "NumPy shape argument")                                                           \
    X(subject_truthiness_check, "truthiness check")                                                                   \
    X(subject_membership_test, "membership test")                                                                     \
    X(subject_list_subscript, "list subscript")                                                                       \
    X(subject_list_method_call, "list method call")                                                                   \
    X(subject_len_argument, "len() argument")                                                                         \
    X(subject_list_iteration, "list iteration")                                                                       \
    /* ---- type model ---- */                                                                                        \
    X(incompatible_types, "{0} have incompatible types: {1}: {2}")                                                    \
    X(common_type_mixed_categories, "cannot mix {0} types")                                                           \
    X(common_type_different_enums, "different enum classes")                                                          \
    X(common_type_only_none, "cannot infer object type from only None")                                               \
    X(common_type_different_objects, "different object classes")                                                      \
    X(common_type_only_empty_lists, "cannot infer list element type from only empty list")                            \
    X(common_type_needs_a_type, "find_common_type requires at least one type")                                        \
    X(unknown_runtime_type, "Unknown eo_runtime_type: {0}")                                                           \
    X(noneable_reserved_type,                                                                                         \
      "eo_can_be_none=True is only valid for user Object classes; got {0}/{1}. Primitives, enums, and reserved "      \
      "KX! built-ins (generators, ndarrays, signalling types) are never noneable.")                                   \
    X(placeholder_list_type, "Cannot use {0} with underspecified list type {1}. Please add a type annotation.")       \
    X(list_level_display_too_long, "the display form of list level {0} is too long to build")                         \
    X(ndarray_dtype_unknown, "Unsupported ndarray dtype '{0}'. Supported dtypes: bool_, int64, float32, float64")     \
    X(ndarray_too_many_indices, "Too many indices for ndarray rank {0}: got {1}")                                     \
    X(ndarray_type_without_dtype, "KX!NDArray TypeInfo is missing its required ndarray_dtype")                        \
    X(union_type_without_members, "Union TypeInfo is missing its required eo_union_members")                          \
    /* ---- sorting ---- */                                                                                           \
    X(sort_elements_not_orderable, "elements ({0}) are not orderable")                                                \
    X(sort_elements_noneable, "elements may be None ('{0} | None'); None cannot be ordered")                          \
    X(sort_without_registry, "no class registry to ask whether '{0}' is orderable")                                   \
    X(sort_class_not_orderable, "it is not orderable")                                                                \
    X(sort_class_elements_not_orderable, "its elements of type '{0}' are not orderable: {1}")                         \
    X(sort_runtime_not_orderable, "elements of runtime type {0} are not orderable")                                   \
    X(sort_nested_objects, "elements are list[object]; list-of-object ordering is not yet supported")                 \
    X(sort_nested_lists_of, "elements are nested lists of {0}")                                                       \
    X(sort_too_deep, "only list[list[numeric]] is sortable among nested lists (deeper nesting is not comparable)")    \
    /* ---- annotations and signatures ---- */                                                                        \
    X(final_misplaced,                                                                                                \
      "Final[...] declares a non-rebindable dataclass FIELD and is only supported there, as the OUTERMOST "           \
      "wrapper of the field annotation (e.g. `mdp: Final[MDP]`, `probs: Final[ConstArray1D[np.float64]]` — "          \
      "roadmap/final_fields.md). It is not valid on parameters, return types, local variables, or nested inside "     \
      "another annotation.")                                                                                          \
    X(optional_not_supported, "Optional[{0}] is not supported")                                                       \
    X(const_on_primitive, "Const() annotation is not valid for {0} (primitives are immutable by value)")              \
    X(const_not_valid_for, "Const() annotation is not valid for {0}")                                                 \
    X(ndarray_without_dtype,                                                                                          \
      "numpy.ndarray type annotation requires explicit dtype (e.g., numpy.typing.NDArray[numpy.float64])")            \
    X(ndarray_dtype_missing,                                                                                          \
      "numpy.ndarray type annotation must include dtype (e.g., numpy.ndarray[tuple[int, ...], "                       \
      "numpy.dtype[numpy.float64]] or numpy.typing.NDArray[numpy.float64])")                                          \
    X(ndarray_dtype_unsupported,                                                                                      \
      "Unsupported numpy.ndarray dtype '{0}'. Supported dtypes are: bool_, float32, float64, int64.")                 \
    X(note_ndarray_annotation,                                                                                        \
      "Write an array type as numpy.typing.NDArray[<dtype>], such as NDArray[np.float64] for an array of rank 1, "    \
      "and Annotated[NDArray[np.float64], Rank(n)] for rank n (Rank from kestrix.modelling), such as "                \
      "Annotated[NDArray[np.float64], Rank(2)].")                                                                     \
    X(ndarray_shape_annotation,                                                                                       \
      "Tuple/shape-based numpy.ndarray annotations are not supported. Use "                                           \
      "Annotated[numpy.typing.NDArray[dtype], Rank(n)] instead.")                                                     \
    X(rank_without_value,                                                                                             \
      "Rank metadata must expose integer value via one of: 'rank', 'value', or 'n' attributes (e.g., Rank(2))")       \
    X(rank_not_integer, "Rank metadata must be an integer (e.g., Rank(2))")                                           \
    X(rank_below_one, "Rank metadata must be >= 1")                                                                   \
    X(rank_conflicting, "Conflicting Rank metadata values in Annotated[...]")                                         \
    X(impl_metadata_without_impl,                                                                                     \
      "InterpreterImpl metadata must name its implementation class in the attribute 'impl'")                          \
    X(union_not_top_level,                                                                                            \
      "Union type '{0}' is only allowed as a top-level function/method parameter (it declares an overload set "       \
      "dispatched by exact argument type); it is not valid as a return type, list element, or field type.")           \
    X(annotated_without_type, "Annotated[...] requires at least a wrapped type")                                      \
    X(const_on_inner_type,                                                                                            \
      "Const() may only be applied to the outermost list or NDArray type, not to an inner element type. For "         \
      "example, use ConstList[list[int]] (not ConstList[ConstList[int]]) — constness propagates inward "              \
      "automatically at use sites.")                                                                                  \
    X(list_without_element_type, "list[...] requires type argument (e.g., list[int])")                                \
    X(optional_enum, "Optional[{0}] not supported - enums cannot be optional")                                        \
    X(const_on_enum, "Const() annotation is not valid for enum '{0}' (enums are immutable by value)")                 \
    X(enum_without_registry, "Enum annotation '{0}' needs an enum registry to be typed")                              \
    X(const_on_object,                                                                                                \
      "Const() annotation is not valid for object type '{0}'. Use @const_dataclass to mark the class as const.")      \
    X(unsupported_parameter_type, "Unsupported parameter type: {0}")                                                  \
    X(unsupported_parameter_type_of, "Unsupported parameter type: {0} ({1})")                                         \
    X(parameter_not_plain,                                                                                            \
      "Parameter '{0}' in function '{1}' is {2}; only plain parameters (positional or keyword, without * or / "       \
      "markers) are supported.")                                                                                      \
    X(parameter_kind_varargs, "a *args parameter")                                                                    \
    X(parameter_kind_kwargs, "a **kwargs parameter")                                                                  \
    X(parameter_kind_keyword_only, "keyword-only")                                                                    \
    X(parameter_kind_positional_only, "positional-only")                                                              \
    X(union_tokens_collide,                                                                                           \
      "Parameter '{0}' in function '{1}' is a union whose members give the same type token '{2}'; overload "          \
      "variants are chosen by type token, so each member must have its own.")                                         \
    X(calling_object_type_missing, "calling_object_type must be provided when is_method=True for function '{0}'")     \
    X(calling_object_type_unexpected,                                                                                 \
      "calling_object_type should only be provided when is_method=True for function '{0}'")                           \
    X(receiver_annotated,                                                                                             \
      "First parameter '{0}' in method '{1}' should not have a type annotation. The type is inferred from the "       \
      "calling object.")                                                                                              \
    X(where_method_parameter, "parameter '{0}' in method '{1}'")                                                      \
    X(where_function_parameter, "parameter '{0}' in function '{1}'")                                                  \
    X(where_function_return_type, "return type of function '{0}'")                                                    \
    X(parameter_without_hint, "Parameter '{0}' in function '{1}' lacks type hint")                                    \
    X(return_without_annotation,                                                                                      \
      "Function '{0}' returns a value but lacks return type annotation. Please add a return type annotation "         \
      "(e.g., -> int, -> Person, -> tuple[int, float]).")                                                             \
    X(tuple_return_without_types, "tuple[...] return type requires type arguments")                                   \
    X(local_annotation_without_registry, "dataclass_registry is required for parsing local annotations")              \
    X(annotation_not_evaluable, "Cannot evaluate type annotation '{0}': {1}")                                         \
    X(resolve_annotation_not_evaluable, "resolve_annotation: cannot evaluate type expression {0}: {1}")               \
    X(resolve_annotation_bare_final, "resolve_annotation: bare Final is not a type — write Final[SomeType]")          \
    X(function_hints_unresolvable, "Cannot resolve type hints for function '{0}': {1}")                               \
    X(signature_unreadable, "Cannot read the signature of function '{0}': {1}")                                       \
    /* ---- intake ---- */                                                                                            \
    X(source_not_in_file,                                                                                             \
      "Cannot extract source code for function '{0}'. Functions must be defined in source files, not "                \
      "dynamically.")                                                                                                 \
    X(note_body_on_def_line,                                                                                          \
      "The body of '{0}' is on its def line, and a function whose whole definition is one line is not read as "       \
      "a function of a source file: put the body on a line of its own below the def line, indented, as in\n"         \
      "  {1}\n      {2}")                                                                                              \
    X(note_wrapper_of_builtin,                                                                                        \
      "'{0}' wraps the built-in '{1}' (its __wrapped__, which functools.wraps({1}) sets, names it), and a wrapper "   \
      "is compiled from the text of the function it wraps, which a built-in does not have. Drop functools.wraps({1}) "\
      "(or the __wrapped__ it sets) from '{0}', so that '{0}' is compiled from its own text.")                        \
    X(source_file_missing,                                                                                            \
      "Cannot read function '{0}': the file it was defined in, '{1}', no longer exists (it was deleted or moved "     \
      "after the function was defined). Put the file back, or import its module from where it is now, then "          \
      "compile the function.")                                                                                        \
    X(source_file_too_short,                                                                                          \
      "Cannot read function '{0}': its file '{1}' no longer holds it: the function begins at line {2}, and the "      \
      "file now has {3} line(s). The file changed after the function was defined: import its module again (or "       \
      "restart Python), then compile it.")                                                                            \
    /* a function not defined by running the file its code names (its namespace names no such __file__): */           \
    /* {0} the function, {1} the file, ...; the last one exec_text_remedy */                                          \
    X(source_file_absent,                                                                                             \
      "Cannot read function '{0}': its code names the file '{1}', and no file of that name exists, nor does the "     \
      "line cache hold text under that name. The namespace the function was made in does not name that file as its "  \
      "__file__, so the function was not defined by importing or running it: it was made from text compiled under "   \
      "that name, as exec does. {2}")                                                                                 \
    /* the same, for a function a loader made: {2} the module, {3} why its text is not read through the loader */   \
    /* (loader_module_not_in_table), {4} loader_text_remedy */                                                        \
    X(source_file_absent_of_loader,                                                                                   \
      "Cannot read function '{0}': its code names the file '{1}', and no file of that name exists, nor does the "     \
      "line cache hold text under that name. The function was made by the loader of module '{2}', {3}, so its text "  \
      "is not read through that loader. {4}")                                                                         \
    X(loader_module_not_in_table, "which the module table (sys.modules) does not hold under that name")               \
    /* the same, for a function made in the namespace of a module whose loader names another file or none, which */  \
    /* that loader or exec may have made: {2} the module, {3} the file the loader names (loader_names_*), */          \
    /* {4} loader_text_remedy, {5} exec_text_remedy */                                                                \
    X(source_file_absent_of_loader_or_exec,                                                                           \
      "Cannot read function '{0}': its code names the file '{1}', and no file of that name exists, nor does the "     \
      "line cache hold text under that name. The function was made in the namespace of module '{2}', run by a "      \
      "loader {3}. Either that loader compiled the module's code under the name the function's code names, or code "  \
      "made the function by exec in that namespace from text compiled under that name: which of the two cannot be "   \
      "told, and each has its own remedy. If the loader compiled it: {4} If exec made it: {5}")                       \
    /* {0} the file the loader names */                                                                               \
    X(loader_names_other_file, "whose get_filename names '{0}' for it instead")                                       \
    X(loader_names_no_file, "which names no file for it (it has no get_filename, or that raises)")                    \
    X(loader_text_remedy,                                                                                             \
      "Put the module in sys.modules under its name before its loader runs it, as an import does "                    \
      "(sys.modules[module.__spec__.name] = module, then module.__spec__.loader.exec_module(module)), and let the "    \
      "loader's get_filename give the name the module's code is compiled under: the function's text is then read "    \
      "through that loader.")                                                                                          \
    X(source_file_short_of_exec_text,                                                                                 \
      "Cannot read function '{0}': its code begins at line {2} of '{1}', and that file has {3} line(s). The "         \
      "namespace the function was made in does not name that file as its __file__, so the function was not defined "  \
      "by importing or running it: it was made from other text compiled under the file's name, as exec does. {4}")    \
    X(function_text_of_another_file,                                                                                  \
      "Cannot read function '{0}': the text at line {2} of '{1}', where its code begins, is not its definition "      \
      "({3}). The namespace the function was made in does not name that file as its __file__, so the function was "   \
      "not defined by importing or running it: it was made from other text compiled under the file's name, as exec "  \
      "does. {4}")                                                                                                    \
    X(function_text_of_line_cache,                                                                                    \
      "Cannot read function '{0}': the line cache holds text under '{1}', which names no file, and line {2} of that " \
      "text, where the function's code begins, is not its definition ({3}): the text held under that name is not "    \
      "the text the function was made from. {4}")                                                                     \
    /* the remedy of the rows above that end with it: {0} the function */                                             \
    X(exec_text_remedy,                                                                                               \
      "Make the function from its text compiled under a name of its own in angle brackets, such as '<{0}>', which "   \
      "no file or module shares, with that text put in the line cache under that name before calling exec:\n  "       \
      "import linecache\n  linecache.cache[filename] = (len(source), None, source.splitlines(True), filename)\n  "    \
      "exec(compile(source, filename, 'exec'), namespace)")                                                           \
    X(expected_def_function, "Expected a function defined with 'def', got {0}")                                       \
    X(function_name_without_utf8,                                                                                     \
      "Function name {0} holds a lone surrogate, which has no UTF-8 form: a compiled function is known by its "      \
      "name, so the name must be ordinary text.")                                                                     \
    X(async_function,                                                                                                 \
      "Function '{0}' is defined with 'async def': Morvel compiles functions defined with a plain 'def'.")            \
    X(lambda_function,                                                                                                \
      "Function '{0}' is a lambda expression: Morvel compiles functions defined with 'def' in a source file; "        \
      "write it as a 'def' function.")                                                                                \
    X(expected_dataclass, "Expected a dataclass, got {0}")                                                            \
    X(source_of_dynamic_function,                                                                                     \
      "Cannot extract source code for function '{0}'. Function appears to be dynamically created (filename: "         \
      "{1}). To support exec'd functions, populate linecache before calling exec:\n  import linecache\n  "            \
      "linecache.cache[filename] = (len(source), None, source.splitlines(True), filename)\n  "                        \
      "exec(compile(source, filename, 'exec'), namespace)")                                                           \
    X(source_reading_failed, "Cannot extract source code for function '{0}': {1}: {2}")                               \
    X(function_text_undecodable,                                                                                      \
      "Cannot read function '{0}': the text of its file '{1}' cannot be decoded ({2}). Save the file in the "         \
      "encoding its coding line names (UTF-8 when it names none), then import its module again.")                     \
    X(function_text_mismatch,                                                                                         \
      "Cannot read function '{0}': the text read for it no longer matches the function ({1}): its file "              \
      "changed after the function was defined. Import its module again (or restart Python), then compile it.")        \
    X(text_mismatch_name, "the text there defines '{0}'")                                                             \
    X(text_mismatch_parameter_count, "the text has {0} parameter(s), the function {1}")                               \
    X(text_mismatch_parameter_name, "parameter {0} is '{1}' in the text, '{2}' in the function")                      \
    X(text_mismatch_parameter_kinds,                                                                                  \
      "the text makes other parameters positional-only, keyword-only, *args or **kwargs than the function")           \
    X(text_mismatch_no_definition, "the text there is no function definition")                                        \
    X(invalid_function_syntax, "Invalid function syntax: {0}")                                                        \
    X(function_text_too_deep,                                                                                         \
      "Cannot read function '{0}': its text is nested too deeply for the Python parser ({1}). Move inner blocks "     \
      "into functions of their own and split long expressions into steps assigned to variables.")                   \
    X(function_text_too_large,                                                                                        \
      "Cannot read function '{0}': the Python parser ran out of memory on its text, which is too long or nested "     \
      "too deeply. Split long expressions into steps assigned to variables.")                                         \
    X(nested_function_not_found, "Cannot find nested function '{0}' in source")                                       \
    X(expected_single_function, "Expected single function definition, got {0} statements")                            \
    X(expected_function_def, "Expected FunctionDef node, got {0}")                                                    \
    X(method_on_dataclass, "'{0}' on dataclass '{1}'")                                                                \
    X(method_not_found, "Method '{0}' not found on dataclass '{1}'")                                                  \
    X(method_not_callable, "Attribute {0} is not callable")                                                           \
    X(method_without_code, "Method {0} does not have __code__ attribute")                                             \
    /* ---- class discovery and the data model ---- */                                                                \
    X(not_a_class_registry, "{0} must be a DataclassRegistry, got {1}")                                               \
    X(not_a_dataclass, "{0} is not a dataclass")                                                                      \
    X(class_hints_unresolvable, "Cannot resolve type hints for class '{0}': {1}")                                     \
    X(unresolved_forward_reference,                                                                                   \
      "Unable to resolve a forward reference while inspecting {0}: {1}. If referenced classes are defined "           \
      "inside a function, pass them as roots or define them at module scope.")                                        \
    X(function_uses_non_dataclass,                                                                                    \
      "Function '{0}' {1} uses type '{2}' which is not a dataclass or supported primitive type. All custom "          \
      "types must be dataclasses.")                                                                                   \
    X(where_parameter, "parameter '{0}'")                                                                             \
    X(where_return_type, "return type")                                                                               \
    /* ---- class registry: registration ---- */                                                                      \
    X(dataclass_name_has_bang,                                                                                        \
      "Dataclass '{0}' has '!' in its name, which is reserved for special types (e.g., KX!NoneType, "                 \
      "KX!Generator). Please rename the dataclass to avoid conflicts.")                                               \
    X(dataclass_name_has_dot,                                                                                         \
      "Dataclass '{0}' has '.' in its name. Dots are reserved for qualified names (e.g., 'module.ClassName'). "       \
      "Please rename the dataclass to use a name without dots.")                                                      \
    X(dataclass_name_reserved_eq,                                                                                     \
      "Dataclass '{0}': names starting with '_kx_eq' are reserved for generated equality functions "                  \
      "(interpreter/generated_eq). Please rename the dataclass.")                                                     \
    X(dataclass_name_reserved_hash,                                                                                   \
      "Dataclass '{0}': names starting with '_kx_hash' are reserved for generated hash functions "                    \
      "(interpreter/generated_hash). Please rename the dataclass.")                                                   \
    X(dataclass_name_taken,                                                                                           \
      "Morvel does not support using multiple dataclasses with the same name. Dataclass '{0}' is defined in "         \
      "both '{1}' and '{2}'. Please rename one of the dataclasses or avoid using them in the same set of "            \
      "functions.")                                                                                                   \
    X(qualified_names_length, "qualified_names length ({0}) must match root_classes length ({1})")                    \
    X(dataclass_defines_ne,                                                                                           \
      "Dataclass '{0}' defines __ne__, which is not supported: '!=' always compiles to the negation of __eq__ "       \
      "(Python's default delegation). Remove __ne__ and define __eq__ only.")                                         \
    X(dataclass_hash_without_eq,                                                                                      \
      "Dataclass '{0}' defines __hash__ without __eq__: classes with generated equality get a generated "             \
      "deep_hash, so a user __hash__ would be ignored. Define __eq__ and __hash__ together, or remove __hash__.")     \
    X(field_init_false,                                                                                               \
      "{0}.{1}: field(init=False) is not supported. All dataclass fields must participate in __init__. ")             \
    X(field_bare_final, "{0}.{1}: bare Final is not a type — write Final[SomeType].")                                 \
    X(final_field_with_default,                                                                                       \
      "{0}.{1}: a Final field cannot have a default. (PEP 591 gives class-level `Final = value` ClassVar "            \
      "semantics, which collides with dataclass fields; keep Final fields default-free.)")                            \
    X(dataclass_several_bases,                                                                                        \
      "Dataclass '{0}' inherits from {1} dataclasses ({2}); at most one dataclass base is supported.")                \
    X(dataclass_deep_inheritance,                                                                                     \
      "Dataclass '{0}' inherits from '{1}', which itself inherits from a dataclass; only one level of dataclass "     \
      "inheritance is supported.")                                                                                    \
    X(dataclass_generated_init_over_custom,                                                                           \
      "Dataclass '{0}' uses the dataclass-generated __init__ but its base '{1}' has a hand-written __init__ "         \
      "(which CPython would silently bypass). Write __init__ on '{0}' too, calling {1}.__init__(self, ...) "          \
      "first, or drop the base __init__.")                                                                            \
    X(dataclass_custom_init_over_generated,                                                                           \
      "Dataclass '{0}' has a hand-written __init__ but its base '{1}' uses the dataclass-generated __init__; "        \
      "both must be hand-written or both generated.")                                                                 \
    X(dataclass_world_inheritance, "Dataclass '{0}': inheritance involving a @separate_world_class is not supported.")\
    /* ---- class registry: user-written special methods ---- */                                                      \
    X(invalid_special_method, "Dataclass '{0}': invalid {1} signature — {2}. Required: {3}.")                         \
    X(method_signature_uninspectable, "cannot inspect the signature")                                                 \
    X(method_parameter_count, "expected exactly ({0}), got {1} parameter(s)")                                         \
    X(method_varargs, "*args/**kwargs are not supported")                                                             \
    X(method_annotations_unresolved, "cannot resolve annotations ({0})")                                              \
    X(required_eq_signature,                                                                                          \
      "def __eq__(self, other: {0}) -> bool (non-nullable 'other'; '!=' compiles to the negation automatically)")     \
    X(eq_other_default, "'other' must not have a default")                                                            \
    X(eq_other_unannotated, "'other' must be annotated")                                                              \
    X(eq_other_wrong_type, "'other' must be annotated as '{0}' (non-nullable), got {1}")                              \
    X(return_must_be_bool, "return type must be annotated as 'bool'")                                                 \
    X(return_must_be_int, "return type must be annotated as 'int'")                                                   \
    X(required_hash_signature,                                                                                        \
      "def __hash__(self) -> int (consistent with __eq__: equal objects must return equal hashes)")                   \
    X(required_len_signature, "def __len__(self) -> int")                                                             \
    X(required_getitem_signature,                                                                                     \
      "def __getitem__(self, i: int) -> T (single int index; slices/tuples are not supported)")                       \
    X(index_parameter_default, "the index parameter must not have a default")                                         \
    X(index_parameter_not_int, "the index parameter must be annotated as 'int'")                                      \
    X(getitem_return_unannotated, "the return type must be annotated (and not None)")                                 \
    X(required_setitem_signature,                                                                                     \
      "def __setitem__(self, i: int, value: T) -> None (single int index; slices/tuples are not supported)")          \
    X(setitem_defaults, "parameters must not have defaults")                                                          \
    X(setitem_value_unannotated, "the value parameter must be annotated")                                             \
    X(setitem_return_not_none, "the return type must be None (or unannotated)")                                       \
    /* ---- class registry: lookups and types ---- */                                                                 \
    X(unknown_class, "Unknown class '{0}'")                                                                           \
    X(field_not_found, "Field '{0}' not found in class '{1}'")                                                        \
    X(class_not_registered, "Class '{0}' is not registered")                                                          \
    X(type_not_registered,                                                                                            \
      "Type '{0}' is not registered. Dataclass types must be registered before creating TypeInfo.")                   \
    X(special_type_without_prefix,                                                                                    \
      "Special object type must start with 'KX!' prefix. Got: '{0}'. Use make_object_type() for regular "             \
      "dataclass types.")                                                                                             \
    X(reserved_type_noneable,                                                                                         \
      "Reserved built-in type '{0}' is never noneable (eo_can_be_none must be False); only user Object classes "      \
      "support None.")                                                                                                \
    /* ---- class registry: constness, bundles, ordering, equality ---- */                                            \
    X(bundle_field_list, "is a list (lists are mutable and unshared, breaking boundary parity)")                      \
    X(bundle_field_generator, "is a Generator (mutable, unshared state)")                                             \
    X(bundle_field_object, "is an object ('{0}'; nested objects are unshared, breaking boundary parity)")             \
    X(bundle_field_unsupported, "has unsupported bundle field type '{0}'")                                            \
    X(bundle_reachable_from_const,                                                                                    \
      "Class '{0}' is a BUNDLE (every field Final, primitive/enum/ndarray only) but is reachable from a const "       \
      "class, which would propagate const onto it. A bundle's ndarray contents are deliberately writable, so it "     \
      "cannot live inside a const class. Use @const_dataclass if the contents are immutable, or hold it outside "     \
      "the const graph.")                                                                                             \
    X(const_class_holds_generator,                                                                                    \
      "Class '{0}' is const (declared with @const_dataclass, or reachable from a const class) but field '{1}' "       \
      "holds a {2}. A Generator is a mutable built-in class (drawing from it mutates its state), so it cannot "       \
      "be part of a const class.")                                                                                    \
    X(list_of_generators, "list of Generators")                                                                       \
    X(a_generator, "Generator")                                                                                       \
    X(order_not_declared, "'{0}' is not declared @dataclass(order=True)")                                             \
    X(order_without_fields, "'{0}' has no fields to order by")                                                        \
    X(order_field_label, "'{0}.{1}'")                                                                                 \
    X(order_first_field_not_scalar, "the first field {0} must be a scalar int/bool/float")                            \
    X(order_first_field_not_compared, "the first field {0} is compare=False")                                         \
    X(order_field_after_prefix,                                                                                       \
      "field {0} follows the {1} ordering prefix and must be compare=False (only a leading run of {1} fields is "     \
      "compared; a later compared field would mix {1} with {2})")                                                     \
    X(eq_field_is_ndarray, "field '{0}.{1}' is an ndarray (not comparable with ==/!=)")                               \
    X(eq_reference_cycle, "its fields form a reference cycle ({0})")                                                  \
    X(eq_ineligible_without_reason, "equality analysis found no reason for an ineligible class")                      \
    /* ---- enums ---- */                                                                                             \
    X(enum_name_has_bang,                                                                                             \
      "Enum '{0}' has '!' in its name, which is reserved for special types (e.g., KX!NoneType, KX!Generator). "       \
      "Please rename the enum to avoid conflicts.")                                                                   \
    X(enum_name_has_dot,                                                                                              \
      "Enum '{0}' has '.' in its name. Dots are reserved for qualified names (e.g., 'module.EnumName'). Please "      \
      "rename the enum to use a name without dots.")                                                                  \
    X(not_an_enum, "{0} is not an enum")                                                                              \
    X(enum_base_not_enum, "{0} must derive directly from enum.Enum, not {1}")                                         \
    X(enum_without_members, "{0} has no members. Enums must have at least one member.")                               \
    X(enum_member_not_integer, "{0}.{1} has non-integer value: {2}")                                                  \
    X(enum_value_used_by, "{0} (used by {1})")                                                                        \
    X(enum_duplicate_values, "{0} has duplicate values: {1}. Each enum member must have a unique integer value.")     \
    X(enum_values_not_consecutive,                                                                                    \
      "{0} has non-consecutive values: [{1}]. Enum values must be consecutive integers starting from 1 (i.e., "       \
      "[{2}]). Consider using enum.auto() to automatically assign consecutive values.")                               \
    X(enum_name_taken,                                                                                                \
      "Morvel does not support using multiple enums with the same name. Enum '{0}' is defined in both '{1}' and "     \
      "'{2}'. Please rename one of the enums or avoid using them in the same set of functions.")                      \
    X(no_enum_registry, "The class registry has no enum registry to register enum '{0}'")                             \
    /* ---- defaults ---- */                                                                                          \
    X(default_refused, "{0}: {1}")                                                                                    \
    X(default_bool, "Bool type requires True or False literal, got {0}")                                              \
    X(default_int, "Int type requires int or bool literal, got {0}")                                                  \
    X(default_float_range, "Float default is out of range, got {0}")                                                  \
    X(default_float, "Float type requires numeric or bool literal, got {0}")                                          \
    X(default_non_optional_object,                                                                                    \
      "Non-optional Object type cannot have a default. Either make the field optional (T | None) or remove the "      \
      "default.")                                                                                                     \
    X(default_object, "Object type only supports None default, got {0}")                                              \
    X(default_enum, "Enum type requires an enum member literal of the same enum class, got {0}")                      \
    X(default_list, "List type only supports empty list [] default, got {0}")                                         \
    X(default_unsupported_type, "Unsupported type (runtime_type={0}, list_level={1})")                                \
    X(default_list_parameter,                                                                                         \
      "List parameters cannot have defaults (mutable default arguments are shared across calls). Use dataclass "      \
      "fields with default_factory=list instead.")                                                                    \
    X(default_not_constant, "Default must be a compile-time constant, got {0}")                                       \
    X(default_factory_scalar, "Scalar fields cannot use default_factory")                                             \
    X(default_factory_not_list, "List field only supports default_factory=list, got {0}")                             \
    X(default_not_literal, "Default must be a literal constant, got {0}")                                             \
    X(default_enum_without_class, "Enum type requires instance_type (enum class name), got {0}")                      \
    X(default_enum_other_class, "Enum default must be a member of {0}, got {1} (from {2})")                           \
    X(default_enum_other_module,                                                                                      \
      "Enum default must be a member of {0} (module '{1}'), got {2} (from a different enum class of the same "        \
      "name in module '{3}')")                                                                                        \
    X(default_enum_member_not_integer, "Enum member {0} has non-integer value: {1}")                                  \
    /* ---- function registry ---- */                                                                                 \
    X(instructions_for_unregistered_function, "Cannot set instructions for unregistered function '{0}'")              \
    X(temp_types_missing_entry, "Temp types for '{0}' missing entry at index {1}")                                    \
    X(function_index_out_of_range, "function index out of range")                                                     \
    /* ---- instructions and listings ---- */                                                                         \
    X(instruction_missing_op, "Instruction missing required 'op' field: {0}")                                         \
    X(instruction_missing_operand, "{0} instruction missing required '{1}' field: {2}")                               \
    X(instruction_unknown_op, "Unknown instruction op '{0}' in instruction: {1}")                                     \
    X(instruction_malformed_operand, "{0} instruction has a malformed '{1}' field: {2}")                              \
    X(operand_not_single, "instruction key '{0}' is not a single value")                                              \
    X(operand_not_list, "instruction key '{0}' is not a list")                                                        \
    X(call_bi_result_count, "CALL_BI instruction must have exactly one result_temp, got {0}: {1}")                    \
    X(cast_not_formattable, "Cannot format CAST instruction: unhandled destination type {0}")                         \
    X(label_not_str, "sequence item {0}: expected str instance, {1} found")                                           \
    /* ---- the compilation context and its validations ---- */                                                       \
    X(temp_index_negative, "temp index must be non-negative, got {0}")                                                \
    X(context_requires, "{0} is required for ControlFlowContext")                                                     \
    X(context_num_params_range, "num_params must be between 0 and {0}, got {1}")                                      \
    X(source_lines_not_a_list, "source_lines must be a list of source lines, got {0}")                                \
    X(pop_root_scope, "Cannot pop root scope")                                                                        \
    X(scope_inner_block, "an inner block")                                                                            \
    X(scope_kind_at_line, "the `{0}` at line {1}")                                                                    \
    X(variable_local_to_block,                                                                                        \
      "'{0}' is first assigned inside {1} and is not visible here: a variable first assigned inside an "              \
      "if/else/loop body is local to that body. Declare it before the block (e.g. `{0} = ...`) and assign to it "     \
      "inside.")                                                                                                      \
    X(block_reopened,                                                                                                 \
      "Internal error in function '{0}': block '{1}' already ended with {2} and cannot be reopened; start a "         \
      "fresh block instead")                                                                                          \
    X(in_function_suffix, " in function '{0}'")                                                                       \
    X(validation_finding, "  - {0}")                                                                                  \
    X(temp_producer_validation, "Temp producer validation failed{0}:\n{1}")                                           \
    X(ssa_temp_producers, "SSA temp {0} has {1} producer(s), expected exactly 1")                                     \
    X(local_temp_producers, "Local temp {0} has {1} producer(s), expected >= 1")                                      \
    X(parameter_temp_producers, "Parameter temp {0} should not have producers, has {1}")                              \
    X(single_use_validation,                                                                                          \
      "Found {0} SSA value(s) from single-use instructions with MULTIPLE real consumers{1}:\n{2}")                    \
    X(single_use_temp, "  - Temp {0} produced by {1} has {2} real consumers ({3} total)\n")                           \
    X(single_use_producer, "    Producer: {0}\n")                                                                     \
    X(single_use_consumer, "    Real consumer {0}: {1}\n")                                                            \
    X(fresh_list_literal_validation, "Fresh list literal validation failed{0}:\n{1}")                                 \
    X(fresh_list_literal_unsafe, "Temp {0} marked fresh list literal is not safe to retype")                          \
    X(placeholder_list_validation, "Placeholder list type validation failed{0}:\n{1}")                                \
    X(placeholder_list_temp, "Temp {0} has underspecified list type {1}")                                             \
    /* ---- the function driver ---- */                                                                               \
    X(param_names_required, "param_names must be provided for function '{0}'")                                        \
    X(param_names_count, "Function '{0}' has {1} parameter name(s) but its signature has {2} input(s)")               \
    X(func_ast_not_a_function, "func_ast must be a function definition node, got {0}")                                \
    X(missing_return,                                                                                                 \
      "Function declares return values but control can reach the end without returning. Add a return statement "      \
      "on all code paths.")                                                                                           \
    /* ---- definite assignment in __init__ ---- */                                                                   \
    X(base_init_touches_subclass_field, "{0}.__init__ touches 'self.{1}', a field of the subclass '{2}'.")            \
    X(base_init_reassigns_final,                                                                                      \
      "{0}.__init__ would assign Final base field(s) a second time (a Final field is assigned exactly once in "       \
      "__init__).")                                                                                                   \
    X(field_read_before_assigned, "Field 'self.{0}' may be read before it is assigned in __init__.")                  \
    X(final_field_assigned_twice,                                                                                     \
      "Final field 'self.{0}' may be assigned more than once in __init__ (e.g. inside a loop or on more than "        \
      "one path).")                                                                                                   \
    X(init_returns_unassigned, "__init__ may return without assigning field(s): {0}.")                                \
    X(self_escapes_base_init,                                                                                         \
      "'self' may not be passed around or have methods called on it inside {0}.__init__ when it runs for a "          \
      "'{1}' (the subclass's fields are not assigned yet).")                                                          \
    X(self_escapes_init, "'self' escapes __init__ before every field is assigned (unassigned: {0}).{1}")              \
    X(assign_fields_before_escape, " Assign all fields before passing 'self' around or calling methods on it.")       \
    /* ---- generated equality and hashing: names written into generated text ---- */                                                                \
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
      "(nested) lists of these")                                                                                      \
    /* ---- statements and assignments ---- */                                                                        \
    X(assignment_target_missing, "Assignment target of kind '{0}' has no {1}")                                        \
    X(class_registry_required, "dataclass_registry is required for {0}")                                              \
    X(const_object_field_assigned, "Cannot assign to field '{0}' of a const object.")                                 \
    X(final_field_rebound,                                                                                            \
      "Cannot assign to Final field '{0}' of class '{1}': Final fields are assigned at construction and never "       \
      "rebound.")                                                                                                     \
    X(parameter_assigned, "Cannot assign to parameter '{0}'. Function parameters are read-only.")                     \
    X(world_result_to_existing_variable,                                                                              \
      "A world method call result must be bound to a fresh variable, not assigned to the existing variable "          \
      "'{0}'.")                                                                                                       \
    X(world_result_not_convertible,                                                                                   \
      "A world method call result of type {0} cannot be converted to {1} for {2}. Declare the variable with the "     \
      "call's result type.")                                                                                          \
    X(world_result_stored,                                                                                            \
      "A world method call result cannot be stored into a field or list/array element. Bind it to a fresh "           \
      "variable and call sync_worlds() first.")                                                                       \
    X(multiple_assignment_targets, "Multiple assignment targets not supported")                                       \
    X(nested_tuple_unpacking, "Nested tuple unpacking is not supported. Use separate assignment statements instead.") \
    X(empty_tuple_target, "Cannot assign to an empty tuple target. Call the function as a statement instead.")        \
    X(annotated_tuple_unpacking,                                                                                      \
      "Annotated assignment with tuple unpacking is not supported. Use regular tuple unpacking without type "         \
      "annotations: a, b = f()")                                                                                      \
    X(annotated_field_assignment,                                                                                     \
      "Annotated assignment to object fields is not supported. Use regular assignment syntax: obj.field = value")     \
    X(annotated_without_value,                                                                                        \
      "Annotated variable '{0}' must be initialized with a value. Use 'x: int = value' syntax.")                      \
    X(augassign_unsupported_target, "Unsupported augmented assignment target type")                                   \
    X(augassign_const_list, "Cannot apply {0}= to a const list.")                                                     \
    X(list_repeat_count_not_int, "List *= requires an integer count, got {0}")                                        \
    X(list_augassign_unsupported, "Operator {0}= is not supported for list types")                                    \
    X(return_value_from_void, "Function is declared as returning no value (void), but return statement has a value.") \
    X(return_without_value,                                                                                           \
      "Function returns {0} value(s) but return statement has no value. Expected return type(s): {1}")                \
    X(return_value_count, "Return statement has {0} value(s) but function signature expects {1} return value(s).")    \
    X(note_return_unpack_values,                                                                                      \
      "'{0}' gives {1} values, and a return statement returns the values it lists: unpack them into variables and "   \
      "return those, as in '{2} = {0}' followed by 'return {2}'.")                                                    \
    X(note_return_names_listed, "{0}, {1}")                                                                           \
    X(statements_nested_too_deeply,                                                                                   \
      "Statements are nested too deeply to compile. Move the inner blocks into a separate function.")                 \
    X(unsupported_statement, "Unsupported statement type: {0}")                                                       \
    /* ---- expressions: the entry and its node table ---- */                                                         \
    X(expression_value_count, "Expression must return exactly {0} value(s), but got {1} value(s).")                   \
    X(expression_value_count_void,                                                                                    \
      " This expression returns nothing (void). Cannot assign void result to a variable.")                            \
    X(expression_value_count_tuple, " Function calls returning tuples cannot be used here.")                          \
    X(expression_value_count_unpack, " Use tuple unpacking to capture all {0} return values.")                        \
    X(expression_untyped_result, "Internal error: compile_expression returned temp {0} without type info")            \
    X(expression_nested_too_deeply,                                                                                   \
      "Expression is nested too deeply to compile. Split it into smaller expressions assigned to variables.")         \
    X(unsupported_expression, "Unsupported expression type: {0}")                                                     \
    X(unsupported_boolean_operator, "Unsupported boolean operator: {0}")                                              \
    X(dictionaries_unsupported,                                                                                       \
      "Dictionaries are not supported in Morvel. Use a dataclass with named fields instead (for a small fixed "       \
      "key set), or a list indexed by an enum or int.")                                                               \
    X(tuples_unsupported,                                                                                             \
      "Tuples are not supported in Morvel. Use a dataclass with named fields, or separate variables. (Returning "     \
      "multiple values IS supported: 'return a, b' with 'x, y = f(...)' at the call site.)")                          \
    X(sets_unsupported, "Sets are not supported in Morvel. Use a list instead.")                                      \
    X(list_element_unpack_none, "not enough values to unpack (expected 1, got 0)")                                    \
    X(list_element_unpack_many, "too many values to unpack (expected 1, got {0})")                                    \
    X(remedy_list_comprehension, "Build the list with a for loop that appends to it instead of a comprehension.")     \
    X(remedy_generator_expression,                                                                                    \
      "Build a list with a for loop that appends to it instead of a generator expression.")                           \
    X(remedy_lambda, "Define a module-level function and call it instead of a lambda.")                               \
    X(remedy_formatted_string,                                                                                        \
      "Formatted strings are not values in Morvel; use a plain string literal as an assert message instead.")         \
    X(remedy_starred, "Write the elements out one by one, or join lists with + (concatenation).")                     \
    X(remedy_named_expression,                                                                                        \
      "Assign the value in a statement of its own before this expression instead of using :=.")                       \
    X(remedy_slice, "Only the whole-list copy x[:] is supported; read single elements with an Int index.")            \
    X(remedy_await, "Coroutines are not supported in Morvel; call functions directly.")                               \
    X(remedy_yield, "Generators are not supported in Morvel; build and return a list instead.")                       \
    /* ---- assignment targets ---- */                                                                                \
    X(variable_already_declared,                                                                                      \
      "Variable '{0}' is already declared. Type annotations can only be used when first declaring a variable, "       \
      "not on reassignments.")                                                                                        \
    X(annotation_without_function, "Cannot parse type annotation without function object context")                    \
    X(invalid_type_annotation, "Invalid type annotation: {0}")                                                        \
    X(parameter_shadowed, "Cannot shadow parameter '{0}'")                                                            \
    X(assigned_value_untyped, "Cannot determine type of the value assigned to variable '{0}'")                        \
    X(variable_from_none,                                                                                             \
      "Cannot infer type for variable '{0}' from None literal.\nDid you intend to declare a new variable, or is "     \
      "'{0}' a typo?\nIf declaring a new variable, please provide a type annotation.\nExample: {0}: ClassName | "     \
      "None = None")                                                                                                  \
    X(variable_from_empty_list,                                                                                       \
      "Cannot infer type for variable '{0}' from empty list literal.\nDid you intend to declare a new variable, "     \
      "or is '{0}' a typo?\nIf declaring a new variable, please provide a type annotation.\nExamples: {0}: "          \
      "list[int] = [] or {0}: list[ClassName] = []")                                                                  \
    X(variable_list_element_unknown,                                                                                  \
      "Cannot infer list element type for variable '{0}'.\nPlease provide a type annotation (e.g., {0}: "             \
      "list[...] = ...).")                                                                                            \
    X(slice_assignment, "Slice assignment is not supported. Use list[i] = value with an integer index.")              \
    X(const_element_assigned, "Cannot assign to an element of a const list or array.")                                \
    X(ndarray_index_not_int, "NDArray index must be Int type, got {0}")                                               \
    X(subscript_assign_non_list, "Cannot subscript-assign to non-list type {0}")                                      \
    X(list_index_not_int, "List index must be Int type, got {0}")                                                     \
    X(assigned_variable_untyped, "Cannot determine type of variable '{0}'")                                           \
    X(field_assign_on_non_object,                                                                                     \
      "Cannot assign to field on variable '{0}' of type {1}. Only scalar Object types supported.")                    \
    X(assignment_base_not_object, "Assignment target base returned {0}, expected scalar Object")                      \
    X(assignment_base_kind, "Assignment target object must be a variable, field access, or subscript")                \
    X(unsupported_assignment_target, "Unsupported assignment target type: {0}")                                       \
    X(getitem_returns_nothing, "'{0}.__getitem__' returns no value to update")                                        \
    /* ---- control flow and asserts ---- */                                                                          \
    X(implements_needs_registry, "implements() needs the program's DataclassRegistry in function '{0}'")              \
    X(implements_not_whole_condition,                                                                                 \
      "implements() may only be used as the ENTIRE condition of an if/else statement (optionally negated with "       \
      "'not') \u2014 it is a compile-time constant and cannot be composed with and/or or other expressions")          \
    X(implements_first_argument,                                                                                      \
      "the first argument of implements() must be a variable, parameter, or attribute chain (e.g. `policy` or "       \
      "`self.policy`) \u2014 its DECLARED type selects the branch at compile time, so expressions that would "        \
      "need evaluating (calls, subscripts, ...) are not allowed")                                                     \
    X(implements_protocol_shape,                                                                                      \
      "the second argument of implements() must be a Protocol class referenced by name (e.g. "                        \
      "ContextPolicyProtocol)")                                                                                       \
    X(implements_unknown_variable, "implements(): unknown variable '{0}'")                                            \
    X(implements_field_on_non_object,                                                                                 \
      "implements(): '{0}' is not a user object \u2014 cannot look up field '{1}' on it")                             \
    X(implements_class_unregistered, "implements(): class '{0}' of '{1}' is not registered")                          \
    X(implements_no_such_field, "implements(): class '{0}' has no field '{1}'")                                       \
    X(implements_keywords, "implements() does not support keyword arguments")                                         \
    X(implements_argument_count, "implements() expects 2 arguments (obj, Protocol), got {0}")                         \
    X(implements_not_user_object, "implements(): '{0}' must be a user object (got {1}/{2} list_level={3})")           \
    X(implements_class_unresolved, "implements(): cannot resolve class '{0}' of '{1}' to a registered class object")  \
    X(implements_protocol_unresolved, "implements(): cannot resolve '{0}' in the module of '{1}'")                    \
    X(implements_conformance, "implements(): {0}")                                                                    \
    X(break_outside_loop, "Break statement not inside a loop")                                                        \
    X(continue_outside_loop, "Continue statement not inside a loop")                                                  \
    X(range_keywords, "range() does not accept keyword arguments")                                                    \
    X(enumerate_argument, "enumerate() requires exactly one list expression argument")                                \
    X(enumerate_target, "enumerate() target must be a tuple of two variable names")                                   \
    X(for_target_not_name, "For loop target must be a simple variable name")                                          \
    X(range_step_zero, "range() step cannot be zero")                                                                 \
    X(loop_variable_shadows,                                                                                          \
      "Loop variable '{0}' shadows an existing variable. Loop variables are scoped to the loop in Morvel (not "       \
      "visible after it), so reusing an existing name would silently differ from CPython; use a different name.")     \
    X(loop_variable_retired,                                                                                          \
      "'{0}' is the loop variable of the `for` at line {1} and is not visible after the loop (nor in its else "       \
      "clause): loop variables are scoped to the loop. To keep a value, assign it to a variable declared before "     \
      "the loop.")                                                                                                    \
    X(range_start_not_int, "range() start must be Int")                                                               \
    X(range_stop_not_int, "range() stop must be Int")                                                                 \
    X(range_step_not_int, "range() step must be Int")                                                                 \
    X(for_over_empty_list, "For loops over empty list literals are not supported (cannot infer element type)")        \
    X(for_over_non_list, "For loops over lists require a list expression, got {0}")                                   \
    X(assert_fstring_conversion, "Assert f-strings must use bare {expr} without !r/!s/!a or format specifiers")       \
    X(assert_fstring_placeholder_text, "Cannot determine expression text for assert f-string placeholder")            \
    X(assert_message_not_literal, "Assert message must be a literal string or a simple f-string")                     \
    X(assert_message_missing, "Assert requires a message string (literal or simple f-string)")                        \
    /* ---- value fitting and truth tests ---- */                                                                     \
    X(value_untyped, "Cannot determine type of {0}")                                                                  \
    X(type_unknown, "Cannot determine type")                                                                          \
    X(int_constant_too_large_for_float, "Integer constant {0} is too large to be used as a Float")                    \
    X(backpatch_list_to_non_list, "Cannot back-patch NEW_LIST from {0} to {1} for {2}. Target must be a list type.")  \
    X(backpatch_list_not_fresh, "Cannot back-patch NEW_LIST for {0}: list is not fresh.")                             \
    X(backpatch_element_untyped, "Cannot back-patch NEW_LIST for {0}: element {1} has no type info.")                 \
    X(backpatch_element_not_fresh, "Cannot back-patch NEW_LIST for {0}: element {1} list is not fresh.")              \
    X(backpatch_element_list_mismatch,                                                                                \
      "Cannot back-patch NEW_LIST for {0}: element {1} is a list but expected element type is not.")                  \
    X(backpatch_constant, "Cannot back-patch LOAD_CONST from {0} to {1} for {2}")                                     \
    X(backpatch_none,                                                                                                 \
      "Cannot back-patch LOAD_NONE_REF from {0} to {1} for {2}. Target must be an optional object type.")             \
    X(backpatch_empty_list,                                                                                           \
      "Cannot back-patch LOAD_EMPTY_LIST from {0} to {1} for {2}. Target must be a list type (list_level >= 1).")     \
    X(truth_enum, "Cannot use {0} as boolean: enum values are always truthy in Python, making this check misleading") \
    X(truth_generator,                                                                                                \
      "Cannot use {0} as boolean: generators are always truthy in Python, making this check misleading")              \
    X(truth_ndarray,                                                                                                  \
      "Cannot use {0} as boolean: numpy refuses the truth value of an array with more than one element. Compare "     \
      "len(x) explicitly instead")                                                                                    \
    X(truth_len,                                                                                                      \
      "Cannot use {0} as boolean: its class defines __len__, so Python would test len(x) != 0. Compare len(x) "       \
      "explicitly or test x is not None")                                                                             \
    /* ---- syntax trees ---- */                                                                                      \
    X(ast_node_missing_field, "ast.{0} node has no field '{1}'")                                                      \
    /* ---- attributes ---- */                                                                                        \
    X(cannot_determine_type_object, "Cannot determine type of object")                                                \
    X(bare_shape_not_supported_morvel,                                                                                \
      "Bare `.shape` is not supported (Morvel has no tuple type). Use indexed access `a.shape[k]` to read one "       \
      "dimension.")                                                                                                   \
    X(field_access_expected_scalar_object, "Field access on {0}, expected scalar Object")                             \
    /* ---- binary ops ---- */                                                                                        \
    X(cannot_determine_types_operation, "Cannot determine types for {0} operation")                                   \
    X(binary_operation_requires_scalar_int,                                                                           \
      "Binary operation requires scalar Int/Bool/Float operands, got {0} and {1}")                                    \
    X(cannot_determine_types_list_concat, "Cannot determine types for list_concat operation")                         \
    X(list_requires_two_list_operands, "List + requires two list operands of the same type, got {0} + {1}")           \
    X(cannot_determine_types_list_repeat, "Cannot determine types for list_repeat operation")                         \
    X(list_requires_integer_count, "List * requires an integer count, got {0}")                                       \
    X(int_negative_literal_power,                                                                                     \
      "Cannot raise an Int to a negative integer literal power: in Python the result would be a Float. Write "        \
      "the base as a Float instead (for example 2.0 ** -1).")                                                         \
    X(unsupported_binary_operation, "Unsupported binary operation: {0}")                                              \
    /* ---- call builtin methods ---- */                                                                              \
    X(unknown_method_built_type, "Unknown method '{0}' on built-in type '{1}'")                                       \
    X(built_method_takes_no_arguments, "Built-in method '{0}' takes no arguments, but {1} were given")                \
    /* ---- call cast helper ---- */                                                                                  \
    X(call_does_not_support_keyword, "{0}() does not support keyword arguments")                                      \
    X(call_requires_exactly_one_argument, "{0}() requires exactly one argument")                                      \
    X(cannot_determine_type_argument_to_call, "Cannot determine type of argument to {0}()")                           \
    X(call_convert_scalar_int_bool, "{0}() can only convert scalar Int/Bool/Float types, got {1}")                    \
    X(unknown_cast_type, "Unknown cast type: {0}")                                                                    \
    /* the truth test's enum template: it fills "{type_desc}" itself */                                               \
    X(bool_cast_of_enum,                                                                                              \
      "bool() cannot convert {type_desc} to bool: enum values are always truthy in Python, making this cast "         \
      "misleading")                                                                                                   \
    /* ---- call compilers ---- */                                                                                    \
    X(overloaded_union_parameter_methods_not,                                                                         \
      "Overloaded (union-parameter) methods are not supported on @separate_world_class types (call '{0}').")          \
    X(overloaded_method_called_positional_arguments,                                                                  \
      "Overloaded method '{0}' must be called with positional arguments (keyword arguments are not yet "              \
      "supported for overload dispatch).")                                                                            \
    X(method_expects_argument, "Method '{0}' expects {1} argument(s), got {2}.")                                      \
    X(argument_yield_exactly_one_value, "Argument must yield exactly one value.")                                     \
    X(cannot_determine_type_argument, "Cannot determine type of argument")                                            \
    X(argument_has_type_which_matches,                                                                                \
      "Argument {0} of '{1}' has type '{2}', which matches no member of the union parameter (members: {3}). "         \
      "Union parameters require an exact type match (no coercion).")                                                  \
    X(internal_error_overload_variant_not, "Internal error: overload variant '{0}' of '{1}' is not registered.")      \
    X(method_call_requires_single_object, "Method call requires single object value, but got {0} value(s)")           \
    X(cannot_determine_type_object_method, "Cannot determine type of object for method call")                         \
    X(method_call_expected_scalar_object, "Method call on {0}, expected scalar Object (dataclass instance)")          \
    X(separate_world_class_method_call,                                                                               \
      "A @separate_world_class method call ('{0}') may only appear as a standalone statement or as the direct "       \
      "right-hand side of an assignment to fresh variable(s). Bind its result to a new variable and call "            \
      "sync_worlds() before using it.")                                                                               \
    X(cannot_call_method_possibly_none,                                                                               \
      "Cannot call method '{0}' on a possibly-None '{1}'. Test it with 'is not None' and assign it to a "             \
      "variable of type '{1}' first.")                                                                                \
    X(unknown_method_method_not_found, "Unknown method '{0}'. Method not found on class '{1}'")                       \
    X(method_takes_no_arguments_beyond, "Method '{0}' takes no arguments beyond self, but {1} were given")            \
    X(cannot_construct_compiled_code, "Cannot construct '{0}' in compiled code: {1}")                                 \
    X(separate_world_class_post_init, "a @separate_world_class with __post_init__ is not supported.")                 \
    X(post_init_cannot_have_union, "__post_init__ cannot have union-typed parameters.")                               \
    X(post_init_could_not_resolved, "its __post_init__ could not be resolved.")                                       \
    X(post_init_return_none, "__post_init__ must return None.")                                                       \
    X(post_init_take_no_parameters, "__post_init__ must take no parameters beyond self (InitVar is not supported).")  \
    X(has_hand_written_init_const,                                                                                    \
      "it has a hand-written __init__ and is a const class. Build const objects in CPython (or use the "              \
      "dataclass-generated __init__).")                                                                               \
    X(separate_world_class_hand_written, "a @separate_world_class with a hand-written __init__ is not supported.")    \
    X(field_has_default_which_inert,                                                                                  \
      "field '{0}' has a default, which is inert on a class with a hand-written __init__ (nothing runs before "       \
      "__init__; every field must be assigned in its body). Remove the default.")                                     \
    X(init_could_not_resolved, "its __init__ could not be resolved.")                                                 \
    X(init_takes_no_arguments_beyond, "__init__ takes no arguments beyond self, but {0} were given.")                 \
    X(super_base_method_self_used, "super() / Base.method(self, ...) can only be used inside a method.")              \
    X(has_no_dataclass_base_class, "'{0}' has no dataclass base class.")                                              \
    X(super_takes_no_arguments_exactly, "super() takes no arguments, or exactly ({0}, self).")                        \
    X(super_takes_no_keyword_arguments, "super() takes no keyword arguments.")                                        \
    X(has_no_method, "'{0}' has no method '{1}'.")                                                                    \
    X(init_may_called_from_own, "{0}.__init__ may only be called from {1}'s own hand-written __init__.")              \
    X(calling_base_class_not_supported, "calling the base class's '{0}' is not supported.")                           \
    X(overloaded_union_parameter_base_methods,                                                                        \
      "overloaded (union-parameter) base methods must be called as super().method(...).")                             \
    X(qualified_method_unresolved, "'{0}.{1}' could not be resolved.")                                                \
    X(init_return_none, "__init__ must return None.")                                                                 \
    X(takes_no_arguments_beyond_self, "'{0}.{1}' takes no arguments beyond self, but {2} were given.")                \
    /* ---- call dist builtins ---- */                                                                                \
    X(expects_arguments_parameters_plus_rng, "{0} expects {1} arguments (parameters plus rng), got {2}")              \
    X(expects_random_generator_last_argument,                                                                         \
      "{0} expects a random generator as last argument (np.random.default_rng(...) or "                               \
      "kestrix.default_rng(...)), got {1}")                                                                           \
    X(discretedist_custom_argument_count, "DiscreteDist.custom expects 1 or 2 arguments, got {0}")                    \
    X(discretedist_custom_expects_rank_1,                                                                             \
      "DiscreteDist.custom expects a rank-1 float64 ndarray as first argument, got {0}")                              \
    X(built_not_supported_discretedist_factory, "Built-in {0} is not a supported DiscreteDist factory")               \
    X(requires_receiver_cannot_none_optional,                                                                         \
      "{0} requires a receiver that cannot be None (Optional[DiscreteDist] receivers are not supported)")             \
    X(does_not_support_keyword_arguments, "{0} does not support keyword arguments in compiled code")                  \
    X(expects_argument, "{0} expects {1} argument(s), got {2}")                                                       \
    X(expects_non_none_discretedist_argument, "{0} expects a (non-None) DiscreteDist argument, got {1}")              \
    X(discretedist_custom_does_not_support,                                                                           \
      "DiscreteDist.custom does not support keyword arguments in compiled code (pass offset positionally)")           \
    /* ---- call enum constructors ---- */                                                                            \
    X(enum_constructor_does_not_support, "Enum constructor {0} does not support keyword arguments")                   \
    X(enum_constructor_requires_exactly_one, "Enum constructor {0} requires exactly one argument (an integer)")       \
    X(cannot_determine_type_argument_to_enum, "Cannot determine type of argument to enum constructor {0}")            \
    X(enum_constructor_requires_integer_argument,                                                                     \
      "Enum constructor {0} requires an integer argument (Int or Bool), got {1}")                                     \
    X(enum_constructor_needs_enum_registry,                                                                           \
      "Enum constructor {0} needs an enum registry, and this compilation has none")                                   \
    /* ---- call generator choice ---- */                                                                             \
    X(generator_choice_needs_receiver_generator,                                                                      \
      "Generator.choice() needs a receiver of a generator type, got instance type '{0}'")                             \
    X(choice_argument_yield_exactly_one_value, "argument must yield exactly one value, got {0}")                      \
    X(choice_unknown_keyword_arguments, "unknown keyword arguments: {0}")                                             \
    X(choice_missing_required_argument, "missing required argument 'a'")                                              \
    X(choice_multiple_values_argument, "got multiple values for argument 'a'")                                        \
    X(choice_only_a_positional,                                                                                       \
      "only 'a' may be passed positionally; use p=... as a keyword argument for probabilities")                       \
    X(choice_cannot_determine_type, "cannot determine the type of '{0}'")                                             \
    X(choice_a_form,                                                                                                  \
      "'a' must be int, list[int|bool|Enum|float|Object], list[list[...]], or Array1D[float32|float64|int64], "       \
      "got {0}")                                                                                                      \
    X(choice_p_form,                                                                                                  \
      "'p' must be list[float], NDArray[float32, rank=1], or NDArray[float64, rank=1], got {0}")                      \
    X(choice_non_list_count, "non-list")                                                                              \
    X(choice_size_keyword, "size is not supported; only single-element selection (size=None) is available")           \
    X(choice_replace_keyword, "replace is not supported; sampling is always with replacement")                        \
    X(choice_axis_keyword, "axis is not supported; always treated as 0")                                              \
    X(choice_shuffle_keyword, "shuffle is not supported")                                                             \
    /* the other choice_* rows go out inside this one */                                                              \
    X(choice_refusal, "Generator.choice(): {0}")                                                                      \
    /* ---- call heap ---- */                                                                                         \
    X(unexpected_builtin_type_heap_call, "Unexpected builtin type for heap call: BuiltinType.{0}")                    \
    X(call_expects_argument, "{0}() expects {1} argument(s), got {2}")                                                \
    X(cannot_determine_type_call_heap, "Cannot determine type of {0}() heap argument")                                \
    X(call_does_not_accept_empty, "{0}() does not accept an empty list literal []. Assign to a typed variable first.") \
    X(call_requires_list, "{0}() requires a list, got {1}")                                                           \
    X(call_cannot_mutate_const_list, "{0}() cannot mutate a const list")                                              \
    X(call_cannot_heap, "{0}() cannot heap {1}: {2}")                                                                 \
    /* ---- call helpers ---- */                                                                                      \
    X(calls_need_program_functionregistry_function,                                                                   \
      "Calls need the program's FunctionRegistry as function_signatures")                                             \
    X(calls_need_program_dataclassregistry_dataclass,                                                                 \
      "Calls need the program's DataclassRegistry as dataclass_registry")                                             \
    X(does_not_support_kwargs, "'{0}' does not support **kwargs")                                                     \
    X(unexpected_keyword_argument_supported, "{0}got unexpected keyword argument '{1}'. Only {2} are supported.")     \
    X(multiple_values_argument, "{0}got multiple values for argument '{1}'")                                          \
    X(missing_required_argument, "{0}missing required argument: '{1}'")                                               \
    X(function_not_found_function_registry, "Function '{0}' not found in function registry")                          \
    X(builtin_subject, "Built-in '{0}' ")                                                                             \
    X(builtin_no_keyword_arguments, "{0}does not support keyword arguments")                                          \
    X(builtin_expects_at_most_positional, "{0}expects at most {1} positional argument(s), got {2}")                   \
    /* ---- call list methods ---- */                                                                                 \
    X(list_append_requires_single_value, "list.append() requires a single value")                                     \
    X(cannot_determine_type_value_to, "Cannot determine type of value to append")                                     \
    X(list_sort_cannot_sort, "list.sort() cannot sort {0}: {1}")                                                      \
    X(cannot_determine_type_list_extend, "Cannot determine type of list.extend() argument")                           \
    X(list_extend_requires_list_argument, "list.extend() requires a list argument, got {0}")                          \
    X(unknown_list_method, "Unknown list method '{0}'")                                                               \
    X(cannot_determine_type_list_method, "Cannot determine type of list for method call")                             \
    X(cannot_call_call_const_list, "Cannot call '{0}()' on a const list.")                                            \
    X(unknown_list_method_supported_methods,                                                                          \
      "Unknown list method '{0}'. Supported methods: append, copy, sort, clear, extend, pop")                         \
    /* named by the list-method table: {0} the method, {1} the positional count */                                    \
    X(list_method_takes_one_argument, "list.{0}() takes exactly 1 argument, but {1} were given")                      \
    X(list_method_no_keyword_arguments, "list.{0}() does not support keyword arguments")                              \
    X(list_method_takes_no_arguments, "list.{0}() takes no arguments")                                                \
    X(list_pop_takes_no_arguments, "list.pop() takes no arguments (index variant is not supported)")                  \
    /* the note on xs.pop(i): {0} the list, {1} the index, {2} the form (note_form_*), {3} the advice */              \
    /* (note_list_pop_from_end) */                                                                                    \
    X(note_list_pop_index,                                                                                            \
      "list.pop() takes the last item, as in {0}.pop(). To take the item at index {1}, read it and rebuild the list " \
      "without it{2}\n{3}")                                                                                           \
    /* where no form can be written: {0} the list, {1} the index, {2} the steps in words */                           \
    /* (note_list_pop_steps_words), {3} the advice (note_list_pop_from_end), {4} why they are words, or what to */   \
    /* do before following them (note_list_pop_class_unnamed, note_list_pop_builtins_bound), or nothing */           \
    X(note_list_pop_index_words,                                                                                      \
      "list.pop() takes the last item, as in {0}.pop(). {4}To take the item at index {1}, {2} {3}")                   \
    /* the note on xs.pop(i) for a list that runs code to be read (a call's value, an item read through the */        \
    /* model's __getitem__), which the form reads into a variable once: {0} the list, {1} the variable, {2} the */    \
    /* index, {3} the form (note_form_*), {4} the advice (note_list_pop_from_end) */                                  \
    X(note_list_pop_index_kept,                                                                                       \
      "Read the list into a variable once, as the code below does with {1} = {0}: list.pop() takes the last item, "   \
      "as in {1}.pop(). To take the item at index {2}, read it and rebuild {1} without it{3}\n{4}")                   \
    /* where no form can be written, for such a list: {0} the list, {1} a variable for it, {2} the index, {3} the */  \
    /* steps in words (note_list_pop_steps_words), {4} the advice (note_list_pop_from_end), {5} as {4} above */       \
    X(note_list_pop_index_words_kept,                                                                                 \
      "Read the list into a variable once, as in {1} = {0}, where the pop would read it: list.pop() takes the last "  \
      "item, as in {1}.pop(). {5}To take the item at index {2}, {3} {4}")                                             \
    /* the steps that take the item, in words: {0} the reads they make first (note_list_pop_read_*), {1} the */       \
    /* item's variable, {2} the list, {3} the index, {4} the copy's variable, {5} the position's, {6} the test */     \
    /* that keeps a position */                                                                                       \
    X(note_list_pop_steps_words,                                                                                      \
      "do this where the pop stands, and only when the pop would run, in this order: {0}read the item into a "        \
      "variable, as in {1} = {2}[{3}]; copy the list, as in {4} = {2}.copy(); clear it, as in {2}.clear(); append "   \
      "the items of the copy but that one, as in {2}.append({4}[{5}]) for each {5} in range(len({4})) where {6}; "    \
      "then write {1} where the pop stood.")                                                                          \
    /* a read the steps make first: {0} the variable, {1} what it reads */                                            \
    X(note_list_pop_read_list, "read the list into a variable once, as in {0} = {1}; ")                               \
    X(note_list_pop_read_index, "read the index into a variable once, as in {0} = {1}; ")                             \
    /* the advice that ends the note on xs.pop(i): {0} the list as written, or the variable it is read into */        \
    X(note_list_pop_from_end,                                                                                         \
      "To take items from the front one by one, keep the list in reverse order and take each from the end with "      \
      "{0}.pop().")                                                                                                   \
    X(note_list_pop_last, "list.pop() takes the last item when given no index: write {0}.pop().")                     \
    /* why the note is in words where the pop's item, an object or a list of objects, would be held by a variable */ \
    /* declared before the 'if': {0} the class, {1} what of the item it is the class of ("its class", "the class */   \
    /* of the objects it holds") */                                                                                   \
    X(note_list_pop_class_unnamed,                                                                                    \
      "The statement is not written out: a variable declared before the 'if' to hold the item would name {1}, "       \
      "'{0}', and no name of the function's module reaches that class. ")                                             \
    /* why the note is in words where the pop stands in an 'and' or 'or' whose value is kept and whose operands */    \
    /* are of types no one variable holds: {0} the operation, {1} the types ("list[Int] or Bool"), {2} "both" */      \
    /* or "them all" */                                                                                               \
    X(note_list_pop_value_mixed,                                                                                      \
      "The statement is not written out: the value of '{0}' is of type {1}, and no variable holds {2}. ")             \
    /* how to keep the truth of such an operation alone: {0} the operation with each operand a truth value */         \
    X(note_list_pop_value_truth, "To keep its truth alone, write '{0}' in its place. ")                               \
    /* words whose steps call built-ins that the function's names hide: {0} the names it binds, quoted, {1} "it" */   \
    /* or "them" */                                                                                                   \
    X(note_list_pop_builtins_bound,                                                                                   \
      "The steps call the built-ins range() and len(), but this function or its module binds {0}: give {1} another "  \
      "name before following them. ")                                                                                 \
    /* ---- call math builtins ---- */                                                                                \
    X(builtin_expects_count, "{0} expects {1} {2}, got {3}")                                                          \
    X(unexpected_builtin_type_math_function, "Unexpected builtin type for math function: BuiltinType.{0}")            \
    X(call_requires_numeric_argument_int, "{0}() requires numeric argument (Int, Bool, or Float), got {1}")           \
    X(no_keyword_arguments, "{0} does not support keyword arguments")                                                 \
    X(requires_least_1_argument, "{0} requires at least 1 argument")                                                  \
    X(call_single_argument_requires_list, "{0}() with single argument requires a list, got {1}")                      \
    X(call_single_argument_supported_flat,                                                                            \
      "{0}() with single argument is only supported for flat lists (list of primitives), got nested {1}")             \
    X(call_requires_numeric_list, "{0}() requires numeric list, got {1}")                                             \
    X(call_multiple_arguments_requires_all,                                                                           \
      "{0}() with multiple arguments requires all arguments to be primitives (not lists)")                            \
    X(call_requires_numeric_arguments, "{0}() requires numeric arguments, got {1}")                                   \
    X(call_requires_list_argument, "{0}() requires a list argument, got {1}")                                         \
    X(call_supported_flat_lists_list, "{0}() is only supported for flat lists (list of primitives), got nested {1}")  \
    X(sum_requires_list_numeric_elements, "sum() requires a list of numeric elements (Int, Bool, or Float), got {0}") \
    X(len_requires_list_ndarray_argument, "len() requires a list or ndarray argument, got {0}{1}")                    \
    X(len_define_dunder_hint, " (define __len__(self) -> int on the class to support len())")                         \
    X(sorted_does_not_accept_empty,                                                                                   \
      "sorted() does not accept empty list literal []. Assign to a typed variable first.")                            \
    X(sorted_requires_list_argument, "sorted() requires a list argument, got {0}")                                    \
    X(sorted_cannot_sort, "sorted() cannot sort {0}: {1}")                                                            \
    X(clone_does_not_accept_empty,                                                                                    \
      "clone() does not accept an empty list literal []. Assign to a typed variable first.")                          \
    X(clone_requires_object_list_ndarray, "clone() requires an object, list, ndarray or generator argument, got {0}") \
    X(clone_into_does_not_accept,                                                                                     \
      "clone_into() does not accept an empty list literal []. Assign to a typed variable first.")                     \
    X(clone_into_requires_two_lists, "clone_into() requires two lists of the same type, got {0}")                     \
    X(clone_into_cannot_copy_into,                                                                                    \
      "clone_into() cannot copy {0} into {1}: the source's elements may be None but the destination's may not")       \
    X(clone_into_destination_list_const, "clone_into() destination list is const (its structure cannot be mutated)")  \
    X(clone_into_requires_two_objects,                                                                                \
      "clone_into() requires two objects of the same class or two lists of the same type, got {0}")                   \
    X(clone_into_destination_class_const, "clone_into() destination class '{0}' is const (immutable)")                \
    X(clone_into_destination_class_has,                                                                               \
      "clone_into() destination class '{0}' has Final field(s) (clone_into rebinds every field of the "               \
      "destination; Final fields are never rebound)")                                                                 \
    X(cannot_determine_type_first_argument, "Cannot determine type of first argument to {0}()")                       \
    X(cannot_determine_type_argument_n_to_call, "Cannot determine type of argument {0} to {1}()")                     \
    X(cannot_determine_type_role_argument_to_clone_into, "Cannot determine type of {0} argument to clone_into()")     \
    /* ---- call numpy builtins ---- */                                                                               \
    X(cannot_determine_type_argument_a_to, "Cannot determine type of argument 'a' to {0}")                            \
    X(built_requires_ndarray_list_argument, "Built-in {0} requires ndarray or list argument 'a', got {1}")            \
    X(built_requires_numeric_list_argument, "Built-in {0} requires numeric list argument 'a', got {1}")               \
    X(cannot_numpy_asarray_const_array,                                                                               \
      "Cannot use numpy.asarray() on a const array: it produces a mutable view of const memory. Use "                 \
      "numpy.array() to make a mutable copy.")                                                                        \
    X(cannot_infer_dtype_from_ndarray, "Cannot infer dtype for {0} from ndarray argument 'a'")                        \
    X(unsupported_runtime_type_numpy_dtype, "Unsupported runtime type {0} for numpy dtype inference")                 \
    X(unsupported_dtype, "Unsupported dtype {0}")                                                                     \
    X(unsupported_numeric_runtime_type, "Unsupported numeric runtime type {0}")                                       \
    X(type_mismatch_expected_int, "Type mismatch: expected Int, got {0}")                                             \
    X(built_expects_dtype_numpy_scalar,                                                                               \
      "Built-in {0} expects dtype as a NumPy scalar type (numpy.float64, numpy.float32, numpy.int64, "                \
      "numpy.bool_)")                                                                                                 \
    X(unsupported_dtype_supported_dtypes, "Unsupported dtype {0} for {1}. Supported dtypes: {2}")                     \
    X(built_does_not_support_empty, "Built-in {0} does not support empty shape tuple")                                \
    X(cannot_determine_type_argument_to, "Cannot determine type of argument to {0}")                                  \
    X(built_requires_ndarray_argument, "Built-in {0} requires ndarray argument 'a', got {1}")                         \
    X(cannot_determine_type_fill_value, "Cannot determine type of fill value for {0}")                                \
    X(built_requires_scalar_fill_value, "Built-in {0} requires scalar fill value, got {1}")                           \
    X(built_infer_dtype_from_scalar,                                                                                  \
      "Built-in {0} can only infer dtype from scalar Int/Float/Bool fill values, got {1}")                            \
    X(built_not_supported_numpy_creator, "Built-in {0} is not a supported NumPy creator")                             \
    X(built_not_supported_numpy_reduction, "Built-in {0} is not a supported NumPy reduction")                         \
    X(ndarray_method_call_whole_array,                                                                                \
      "ndarray method '{0}()' is a whole-array reduction and takes no arguments (axis= is not supported)")            \
    X(built_not_supported_numpy_generator, "Built-in {0} is not a supported NumPy generator creator")                 \
    X(cannot_determine_type_argument_seed, "Cannot determine type of argument 'seed' to {0}")                         \
    X(built_supports_seed_int_list, "Built-in {0} only supports seed as int or list[int], got {1}")                   \
    X(built_supports_int_seed, "Built-in {0} only supports an int seed, got {1}")                                     \
    X(built_kestrix_reseed_does_not, "Built-in 'kestrix.reseed' does not support keyword arguments")                  \
    X(reseed_expects_two_arguments, "Built-in 'kestrix.reseed' expects 2 arguments (rng, seed), got {0}")             \
    X(cannot_determine_type_rng_argument, "Cannot determine type of rng argument to kestrix.reseed()")                \
    X(kestrix_reseed_requires_generator_first, "kestrix.reseed() requires a generator as first argument, got {0}")    \
    X(cannot_determine_type_seed_argument, "Cannot determine type of seed argument to kestrix.reseed()")              \
    X(kestrix_reseed_seed_int, "kestrix.reseed() seed must be an int, got {0}")                                       \
    X(built_expects_shape_optional_dtype,                                                                             \
      "Built-in '{0}' expects shape and optional dtype (1 or 2 positional arguments), got {1}")                       \
    X(built_expects_shape_fill_value,                                                                                 \
      "Built-in '{0}' expects shape, fill_value, and optional dtype (2 or 3 positional arguments), got {1}")          \
    X(built_expects_argument_optional_dtype,                                                                          \
      "Built-in '{0}' expects argument 'a' and optional dtype (1 or 2 positional arguments), got {1}")                \
    X(built_expects_required_argument_seed,                                                                           \
      "Built-in '{0}' expects required argument 'seed' (exactly 1 positional argument), got {1}")                     \
    X(built_supports_whole_array_reduction,                                                                           \
      "Built-in '{0}' supports only a whole-array reduction over a single ndarray argument 'a' (axis= is not "        \
      "supported), got {1} positional arguments")                                                                     \
    X(built_full_like_arguments,                                                                                      \
      "Built-in '{0}' expects a, fill_value, and optional dtype (2 to 3 positional arguments), got {1}")              \
    X(built_like_arguments, "Built-in '{0}' expects a and optional dtype (1 to 2 positional arguments), got {1}")     \
    X(unsupported_ndarray_method, "Unknown or unsupported ndarray method {0}. Supported reduction methods: ")         \
    /* ---- calls ---- */                                                                                             \
    X(unsupported_expression_type_namedexpr, "Unsupported expression type: NamedExpr")                                \
    X(function_cannot_called_morvel_calls,                                                                            \
      "'{0}' is {1} of this function and cannot be called: Morvel calls functions, classes and built-ins by "         \
      "name only")                                                                                                    \
    X(builtin_function_not_yet_supported, "Built-in function '{0}' not yet supported")                                \
    X(unknown_function, "Unknown function '{0}'")                                                                     \
    X(only_simple_calls, "Only simple function calls and method calls supported (e.g., int(x) or obj.method())")      \
    X(implements_outside_if,                                                                                          \
      "implements(obj, Protocol) may only be used as the ENTIRE condition of an if/else statement (optionally "       \
      "negated with 'not') \u2014 it is a compile-time constant that selects which branch is compiled, not a "        \
      "runtime expression")                                                                                           \
    X(sync_worlds_takes_no_arguments, "sync_worlds() takes no arguments")                                             \
    X(print_argument_calls,                                                                                           \
      "print() arguments are not evaluated in compiled code and must not call anything; call the function in a "      \
      "statement of its own and print the variable that holds its result")                                            \
    X(cannot_resolve_call,                                                                                            \
      "Cannot resolve '{0}'. Not found as:\n  - Function or dataclass constructor\n  - Method call (base '{1}' "      \
      "not found as local variable or parameter)")                                                                    \
    X(library_function_call,                                                                                          \
      "Cannot call '{0}': it is the function '{1}' of the library module '{2}', and library functions are not "       \
      "compiled (only the model's own functions and the built-ins are). Write what it computes as a function of the " \
      "model.")                                                                                                       \
    X(object_method_call,                                                                                             \
      "Cannot call '{0}': it is the method '{1}' of an object of class '{2}', which is not a dataclass, and methods " \
      "are compiled only for the model's dataclasses. Write what it does as a function of the model, or make '{2}' "  \
      "a dataclass and call the method on an object the function takes as a parameter.")                              \
    X(module_object_method_call,                                                                                      \
      "Cannot call '{0}': it is the method '{1}' of an object of the dataclass '{2}' that the module holds, and a "   \
      "function calls methods only on objects it holds itself (a parameter or a variable). Pass the object to the "   \
      "function as a parameter and call the method on it.")                                                           \
    X(class_method_call,                                                                                              \
      "Cannot call '{0}': it is the class method '{1}' of class '{2}', and class methods are not compiled. Build "     \
      "the object with the class itself, as in {2}(...), or with a function of the model that builds it.")            \
    X(static_method_on_object,                                                                                        \
      "Cannot call '{0}' on an object: it is a static method of class '{1}', which takes no object. Call it "         \
      "through its class, as in {1}.{0}(...).")                                                                       \
    X(note_library_function, "'{0}' is a library function, and library functions are not compiled.")                  \
    X(note_library_function_named,                                                                                    \
      "'{0}' is the library function '{1}', and library functions are not compiled.")                                 \
    X(note_module_builtins, "Of the module '{0}', these names compile: {1}.")                                          \
    X(note_property_not_compiled,                                                                                     \
      "'{0}' is a property of class '{1}', and properties are not compiled: write it as a method (without "           \
      "@property) and call it, as in {2}.")                                                                           \
    X(note_module_value_not_constant,                                                                                 \
      "'{0}' is a module-level name bound to a value of type '{1}', which is not a compile-time constant: a function " \
      "reads only numbers, Booleans and enum members from its module. Pass the value to the function as a "           \
      "parameter, or make '{0}' a number, a Boolean or an enum member.")                                              \
    X(note_module_object_field_assigned,                                                                              \
      "'{0}' is a module-level name bound to an object of type '{1}': a function reads its number, Boolean and "      \
      "enum fields as compile-time constants, and cannot assign them. Pass the object to the function as a "          \
      "parameter and assign the field of the parameter, as in 'p.{2} = ...' with a parameter 'p: {1}'.")              \
    X(callee_kind_parameter, "a parameter")                                                                           \
    X(callee_kind_variable, "a variable")                                                                             \
    X(definition_module, "'{0}'")                                                                                     \
    X(definition_line, " (line {0})")                                                                                 \
    X(module_function_overloaded,                                                                                     \
      "Function '{0}' is overloaded (a union-typed parameter registered the variants {1}), and calls choose among "   \
      "overloads only for methods. Make it a method of a dataclass, or write one function per parameter type.")       \
    X(function_of_another_module,                                                                                     \
      "'{0}' here is the function defined in {1}, but this program already holds a function of that name "            \
      "defined in {2}: the functions of one program share one namespace. Please rename one of the functions.")        \
    /* ---- constants ---- */                                                                                         \
    X(outside_signed_64_bit_integer, "{0} is outside the signed 64-bit integer range {1}.")                           \
    X(unsupported_constant_type, "Unsupported constant type: {0}")                                                    \
    X(integer_literal_subject, "Integer literal {0}")                                                                 \
    X(integer_constant_subject, "Integer constant '{0}' = {1}")                                                       \
    /* ---- dunder calls ---- */                                                                                      \
    X(user_container_target_has_no, "user container target has no {0}")                                               \
    X(cannot_call_possibly_none_guard,                                                                                \
      "Cannot call {0} on a possibly-None '{1}'. Guard with 'is None' and use a statically non-optional value.")      \
    X(cannot_resolve_method, "Cannot resolve method '{0}'")                                                           \
    X(getitem_supports_single_int_index,                                                                              \
      "'{0}.__getitem__' supports a single int index only (no slices or multi-indexing)")                             \
    X(subscript_index_single_value_value, "Subscript index must be a single value, got {0} value(s)")                 \
    X(does_not_support_item_assignment,                                                                               \
      "'{0}' does not support item assignment (define __setitem__(self, i: int, value: T) -> None on the class)")     \
    X(setitem_supports_single_int_index,                                                                              \
      "'{0}.__setitem__' supports a single int index only (no slices or multi-indexing)")                             \
    X(take_self_i_int_value, "'{0}' must take (self, i: int, value: T)")                                              \
    X(augmented_assignment_x_i_op,                                                                                    \
      "augmented assignment x[i] op= v on '{0}' requires __getitem__ in addition to __setitem__ (it expands to "      \
      "a read-modify-write)")                                                                                         \
    /* ---- logical operators ---- */                                                                                 \
    X(temp_has_no_type_info, "Temp {0} has no type info")                                                             \
    X(requires_least_2_operands, "{0} requires at least 2 operands")                                                  \
    X(trap_none_cast_unreachable, "Unreachable: casting None to non-optional type in {0}")                            \
    /* ---- subscript ---- */                                                                                         \
    X(shape_k_takes_single_integer, "a.shape[k] takes a single integer index; slices and tuples are not supported.")  \
    X(shape_index_int_type, "shape index must be Int type, got {0}")                                                  \
    X(ndarray_slice_indexing_not_implemented, "NDArray slice indexing is not implemented yet.")                       \
    X(cannot_determine_type_ndarray_index, "Cannot determine type of ndarray index")                                  \
    X(cannot_determine_type_subscript_index, "Cannot determine type of subscript index")                              \
    X(cannot_determine_type_subscript_base, "Cannot determine type of subscript base")                                \
    X(not_subscriptable_define_getitem_self,                                                                          \
      "'{0}' is not subscriptable (define __getitem__(self, i: int) -> T on the class to support x[i])")              \
    X(cannot_subscript_non_list_type, "Cannot subscript non-list type {0}")                                           \
    X(full_copy_slices_supported_x,                                                                                   \
      "Only full copy slices are supported: use x[:] to copy a list. Partial slices (x[a:b], x[::step], etc.) "       \
      "are not supported.")                                                                                           \
    /* ---- unary ops ---- */                                                                                         \
    X(unary_minus_supported_scalar_int, "Unary minus only supported for scalar Int/Bool/Float, got {0}")              \
    X(unary_plus_supported_scalar_int, "Unary plus only supported for scalar Int/Bool/Float, got {0}")                \
    X(cannot_determine_type_unary_operand, "Cannot determine type of unary operand")                                  \
    X(unsupported_unary_operation, "Unsupported unary operation: {0}")                                                \
    /* ---- world boundary ---- */                                                                                    \
    /* the subject every argument refusal below follows */                                                            \
    X(world_argument_subject, "Argument '{0}' of {1}")                                                                \
    X(world_method_subject, "world method '{0}'")                                                                     \
    X(world_constructor_subject, "world constructor '{0}'")                                                           \
    X(generator_crossing_separate_world_class,                                                                        \
      " is a Generator crossing a @separate_world_class boundary. A Generator copied across the boundary "            \
      "diverges from CPython reference semantics \u2014 pass clone(rng) for an independent copy, or pass an "         \
      "int seed and build the generator inside the world.")                                                           \
    X(clone_bundle_bundles_cross_separate,                                                                            \
      " is clone() of a BUNDLE ('{0}'). Bundles cross a @separate_world_class boundary as-is (immutable shell "       \
      "copies, ndarray backings are SHARED); the fused boundary copy of a clone() would share the arrays while "      \
      "CPython's clone deep-copies them. Pass the bundle directly, or clone it into a local first.")                  \
    X(clone_object_whose_graph_contains,                                                                              \
      " is clone() of an object ('{0}') whose graph contains a BUNDLE. The boundary copy would SHARE the "            \
      "bundle's arrays while CPython's clone deep-copies them. Pass bundles as separate direct arguments.")           \
    X(mutable_object_crossing_separate_world,                                                                         \
      " is a MUTABLE object ('{0}') crossing a @separate_world_class boundary. Changes to it would not be "           \
      "reflected across the boundary (unlike CPython reference semantics), so only deeply-const objects, "            \
      "bundles (all-Final dataclasses of primitives/ndarrays) or freshly cloned values may cross: pass "              \
      "clone(...) of it.")                                                                                            \
    X(const_list_generators_generators_cannot,                                                                        \
      " is a const list of Generators; Generators cannot cross a @separate_world_class boundary.")                    \
    X(const_list_mutable_class_elements,                                                                              \
      " is a const list of MUTABLE-class elements ('{0}') \u2014 structurally const but not deeply const, so "        \
      "it cannot cross a @separate_world_class boundary. Make the element class const, or use a mutable list "        \
      "parameter and pass clone(...).")                                                                               \
    X(clone_list_whose_element_graph,                                                                                 \
      " is clone() of a list whose element graph contains a BUNDLE ('{0}'). The boundary copy would SHARE the "       \
      "bundles' arrays while CPython's clone deep-copies them. Pass bundles as separate direct arguments.")           \
    X(mutable_list_crossing_separate_world,                                                                           \
      " is a MUTABLE list crossing a @separate_world_class boundary. Changes to it would not be reflected "           \
      "across the boundary (unlike CPython reference semantics), so only deeply-const lists, freshly cloned "         \
      "values (pass clone(...) of it) or a literal empty list [] may cross.")                                         \
    X(has_type_which_cannot_cross,                                                                                    \
      " has type {0}, which cannot cross a @separate_world_class boundary. Only primitives, ndarrays, "               \
      "deeply-const values and clone(...) arguments may cross.")                                                      \
    X(world_method_return_type,                                                                                       \
      "A @separate_world_class method called asynchronously ('{0}') can only return primitives "                      \
      "(int/float/bool/enum) or ndarrays; it returns {1}. Results flush at sync_worlds() \u2014 return bulk "         \
      "data through a (shared) ndarray.")                                                                             \
    /* ---- argument binder ---- */                                                                                   \
    X(dataclass_registry_required_loading_default, "dataclass_registry is required for loading default values")       \
    X(unsupported_default_value_type_argument, "Unsupported default value type for argument binding")                 \
    X(too_many_positional_arguments_expected, "Too many positional arguments: expected at most {0}, got {1}.")        \
    X(argument_yield_exactly_one_value_got, "Argument must yield exactly one value, got {0}")                         \
    X(missing_required_argument_morvel_requires,                                                                      \
      "Missing required argument '{0}'. Morvel requires all arguments to be provided explicitly for this call.")      \
    X(unknown_keyword_arguments, "Unknown keyword arguments: {0}")                                                    \
    /* ---- comparisons ---- */                                                                                       \
    X(identity_comparison_numeric,                                                                                    \
      "Identity comparison (is/is not) is not allowed for numeric types, got {0}. In Python, comparing numeric "      \
      "values with 'is' is always incorrect; use '==' for value comparison.")                                         \
    X(identity_comparison_builtin_object,                                                                             \
      "Identity comparison (is/is not) is not allowed for built-in object types, got {0}")                            \
    X(identity_comparison_empty_list,                                                                                 \
      "Identity comparison (is/is not) is not appropriate for empty list literals. Use '==' for value "               \
      "comparison instead.")                                                                                          \
    X(none_compared_to_objects_using, "None can only be compared to objects using 'is', got {0}")                     \
    X(is_none_always_false_builtin,                                                                                   \
      "'is None' comparison is always False for {0}: built-in types (ndarrays, generators) can never be None")        \
    X(identity_comparison_never_true,                                                                                 \
      "Identity comparison (is/is not) between {0} can never be true in Python: values of these kinds are "           \
      "never identical. Compare values of the same kind.")                                                            \
    X(equality_always_decided,                                                                                        \
      "Comparison with ==/!= between {0} is always decided in Python: values of these kinds are never equal. "        \
      "Compare values of the same kind.")                                                                             \
    X(membership_requires_list, "'in' / 'not in' requires a list on the right, got {0}")                              \
    X(membership_flat_lists_only, "'in' / 'not in' is only supported for flat lists (list_level == 1), got {0}")      \
    X(only_single_comparison, "Only single comparison supported")                                                     \
    /* {0} the statement written with the chain as single comparisons, on one line */                               \
    X(note_chained_comparison,                                                                                        \
      "A comparison compares two values: write the chain as single comparisons joined by 'and', as in '{0}'.")        \
    /* {0} what the operands read once run (note_chain_shared_*), {1} the form (note_form_*) */                       \
    X(note_chained_comparison_form,                                                                                   \
      "A comparison compares two values: write the chain as single comparisons joined by 'and', with each operand "   \
      "it shares that {0} read once into a variable, in the order Python evaluates it{1}")                            \
    /* {0} what the operands read once run (note_chain_shared_*) */                                                   \
    X(note_chained_comparison_words,                                                                                  \
      "A comparison compares two values: write the chain as single comparisons joined by 'and', with each operand "   \
      "it shares that {0} assigned to a variable first, after what Python evaluates before it, where that code runs " \
      "exactly when the chain would.")                                                                                \
    X(note_chain_shared_call, "holds a call")                                                                         \
    X(note_chain_shared_model_code, "runs the model's code")                                                          \
    X(note_chain_shared_call_or_model_code, "holds a call or runs the model's code")                                  \
    /* ---- the form a note writes in place of a statement (services/statement_form) ---- */                          \
    /* {0} the statement's lines, each on a line of its own */                                                        \
    X(note_form_statement, ": in place of the statement, write{0}")                                                   \
    /* what a form names in angle brackets */                                                                         \
    X(note_form_if_body, "the body of the 'if'")                                                                      \
    X(note_form_else_statements, "the statements of the 'else'")                                                      \
    X(note_form_elif_chain,                                                                                           \
      "the statements of the 'else': the 'elif' chain that follows, begun with 'if'")                                 \
    X(note_form_loop_body, "the body of the loop")                                                                    \
    X(note_form_loop_else_statements, "the statements of the loop's 'else'")                                          \
    X(unsupported_comparison_operator, "Unsupported comparison operator: {0}")                                        \
    X(operand_type_pair, "{0} and {1}")                                                                               \
    X(cannot_determine_types_comparison, "Cannot determine types for comparison")                                     \
    X(ordering_objects_different_types,                                                                               \
      "Ordering requires both operands to be the same orderable object type, got {0}")                                \
    X(ordering_objects_different_classes,                                                                             \
      "Ordering of objects requires both operands to be the same user class, got {0}")                                \
    X(ordering_noneable_object,                                                                                       \
      "Ordering of {0} | None is not supported (None cannot be ordered), got {1}. Check 'is not None' first "         \
      "and use a statically non-optional value.")                                                                     \
    X(cannot_order_class,                                                                                             \
      "Cannot order '{0}' with <,<=,>,>=: {1}. Make it a @dataclass(order=True) whose leading fields are "            \
      "int/bool (or all float) and mark any trailing fields dataclasses.field(compare=False).")                       \
    X(ordering_lists_not_flat_both, "Ordering requires both operands to be flat lists, got {0}")                      \
    X(ordering_lists_not_flat, "Ordering is only supported for flat lists (list_level == 1), got {0}")                \
    X(ordering_object_lists_different_classes,                                                                        \
      "Ordering of object lists requires the same user object element class, got {0}")                                \
    X(ordering_noneable_elements,                                                                                     \
      "Ordering of list[{0} | None] is not supported (None elements cannot be ordered)")                              \
    X(cannot_order_list_elements, "Cannot order list[{0}]: element type '{0}' is not orderable: {1}")                 \
    X(ordering_list_elements_not_numeric, "Ordering of lists requires int/bool or float elements, got {0}")           \
    X(ordering_list_elements_mismatch,                                                                                \
      "Ordering of lists requires matching element category (both int/bool or both float), got {0}")                  \
    X(ordering_operands_unsupported,                                                                                  \
      "Ordering comparison only supported for scalar Int/Bool/Float, orderable objects, or flat lists of "            \
      "these, got {0}")                                                                                               \
    X(note_array_ordering,                                                                                            \
      "An array is not compared with <, <=, > or >= as a whole: compare its items one at a time in a loop, as in "    \
      "{0} with '{1}' in its body (to tell whether it holds for every item, as np.all would, set 'ok = True' "        \
      "before the loop and write 'ok = ok and {1}' in it).")                                                          \
    X(note_array_loop, "'for {0} in range({1}):'")                                                                   \
    X(note_array_loops_nested, "{0}, and inside it {1}")                                                             \
    /* ---- threads at the end of the process and after a fork ---- */                                                \
    X(call_after_exit_handlers,                                                                                       \
      "cannot compile or read a program in this thread: the interpreter has run its exit handlers and waits only "    \
      "for the reads and requests already under way before it finalizes, so this thread ends here")                  \
    X(exit_wait_interrupted,                                                                                          \
      "{0} while the exit waited for {1} still in a request or read of a program: the process ends now, without "     \
      "finishing {2} or running the rest of its exit")                                                                \
    X(program_wait_would_never_end,                                                                                   \
      "cannot wait for this program: the thread in a request or read of it waits, itself or through other threads, "  \
      "for a program that this thread is in a request or read of, so the two would wait for each other for ever")     \
    X(module_not_loaded_before_the_end,                                                                               \
      "the compiler needs the module '{0}', which the process had not loaded when the interpreter began to "         \
      "finalize and which Python no longer imports")                                                                   \
    X(program_lost_in_fork,                                                                                           \
      "this program cannot be used in this process: another thread was in a request or read of it when the "         \
      "process forked, and that thread does not run here; make a new Program in this process")                        \
    X(thread_not_started, "can't start new thread")                                                                   \
    X(thread_starts_not_held, "cannot hold thread starts: the process has no room for another exit function")     \
    /* ---- internal invariants ---- */                                                                               \
    X(diag_too_few_arguments, "diagnostic row given too few arguments")                                               \
    X(diag_too_many_deferred_arguments, "deferred diagnostic given too many arguments")                               \
    /* raised without a text */                                                                                       \
    X(no_block_for_statement, "")                                                                                     \
    X(no_block_for_assignment_target, "no current block for an assignment target")                                    \
    X(no_block_for_conditional_expression, "conditional expression compiled with no current block")                   \
    X(range_stop_absent, "range() stop compiled without a stop argument")                                             \
    X(used_while_built, "the {0} was used while it was being built")                                                  \
    X(exit_handlers_unreachable, "the exit handlers of this Python cannot be reached: {0}")                           \
    X(too_many_kinds_of_entry, "the extension calls its functions in more ways than its guard has room for")          \
    X(entries_not_found,                                                                                              \
      "the guard of the extension's entries found no {0} to guard: nanobind {1}, which the extension was built "     \
      "with, makes its objects in a way the guard does not know; build it with a nanobind that pyproject.toml admits") \
    X(expected_attribute_node, "Expected Attribute node")                                                             \
    X(expected_list_type, "Expected list type, got {0}")                                                              \
    X(numpy_argument_added_late, "argument added after compilation began")                                            \
    X(numpy_argument_not_added, "argument '{0}' was not added")                                                       \
    X(no_conversion_to_place, "no conversion to place")                                                               \
    X(list_building_record_not_found, "list-building record not found in any block")                                  \
    X(element_conversions_not_last, "element conversions are not the last records of the block")                      \
    X(list_element_refused_after_check, "list literal element refused after check")                                   \
    X(fieldwise_eq_with_user_eq, "field-wise equality rendered for '{0}', which defines __eq__")                      \
    X(fieldwise_hash_with_user_eq, "field-wise hash rendered for '{0}', which defines __eq__")                        \
    /* C++ failures translated at the module boundary */                                                              \
    X(unexpected_value_type, "the Morvel compiler was given a value of an unexpected type")                           \
    X(internal_value_missing, "internal error in the Morvel compiler: a required value is missing")                   \
    X(internal_value_wrong_form, "internal error in the Morvel compiler: a value has the wrong form")                 \
    X(internal_index_out_of_range, "internal error in the Morvel compiler: an index is out of range")                 \
    X(internal_size_out_of_range, "internal error in the Morvel compiler: a size is out of range")                    \
    /* ---- records and nodes handed in from Python ---- */                                                           \
    X(expects_ast_node, "{0}() expects an ast.{1} node, got {2}")                                                     \
    X(expects_method_call_node, "{0}() expects an ast.Call node of a method call, got {1}")                           \
    X(expected_call_node, "expected an ast.Call node, got {0}")                                                       \
    X(node_not_a_call, "node must be a call, got {0}")                                                                \
    X(method_call_without_attribute, "expected a method call: the callee must be an ast.Attribute")                   \
    X(base_method_call_without_attribute, "compile_base_method_call() expects a call of an attribute")                \
    X(expects_dataclass, "{0}() expects a dataclass, got {1}")                                                        \
    X(ast_field_not_text, "{0}.{1} must be a str, not {2}")                                                           \
    X(argument_not_text, "{0} must be a string, got {1}")                                                             \
    X(argument_not_a_node, "{0} must be a syntax-tree node, got {1}")                                                 \
    X(argument_not_int, "{0} must be an int, got {1}")                                                                \
    X(argument_outside_int64, "{0} is outside signed 64-bit: {1}")                                                    \
    X(argument_out_of_range, "{0} is out of range: {1}")                                                              \
    X(ctx_not_a_context, "ctx must be a ControlFlowContext, got {0}")                                                 \
    X(compile_expr_not_callable, "compile_expr must be callable, got {0}")                                            \
    X(into_registry_not_a_function_registry, "into_registry must be a FunctionRegistry, got {0}")                     \
    X(class_registry_missing, "a class registry is required")                                                         \
    X(class_registry_cannot_answer, "a class registry must answer {0}, got {1}")                                      \
    X(class_registry_not_weakrefable, "a class registry must allow weak references and attributes, got {0}")          \
    X(class_index_not_registered, "class index {0} is not registered")                                                \
    X(qualified_names_not_text, "qualified_names must hold strings, got {0}")                                         \
    X(default_value_state_malformed, "DefaultValue state must be (has_default, value)")                               \
    X(registry_without_validated_defaults, "'DataclassRegistry' object has no attribute '_class_validated_defaults'") \
    X(mod_not_a_module, "mod must be a module (an object with a namespace dict), got {0}")                            \
    X(type_record_not_a_mapping, "a type record must be a mapping with string keys, got {0}")                         \
    X(type_record_name_not_text, "type record holds a non-text name: {0}")                                            \
    X(unknown_storage_class, "unknown storage_class {0}")                                                             \
    X(unknown_runtime_type_record, "unknown eo_runtime_type {0}")                                                     \
    X(union_members_too_deep,                                                                                         \
      "eo_union_members nested more than {0} levels deep (a type record that contains itself?)")                      \
    X(temp_types_not_a_mapping, "temp_types must be a mapping of temp to type record, got {0}")                       \
    X(receiver_temp_untyped, "Receiver temp {0} has no type in this context")                                         \
    X(temp_idx_not_int, "temp_idx must be an int, got {0}")                                                           \
    X(temp_not_numbered, "temp {0} has not been numbered in this function")                                           \
    X(arg_temps_not_a_list, "arg_temps must be a list of temps")                                                      \
    X(num_expected_temps_negative, "num_expected_temps must not be negative")                                         \
    X(param_name_to_temp_not_a_mapping, "param_name_to_temp must be a mapping of parameter name to temp, got {0}")    \
    X(variable_pair_malformed, "a variable is a (temp_index, type_info) pair, got {0}")                               \
    X(mark_malformed, "a mark is a (statement, block label, index) triple, got {0}")                                  \
    X(mark_index_negative, "mark index must be non-negative")                                                         \
    X(loop_target_snapshot_malformed, "a loop-target snapshot is a (names, for node) pair, got {0}")                  \
    X(block_of_other_context, "block '{0}' does not belong to this context")                                          \
    X(next_blocks_not_labels, "next_blocks must be a list of labels, got {0}")                                        \
    X(not_a_basic_block, "expected a BasicBlock, got {0}")                                                            \
    X(instruction_record_not_a_dict, "an instruction record must be a dict, got {0}")                                 \
    X(instruction_place_malformed, "expected an instruction record or a (block label, index) pair, got {0}")          \
    X(no_instruction_in_block, "no instruction {0} in block '{1}'")                                                   \
    X(no_instruction_with_id, "no instruction record of this function has id {0}")                                    \
    X(field_set_not_int, "field set must be an int, got {0}")                                                         \
    X(field_set_negative, "field set must be non-negative, got {0}")                                                  \
    X(assignment_target_kind_unknown, "Unknown assignment target kind '{0}'")                                         \
    X(logical_operator_unknown, "operator must be 'AND' or 'OR', got '{0}'")                                          \
    X(call_op_name_unknown, "op_name must be 'CALL' or 'CALL_SELF', got '{0}'")                                       \
    X(runtime_not_primitive, "rt must be 'Int', 'Bool' or 'Float', got '{0}'")                                        \
    X(math_builtin_type_unexpected, "Unexpected builtin type for math function: {0}")                                 \
    X(heap_builtin_type_unexpected, "Unexpected builtin type for heap call: {0}")                                     \
    X(element_type_of_non_list, "_element_type() expects a list type, got {0}")                                       \
    X(range_without_stop, "range() requires at least one argument (stop)")                                            \
    X(keyword_nodes_not_a_mapping, "keyword_nodes must map keyword names to value nodes")                             \
    X(keyword_name_not_text, "keyword names must be str")                                                             \
    X(template_not_a_signature, "template must be a signature mapping")                                               \
    X(pop_too_many_arguments, "pop expected at most 2 arguments")                                                     \
    X(nested_list_spec_malformed,                                                                                     \
      "a nested-list spec is a tuple (element name, level, element nullability, element class), got {0}")             \
    X(nested_list_without_element_class, "the nested list of '{0}' has no element class")                             \
    X(list_helper_level_range, "a list helper level must be from {0} to {1}, got {2}")                                \
    X(primitive_list_element_unknown, "a primitive list element is 'int', 'bool' or 'float', got '{0}'")              \
    X(none_hash_not_int, "NONE_HASH must be an int, got {0}")                                                         \
    /* the IndexError texts of Python's own lists */                                                                  \
    X(list_index_out_of_range, "list index out of range")                                                             \
    X(pop_index_out_of_range, "pop index out of range")                                                               \
    X(pop_from_empty_list, "pop from empty list")                                                                     \
    // (rows end)
// clang-format on

enum class Diag : std::uint16_t {
// Keeps a row's name and drops its text. Enumerators count up from 0 in row order, so
// type_mismatch_variable is 0, type_mismatch_argument 1 and type_mismatch 2, and those numbers are
// the indices of the texts in kDiagTexts. Inserting a row renumbers the ones after it, so code
// should hold on to names and not to numbers. Two rows of the same name do not compile.
#define KX_DIAG_ENUM(name, text) name,
    KX_DIAGNOSTICS(KX_DIAG_ENUM)
#undef KX_DIAG_ENUM
};

// Each text's length is taken from its literal: no constant evaluation has to
// measure hundreds of strings in every file that includes this one.
inline constexpr std::string_view kDiagTexts[] = {
#define KX_DIAG_TEXT(name, text) std::string_view(text, sizeof(text) - 1),
    KX_DIAGNOSTICS(KX_DIAG_TEXT)
#undef KX_DIAG_TEXT
};
// The number of rows, and so one past the value of the last enumerator: a number is a valid row
// index exactly when it is below this. It is computed from the table, so it follows when rows are
// added or removed.
inline constexpr std::size_t kDiagCount = std::size(kDiagTexts);

// The number of arguments of a row's text: one past its highest `{n}`; -1 when
// the numbers used are not exactly 0..n-1 (diagnostics.cpp checks every row once
// for this; each raise checks its own row's count).
constexpr std::size_t diag_arity(std::string_view text) {
    // Ten slots are enough because a placeholder holds a single digit, which also limits a row to
    // ten arguments. `{10}` is not seen as a placeholder at all: the character after the 1 is a 0
    // and not a closing brace, so it would be shown as written.
    bool used[10] = {};
    // One past the highest number met so far, so it stays 0 for a text without placeholders, and
    // such a row takes no arguments.
    std::size_t count = 0;
    // Written as an addition because the size is unsigned: `text.size() - 2` would wrap to a huge
    // number for a text shorter than two characters, such as the empty one of
    // no_block_for_statement, and the loop would read past its end. As it stands, texts of up to
    // two characters skip the loop.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        // The same form that format_diag replaces, and the two must change together. Braces around
        // anything else do not count, so assert_fstring_conversion may show `{expr}`, and
        // bool_cast_of_enum may carry `{type_desc}`, without asking for an argument.
        if (text[i] == '{' && text[i + 1] >= '0' && text[i + 1] <= '9' && text[i + 2] == '}') {
            // The language guarantees that the digits 0 to 9 have consecutive values, so '7' minus
            // '0' is 7. With the digit test above, `n` is from 0 to 9 and fits the array.
            const std::size_t n = static_cast<std::size_t>(text[i + 1] - '0');
            // Numbers are marked, not counted, so a repeated placeholder costs one argument:
            // parameter_redeclared shows `{0}` three times and still has an arity of 1.
            used[n] = true;
            // Takes the maximum, because a text may name its arguments in any order. In
            // type_mismatch_variable the numbers come as 2, 0, 1: the first one already gives 3,
            // and the later ones leave it there.
            if (n + 1 > count) count = n + 1;
        }
    }
    // Looks for a number below the highest that was never used. A text with `{0}` and `{2}` has a
    // count of 3 but no mark at 1, and so gives size_t(-1). No argument list has that length, so a
    // diag_text of such a row fails its own count check as well.
    for (std::size_t n = 0; n < count; ++n)
        if (!used[n]) return static_cast<std::size_t>(-1);
    // For well-formed rows this is both the number of distinct placeholders and the number of
    // arguments a raise has to pass.
    return count;
}

// Indexes the table by the enumerator's value with no bound check, so `d` must be a real
// enumerator; a Diag cast from a number of kDiagCount or more would read outside the array. The
// view points at a string literal and stays valid for the life of the program. Being constexpr, it
// lets the templates below measure a row while compiling.
constexpr std::string_view diag_row_text(Diag d) { return kDiagTexts[static_cast<std::size_t>(d)]; }

// `s` in single quotes, as messages show names and values.
inline std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// The text of row `d` with `args` in place of its `{n}`.
std::string format_diag(Diag d, std::span<const std::string_view> args);

// Where a diagnostic is raised: nowhere in particular (the message alone), at an
// ErrorPlace (laid out with its source lines when placed), or at a node of the
// function a ControlFlowContext compiles (always laid out, as
// ControlFlowContext::error), with the notes the raise adds. The site only points
// at what it is built from.
class DiagSite {
public:
    // Leaves the six pointers null, which is the site that is nowhere in particular. `DiagSite{}`
    // is what to pass when a message has no source position to give.
    DiagSite() = default;
    // The implicit conversion lets an ErrorPlace be handed straight to raise_diag, whose site
    // parameter is not deduced and so accepts it. Only the address is kept: a temporary ErrorPlace
    // lasts to the end of the full expression, long enough for a raise in that same expression,
    // but a DiagSite variable made from one would be left pointing at a dead object.
    DiagSite(const ErrorPlace& place) : place_(&place) {}  // NOLINT: implicit on purpose
    // A template, so that this header need not know the context's class: whatever has `func_name`,
    // `source_lines` and `filename` members of the types the pointers below expect will do.
    // `place_` stays null, and these four pointers stand in for it. They are addresses, not
    // copies, so the context and the handle itself, not just the object it refers to, must outlive
    // the raise, and a change to the context before then shows in the error.
    template <class Context>
    DiagSite(const Context& ctx, const nanobind::handle& node)
        : func_name_(&ctx.func_name), source_lines_(&ctx.source_lines), filename_(&ctx.filename), node_(&node) {}

    // The same site, whose raise adds `notes` to the error, in order (they
    // must outlive the raise).
    DiagSite with_notes(const std::vector<std::string>& notes) const {
        // A copy of pointers, so it is cheap, and the site it is called on keeps its own notes.
        // The result does not depend on that site either, so calling this on a temporary DiagSite
        // is fine as long as the place, context and node it was built from are still there.
        DiagSite site = *this;
        // Replaces the notes and does not add to them: after `site.with_notes(a).with_notes(b)`,
        // only `b` is attached. A caller with notes from two sources has to join them into one
        // vector first.
        site.notes_ = &notes;
        // Returned by value, so the result can be passed straight to raise_diag in the same
        // expression.
        return site;
    }

    // Takes the message already formatted; the site decides how it is laid out, not what it says.
    // The attribute is a promise the definition has to keep on every path, since returning from
    // such a function is undefined behaviour, and raise_diag, which is marked the same way, rests
    // on it. Callers can therefore end a value-returning branch with a raise and no return after
    // it.
    [[noreturn]] void raise(const std::string& message) const;

private:
    // Null until with_notes sets it, whichever way the site was made. The vector is borrowed, so
    // building it inside the expression that raises works, while keeping the site past that
    // expression does not.
    const std::vector<std::string>* notes_ = nullptr;
    // Set by the ErrorPlace constructor alone. No constructor sets both this and the four pointers
    // below, so a site is in one of three states: all of them null, this one set, or those four
    // set.
    const ErrorPlace* place_ = nullptr;
    // This pointer and the three after it are filled together by the context constructor or not at
    // all, so finding one of them set means the others are set too. A new member of this group has
    // to be filled there as well to keep that true.
    const std::string* func_name_ = nullptr;
    // Points at the context's own reference to the source lines, so it adds no reference to the
    // Python object; the context keeps that object alive.
    const host::ObjectRef* source_lines_ = nullptr;
    const ShownFile* filename_ = nullptr;
    // The address of the caller's handle, one step further from the node than a copy of the handle
    // would be. A handle owns no reference, so the caller also has to keep the node object alive
    // until the error has been raised.
    const nanobind::handle* node_ = nullptr;
};

// The text of row D with its arguments.
template <Diag D, class... Args>
std::string diag_text(const Args&... args) {
    // The row is a template parameter, and not a function argument, so that its text is a constant
    // that can be measured here. `diag_text<Diag::type_mismatch>("Int")` does not compile, because
    // that row has an arity of 2. After adding a placeholder to a row, this assertion points out
    // each templated use that still passes the old number of arguments.
    static_assert(sizeof...(Args) == diag_arity(diag_row_text(D)), "wrong number of arguments for this diagnostic");
    // Each argument must convert to a string_view, so an int does not compile and has to go
    // through std::to_string first. The views do not own their text: temporaries such as the
    // result of `quoted(name)` live until the caller's full expression ends, which covers the
    // formatting below. A null `const char*` is not allowed. With no arguments the array has size
    // zero, and format_diag gets an empty span.
    const std::array<std::string_view, sizeof...(Args)> views{std::string_view(args)...};
    // With the count checked above, format_diag finds an argument for each placeholder of the row.
    // The returned string owns its characters, so it may outlive the arguments.
    return format_diag(D, views);
}

// A text handed to a check in case it refuses (the subject it names, the
// refusal it raises), which a compile that succeeds never shows: either a row
// of the catalogue with its arguments, formatted only by str(), or a text
// already made, which is borrowed (it must outlive this object).
class DeferredText {
public:
    // Neither a row nor a text: empty() is true and str() gives the empty string. It serves as the
    // value for having nothing to say.
    DeferredText() = default;
    // The form that borrows: the characters are neither copied nor measured again, so it costs
    // almost nothing when the check passes. The other side of this is lifetime, as the viewed text
    // must still exist whenever str() or empty() is called.
    DeferredText(std::string_view text) : text_(text) {}    // NOLINT: implicit on purpose
    // Needed for string literals. Going from `const char*` to string_view and on to DeferredText
    // would take two user-defined conversions, and the language applies just one implicitly, so
    // without this overload a literal could not be passed where a DeferredText is expected. The
    // pointer must not be null, since the view measures the string up to its terminating zero.
    DeferredText(const char* text) : text_(text) {}         // NOLINT
    // Needed for the same reason as the literal's overload. The string is borrowed, not copied: a
    // temporary string is fine as an argument of a call that finishes within the expression, but a
    // DeferredText variable made from one would be left with a dangling view.
    DeferredText(const std::string& text) : text_(text) {}  // NOLINT

    // The deferred counterpart of diag_text: the same count check while compiling, but the
    // arguments are stored and the message is not built. `of<Diag::world_argument_subject>("n",
    // subject)` with a subject of "world method 'step'" keeps the two strings, and only str()
    // makes "Argument 'n' of world method 'step'" out of them. Passing the message this way saves
    // the formatting in compiles that succeed, though not the copying of the arguments.
    template <Diag D, class... Args>
    static DeferredText of(const Args&... args) {
        // Without this check a wrong count would go unnoticed until a refusal is shown, and then
        // raise an assertion error in place of the intended message, since of_row does not compare
        // the count with the row.
        static_assert(sizeof...(Args) == diag_arity(diag_row_text(D)), "wrong number of arguments for this diagnostic");
        // Turns the run-time limit of of_row into a build error. A row with four arguments, such
        // as implements_not_user_object, cannot be deferred for now: either `kMaxArgs` grows or
        // the text is made beforehand and passed as a borrowed string.
        static_assert(sizeof...(Args) <= kMaxArgs, "too many arguments for a deferred text");
        // These views live only for the call below. That is enough, because of_row copies what
        // they show into strings of its own.
        const std::array<std::string_view, sizeof...(Args)> views{std::string_view(args)...};
        // The work is done in one ordinary function, so each use of this template adds little more
        // than its checks and the array of views.
        return of_row(D, views);
    }
    // A row chosen at run time (its arguments are not counted when it compiles).
    static DeferredText of_row(Diag d, std::span<const std::string_view> args);

    // Asks whether anything was given, without formatting it. A row always counts as something,
    // even no_block_for_statement, whose text is empty: for that one empty() is false while str()
    // returns an empty string. A borrowed text of length zero counts as nothing.
    bool empty() const { return !row_ && text_.empty(); }
    // The one place where a deferred row is turned into its message, so it belongs on the path
    // that refuses. A count that does not fit a row given to of_row shows up here: too few
    // arguments raise an assertion error instead of returning a text.
    std::string str() const;

private:
    // Sizes `args_` and is the limit that both `of` and of_row test against, so changing it here
    // is enough to allow more arguments. Each step adds a std::string to every DeferredText,
    // including those that merely borrow a text, and these objects are made on paths where nothing
    // goes wrong.
    static constexpr std::size_t kMaxArgs = 3;
    // Tells the two forms apart: when it has a value, the message comes from the row and `args_`,
    // and `text_` is not looked at; when it has none, `text_` is the message. An optional is
    // needed because each Diag value, 0 included, is a real row, so none could stand for no row.
    std::optional<Diag> row_;
    // Set by the converting constructors and left empty by of_row. Copying a DeferredText copies
    // this view and not the characters, so a copy of the borrowed form is bound to the same
    // lifetime as the original.
    std::string_view text_;
    // Owned strings, which makes the row form self-contained: unlike the borrowed form, it may be
    // kept after the arguments it was made from are gone.
    std::array<std::string, kMaxArgs> args_;
    // How many slots of `args_` are in use, counted from the front, and never more than
    // `kMaxArgs`. It is needed because an unused slot looks the same as an argument that is an
    // empty string.
    std::size_t count_ = 0;
};

// Raise row D at `site` as a ValueError (the one way the compiler's fixed texts
// are raised).
template <Diag D, class... Args>
[[noreturn]] void raise_diag(const DiagSite& site, const Args&... args) {
    // The message is complete before the site is consulted, so laying out the error cannot change
    // its text. diag_text carries the check on the number of arguments, which makes a wrong count
    // at any raise a build error. With a site made from an ErrorPlace,
    // `raise_diag<Diag::type_mismatch>(place, "Int", "Float")` reports "Type mismatch: expected
    // Int, got Float" there. The formatted string is a temporary that lives through the call, so
    // raise() has to copy what it wants the error to keep.
    site.raise(diag_text<D>(args...));
}

}  // namespace kx
