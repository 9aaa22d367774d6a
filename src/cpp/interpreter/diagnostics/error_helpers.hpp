// The one layout of compile errors (header line plus up to three quoted source
// lines), the location note of statement errors, and the fixed texts
// of the common type errors.
#pragma once

#include "host/object_ref.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// "In function '<f>' (<file>), line <n>: <message>" followed by the context lines
// "  Line <k>: <text>" (the function's first line, the offending line, the next
// line; blank lines left out), joined by "\n". "In function '<f>': <message>"
// when no line is known (no source lines, no `lineno` or `lineno` None).
std::string format_error_with_context(std::string_view func_name, ObjectHandle source_lines, ObjectHandle node,
                                      std::string_view message,
                                      const ShownFile& filename = {});

// Raise a Python ValueError whose text is format_error_with_context(...).
[[noreturn]] void raise_compile_error(std::string_view func_name, ObjectHandle source_lines, ObjectHandle node,
                                      std::string_view message,
                                      const ShownFile& filename = {});

// Raise a Python ValueError with `message`, laid out with its source context when
// `place` is placed (see ErrorPlace), bare otherwise.
[[noreturn]] void raise_placed_error(const ErrorPlace& place, std::string_view message);

// Text of an error at `place`: the layout above when placed, else `message`.
std::string placed_error_text(const ErrorPlace& place, std::string_view message);

// The location note's message and the prefix that marks an already located text.
inline constexpr std::string_view kLocationNoteMessage = "error raised while compiling this statement";
inline constexpr std::string_view kLocatedPrefix = "In function";

// Append the note format_error_with_context(func_name, source_lines, node,
// "error raised while compiling this statement", filename) to the exception `exc`,
// unless str(exc) or one of its notes already begins "In function". For a caught
// nb::python_error `e`, pass e.value() and rethrow `e` afterwards.
void attach_location_note(ObjectHandle exc, std::string_view func_name, ObjectHandle source_lines, ObjectHandle node,
                          const ShownFile& filename = {});

// Place a refusal raised before any function body was compiled (intake, a
// signature, an annotation, a class's registration) at the `def` line of the
// function `obj` or the `class` line of the class `obj`, with one note laid out
// as the location notes: "In function '<name>' (<file>), line <n>: the function
// is defined here" (or "In class '<name>' ...: the class is defined here")
// followed by "  Line <n>: <text>", counted in the file's own lines. Nothing is
// added to an exception that the front end did not raise itself
// (host::is_own), when str(exc) or one of its notes is placed already ("In
// function", "In class"), or when the place cannot be read.
inline constexpr std::string_view kClassLocatedPrefix = "In class";
void attach_definition_note(ObjectHandle exc, ObjectHandle obj, std::string_view display_name);

// Where the function `func` is defined, as a refusal names it: "'<module>'
// (line <n>)" with the line of its code, or the function's file in place of
// the module when the host's module table does not hold that module as the
// function's namespace (a module run with runpy, which is '<run_path>' whatever
// its file, or one loaded from its path without entering the table), unless
// that file is no file ("<string>"). A wrapper is placed at the function it keeps.
std::string function_definition_place(ObjectHandle func);

// Where the error layout places a function compiled without a file name whose
// code names no file ("<string>", a name of its own in angle brackets: text made
// into code by exec): its module's name, as function_definition_place names it.
// Empty when its code names a file, or when it has no code or no module. A
// wrapper is read at the function it keeps.
std::string fileless_function_place(ObjectHandle func);

// Where two classes of one name are defined, as the refusal of the second
// names them: each by its module; when that is one module for both (a class
// nested in another class, of the same name), each by its module and qualified
// name ("m.Color" and "m.Palette.Color"), which tells them apart.
struct ClassDefinitionPlaces {
    std::string first;
    std::string second;
};
ClassDefinitionPlaces class_definition_places(ObjectHandle first, ObjectHandle second);

// The type-mismatch message of value fitting: `var_name` "argument_<p>" names
// parameter <p>, another non-empty name a variable, nullopt or empty an unnamed
// value. The type arguments are display forms made with format_type_info.
std::string type_mismatch_message(const std::optional<std::string>& var_name, std::string_view expected_type,
                                  std::string_view actual_type);

// Full error texts (layout of format_error_with_context). The type arguments are
// display forms made with format_type_info. `var_name` "argument_<p>" names
// parameter <p>; nullopt or empty means an unnamed value.
std::string format_type_mismatch_error(std::string_view func_name, ObjectHandle source_lines, ObjectHandle node,
                                       std::optional<std::string> var_name, std::string_view expected_type,
                                       std::string_view actual_type,
                                       const ShownFile& filename = {});
std::string format_field_type_error(std::string_view func_name, ObjectHandle source_lines, ObjectHandle node,
                                    std::string_view field_name, std::string_view expected_type,
                                    std::string_view actual_type, const ShownFile& filename = {});
std::string format_uninitialized_error(std::string_view func_name, ObjectHandle source_lines, ObjectHandle node,
                                       std::string_view var_name, const ShownFile& filename = {});
std::string format_parameter_redeclaration_error(std::string_view func_name, ObjectHandle source_lines,
                                                 ObjectHandle node, std::string_view param_name,
                                                 const ShownFile& filename = {});

// Bare message for an expression that produced `received` values where
// `expected` were needed ("Cannot use statement-only expression in ..." for 0).
std::string make_value_count_error(std::string_view context_name, std::int64_t expected_count,
                                   std::int64_t received_count);
// The same with the counts given as their text and the two tests already made
// (counts from the host, compared and shown as the host does).
std::string make_value_count_error(std::string_view context_name, std::string_view expected_count,
                                   std::string_view received_count, bool received_none, bool expected_one);


}  // namespace kx
