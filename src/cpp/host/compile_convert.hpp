// Conversion of instruction records, blocks and temp-type tables between the
// core's C++ values and the host's documented shapes, done at the boundary.
#pragma once

#include "host/host.hpp"
#include "interpreter/control_flow_context.hpp"

namespace kx::host {

// {'op': ..., <keys in insertion order>, 'operand_list': [...]}
nb::dict instruction_to_py(const Instruction& instr);
// A host record: a missing 'op' is the host's KeyError; an opcode outside the
// instruction set is kept as an unknown record; an unknown key or a value of
// the wrong shape is a ValueError.
Instruction instruction_from_py(nb::handle record);

nb::list instructions_to_py(const std::deque<Instruction>& instructions);

// {temp: TempInfo dict} in the table's order.
nb::dict temp_types_to_py(const TempTypes& types);
TempTypes temp_types_from_py(nb::handle mapping);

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
