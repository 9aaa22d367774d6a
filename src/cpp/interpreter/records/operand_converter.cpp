/*
 * Defines the instruction set as a constant table with one row per opcode, and flattens
 * instruction records into the integer operand lists stored on them. A row gives the operand keys
 * in output order, and the rest of the code finds it by using the opcode's enum value as an index.
 * An Instruction keeps its keys in the order they were first set, moves to larger storage when the
 * inline arrays fill, and bumps a version counter on each change made through its setters. The
 * closing pass reads each record through its row, refuses malformed ones, and writes the result
 * back as one more operand, so it has to run after the operands are set.
 */
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include "host/compile_convert.hpp"
#include "host/host.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <unordered_map>

namespace kx {

namespace {

using K = Operand;
// The slot kinds differ in what they add to the flat list: Scalar adds one value, List adds the
// elements with no length before them, and Count adds the length of the list under the same key.
constexpr OperandSlot S(K k) { return {SlotKind::Scalar, k}; }
constexpr OperandSlot L(K k) { return {SlotKind::List, k}; }
constexpr OperandSlot C(K k) { return {SlotKind::Count, k}; }

// Row helpers: operand order, then whether the opcode writes its `temp` or
// `result_temps`, and whether `temp` is a source instead.
constexpr OpcodeInfo row(Opcode op, const char* name, std::initializer_list<OperandSlot> slots,
                         bool writes = true, bool reads_temp = false) {
    // The table is a constant expression, so a row with more operands than the slots array can
    // hold fails to compile instead of writing past its end.
    OpcodeInfo info{op, name, 0, {}, writes, reads_temp};
    for (const OperandSlot& s : slots) info.slots[info.slot_count++] = s;
    return info;
}

// Opcodes in the no-output set never produce a temp. Others whose row names
// no `temp` (LIST_SET, ARRAY_SET, LIST_CLEAR, ...) produce nothing either,
// simply because they carry no destination key.
constexpr bool kNoOutput = false;

// The instruction set: one row per opcode, in enum order.
constexpr std::array<OpcodeInfo, kOpcodeCount> kOpcodeTable = {{
    row(Opcode::LOAD_CONST, "LOAD_CONST", {S(K::const_index), S(K::temp)}),
    row(Opcode::LOAD_NONE_REF, "LOAD_NONE_REF", {S(K::temp)}),
    row(Opcode::LOAD_EMPTY_LIST, "LOAD_EMPTY_LIST", {S(K::temp)}),
    row(Opcode::LOAD_FIELD, "LOAD_FIELD", {S(K::obj_temp), S(K::field_index), S(K::temp)}),
    row(Opcode::STORE_FIELD, "STORE_FIELD", {S(K::obj_temp), S(K::field_index), S(K::temp)}, kNoOutput, true),
    row(Opcode::MOVE, "MOVE", {S(K::src_temp), S(K::temp)}),
    row(Opcode::MV_TMP, "MV_TMP", {S(K::src_temp), S(K::temp)}),
    row(Opcode::MOVE_WORLD_RESULT, "MOVE_WORLD_RESULT", {S(K::src_temp), S(K::temp)}),
    row(Opcode::ADD, "ADD", {S(K::left_temp), S(K::right_temp), S(K::temp)}),
    row(Opcode::SUB, "SUB", {S(K::left_temp), S(K::right_temp), S(K::temp)}),
    row(Opcode::MULT, "MULT", {S(K::left_temp), S(K::right_temp), S(K::temp)}),
    row(Opcode::DIV, "DIV", {S(K::left_temp), S(K::right_temp), S(K::temp)}),
    row(Opcode::FLOOR_DIV, "FLOOR_DIV", {S(K::left_temp), S(K::right_temp), S(K::temp)}),
    row(Opcode::MOD, "MOD", {S(K::left_temp), S(K::right_temp), S(K::temp)}),
    row(Opcode::POW, "POW", {S(K::left_temp), S(K::right_temp), S(K::temp)}),
    row(Opcode::EQ, "EQ", {S(K::left_temp), S(K::right_temp), S(K::temp)}),
    row(Opcode::NE, "NE", {S(K::left_temp), S(K::right_temp), S(K::temp)}),
    row(Opcode::LT, "LT", {S(K::left_temp), S(K::right_temp), S(K::temp)}),
    row(Opcode::LE, "LE", {S(K::left_temp), S(K::right_temp), S(K::temp)}),
    row(Opcode::GT, "GT", {S(K::left_temp), S(K::right_temp), S(K::temp)}),
    row(Opcode::GE, "GE", {S(K::left_temp), S(K::right_temp), S(K::temp)}),
    row(Opcode::IS, "IS", {S(K::left_temp), S(K::right_temp), S(K::temp)}),
    row(Opcode::ISNOT, "ISNOT", {S(K::left_temp), S(K::right_temp), S(K::temp)}),
    row(Opcode::JUMP, "JUMP", {S(K::target_label_index)}, kNoOutput),
    row(Opcode::JUMP_IF_FALSE, "JUMP_IF_FALSE", {S(K::temp), S(K::target_label_index)}, kNoOutput, true),
    row(Opcode::JUMP_IF_TRUE, "JUMP_IF_TRUE", {S(K::temp), S(K::target_label_index)}, kNoOutput, true),
    row(Opcode::CALL, "CALL", {S(K::func_index), L(K::arg_temps), L(K::result_temps)}),
    row(Opcode::CALL_SELF, "CALL_SELF", {S(K::func_index), L(K::arg_temps), L(K::result_temps)}),
    row(Opcode::NEW, "NEW", {S(K::class_name_index), L(K::arg_temps), S(K::temp)}),
    row(Opcode::NEW_UNINIT, "NEW_UNINIT", {S(K::class_name_index), S(K::temp)}),
    row(Opcode::NEW_LIST, "NEW_LIST", {L(K::arg_temps), S(K::temp)}),
    row(Opcode::CALL_BI, "CALL_BI", {S(K::builtin_method_name_index), L(K::arg_temps), L(K::result_temps)}),
    row(Opcode::RETURN, "RETURN", {L(K::temps)}, kNoOutput),
    row(Opcode::SYNC_WORLDS, "SYNC_WORLDS", {}),
    row(Opcode::CAST, "CAST", {S(K::src_temp), S(K::temp)}),
    row(Opcode::NOT, "NOT", {S(K::src_temp), S(K::temp)}),
    row(Opcode::LEN, "LEN", {S(K::src_temp), S(K::temp)}),
    row(Opcode::LIST_APPEND, "LIST_APPEND", {S(K::list_temp), S(K::value_temp)}, kNoOutput),
    row(Opcode::LIST_RESERVE, "LIST_RESERVE", {S(K::list_temp), S(K::capacity_temp)}, kNoOutput),
    row(Opcode::LIST_GET, "LIST_GET", {S(K::list_temp), S(K::index_temp), S(K::temp)}),
    row(Opcode::LIST_GET_S, "LIST_GET_S", {S(K::list_temp), S(K::index_temp), S(K::temp)}),
    row(Opcode::LIST_SET, "LIST_SET", {S(K::list_temp), S(K::index_temp), S(K::value_temp)}),
    row(Opcode::ARRAY_GET, "ARRAY_GET", {S(K::array_temp), C(K::index_temps), L(K::index_temps), S(K::temp)}),
    row(Opcode::ARRAY_SET, "ARRAY_SET", {S(K::array_temp), C(K::index_temps), L(K::index_temps), S(K::value_temp)}),
    row(Opcode::LIST_COPY, "LIST_COPY", {S(K::src_temp), S(K::temp)}),
    row(Opcode::LIST_CLEAR, "LIST_CLEAR", {S(K::list_temp)}),
    row(Opcode::LIST_EXTEND, "LIST_EXTEND", {S(K::list_temp), S(K::other_temp)}),
    row(Opcode::LIST_CONCAT, "LIST_CONCAT", {S(K::left_temp), S(K::right_temp), S(K::temp)}),
    row(Opcode::LIST_REPEAT, "LIST_REPEAT", {S(K::list_temp), S(K::count_temp), S(K::temp)}),
    row(Opcode::LIST_REPEAT_INPLACE, "LIST_REPEAT_INPLACE", {S(K::list_temp), S(K::count_temp)}),
    row(Opcode::LIST_POP, "LIST_POP", {S(K::list_temp), S(K::temp)}),
    row(Opcode::LIST_CONTAINS, "LIST_CONTAINS", {S(K::value_temp), S(K::list_temp), S(K::temp)}),
    row(Opcode::LIST_NOT_CONTAINS, "LIST_NOT_CONTAINS", {S(K::value_temp), S(K::list_temp), S(K::temp)}),
    row(Opcode::TRAP, "TRAP", {S(K::error_msg_index)}, kNoOutput),
    row(Opcode::ASSERT, "ASSERT", {S(K::condition_temp), S(K::error_msg_index)}, kNoOutput),
}};

// The lookups below index the table by the enum value and do not search it, so a row out of place
// would give one opcode the name and operands of another. A new opcode needs its row at the
// matching position.
constexpr bool table_in_enum_order() {
    for (std::size_t i = 0; i < kOpcodeTable.size(); ++i)
        if (static_cast<std::size_t>(kOpcodeTable[i].op) != i) return false;
    return true;
}
static_assert(table_in_enum_order(), "instruction set rows follow the Opcode enum");

// Writes the values in Python list form: 3, 5 becomes [3, 5], and an empty span becomes [].
void append_repr_list(std::string& out, std::span<const std::int64_t> v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(v[i]);
    }
    out += ']';
}

}  // namespace

// No row stands for Unknown, so it is answered before the table is indexed.
const char* opcode_name(Opcode op) {
    if (op == Opcode::Unknown) return "?";
    return kOpcodeTable[static_cast<std::size_t>(op)].name;
}

// The map is built on the first call and kept. Its keys are views of the string literals in the
// constant table, so they stay valid for the life of the process. A name with no row, "?"
// included, gives nullopt.
std::optional<Opcode> opcode_from_name(std::string_view name) {
    static const std::unordered_map<std::string_view, Opcode> by_name = [] {
        std::unordered_map<std::string_view, Opcode> m;
        for (const auto& r : kOpcodeTable) m.emplace(r.name, r.op);
        return m;
    }();
    auto it = by_name.find(name);
    if (it == by_name.end()) return std::nullopt;
    return it->second;
}

// The index is range-checked here, and one outside the table throws std::out_of_range. The
// operand-list pass refuses Unknown with its own diagnostic before it calls this.
const OpcodeInfo& opcode_info(Opcode op) { return kOpcodeTable.at(static_cast<std::size_t>(op)); }

// Unknown counts as writing a result, while opcode_reads_temp answers false for it. Both test for
// Unknown before they index the table.
bool opcode_writes(Opcode op) {
    return op == Opcode::Unknown || kOpcodeTable[static_cast<std::size_t>(op)].writes;
}

bool opcode_reads_temp(Opcode op) {
    return op != Opcode::Unknown && kOpcodeTable[static_cast<std::size_t>(op)].reads_temp;
}

const char* operand_name(Operand k) { return kOperandNames[static_cast<std::size_t>(k)]; }

// A linear scan over the names, whose index is the enum value, so kOperandNames must keep the
// order of the Operand enum.
std::optional<Operand> operand_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kOperandCount; ++i)
        if (name == kOperandNames[i]) return static_cast<Operand>(i);
    return std::nullopt;
}

// --- HostRecordRef --------------------------------------------------------------

HostRecordRef& HostRecordRef::operator=(HostRecordRef&& o) noexcept {
    // Without this test a self-move would release the reference and then set obj_ to null.
    // Otherwise the reference is taken over from `o` with no change to its count, and `o` is left
    // null so that its destructor releases nothing.
    if (this != &o) {
        Py_XDECREF(static_cast<PyObject*>(obj_));
        obj_ = o.obj_;
        synced_ = o.synced_;
        o.obj_ = nullptr;
    }
    return *this;
}

// Releasing a Python reference needs the interpreter lock, so a record that holds a host object
// must be destroyed with the lock held. A moved-from reference is null and is skipped.
HostRecordRef::~HostRecordRef() { Py_XDECREF(static_cast<PyObject*>(obj_)); }

void HostRecordRef::reset(void* obj, std::uint32_t synced_version) {
    // The new reference is taken before the old one is dropped. When both are the same object and
    // this is its last reference, the other order would free it while it is still needed.
    Py_XINCREF(static_cast<PyObject*>(obj));
    Py_XDECREF(static_cast<PyObject*>(obj_));
    obj_ = obj;
    synced_ = synced_version;
}

// --- IntList --------------------------------------------------------------------

void IntList::assign(const std::int64_t* values, std::size_t n) {
    // A long list gets a new buffer that is filled before the old one is deleted, because `values`
    // may point into the old one. If the allocation throws, the list is still unchanged.
    if (n > kInline) {
        auto* fresh = new std::int64_t[n];
        std::copy(values, values + n, fresh);
        delete[] heap_;
        heap_ = fresh;
    } else {
        // `values` may point into this list's own storage.
        std::int64_t copy[kInline];
        std::copy(values, values + n, copy);
        delete[] heap_;
        heap_ = nullptr;
        std::copy(copy, copy + n, inline_);
    }
    size_ = static_cast<std::uint32_t>(n);
}

// The current heap_ pointer is overwritten, not freed, so the caller must make sure this list owns
// no buffer. A heap buffer changes hands without copying, inline values are copied, and the source
// is left empty.
void IntList::take(IntList&& o) noexcept {
    heap_ = o.heap_;
    size_ = o.size_;
    if (!heap_) std::copy(o.inline_, o.inline_ + size_, inline_);
    o.heap_ = nullptr;
    o.size_ = 0;
}

// --- Instruction ---------------------------------------------------------------

Instruction::Instruction(Opcode op) : op_(op) {}

// Kept with their functions in their thousands: the size is watched.
static_assert(sizeof(Instruction) <= 128, "an instruction record stays within 128 bytes");

// The owned blocks (many_, temp_lists_, rare_) are duplicated, so changing the copy never alters
// the source. host_ is left out: two records must not stand for the same host dict.
Instruction::Instruction(const Instruction& o)
    : version_(o.version_),
      present_(o.present_),
      invalid_(o.invalid_),
      op_(o.op_),
      op_missing_(o.op_missing_),
      key_count_(o.key_count_),
      order_(o.order_),
      values_(o.values_),
      many_(o.many_ ? std::make_unique<ManyKeys>(*o.many_) : nullptr),
      operand_list_(o.operand_list_),
      temp_lists_(o.temp_lists_ ? std::make_unique<std::array<IntList, 4>>(*o.temp_lists_) : nullptr),
      rare_(o.rare_ ? std::make_unique<Rare>(*o.rare_) : nullptr) {}

// The full copy is made before the target is touched, so a failed allocation while copying leaves
// the target as it was.
Instruction& Instruction::operator=(const Instruction& o) {
    if (this != &o) {
        Instruction copy(o);
        copy.host_ = std::move(host_);  // a copied record keeps the target's host dict, as before
        *this = std::move(copy);
    }
    return *this;
}

// Both this record and one from unknown() carry Opcode::Unknown. op_missing_ tells them apart, so
// that a record with no op and a record with an unrecognised op get different diagnostics.
Instruction Instruction::without_op() {
    Instruction i(Opcode::Unknown);
    i.op_missing_ = true;
    return i;
}

// Takes over everything but the host object and the version. version_ moves on from this record's
// own count and is not copied from `other`, so a version noted before the call no longer matches
// and the change can be noticed.
void Instruction::assign_operands(Instruction&& other) {
    op_ = other.op_;
    op_missing_ = other.op_missing_;
    key_count_ = other.key_count_;
    present_ = other.present_;
    invalid_ = other.invalid_;
    order_ = other.order_;
    values_ = other.values_;
    many_ = std::move(other.many_);
    operand_list_ = std::move(other.operand_list_);
    temp_lists_ = std::move(other.temp_lists_);
    rare_ = std::move(other.rare_);
    ++version_;
}

// The unrecognised name is kept in the rare block, where op_name() finds it for messages and repr.
Instruction Instruction::unknown(std::string op_name) {
    Instruction i(Opcode::Unknown);
    i.rare().unknown_name = std::move(op_name);
    return i;
}

// The pointer is either to a table literal or into rare_->unknown_name, so in the second case it
// must not outlive the record or a change of that string. A record made by without_op() gives an
// empty string.
const char* Instruction::op_name() const {
    if (op_ != Opcode::Unknown) return opcode_name(op_);
    return rare_ ? rare_->unknown_name.c_str() : "";
}

// Allocates on first use, so it is for writers. The const readers test rare_ themselves and fall
// back to a shared empty value, which keeps reading from allocating.
Instruction::Rare& Instruction::rare() {
    if (!rare_) rare_ = std::make_unique<Rare>();
    return *rare_;
}

const std::optional<std::string>& Instruction::jump_type() const {
    static const std::optional<std::string> kNone;
    return rare_ ? rare_->jump_type : kNone;
}

const std::vector<std::string>& Instruction::labels() const {
    static const std::vector<std::string> kNone;
    return rare_ ? rare_->labels : kNone;
}

// The four temp lists share one allocation, and the indices 0 to 3 are fixed here alone. A null
// result means either that the key is no list or that no temp list has been set on this record
// yet; operand_list has its own member and is always found.
IntList* Instruction::list_slot(Operand k) {
    switch (k) {
        case Operand::operand_list: return &operand_list_;
        case Operand::result_temps: return temp_lists_ ? &(*temp_lists_)[0] : nullptr;
        case Operand::arg_temps: return temp_lists_ ? &(*temp_lists_)[1] : nullptr;
        case Operand::index_temps: return temp_lists_ ? &(*temp_lists_)[2] : nullptr;
        case Operand::temps: return temp_lists_ ? &(*temp_lists_)[3] : nullptr;
        default: return nullptr;
    }
}

// Casting const away is harmless because the other overload only computes an address and changes
// nothing.
const IntList* Instruction::list_slot(Operand k) const { return const_cast<Instruction*>(this)->list_slot(k); }

// Prepares a key for writing and returns its position. A key already present keeps its place: with
// two keys set, setting the second again returns 1, while a new key returns 2 and makes the count
// 3. Setting a key also clears its invalid mark.
std::size_t Instruction::touch(Operand k) {
    ++version_;
    invalid_ &= ~(1u << static_cast<unsigned>(k));
    if (has(k)) return position(k);
    // Runs once, when a new key arrives and the inline arrays are full. Entries keep their
    // positions in the larger block, and the move has to happen before the new key is written, or
    // that write would land past the inline array.
    if (!many_ && key_count_ == kInlineKeys) {
        auto many = std::make_unique<ManyKeys>();
        std::copy(order_.begin(), order_.end(), many->order.begin());
        std::copy(values_.begin(), values_.end(), many->values.begin());
        many_ = std::move(many);
    }
    present_ |= (1u << static_cast<unsigned>(k));
    // The new key takes the next free position. Only the key is recorded here; a caller with a
    // single value stores it at the returned position.
    const std::size_t at = key_count_++;
    (many_ ? many_->order.data() : order_.data())[at] = k;
    return at;
}

void Instruction::missing_key(Operand k) const {
    host::raise_value_error(diag_text<Diag::instruction_missing_operand>(op_name(), operand_name(k), repr()));
}

// A list that was never set reads as an empty span, just like one set to no elements; has() tells
// the two apart.
std::span<const std::int64_t> Instruction::list(Operand k) const {
    const IntList* l = list_slot(k);
    return l ? l->view() : std::span<const std::int64_t>();
}

// The version is bumped up front because writes through the span cannot be seen here. Elements can
// be changed but not added or removed, and a later assignment to the same list can leave the span
// dangling.
std::span<std::int64_t> Instruction::mutable_list(Operand k) {
    if (!has(k) || !operand_is_list(k)) return {};
    ++version_;
    IntList* l = list_slot(k);
    return l ? l->view() : std::span<std::int64_t>();
}

// For keys that hold one number; list and text keys are refused before anything changes.
Instruction& Instruction::set(Operand k, std::int64_t v) & {
    if (operand_is_list(k) || operand_kind(k) == OperandKind::Text || operand_kind(k) == OperandKind::TextList)
        host::raise_assertion_error(diag_text<Diag::operand_not_single>(operand_name(k)));
    // The position must be obtained before value_data() is called, since touch() may move the
    // values from the inline array to the larger block.
    const std::size_t at = touch(k);
    value_data()[at] = v;
    return *this;
}

Instruction& Instruction::set(Operand k, const std::vector<std::int64_t>& v) & {
    if (!operand_is_list(k))
        host::raise_assertion_error(diag_text<Diag::operand_not_list>(operand_name(k)));
    touch(k);
    // The shared block has to exist before list_slot() is dereferenced, because that returns null
    // for the four temp lists without it. operand_list needs no block.
    if (k != Operand::operand_list && !temp_lists_) temp_lists_ = std::make_unique<std::array<IntList, 4>>();
    list_slot(k)->assign(v.data(), v.size());
    return *this;
}

Instruction& Instruction::set_jump_type(std::string v) & {
    // The key takes a position like any other, which gives it its place in the printed order, but
    // its text is kept in the rare block.
    touch(Operand::jump_type);
    rare().jump_type = std::move(v);
    return *this;
}

Instruction& Instruction::set_labels(std::vector<std::string> v) & {
    touch(Operand::label);
    rare().labels = std::move(v);
    return *this;
}

std::string Instruction::repr() const {
    // A record the host has seen prints as its host dict, with every key the host gave it.
    if (host_.get()) return host::py_repr(host::instruction_to_py(*this));
    std::string out = "{'op': " + quoted(op_name());
    for (Operand k : keys()) {
        out += ", " + quoted(operand_name(k)) + ": ";
        switch (operand_kind(k)) {
            case OperandKind::TempList:
            case OperandKind::IntList:
                append_repr_list(out, list(k));
                break;
            case OperandKind::Text:
                // A jump_type key without a text prints as an empty quoted string.
                out += quoted(jump_type().value_or(""));
                break;
            case OperandKind::TextList: {
                out += '[';
                for (std::size_t i = 0; i < labels().size(); ++i) {
                    if (i) out += ", ";
                    out += quoted(labels()[i]);
                }
                out += ']';
                break;
            }
            default:
                out += std::to_string(value_data()[position(k)]);
        }
    }
    out += '}';
    return out;
}

// --- the operand-list pass -----------------------------------------------------

namespace {

// The flat operand list of one record, appended to `out`.
void append_operand_list(const Instruction& instr, std::vector<std::int64_t>& out) {
    // This test must come first: a record without an op also carries Opcode::Unknown and would
    // otherwise be reported as having an unknown one.
    if (instr.op_missing()) raise_diag<Diag::instruction_missing_op>({}, instr.repr());
    if (instr.op() == Opcode::Unknown)
        raise_diag<Diag::instruction_unknown_op>({}, instr.op_name(), instr.repr());
    const OpcodeInfo& info = opcode_info(instr.op());
    // List slots carry no length, so the flat form does not show where arguments end and results
    // begin. Demanding exactly one result fixes it as the last entry. A record with no
    // result_temps counts as zero results and is refused too.
    if (instr.op() == Opcode::CALL_BI) {
        const auto& results = instr.list(Operand::result_temps);
        if (results.size() != 1) {
            std::string shown;
            append_repr_list(shown, results);
            raise_diag<Diag::call_bi_result_count>({}, std::to_string(results.size()), shown);
        }
    }
    // Adds up the length first so that the buffer grows at most once: a List slot counts its
    // elements, and Scalar and Count slots count one each.
    std::size_t size = 0;
    for (std::uint8_t i = 0; i < info.slot_count; ++i)
        size += info.slots[i].kind == SlotKind::List ? instr.list(info.slots[i].key).size() : 1;
    out.reserve(out.size() + size);
    // ARRAY_GET with array_temp 4, index_temps 7 and 8, and temp 9 gives 4, 2, 7, 8, 9, where the
    // 2 comes from the Count slot. CALL with func_index 2, arg_temps 5 and 6, and result_temps 7
    // gives 2, 5, 6, 7.
    for (std::uint8_t i = 0; i < info.slot_count; ++i) {
        const OperandSlot& slot = info.slots[i];
        // An operand marked invalid is refused before it is read, so that it cannot pass for an
        // empty list or a plain number.
        if (instr.invalid(slot.key))
            raise_diag<Diag::instruction_malformed_operand>({}, instr.op_name(), operand_name(slot.key), instr.repr());
        switch (slot.kind) {
            case SlotKind::Scalar:
                out.push_back(instr.at(slot.key));
                break;
            case SlotKind::Count:
                out.push_back(static_cast<std::int64_t>(instr.list(slot.key).size()));
                break;
            case SlotKind::List: {
                // A list key that is absent adds nothing and raises no error, so a CALL with no
                // arg_temps goes straight from its function index to its results.
                const auto& v = instr.list(slot.key);
                out.insert(out.end(), v.begin(), v.end());
                break;
            }
        }
    }
}

}  // namespace

// Returns the list without storing it, so the record and its version stay unchanged.
std::vector<std::int64_t> build_operand_list(const Instruction& instr) {
    std::vector<std::int64_t> out;
    append_operand_list(instr, out);
    return out;
}

void add_operand_lists_to_instructions(BlockStructure* block_structure) {
    if (!block_structure) return;
    // One buffer for every record: a record stores its list in place.
    std::vector<std::int64_t> list;
    for (const BlockPtr& block : block_structure->blocks) {
        for (Instruction& instr : block->instructions) {
            // Clearing keeps the capacity, so later records seldom allocate. It is also required,
            // because append_operand_list adds to whatever the buffer holds.
            list.clear();
            append_operand_list(instr, list);
            // No row names operand_list as a slot, so a second run computes the same values and
            // replaces the old list. If a record is refused, the exception ends the pass, and the
            // records before it keep the lists they have already received.
            instr.set(Operand::operand_list, list);
        }
    }
}

}  // namespace kx
