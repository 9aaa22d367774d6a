// Conversion of instruction records, blocks and temp-type tables between the
// core's C++ values and the host's documented shapes, done at the boundary.
#pragma once

#include "host/host.hpp"
#include "interpreter/context/control_flow_context.hpp"

namespace kx::host {

// {'op': ..., <keys in insertion order>, 'operand_list': [...]}. The dict is
// made once per record and handed out again on every later read (brought up
// to date when the record changed since), so the host sees one identity.
nb::dict instruction_to_py(const Instruction& instr);
// A host record (a dict, TypeError otherwise), kept as the record's host dict.
// A record without 'op' is kept as such; an opcode outside the instruction set
// is kept as an unknown record; keys no reader looks at are ignored; a value of
// the wrong shape marks its key malformed (it reads no temp).
Instruction instruction_from_py(nb::handle record);
// Reads the record's host dict again (the host may have changed it).
void reread_from_host(Instruction& instr);

nb::list instructions_to_py(const StableList<Instruction>& instructions);
// The block's host list of instruction dicts (one list per block): records
// the host appended to it since the last read join the block, records the
// core appended join the list, and changed records are brought up to date.
nb::object block_instructions_to_py(BasicBlock& block);

// {temp: TempInfo dict} in the table's order.
nb::dict temp_types_to_py(const TempTypes& types);
// [TempInfo dict of temp 0, of temp 1, ...]: the types of temps 0..n-1, every
// one present (the caller has checked).
nb::list dense_temp_types_to_py(const TempTypes& types);

// A BasicBlock object; TypeError for anything else.
BlockPtr block_from_py(nb::handle obj);

// {"blocks": [BasicBlock, ...], "guarantees_return": bool}
nb::dict block_structure_to_py(const BlockStructure& bs);
// Reads "blocks" (a list of BasicBlock; absent: none) and "guarantees_return".
BlockStructure block_structure_from_py(nb::handle record);

// Unbounded field bit sets as host ints.
nb::object field_set_to_py(const FieldSet& s);
FieldSet field_set_from_py(nb::handle value);

}  // namespace kx::host
