#include "host/compile_convert.hpp"

#include "host/type_convert.hpp"

#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

namespace kx::host {

nb::dict instruction_to_py(const Instruction& instr) {
    nb::dict d;
    d["op"] = instr.op_name();
    auto put = [&](Operand k) {
        const char* name = operand_name(k);
        switch (operand_kind(k)) {
            case OperandKind::TempList:
            case OperandKind::IntList: {
                nb::list l;
                for (std::int64_t v : instr.list(k)) l.append(v);
                d[name] = l;
                break;
            }
            case OperandKind::Text:
                d[name] = instr.jump_type().value_or("");
                break;
            case OperandKind::TextList: {
                nb::list l;
                for (const std::string& s : instr.labels()) l.append(s);
                d[name] = l;
                break;
            }
            default:
                d[name] = *instr.get(k);
        }
    };
    for (Operand k : instr.keys())
        if (k != Operand::operand_list) put(k);
    if (instr.has(Operand::operand_list)) put(Operand::operand_list);
    return d;
}

namespace {

std::vector<std::int64_t> int_list(nb::handle value, const char* key) {
    if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr()))
        raise_value_error(std::string("instruction key '") + key + "' must be a list of int, got " + py_repr(value));
    std::vector<std::int64_t> out;
    for (nb::handle v : value) out.push_back(to_int64(v, key));
    return out;
}

}  // namespace

Instruction instruction_from_py(nb::handle record) {
    nb::object op = get_item(record, "op");
    std::string op_text = py_str(op);
    auto code = opcode_from_name(op_text);
    Instruction instr = code ? Instruction(*code) : Instruction::unknown(op_text);
    for (nb::handle key : record) {
        std::string name = py_str(key);
        if (name == "op") continue;
        auto k = operand_from_name(name);
        if (!k) raise_value_error("unknown instruction key '" + name + "' in instruction for " + op_text);
        nb::object value = record[key];
        switch (operand_kind(*k)) {
            case OperandKind::TempList:
            case OperandKind::IntList:
                instr.set(*k, int_list(value, name.c_str()));
                break;
            case OperandKind::Text:
                instr.set_jump_type(py_str(value));
                break;
            case OperandKind::TextList: {
                std::vector<std::string> labels;
                for (nb::handle v : value) labels.push_back(py_str(v));
                instr.set_labels(std::move(labels));
                break;
            }
            default:
                instr.set(*k, to_int64(value, name));
        }
    }
    return instr;
}

nb::list instructions_to_py(const std::deque<Instruction>& instructions) {
    nb::list out;
    for (const Instruction& i : instructions) out.append(instruction_to_py(i));
    return out;
}

nb::dict temp_types_to_py(const TempTypes& types) {
    nb::dict d;
    for (std::int64_t t : types.order()) d[nb::int_(t)] = type_info_to_py(types.at(t));
    return d;
}

TempTypes temp_types_from_py(nb::handle mapping) {
    TempTypes out;
    nb::object items = mapping.attr("items")();
    for (nb::handle item : items) {
        nb::tuple kv = nb::borrow<nb::tuple>(item);
        out.set(to_int64(kv[0], "temp"), type_info_from_py(kv[1]));
    }
    return out;
}

nb::dict block_structure_to_py(const BlockStructure& bs) {
    nb::dict d;
    nb::list blocks;
    for (const BlockPtr& b : bs.blocks) blocks.append(nb::cast(b));
    d["blocks"] = blocks;
    d["guarantees_return"] = bs.guarantees_return;
    return d;
}

BlockPtr block_from_py(nb::handle obj) {
    BlockPtr block;
    if (!nb::try_cast(obj, block, false) || !block) raise_type_error("expected a BasicBlock, got " + py_repr(obj));
    return block;
}

BlockStructure block_structure_from_py(nb::handle record) {
    BlockStructure bs;
    if (nb::object blocks = get_optional(record, "blocks"); blocks.is_valid() && !blocks.is_none())
        for (nb::handle b : blocks) bs.blocks.push_back(block_from_py(b));
    if (nb::object g = get_optional(record, "guarantees_return"); g.is_valid()) bs.guarantees_return = truthy(g);
    return bs;
}

nb::object field_set_to_py(const FieldSet& s) {
    nb::object value = nb::int_(0);
    const auto& words = s.words();
    for (std::size_t i = words.size(); i-- > 0;) {
        value = nb::steal(PyNumber_Lshift(value.ptr(), nb::int_(64).ptr()));
        nb::object word = nb::steal(PyLong_FromUnsignedLongLong(words[i]));
        value = nb::steal(PyNumber_Or(value.ptr(), word.ptr()));
    }
    return value;
}

FieldSet field_set_from_py(nb::handle value) {
    if (!PyLong_Check(value.ptr())) raise_type_error("field set must be an int, got " + py_repr(value));
    if (truthy(nb::steal(PyObject_RichCompare(value.ptr(), nb::int_(0).ptr(), Py_LT))))
        raise_value_error("field set must be non-negative, got " + py_repr(value));
    std::vector<std::uint64_t> words;
    nb::object rest = nb::borrow(value);
    nb::object mask = nb::steal(PyLong_FromUnsignedLongLong(~std::uint64_t{0}));
    while (truthy(rest)) {
        nb::object low = nb::steal(PyNumber_And(rest.ptr(), mask.ptr()));
        words.push_back(PyLong_AsUnsignedLongLong(low.ptr()));
        rest = nb::steal(PyNumber_Rshift(rest.ptr(), nb::int_(64).ptr()));
    }
    return FieldSet::from_words(std::move(words));
}

}  // namespace kx::host
