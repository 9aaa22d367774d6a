// Text views of compiled functions: one line per instruction, the block
// listing, the metadata record and the metadata report. Everything here reads
// the program's registries through their host-visible API (the driver object
// `prog` with `_function_registry`, `_constant_registry` and
// `_dataclass_registry`) and changes nothing.
#pragma once

#include "host/host.hpp"

#include <string>

namespace kx {

// Display form of a type record (the type model's display form).
std::string format_type(nb::handle type_dict);
// Display form with the storage-class label in front: "SSA: Int", "Local: Float".
std::string format_type_with_storage(nb::handle type_dict);
// " (<type with storage>)" when `temp` is a temp that `temp_types` holds, else "".
std::string temp_annotation(nb::handle temp, nb::handle temp_types);

// One instruction record as one listing line. `temp_types`, `label_to_index`
// and `prog` may be None (or null handles); `label_to_index` is never read.
std::string format_instruction(nb::handle instr, nb::handle index, nb::handle temp_types,
                               nb::handle label_to_index, nb::handle prog);

// The block listing of a registered function, or a one-line message.
std::string format_function_instructions(nb::handle prog, nb::handle func_name, bool include_details);
// The function's metadata record (a dict), or None.
nb::object get_function_metadata(nb::handle prog, nb::handle func_name);
// The metadata report, or a one-line message.
std::string format_function_metadata(nb::handle prog, nb::handle func_name);

// Map from block label to block (later blocks win on a repeated label).
nb::dict get_label_to_block(nb::handle block_structure);
// (label, position within its block, instruction) for every instruction.
nb::list get_all_instructions(nb::handle block_structure);

}  // namespace kx
