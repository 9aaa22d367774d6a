// Per-function compilation state shared by every statement and expression
// compiler: temps and their types, per-temp compile information, block scopes,
// loops, labels and the graph of basic blocks.
//
// Usage from a compiler:
//   std::int64_t t = ctx.new_temp(make_scalar(Runtime::Int));          // numbered + typed
//   ctx.add_instruction(Instruction(Opcode::LOAD_CONST)
//                           .set(Operand::const_index, idx).set(Operand::temp, t));
//   ctx.add_conditional_jump(Opcode::JUMP_IF_FALSE, cond, else_label);
//   ctx.start_block(else_label);
//   ctx.error(node, "message");   // raises the formatted ValueError
#pragma once

#include "host/object_ref.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/records/record_ptr_list.hpp"
#include "interpreter/records/stable_list.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kx {

class DataclassRegistry;
class EnumRegistry;
class ConstantRegistry;
class FunctionRegistry;

// ---------------------------------------------------------------------------
// Field sets: unbounded bit sets over a class's fields (bit i = field i,
// base-class fields first).
class FieldSet {
public:
    FieldSet() = default;
    static FieldSet low_bits(std::size_t k);  // 2^k - 1
    bool test(std::size_t i) const;
    void set(std::size_t i);
    FieldSet operator&(const FieldSet& o) const;
    FieldSet operator|(const FieldSet& o) const;
    bool operator==(const FieldSet& o) const;  // by value, whatever the word count
    bool any() const;
    std::size_t bit_length() const;
    const std::vector<std::uint64_t>& words() const { return words_; }
    static FieldSet from_words(std::vector<std::uint64_t> w);

private:
    void trim();
    std::vector<std::uint64_t> words_;
};

// ---------------------------------------------------------------------------
// Basic blocks, labels and loop records.
class BasicBlock {
public:
    explicit BasicBlock(std::string label) : label(std::move(label)) {}
    BasicBlock(const BasicBlock&) = delete;
    BasicBlock& operator=(const BasicBlock&) = delete;

    // Appends only: producers, consumers, successors and closing are the
    // context's job (ControlFlowContext::add_instruction). A host list of the
    // block's records that exists already gets the record too.
    Instruction& add_instruction(Instruction&& instr);
    // Appends to the records alone.
    Instruction& append_record(Instruction&& instr);

    std::string label;
    StableList<Instruction> instructions;  // records never move
    std::vector<std::string> next_blocks;
    bool can_fall_through = true;
    bool is_live = false;
    // The host's list of the block's instruction dicts, made on first read and
    // handed to every later reader (brought up to date with the records).
    ObjectRef host_instructions;
    std::size_t host_synced = 0;  // records the host list held when last brought up to date

    // Successors as the host sees them: one list object, made on first read,
    // that the core keeps equal to `next_blocks`.
    ObjectRef host_next_blocks;
    void pull_successors();                 // take what the host changed in its list
    void reset_successors();                // a new empty list (the host's old one is left alone)
    void add_successor(std::string label);  // appended to the host's list as well
    ObjectRef successors_to_py();
};
using BlockPtr = std::shared_ptr<BasicBlock>;

// The result of one compiled function: blocks in creation (= fall-through)
// order and whether "End" is unreachable from "entry".
struct BlockStructure {
    std::vector<BlockPtr> blocks;
    bool guarantees_return = true;
};

class LabelGenerator {
public:
    std::string next_if_label();         // "if<n>", advances the if family
    std::string next_else_label();       // "else<n>"
    std::string next_after_if_label();   // "after_if<current if>"
    std::string next_while_label();      // "while<n>"
    std::string next_after_while_label();  // "after_while<current while>"
    std::string next_basic_block_label();  // "block<n>"
    std::int64_t next_and_id();
    std::int64_t next_or_id();

    std::int64_t if_counter = 0, else_counter = 0, while_counter = 0, block_counter = 0,
                 and_counter = 0, or_counter = 0;
};

struct LoopContext {
    std::string after_label;       // break target
    std::string loop_start_label;  // continue target
};

// ---------------------------------------------------------------------------
// Temp compile information (front end only).
struct TempCompileInfo {
    RecordPtrList producers;
    RecordPtrList consumers;  // a record reading twice stands twice
    bool prevent_retyping = false;
    bool fresh_list_literal = false;
    bool fresh_ndarray = false;
    bool fresh_list = false;
    ObjectRef origin_node;  // list literal node, or null
    bool was_back_patched = false;
    // Records handed to a record made by the host on its own (not through a
    // context); a context's records are owned by its blocks.
    std::shared_ptr<std::deque<Instruction>> own_records;

    bool is_ssa() const { return producers.size() == 1; }
    bool is_local() const { return producers.size() > 1; }
    bool is_parameter() const { return producers.empty(); }
    bool has_single_consumer() const { return consumers.size() == 1; }
    bool is_dead_code() const { return consumers.empty(); }
};

// Temp -> TempInfo, iterated in the order in which temps first got a type
// (replacing a type keeps the temp's place).
//
// A function gives its many temps few distinct types, and its table is kept
// with the compiled function: temps given equal types share one entry. An
// entry never moves while the table grows, so a pointer from find() stays
// valid; setting a temp's type changes its entry in place when no other temp
// shares it (a pointer to it sees the new type), and otherwise gives the temp
// another entry (a pointer taken before still reads the type it had).
class TempTypes {
public:
    TempTypes() = default;
    TempTypes(const TempTypes&) = delete;
    TempTypes& operator=(const TempTypes&) = delete;
    TempTypes(TempTypes&&) = default;
    TempTypes& operator=(TempTypes&&) = default;

    const TempInfo* find(std::int64_t temp) const;
    bool contains(std::int64_t temp) const { return find(temp) != nullptr; }
    // The type of a temp that must have one; raises KeyError(temp) otherwise.
    const TempInfo& at(std::int64_t temp) const;
    void set(std::int64_t temp, TempInfo info);
    bool erase(std::int64_t temp);
    const std::vector<std::int64_t>& order() const { return order_; }
    std::size_t size() const { return order_.size(); }
    void clear();

    // The host record that stands for a temp's type once the host has given or
    // read it (the same dict on every read); a type set by the core drops it.
    void set_with_record(std::int64_t temp, TempInfo info, ObjectRef record);
    ObjectRef record(std::int64_t temp) const;  // null when there is none
    void keep_record(std::int64_t temp, ObjectRef record);
    // Reads the kept host records again (the host may have changed them).
    void refresh_records();
    // Gives every type without a storage class the class `c` (changed in
    // place: a pointer from find() sees it).
    void default_storage_class(StorageClass c);
    // Sizes the table to what it holds, for a table kept after its function
    // is compiled (pointers from find() do not survive it).
    void shrink_to_fit() { entries_.shrink_to_fit(); }

private:
    // An entry of the dense table and how many temps use it.
    struct Entry {
        TempInfo info;
        std::uint64_t print = 0;  // of info, see type_print
        std::uint32_t uses = 0;
    };
    // set() without dropping the temp's host record.
    void assign(std::int64_t temp, TempInfo info);
    // The index of an entry equal to `info` (print `print`), or none.
    std::optional<std::uint32_t> find_equal(const TempInfo& info, std::uint64_t print) const;

    std::unordered_map<std::int64_t, ObjectRef> records_;
    // Temps are dense from 0: slot_[temp] is 1 + the index of the temp's entry
    // in entries_, 0 for a temp without a type. A temp far beyond the dense
    // range (only a host can name one) is kept aside instead of growing the
    // table to its number.
    std::vector<std::uint32_t> slot_;
    std::vector<std::unique_ptr<Entry>> entries_;  // an entry never moves
    std::unordered_map<std::int64_t, TempInfo> far_;
    std::vector<std::int64_t> order_;
};

// ---------------------------------------------------------------------------
// Scopes.
struct Variable {
    std::int64_t temp_index;
    TypeInfo type_info;  // as the definer passed it; current type is temp_types
    ObjectRef record;    // the host record the definer passed, if any
};

class Scope {
public:
    Scope(std::shared_ptr<Scope> parent, std::optional<std::string> kind,
          std::optional<std::int64_t> lineno);

    const Variable* lookup(const std::string& name) const;  // this scope, then parents
    void define(const std::string& name, std::int64_t temp_index, TypeInfo type_info, ObjectRef record = {});
    bool is_defined_locally(const std::string& name) const;
    bool remove(const std::string& name);  // for-loop targets leave their scope
    const std::string* find_retired(const std::string& name) const;
    void retire(const std::string& name, std::string reason);
    // The reason is a row of the catalogue, formatted when it is first read
    // (most retired names are never used again).
    void retire(const std::string& name, DeferredText reason);

    // Definition order.
    const std::vector<std::pair<std::string, Variable>>& variables() const { return vars_; }
    std::vector<std::pair<std::string, std::string>> retired() const;

    std::shared_ptr<Scope> parent;
    std::optional<std::string> kind;
    std::optional<std::int64_t> lineno;

private:
    std::vector<std::pair<std::string, Variable>> vars_;
    std::unordered_map<std::string, std::size_t> var_index_;
    struct Retired {
        std::string name;
        mutable std::string reason;
        mutable std::optional<DeferredText> unformatted;  // the reason, until first read
        const std::string& text() const;
    };
    void retire_as(const std::string& name, Retired entry);
    std::vector<Retired> retired_;
    std::unordered_map<std::string, std::size_t> retired_index_;
};
using ScopePtr = std::shared_ptr<Scope>;

// One definite-assignment mark: the statement, the label of the block that was
// current before it compiled, and how many instructions that block held.
struct DaMark {
    ObjectRef stmt;
    std::string label;
    std::size_t index;
};

struct ForTargetSnapshot {
    std::vector<std::string> names;
    ObjectRef for_node;
};

// Everything the context is built from (the driver fills all of it).
struct ContextArgs {
    std::vector<std::pair<std::string, std::int64_t>> param_name_to_temp;  // parameter order
    std::int64_t num_params = 0;
    ObjectRef signature;               // host record {"inputs", "outputs", ...}
    std::vector<TypeInfo> inputs;      // signature inputs, receiver first
    std::vector<TypeInfo> outputs;     // empty for a procedure
    ObjectRef dataclass_registry;      // required
    std::string func_name;
    ObjectRef const_registry;          // required
    ObjectRef source_lines;            // list of str, or None/null
    ShownFile filename;                // an empty text -> "<unknown>"
    ObjectRef func_obj;
    ObjectRef function_signatures;     // required
    ObjectRef resolve_symbol;          // callable(name) or null/None
    ObjectRef register_function;       // callable(func, base_name) or null/None
};

class StatementFrame;  // interpreter/context/statement_frame.hpp

// ---------------------------------------------------------------------------
class ControlFlowContext {
public:
    // More parameters than this are refused (temps are numbered densely from them).
    static constexpr std::int64_t kMaxParams = 1 << 20;

    // Raises ValueError "<name> is required for ControlFlowContext" for a
    // missing class registry, constant registry or function registry (in that order).
    explicit ControlFlowContext(ContextArgs args);
    ControlFlowContext(const ControlFlowContext&) = delete;
    ControlFlowContext& operator=(const ControlFlowContext&) = delete;

    // --- temps ---
    TempTypes temp_types;
    StableList<TempCompileInfo, 16> temp_compile_info;  // index = temp; records never move
    std::int64_t next_temp;

    std::int64_t get_temp();  // numbers a temp, untyped
    // get_temp + temp_types entry (storage class as given in `type`, usually none -> "ssa").
    std::int64_t new_temp(TypeInfo type);
    std::int64_t new_temp(TypeInfo type, StorageClass storage);
    TempCompileInfo& compile_info(std::int64_t temp);        // KeyError when unnumbered
    const TempCompileInfo* find_compile_info(std::int64_t temp) const;
    void register_temp_producer(std::int64_t temp, Instruction& instr);
    void register_temp_consumer(std::int64_t temp, Instruction& instr);
    void mark_temp_prevent_retyping(std::int64_t temp);
    bool is_temp_retyping_allowed(std::int64_t temp) const;

    // --- emission and blocks ---
    std::vector<BlockPtr> blocks;                       // creation order
    std::unordered_map<std::string, BasicBlock*> label_to_block;
    BasicBlock* current_block = nullptr;
    LabelGenerator label_gen;

    BasicBlock& get_or_create_block(const std::string& label);
    // Makes the label's block current, creating it on first use. A block that
    // ended in a jump (JUMP or a conditional jump) is never reopened: that is
    // an internal error (ValueError).
    BasicBlock& start_block(const std::string& label);
    // Appends to the current block (opening "entry" or "block<n>" when none
    // is current), records producers/consumers, closes the block at
    // RETURN/TRAP/JUMP. Returns the stored record (stable address).
    Instruction& add_instruction(Instruction instr);
    BasicBlock& ensure_current_block();
    bool has_open_block() const;
    void add_jump(const std::string& target_label);
    void add_conditional_jump(Opcode op, std::int64_t cond_temp, const std::string& target_label);
    // The host may name any opcode; it is not validated here.
    void add_conditional_jump(const std::string& op, std::int64_t cond_temp, const std::string& target_label);
    // A fresh "block<n>" label; compilers never restart a block that ended in a jump.
    std::string fresh_block_label() { return label_gen.next_basic_block_label(); }

    // --- constant pools (const_registry): index of a value in its pool ---
    std::int64_t register_string(const std::string& text);
    // A host str as it is (a lone surrogate included).
    std::int64_t register_string_object(ObjectHandle text);
    std::int64_t register_int(std::int64_t value);
    std::int64_t register_float(double value);
    std::string string_constant(std::int64_t index) const;

    // --- scopes and variables ---
    std::vector<std::pair<std::string, std::int64_t>> param_name_to_temp;
    std::optional<std::int64_t> param_temp(const std::string& name) const;
    std::int64_t num_params;
    ScopePtr root_scope;
    std::vector<ScopePtr> scope_stack;

    void initialize_compile_info_for_parameters();
    void initialize_root_scope();
    Scope& current_scope() const { return *scope_stack.back(); }
    ScopePtr push_scope(std::optional<std::string> kind = std::nullopt,
                        ObjectHandle node = {});
    void pop_scope();  // ValueError "Cannot pop root scope"
    const Variable* lookup_variable(const std::string& name) const;

    // --- loops ---
    std::vector<LoopContext> loop_stack;
    std::vector<ForTargetSnapshot> for_target_snapshots;

    // --- function facts and registries ---
    ObjectRef signature;
    std::vector<TypeInfo> sig_inputs;
    std::vector<TypeInfo> sig_outputs;
    std::string func_name;
    ObjectRef source_lines;  // the host list (a new empty list when none was given)
    ShownFile filename;     // "<unknown>" when none was given
    ObjectRef func_obj;
    // Host objects of the three registries and the enum registry; the typed
    // pointers are set when the host object is the core's own registry class.
    ObjectRef dataclass_registry_obj, const_registry_obj, function_signatures_obj, enum_registry_obj;
    DataclassRegistry* dataclass_registry = nullptr;
    ConstantRegistry* const_registry = nullptr;
    FunctionRegistry* function_signatures = nullptr;
    EnumRegistry* enum_registry = nullptr;
    ObjectRef resolve_symbol;     // null or None when absent
    ObjectRef register_function;  // null or None when absent
    // Calls resolve_symbol(name) when present; returns whether it was called.
    bool call_resolve_symbol(const std::string& name);

    // --- definite assignment and world calls ---
    std::optional<std::vector<DaMark>> da_marks;  // set (empty) in a hand-written __init__
    std::optional<std::int64_t> da_self_temp;
    std::optional<FieldSet> da_base_mask;
    std::unordered_set<const Instruction*> da_base_init_calls;
    // Records the host registered as producers or consumers without adding
    // them to a block (they live as long as the context).
    std::deque<Instruction> detached_records;
    std::unordered_set<std::int64_t> world_result_temps;
    bool world_call_allowed = false;

    // --- errors ---
    // Raises ValueError with format_error_with_context(func_name, source_lines,
    // node, message, filename).
    [[noreturn]] void error(ObjectHandle node, const std::string& message) const;
    std::string format_error(ObjectHandle node, const std::string& message) const;

    // " in function '<f>'" or "".
    std::string function_suffix() const;

    // --- the statement being compiled ---
    // The frame of the statement the statement compiler is compiling (set by
    // StatementFrame); null while no statement compiles (an expression
    // compiled on its own).
    const StatementFrame* statement_frame() const { return statement_frame_; }

private:
    friend class StatementFrame;
    const StatementFrame* statement_frame_ = nullptr;
};

}  // namespace kx
