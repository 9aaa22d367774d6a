// Reading annotations into Morvel types.
#pragma once

#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/type_model/types.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

namespace nb = nanobind;

class EnumRegistry;
class DataclassRegistry;

// ---- Annotation typing -------------------------------------------------------

extern const char* const kFinalMisplacedMsg;

// The one gate from an evaluated annotation object to a TypeInfo. Registers the
// enums it meets with `enum_registry` and the class of an InterpreterImpl marker
// with `dataclass_registry` (either may be null where not needed). ValueError
// for every annotation outside the language.
// `subject` ("parameter 'x' in function 'f'"), when given, is named in the
// refusal of an unsupported type.
TypeInfo infer_parameter_type(nb::handle py_type, EnumRegistry* enum_registry,
                              DataclassRegistry* dataclass_registry, bool top_level = true,
                              bool allow_union = false, const DeferredText& subject = {});

// A dataclass field's annotation as the class registry types it (the registry's
// FieldAnnotationTyper): infer_parameter_type at the top level, unions refused.
TypeInfo type_field_annotation(nb::handle py_type, EnumRegistry* enum_registry, DataclassRegistry* dataclass_registry);

bool is_final_annotation(nb::handle py_type);
bool is_numpy_generator(nb::handle py_type);
bool is_kxnative_generator(nb::handle py_type);
bool is_numpy_ndarray_type(nb::handle py_type, nb::handle origin);
// The dtype name from an ndarray annotation's type arguments (a tuple).
std::string extract_numpy_ndarray_dtype_name(nb::handle ndarray_args);
std::optional<std::int64_t> extract_ndarray_rank_from_annotated_metadata(nb::handle metadata_items);
bool extract_const_from_annotated_metadata(nb::handle metadata_items);
// The `impl` of the first InterpreterImpl marker; a null object when none.
nb::object extract_impl_from_annotated_metadata(nb::handle metadata_items);

}  // namespace kx

// ---- Function signatures, local annotations, single annotations --------------

namespace kx {

struct FunctionSignature;

// Who wrote a function's annotations: the model (a failure to evaluate them
// refuses the function), or the front end, on a function it generated (what
// their evaluation raises is no fault of the model's and leaves as itself).
enum class AnnotationsOf { model, front_end };

// Reads a function or method into its signature: parameters typed from the
// resolved hints (a method's receiver gets `calling_object_type`), defaults
// from the syntax tree's default nodes, outputs from the return annotation.
// Only plain positional-or-keyword parameters are admitted.
FunctionSignature extract_function_signature(nb::handle func, nb::handle dataclass_registry, nb::handle ast_node,
                                             bool is_method, const std::optional<TypeInfo>& calling_object_type,
                                             AnnotationsOf annotations = AnnotationsOf::model);

// typing.get_type_hints(func, globals, locals, include_extras=True), with the
// host's failure refused as "Cannot resolve type hints for function ..." for
// the model's annotations (AnnotationsOf). Annotations that are all plain
// classes (or None) are read without the host's evaluation, which would leave
// them as they are.
nb::object function_type_hints(nb::handle func, nb::handle globals, nb::handle locals, const std::string& func_name,
                               AnnotationsOf annotations = AnnotationsOf::model);

// Whether `func` is annotated the way a model function must be to compile:
// it has annotations, and each of its parameters (as its signature lists
// them) has one. A function with no annotation at all, even one without
// parameters, is not. The return annotation is not asked for: a function
// without one is read as a procedure, or refused where it returns a value,
// by the signature reader. Neither what the annotations say nor the
// function's body is read. A function whose signature inspect.signature
// cannot read (its TypeError or ValueError) is not: that error is put in
// `unreadable`, for the refusal it leads to.
bool annotates_every_parameter(nb::handle func, std::optional<nb::python_error>& unreadable);

// The first `return` statement in source order (nested definitions included), or None.
nb::object find_first_return_statement(nb::handle ast_node);

// The declared type of an annotated local `x: T = ...`, evaluated in the
// defining module's namespace; the dataclasses it names are registered first.
TypeInfo parse_local_annotation(nb::handle annotation_node, nb::handle func, nb::handle dataclass_registry);

// The canonical type of one annotation (a type object or a type expression
// written as a string), typed against the process-wide scratch class registry.
// The answer never depends on what was resolved before: where the scratch
// registry refuses (a class or enum redefined by a module reload), a fresh
// registry answers and takes its place. The scratch registry serves one thread
// at a time; another thread's resolution meanwhile is answered by a fresh one.
TypeInfo resolve_annotation(nb::handle annotation, nb::handle type_bindings);

// The scratch class registry of single resolutions, created on first use.
nb::object scratch_registry();

// Every defaultable key present (is_const, ndarray keys of arrays, union
// members canonical too), all other keys dropped.
TypeInfo canonical_type_info(const TypeInfo& ti);

// Globals for annotations written as strings: the modelling package's
// namespace overlaid with numpy, typing and the builtin scalar/list names.
nb::dict annotation_eval_namespace();

// Registers in `registry` every dataclass an annotation references (optional,
// Annotated, union and list wrappers looked through).
void register_referenced_dataclasses(nb::handle tp, DataclassRegistry& registry);

}  // namespace kx
