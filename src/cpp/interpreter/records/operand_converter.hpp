// The instruction record and the instruction set: the 55 opcodes, the operand
// keys an instruction may carry, and the one table that gives every opcode's
// operand order toward the backend (`operand_list`).
//
// An Instruction is a C++ record; its keys keep their insertion order so that
// the host sees the dict `{op, <keys in the order they were set>, operand_list}`.
// Records are owned by their BasicBlock (stable storage); producers,
// consumers and the definite-assignment bookkeeping point at the same record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

struct BlockStructure;

// The instruction set, in the order in which the operand-list pass tests it.
#define KX_OPCODES(X)                                                                           \
    X(LOAD_CONST) X(LOAD_NONE_REF) X(LOAD_EMPTY_LIST) X(LOAD_FIELD) X(STORE_FIELD) X(MOVE)      \
    X(MV_TMP) X(MOVE_WORLD_RESULT) X(ADD) X(SUB) X(MULT) X(DIV) X(FLOOR_DIV) X(MOD) X(POW)      \
    X(EQ) X(NE) X(LT) X(LE) X(GT) X(GE) X(IS) X(ISNOT) X(JUMP) X(JUMP_IF_FALSE) X(JUMP_IF_TRUE) \
    X(CALL) X(CALL_SELF) X(NEW) X(NEW_UNINIT) X(NEW_LIST) X(CALL_BI) X(RETURN) X(SYNC_WORLDS)   \
    X(CAST) X(NOT) X(LEN) X(LIST_APPEND) X(LIST_RESERVE) X(LIST_GET) X(LIST_GET_S) X(LIST_SET)  \
    X(ARRAY_GET) X(ARRAY_SET) X(LIST_COPY) X(LIST_CLEAR) X(LIST_EXTEND) X(LIST_CONCAT)          \
    X(LIST_REPEAT) X(LIST_REPEAT_INPLACE) X(LIST_POP) X(LIST_CONTAINS) X(LIST_NOT_CONTAINS)     \
    X(TRAP) X(ASSERT)

enum class Opcode : std::uint8_t {
#define KX_OPCODE_ENUM(name) name,
    KX_OPCODES(KX_OPCODE_ENUM)
#undef KX_OPCODE_ENUM
    // An opcode name outside the instruction set (only from host records);
    // accepted by emission and refused by the operand-list pass.
    Unknown
};
inline constexpr std::size_t kOpcodeCount = static_cast<std::size_t>(Opcode::Unknown);  // 55

const char* opcode_name(Opcode op);
std::optional<Opcode> opcode_from_name(std::string_view name);
// False for the nine opcodes that never write a temp (JUMP, JUMP_IF_FALSE,
// JUMP_IF_TRUE, RETURN, TRAP, ASSERT, STORE_FIELD, LIST_APPEND, LIST_RESERVE).
bool opcode_writes(Opcode op);
// "temp" is read, not written, by JUMP_IF_FALSE, JUMP_IF_TRUE and STORE_FIELD.
bool opcode_reads_temp(Opcode op);

// Every key an instruction record may carry, besides `op`.
#define KX_OPERANDS(X)                                                                       \
    X(temp) X(result_temps) X(src_temp) X(left_temp) X(right_temp) X(obj_temp) X(list_temp)  \
    X(value_temp) X(index_temp) X(array_temp) X(count_temp) X(capacity_temp) X(other_temp)   \
    X(condition_temp) X(arg_temps) X(index_temps) X(temps) X(const_index) X(field_index)     \
    X(func_index) X(class_name_index) X(builtin_method_name_index) X(target_label_index)     \
    X(error_msg_index) X(jump_type) X(label) X(operand_list)

enum class Operand : std::uint8_t {
#define KX_OPERAND_ENUM(name) name,
    KX_OPERANDS(KX_OPERAND_ENUM)
#undef KX_OPERAND_ENUM
};
inline constexpr std::size_t kOperandCount = static_cast<std::size_t>(Operand::operand_list) + 1;

// How a key's value is held and read.
enum class OperandKind : std::uint8_t {
    DestTemp,   // `temp`: written (read for JUMP_IF_*, STORE_FIELD)
    ReadTemp,   // keys ending "_temp": one read temp
    TempList,   // `result_temps` (written), `arg_temps`, `index_temps`, `temps` (read)
    Index,      // pool or table index (`const_index`, `func_index`, ...)
    Text,       // `jump_type`
    TextList,   // `label`
    IntList,    // `operand_list`
};

const char* operand_name(Operand k);
std::optional<Operand> operand_from_name(std::string_view name);

inline constexpr const char* kOperandNames[] = {
#define KX_OPERAND_NAME(name) #name,
    KX_OPERANDS(KX_OPERAND_NAME)
#undef KX_OPERAND_NAME
};

// Kind of every key, by its name's convention.
inline constexpr std::array<OperandKind, kOperandCount> kOperandKinds = [] {
    std::array<OperandKind, kOperandCount> kinds{};
    for (std::size_t i = 0; i < kOperandCount; ++i) {
        std::string_view n = kOperandNames[i];
        if (n == "temp") kinds[i] = OperandKind::DestTemp;
        else if (n == "result_temps" || n == "arg_temps" || n == "index_temps" || n == "temps")
            kinds[i] = OperandKind::TempList;
        else if (n == "jump_type") kinds[i] = OperandKind::Text;
        else if (n == "label") kinds[i] = OperandKind::TextList;
        else if (n == "operand_list") kinds[i] = OperandKind::IntList;
        else if (n.size() > 5 && n.substr(n.size() - 5) == "_temp") kinds[i] = OperandKind::ReadTemp;
        else kinds[i] = OperandKind::Index;
    }
    return kinds;
}();

constexpr OperandKind operand_kind(Operand k) { return kOperandKinds[static_cast<std::size_t>(k)]; }
// TempList and IntList keys hold integer lists.
constexpr bool operand_is_list(Operand k) {
    return operand_kind(k) == OperandKind::TempList || operand_kind(k) == OperandKind::IntList;
}

// The host dict that stands for one instruction record once the host has seen
// it (a record handed in by the host, or one the host has read). Holding it
// keeps one identity for the record on both sides. A copied record is a new
// record: the copy starts without a host dict.
class HostRecordRef {
public:
    HostRecordRef() = default;
    HostRecordRef(const HostRecordRef&) noexcept {}
    HostRecordRef& operator=(const HostRecordRef&) noexcept { return *this; }
    HostRecordRef(HostRecordRef&& o) noexcept : obj_(o.obj_), synced_(o.synced_) { o.obj_ = nullptr; }
    HostRecordRef& operator=(HostRecordRef&& o) noexcept;
    ~HostRecordRef();

    void* get() const { return obj_; }     // a borrowed PyObject*, or null
    void reset(void* obj, std::uint32_t synced_version);  // takes a new reference
    std::uint32_t synced_version() const { return synced_; }
    void mark_synced(std::uint32_t v) { synced_ = v; }

private:
    void* obj_ = nullptr;
    std::uint32_t synced_ = 0;
};

// A short list of integers stored in place; a longer one lives on the heap.
// Most operand lists of a record (an operation's two or three operands) fit in place.
class IntList {
public:
    IntList() = default;
    IntList(const IntList& o) { assign(o.data(), o.size()); }
    IntList& operator=(const IntList& o) {
        if (this != &o) assign(o.data(), o.size());
        return *this;
    }
    IntList(IntList&& o) noexcept { take(std::move(o)); }
    IntList& operator=(IntList&& o) noexcept {
        if (this != &o) {
            release();
            take(std::move(o));
        }
        return *this;
    }
    ~IntList() { release(); }

    void assign(const std::int64_t* values, std::size_t n);
    std::size_t size() const { return size_; }
    const std::int64_t* data() const { return heap_ ? heap_ : inline_; }
    std::int64_t* data() { return heap_ ? heap_ : inline_; }
    std::span<const std::int64_t> view() const { return {data(), size_}; }
    std::span<std::int64_t> view() { return {data(), size_}; }

private:
    static constexpr std::size_t kInline = 3;
    void release() {
        delete[] heap_;
        heap_ = nullptr;
        size_ = 0;
    }
    void take(IntList&& o) noexcept;

    std::int64_t* heap_ = nullptr;
    std::uint32_t size_ = 0;
    std::int64_t inline_[kInline] = {};
};

class Instruction {
public:
    explicit Instruction(Opcode op);
    Instruction(const Instruction& o);
    Instruction& operator=(const Instruction& o);
    Instruction(Instruction&&) noexcept = default;
    Instruction& operator=(Instruction&&) noexcept = default;
    ~Instruction() = default;
    // A record whose opcode lies outside the instruction set (host input only).
    static Instruction unknown(std::string op_name);

    Opcode op() const { return op_; }
    const char* op_name() const;
    void set_op(Opcode op) {  // back-patching may change a producer's opcode
        op_ = op;
        ++version_;
    }
    // A host record without an `op` key (accepted into a block, refused by
    // emission and by the operand-list pass).
    static Instruction without_op();
    bool op_missing() const { return op_missing_; }

    // A key whose host value had the wrong shape (not an int, not a list of
    // ints): it reads no temp and is refused by the operand-list pass.
    bool invalid(Operand k) const { return (invalid_ >> static_cast<unsigned>(k)) & 1u; }
    void mark_invalid(Operand k) { invalid_ |= (1u << static_cast<unsigned>(k)); }
    bool any_invalid() const { return invalid_ != 0; }
    // Takes over every operand of `other` (host re-read), keeping this record's
    // identity and host dict.
    void assign_operands(Instruction&& other);

    // Bumped by every change, so that a host dict made earlier is brought up to date.
    std::uint32_t version() const { return version_; }
    HostRecordRef& host() const { return host_; }

    bool has(Operand k) const { return (present_ >> static_cast<unsigned>(k)) & 1u; }
    // Scalar keys (DestTemp, ReadTemp, Index): the value, or nullopt when absent.
    std::optional<std::int64_t> get(Operand k) const {
        if (!has(k) || operand_is_list(k)) return std::nullopt;
        return value_data()[position(k)];
    }
    // Scalar key the caller knows is there; a missing key is an internal error
    // (ValueError naming the opcode and the key), never 0.
    std::int64_t at(Operand k) const {
        if (!has(k) || operand_is_list(k)) [[unlikely]]
            missing_key(k);
        return value_data()[position(k)];
    }
    // Integer-list keys: the list, empty when absent.
    std::span<const std::int64_t> list(Operand k) const;
    std::span<std::int64_t> mutable_list(Operand k);  // empty when absent
    const std::optional<std::string>& jump_type() const;
    const std::vector<std::string>& labels() const;

    // Setters add the key at the end of the key order the first time and keep
    // its place when they replace a value. They return *this for chaining:
    //   Instruction(Opcode::ADD).set(Operand::left_temp, a).set(Operand::right_temp, b)
    //       .set(Operand::temp, t)
    // On a temporary record they return it as one, so that the finished
    // record is moved, not copied, into the call that takes it.
    Instruction& set(Operand k, std::int64_t v) &;
    Instruction& set(Operand k, const std::vector<std::int64_t>& v) &;
    Instruction& set_jump_type(std::string v) &;
    Instruction& set_labels(std::vector<std::string> v) &;
    Instruction&& set(Operand k, std::int64_t v) && { return std::move(set(k, v)); }
    Instruction&& set(Operand k, const std::vector<std::int64_t>& v) && { return std::move(set(k, v)); }
    Instruction&& set_jump_type(std::string v) && { return std::move(set_jump_type(std::move(v))); }
    Instruction&& set_labels(std::vector<std::string> v) && { return std::move(set_labels(std::move(v))); }

    // Keys in insertion order (`op` not included).
    std::span<const Operand> keys() const { return {order_data(), key_count_}; }

    // The record in the host's mapping notation ({'op': 'ADD', 'left_temp': 1, ...}).
    std::string repr() const;

private:
    // Records are many and are kept with their function: the keys and their
    // single values sit in place for the keys a record of the instruction set
    // has (at most three operands and the operand list), and move to the heap
    // together once a record (only ever one made by the host) has more.
    static constexpr std::size_t kInlineKeys = 4;
    struct ManyKeys {
        std::array<Operand, kOperandCount> order{};
        std::array<std::int64_t, kOperandCount> values{};
    };

    // The position of a present key in the key order (read on every operand
    // access: kept in line).
    std::size_t position(Operand k) const {
        const Operand* order = order_data();
        std::size_t i = 0;
        while (order[i] != k) ++i;
        return i;
    }
    [[noreturn]] void missing_key(Operand k) const;
    // Adds the key at the end of the order when it is new; its position.
    std::size_t touch(Operand k);
    const Operand* order_data() const { return many_ ? many_->order.data() : order_.data(); }
    std::int64_t* value_data() { return many_ ? many_->values.data() : values_.data(); }
    const std::int64_t* value_data() const { return many_ ? many_->values.data() : values_.data(); }
    IntList* list_slot(Operand k);
    const IntList* list_slot(Operand k) const;

    // The fields are ordered so that none leaves a gap: version_ sits in the
    // tail padding of host_.
    [[no_unique_address]] mutable HostRecordRef host_;
    std::uint32_t version_ = 0;
    std::uint32_t present_ = 0;
    std::uint32_t invalid_ = 0;
    Opcode op_;
    bool op_missing_ = false;
    std::uint8_t key_count_ = 0;
    std::array<Operand, kInlineKeys> order_{};
    std::array<std::int64_t, kInlineKeys> values_{};  // by position; a list key's entry is unused
    std::unique_ptr<ManyKeys> many_;
    IntList operand_list_;
    // The four temp lists (result_temps, arg_temps, index_temps, temps), made
    // for the few records that carry one.
    std::unique_ptr<std::array<IntList, 4>> temp_lists_;
    // Fields few records carry, kept out of line so that records stay small to
    // build and move.
    struct Rare {
        std::string unknown_name;
        std::optional<std::string> jump_type;
        std::vector<std::string> labels;
    };
    Rare& rare();
    std::unique_ptr<Rare> rare_;
};
static_assert(kOperandCount <= 32, "presence bits fit one word");

// One slot of an opcode's operand order.
enum class SlotKind : std::uint8_t { Scalar, List, Count };
struct OperandSlot {
    SlotKind kind;
    Operand key;  // for Count: the list whose length is written
};

// One row of the instruction set.
struct OpcodeInfo {
    Opcode op;
    const char* name;
    std::uint8_t slot_count;
    std::array<OperandSlot, 5> slots;
    bool writes;       // false for the nine no-output opcodes
    bool reads_temp;   // `temp` is a source
};

// The instruction set table, indexed by Opcode (kOpcodeCount rows).
const OpcodeInfo& opcode_info(Opcode op);

// The flat operand list of one record by the table. Raises ValueError:
// "<OP> instruction missing required '<key>' field: <record>" for a missing
// scalar operand, the CALL_BI result-count message, and the unknown-op message.
std::vector<std::int64_t> build_operand_list(const Instruction& instr);

// Gives every instruction of the block structure its `operand_list`
// (replacing one that is there); raises at the first bad record.
void add_operand_lists_to_instructions(BlockStructure* block_structure);

}  // namespace kx
