/*
 * Carries instruction records, blocks, temp types and field sets between the core's C++ objects
 * and host dicts, lists and ints. An instruction stays paired with one host dict through its
 * `HostRecordRef`, and a version number tells which side is read: if the instruction's version
 * differs from the last synced one, the dict is rewritten, otherwise the dict can be read back. A
 * block likewise keeps one host list, from which appended records are taken in. Temp types go out
 * as fresh dicts, and field sets become plain host ints.
 */
#include "host/compile_convert.hpp"

#include "host/interned_names.hpp"
#include "host/type_convert.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

namespace kx::host {

namespace {

// The host value for one operand, chosen by the operand's kind. `k` must be an operand the record
// holds, since the default case dereferences `get(k)` without a test; `sync_host_dict` passes keys
// taken from the record itself.
nb::object operand_value_to_py(const Instruction& instr, Operand k) {
    switch (operand_kind(k)) {
        case OperandKind::TempList:
        case OperandKind::IntList: {
            const auto& v = instr.list(k);
            nb::list l = nb::steal<nb::list>(PyList_New(static_cast<Py_ssize_t>(v.size())));
            // PyList_SET_ITEM takes over the new int's reference, so nothing is released here.
            for (std::size_t i = 0; i < v.size(); ++i)
                PyList_SET_ITEM(l.ptr(), static_cast<Py_ssize_t>(i), PyLong_FromLongLong(v[i]));
            return l;
        }
        case OperandKind::Text:
            return nb::str(instr.jump_type().value_or("").c_str());
        case OperandKind::TextList: {
            nb::list l;
            for (const std::string& s : instr.labels()) l.append(nb::str(s.c_str()));
            return l;
        }
        default:
            return nb::int_(*instr.get(k));
    }
}

// Interned key strings, made once per process. Making one runs no host code,
// so no other thread comes between the test and the store; one that cannot be
// made (no memory) is the host's error, and the next use tries again.
nb::handle key_str(Operand k) {
    static PyObject* keys[kOperandCount] = {};
    PyObject*& s = keys[static_cast<std::size_t>(k)];
    if (!s && !(s = PyUnicode_InternFromString(operand_name(k)))) throw nb::python_error();
    return s;
}

nb::handle op_key() { return KX_NAME("op"); }

// The opcode text of a record, interned once per opcode of the instruction set
// (as the key strings above).
nb::object op_str(const Instruction& instr) {
    // Unknown stands for many different texts, so one cached string per opcode cannot serve it;
    // the record's own text is converted each time.
    if (instr.op() == Opcode::Unknown) return nb::str(instr.op_name());
    static PyObject* names[kOpcodeCount] = {};
    PyObject*& s = names[static_cast<std::size_t>(instr.op())];
    if (!s && !(s = PyUnicode_InternFromString(instr.op_name()))) throw nb::python_error();
    return nb::borrow(s);
}

// Writes the record's keys into its host dict (`operand_list` kept last).
void sync_host_dict(const Instruction& instr, nb::handle d) {
    if (!instr.op_missing() && PyDict_SetItem(d.ptr(), op_key().ptr(), op_str(instr).ptr()) < 0)
        throw nb::python_error();
    for (Operand k : instr.keys()) {
        if (k == Operand::operand_list || instr.invalid(k)) continue;
        if (PyDict_SetItem(d.ptr(), key_str(k).ptr(), operand_value_to_py(instr, k).ptr()) < 0)
            throw nb::python_error();
    }
    if (instr.has(Operand::operand_list)) {
        nb::handle key = key_str(Operand::operand_list);
        // Setting an existing dict key keeps its old position. Deleting it first makes the
        // insertion below put it at the end, after keys that were added above.
        if (PyDict_Contains(d.ptr(), key.ptr()) == 1 && PyDict_DelItem(d.ptr(), key.ptr()) < 0) throw nb::python_error();
        if (PyDict_SetItem(d.ptr(), key.ptr(), operand_value_to_py(instr, Operand::operand_list).ptr()) < 0)
            throw nb::python_error();
    }
}

}  // namespace

nb::dict instruction_to_py(const Instruction& instr) {
    HostRecordRef& ref = instr.host();
    if (PyObject* d = static_cast<PyObject*>(ref.get())) {
        // With equal versions the dict is returned untouched, so edits the host made to it survive
        // this call.
        if (ref.synced_version() != instr.version()) {
            sync_host_dict(instr, d);
            ref.mark_synced(instr.version());
        }
        return nb::borrow<nb::dict>(d);
    }
    nb::dict d;
    sync_host_dict(instr, d);
    // Ties the new dict to the record at its current version, so the next call returns this same
    // dict instead of building another.
    ref.reset(d.ptr(), instr.version());
    return d;
}

namespace {

// An int that fits a temp or an index, or nothing.
std::optional<std::int64_t> exact_int_value(nb::handle v) {
    // A bool passes this test, as it is an int subclass: True reads as 1.
    if (!PyLong_Check(v.ptr())) return std::nullopt;
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    // -1 is both a real value and the error signal, so it counts as a failure just when an error
    // is set. A value such as 2**63 sets `overflow` and gives nothing.
    if (overflow || (x == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return std::nullopt;
    }
    return x;
}

// Builds a record from a host dict without tying the two together; `instruction_from_py` does that
// for a new record, while `reread_from_host` copies the result into one that is already tied.
Instruction parse_record(nb::handle record) {
    if (!PyDict_Check(record.ptr()))
        raise_type_error(diag_text<Diag::instruction_record_not_a_dict>(py_repr(record)));
    PyObject* op = PyDict_GetItemWithError(record.ptr(), op_key().ptr());
    // A null result without an error means the key is absent, and the record then stays without an
    // opcode.
    if (!op && PyErr_Occurred()) throw nb::python_error();
    Instruction instr = Instruction::without_op();
    if (op) {
        std::string op_text = py_str(op);
        auto code = opcode_from_name(op_text);
        instr = code ? Instruction(*code) : Instruction::unknown(op_text);
    }
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(record.ptr(), &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) continue;
        Py_ssize_t len = 0;
        const char* name = PyUnicode_AsUTF8AndSize(key, &len);
        if (!name) throw nb::python_error();
        auto k = operand_from_name(std::string_view(name, static_cast<std::size_t>(len)));
        if (!k) continue;  // `op`, or a key no reader looks at
        switch (operand_kind(*k)) {
            case OperandKind::TempList:
            case OperandKind::IntList: {
                std::vector<std::int64_t> out;
                bool ok = PyList_Check(value) != 0;
                if (ok)
                    for (nb::handle item : nb::handle(value)) {
                        if (auto x = exact_int_value(item)) out.push_back(*x);
                        else ok = false;
                    }
                // Items that are no fitting int are dropped and the rest kept: [1, "a", 3] is
                // stored as [1, 3] and marked invalid. A value that is no list gives an empty,
                // invalid operand.
                instr.set(*k, std::move(out));
                if (!ok) instr.mark_invalid(*k);
                break;
            }
            case OperandKind::Text:
                instr.set_jump_type(py_str(value));
                break;
            case OperandKind::TextList: {
                std::vector<std::string> labels;
                if (PyList_Check(value))
                    for (nb::handle v : nb::handle(value)) labels.push_back(py_str(v));
                instr.set_labels(std::move(labels));
                break;
            }
            default:
                if (auto x = exact_int_value(value)) {
                    instr.set(*k, *x);
                } else {
                    // The key is still recorded, with 0 in place of the unusable value; the mark
                    // is what tells this 0 from a real one.
                    instr.set(*k, std::int64_t{0});
                    instr.mark_invalid(*k);
                }
        }
    }
    return instr;
}

}  // namespace

Instruction instruction_from_py(nb::handle record) {
    Instruction instr = parse_record(record);
    // The record has just been read from this dict, so it starts out synced and
    // `instruction_to_py` gives the same dict back without writing to it.
    instr.host().reset(record.ptr(), instr.version());
    return instr;
}

// Brings a record and its dict into step, in the direction the versions decide. Where the core
// changed the record since the last sync, its values overwrite the host's edits to the same keys.
// A record with no dict is left as it is.
void reread_from_host(Instruction& instr) {
    PyObject* d = static_cast<PyObject*>(instr.host().get());
    if (!d) return;
    if (instr.host().synced_version() != instr.version()) {
        instruction_to_py(instr);  // the core changed it last: the dict follows
        return;
    }
    instr.assign_operands(parse_record(d));
    // Done after the assignment, so that whatever version it leaves counts as synced and the next
    // read does not write the same values back.
    instr.host().mark_synced(instr.version());
}

nb::list instructions_to_py(const StableList<Instruction>& instructions) {
    nb::list out = nb::steal<nb::list>(PyList_New(static_cast<Py_ssize_t>(instructions.size())));
    Py_ssize_t i = 0;
    for (const Instruction& instr : instructions) PyList_SET_ITEM(out.ptr(), i++, instruction_to_py(instr).release().ptr());
    return out;
}

// The host's view of a block's records, the same list object on every call. Additions are
// recognised by position: with `host_synced` at 3 and five items in the list, items 3 and 4 are
// parsed and appended to the block. Changes the host made to the list's earlier positions are not
// read, and the refill below replaces them.
nb::object block_instructions_to_py(BasicBlock& block) {
    if (!block.host_instructions.is_valid()) {
        block.host_instructions = instructions_to_py(block.instructions);
        block.host_synced = block.instructions.size();
        return to_object(block.host_instructions);
    }
    // What the host appended since the last read joins the block; then the
    // list shows the block's records as they are now (the same dicts again).
    PyObject* list = block.host_instructions.ptr();
    const auto held = static_cast<std::size_t>(PyList_GET_SIZE(list));
    for (std::size_t i = block.host_synced; i < held; ++i)
        block.append_record(instruction_from_py(PyList_GET_ITEM(list, static_cast<Py_ssize_t>(i))));
    nb::list now = instructions_to_py(block.instructions);
    // Replaces the contents in place, so a host variable that already holds this list sees the
    // update.
    if (PyList_SetSlice(list, 0, PY_SSIZE_T_MAX, now.ptr()) < 0) throw nb::python_error();
    block.host_synced = block.instructions.size();
    return to_object(block.host_instructions);
}

namespace {

// Most temps of a function share a handful of types: each distinct type is
// built once and its record copied for the other temps (every temp still
// gets a dict of its own).
class TempRecordMaker {
public:
    // A type with union members is built anew each time, because PyDict_Copy is shallow and copies
    // would share any nested object. `info` must outlive the maker, which keeps its address for
    // later comparisons.
    nb::object make(const TempInfo& info) {
        if (!info.union_members) {
            for (const auto& [seen, made] : templates_)
                if (*seen == info) {
                    nb::object record = nb::steal(PyDict_Copy(made.ptr()));
                    if (!record.is_valid()) throw nb::python_error();
                    return record;
                }
        }
        nb::dict made = type_info_to_py(info);
        // The first record of a type is both returned and kept as the template, so callers must
        // not alter it while the maker is in use. Once 16 types are kept, further ones are built
        // on each request.
        if (!info.union_members && templates_.size() < kTemplates) templates_.emplace_back(&info, made);
        return made;
    }

private:
    static constexpr std::size_t kTemplates = 16;
    std::vector<std::pair<const TempInfo*, nb::dict>> templates_;
};

}  // namespace

nb::dict temp_types_to_py(const TempTypes& types) {
    TempRecordMaker maker;
    nb::dict d;
    for (std::int64_t t : types.order()) {
        nb::object record = maker.make(types.at(t));
        nb::object key = nb::steal(PyLong_FromLongLong(t));
        if (PyDict_SetItem(d.ptr(), key.ptr(), record.ptr()) < 0) throw nb::python_error();
    }
    return d;
}

// The same records as a list in which temp t sits at index t. The temps must therefore be numbered
// 0 to size - 1 without gaps, since each index is looked up as a temp.
nb::list dense_temp_types_to_py(const TempTypes& types) {
    TempRecordMaker maker;
    const auto n = static_cast<Py_ssize_t>(types.size());
    nb::list out = nb::steal<nb::list>(PyList_New(n));
    if (!out.is_valid()) throw nb::python_error();
    for (Py_ssize_t i = 0; i < n; ++i) PyList_SET_ITEM(out.ptr(), i, maker.make(types.at(i)).release().ptr());
    return out;
}

nb::dict block_structure_to_py(const BlockStructure& bs) {
    nb::dict d;
    nb::list blocks;
    for (const BlockPtr& b : bs.blocks) blocks.append(nb::cast(b));
    d[KX_NAME("blocks")] = blocks;
    d[KX_NAME("guarantees_return")] = bs.guarantees_return;
    return d;
}

BlockPtr block_from_py(nb::handle obj) {
    BlockPtr block;
    // The `false` turns implicit conversions off, and the second test refuses None, which can cast
    // to an empty pointer.
    if (!nb::try_cast(obj, block, false) || !block) raise_type_error(diag_text<Diag::not_a_basic_block>(py_repr(obj)));
    return block;
}

// A missing or None `blocks` gives no blocks, and a missing `guarantees_return` leaves the default
// of `BlockStructure`.
BlockStructure block_structure_from_py(nb::handle record) {
    BlockStructure bs;
    if (nb::object blocks = get_optional(record, KX_NAME("blocks")); blocks.is_valid() && !blocks.is_none())
        for (nb::handle b : blocks) bs.blocks.push_back(block_from_py(b));
    if (nb::object g = get_optional(record, KX_NAME("guarantees_return")); g.is_valid()) bs.guarantees_return = truthy(g);
    return bs;
}

nb::object field_set_to_py(const FieldSet& s) {
    nb::object value = nb::int_(0);
    const auto& words = s.words();
    // Goes from the highest word down, shifting what is gathered by 64 bits before each word is
    // added. Words {5, 1} give 1, then 2**64 + 5; no words give 0.
    for (std::size_t i = words.size(); i-- > 0;) {
        value = nb::steal(PyNumber_Lshift(value.ptr(), nb::int_(64).ptr()));
        nb::object word = nb::steal(PyLong_FromUnsignedLongLong(words[i]));
        value = nb::steal(PyNumber_Or(value.ptr(), word.ptr()));
    }
    return value;
}

FieldSet field_set_from_py(nb::handle value) {
    if (!PyLong_Check(value.ptr())) raise_type_error(diag_text<Diag::field_set_not_int>(py_repr(value)));
    // A negative int must be refused before the loop below: shifting it right ends at -1, not 0,
    // so the loop would not finish.
    if (truthy(nb::steal(PyObject_RichCompare(value.ptr(), nb::int_(0).ptr(), Py_LT))))
        raise_value_error(diag_text<Diag::field_set_negative>(py_repr(value)));
    std::vector<std::uint64_t> words;
    nb::object rest = nb::borrow(value);
    nb::object mask = nb::steal(PyLong_FromUnsignedLongLong(~std::uint64_t{0}));
    while (truthy(rest)) {
        // The mask cuts out the low 64 bits, as the conversion to an unsigned word fails on
        // anything larger. 2**64 + 5 yields 5, then 1, the lowest word first as `field_set_to_py`
        // expects; 0 yields no words.
        nb::object low = nb::steal(PyNumber_And(rest.ptr(), mask.ptr()));
        words.push_back(PyLong_AsUnsignedLongLong(low.ptr()));
        rest = nb::steal(PyNumber_Rshift(rest.ptr(), nb::int_(64).ptr()));
    }
    return FieldSet::from_words(std::move(words));
}

}  // namespace kx::host
