/*
 * Holds the state used while one function is turned into basic blocks of instructions: the blocks,
 * the scopes, the numbered temps and their types, and the labels. add_instruction is the central
 * path: it stores a record in the current block, links the temps it reads and writes to that
 * record, and closes the block on a jump, return or trap. Temps must be numbered by the context
 * before an instruction names them, because the links live in a table indexed by temp number.
 * Several structures keep a native copy beside a host object, and the order of steps keeps the two
 * in agreement. Bit sets, deduplicated temp types and scope lookup are the supporting parts.
 */
#include "interpreter/context/control_flow_context.hpp"
#include "host/host.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "host/compile_convert.hpp"
#include "host/type_convert.hpp"
#include "interpreter/registry/constant_registry.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/registry/function_registry.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <algorithm>
#include <string>

namespace kx {

// --- FieldSet ------------------------------------------------------------------

FieldSet FieldSet::low_bits(std::size_t k) {
    // The word count rounds up and the last word is then cut to the remainder. For k = 70 that
    // gives two words, the second being (1 << 6) - 1 = 63; for k = 64 the single full word stays;
    // for k = 0 there are no words, and back() is not reached because k % 64 is 0.
    FieldSet s;
    s.words_.assign((k + 63) / 64, ~std::uint64_t{0});
    if (k % 64) s.words_.back() = (std::uint64_t{1} << (k % 64)) - 1;
    s.trim();
    return s;
}

// Bits past the stored words read as 0, so sets of different lengths can be tested with the same
// index.
bool FieldSet::test(std::size_t i) const {
    std::size_t w = i / 64;
    return w < words_.size() && ((words_[w] >> (i % 64)) & 1u);
}

// No trim is needed here: if the vector grew, its new last word receives the bit and so is not
// zero.
void FieldSet::set(std::size_t i) {
    std::size_t w = i / 64;
    if (w >= words_.size()) words_.resize(w + 1, 0);
    words_[w] |= std::uint64_t{1} << (i % 64);
}

FieldSet FieldSet::operator&(const FieldSet& o) const {
    FieldSet r;
    // Words beyond the shorter set would be ANDed with zero, so they are left out. The remaining
    // top words can still cancel to zero, hence the trim.
    r.words_.resize(std::min(words_.size(), o.words_.size()));
    for (std::size_t i = 0; i < r.words_.size(); ++i) r.words_[i] = words_[i] & o.words_[i];
    r.trim();
    return r;
}

FieldSet FieldSet::operator|(const FieldSet& o) const {
    FieldSet r;
    r.words_.resize(std::max(words_.size(), o.words_.size()), 0);
    for (std::size_t i = 0; i < r.words_.size(); ++i)
        r.words_[i] = (i < words_.size() ? words_[i] : 0) | (i < o.words_.size() ? o.words_[i] : 0);
    r.trim();
    return r;
}

// Comparing the vectors is enough only because no set keeps zero words at the end. Without that
// rule {1} and {1, 0} would be the same set but compare unequal.
bool FieldSet::operator==(const FieldSet& o) const { return words_ == o.words_; }

// Relies on the same trimmed form: a non-empty vector ends in a non-zero word, so at least one bit
// is set.
bool FieldSet::any() const { return !words_.empty(); }

// Gives the index of the highest set bit plus one, or 0 for the empty set. With two words and a
// top word of binary 101, the loop counts 3 and the result is 64 + 3 = 67.
std::size_t FieldSet::bit_length() const {
    if (words_.empty()) return 0;
    std::uint64_t top = words_.back();
    std::size_t bits = 0;
    while (top) {
        ++bits;
        top >>= 1;
    }
    return (words_.size() - 1) * 64 + bits;
}

FieldSet FieldSet::from_words(std::vector<std::uint64_t> w) {
    FieldSet s;
    s.words_ = std::move(w);
    // Callers may pass zero words at the end; equality, any and bit_length depend on their
    // removal.
    s.trim();
    return s;
}

void FieldSet::trim() {
    while (!words_.empty() && words_.back() == 0) words_.pop_back();
}

// --- BasicBlock, labels ----------------------------------------------------------

Instruction& BasicBlock::add_instruction(Instruction&& instr) {
    // Without a host list there is nothing to mirror, so the record is only stored natively.
    if (!host_instructions.is_valid()) return append_record(std::move(instr));
    host::block_instructions_to_py(*this);  // take the host's own appends first
    Instruction& rec = append_record(std::move(instr));
    if (PyList_Append(host_instructions.ptr(), host::instruction_to_py(rec).ptr()) < 0) throw nb::python_error();
    // Counts the new record as already mirrored, since it was just appended to both sides.
    host_synced = instructions.size();
    return rec;
}

// The context stores the address of the returned record in its producer and consumer lists, so the
// container must keep its elements in place as more are added.
Instruction& BasicBlock::append_record(Instruction&& instr) {
    instructions.push_back(std::move(instr));
    return instructions.back();
}

// Once a host list exists, host code can edit it, so the native labels are rebuilt from it. They
// are collected in a local vector first: if a conversion throws, next_blocks keeps its old
// content.
void BasicBlock::pull_successors() {
    if (!host_next_blocks.is_valid()) return;
    std::vector<std::string> labels;
    for (nb::handle l : nb::handle(host_next_blocks)) labels.push_back(host::py_str(l));
    next_blocks = std::move(labels);
}

void BasicBlock::reset_successors() {
    next_blocks.clear();
    // Dropping the host list as well makes the next successors_to_py build a new one. Host code
    // still holding the old list no longer affects this block.
    host_next_blocks.reset();
}

void BasicBlock::add_successor(std::string label) {
    // The host list is extended first, so a failed append throws before next_blocks changes and
    // the two stay equal.
    if (host_next_blocks.is_valid() && PyList_Append(host_next_blocks.ptr(), nb::str(label.c_str()).ptr()) < 0)
        throw nb::python_error();
    next_blocks.push_back(std::move(label));
}

// The list is built on first request and then kept, so later calls return the same object. From
// then on add_successor has to update both copies.
ObjectRef BasicBlock::successors_to_py() {
    if (!host_next_blocks.is_valid()) {
        nb::list l;
        for (const std::string& s : next_blocks) l.append(nb::str(s.c_str()));
        host_next_blocks = std::move(l);
    }
    return host_next_blocks;
}

std::string LabelGenerator::next_if_label() { return "if" + std::to_string(++if_counter); }
std::string LabelGenerator::next_else_label() { return "else" + std::to_string(++else_counter); }
// Reuses the current number instead of advancing it, so "if3" pairs with "after_if3". It must be
// called before the next next_if_label; after a nested if has taken 4, the outer one would get
// "after_if4" too.
std::string LabelGenerator::next_after_if_label() { return "after_if" + std::to_string(if_counter); }
std::string LabelGenerator::next_while_label() { return "while" + std::to_string(++while_counter); }
// Pairs with the latest next_while_label in the same way, so take both labels before generating
// code for the loop body.
std::string LabelGenerator::next_after_while_label() { return "after_while" + std::to_string(while_counter); }
std::string LabelGenerator::next_basic_block_label() { return "block" + std::to_string(++block_counter); }
std::int64_t LabelGenerator::next_and_id() { return ++and_counter; }
std::int64_t LabelGenerator::next_or_id() { return ++or_counter; }

// --- TempTypes -----------------------------------------------------------------

namespace {
// How far past the dense table a new temp may lie and still grow it.
constexpr std::size_t kDenseSlack = 4096;

// The fields of a type that tell most types apart, in one number: types with
// different prints differ.
std::uint64_t type_print(const TempInfo& t) {
    const std::string& name = t.instance_type;
    // Takes the length and three characters of the name, which is cheap and separates most names.
    // Equal prints therefore prove nothing: "abcd" and "axcd" have the same length, first, middle
    // and last characters, and only the full comparison in find_equal tells them apart.
    const std::uint64_t name_print =
        name.empty() ? 0
                     : name.size() | std::uint64_t{static_cast<unsigned char>(name.front())} << 16 |
                           std::uint64_t{static_cast<unsigned char>(name[name.size() / 2])} << 24 |
                           std::uint64_t{static_cast<unsigned char>(name.back())} << 32;
    // The fields are packed side by side: the list level from bit 4, the none flag at bit 12, the
    // storage class from bit 13 with 0 for unset, and the name from bit 16. Each field compared
    // here must also be part of TempInfo equality, or equal types could get different prints and
    // miss each other.
    return static_cast<std::uint64_t>(t.runtime) | static_cast<std::uint64_t>(t.list_level & 0xff) << 4 |
           std::uint64_t{t.can_be_none} << 12 |
           static_cast<std::uint64_t>(t.storage_class ? 1 + static_cast<int>(*t.storage_class) : 0) << 13 |
           name_print << 16;
}

// Functions use few distinct types: the search for an equal entry looks at
// the first ones only.
constexpr std::size_t kSearchedEntries = 32;
}  // namespace

// A slot holds the entry index plus one, with 0 for no type. A zero slot does not settle the
// matter, because a temp may still sit in far_ after the dense table has grown past it. For
// example, set 5000 on an empty table (far), then 3000, then 6000: the table now covers 5000,
// whose type is still in far_.
const TempInfo* TempTypes::find(std::int64_t temp) const {
    if (temp < 0) return nullptr;
    if (static_cast<std::size_t>(temp) < slot_.size()) {
        if (const std::uint32_t slot = slot_[static_cast<std::size_t>(temp)]) return &entries_[slot - 1]->info;
    }
    if (far_.empty()) return nullptr;
    auto it = far_.find(temp);
    return it == far_.end() ? nullptr : &it->second;
}

const TempInfo& TempTypes::at(std::int64_t temp) const {
    const TempInfo* t = find(temp);
    if (!t) host::raise_key_error(nb::int_(temp));
    return *t;
}

// The stored print rejects most candidates before the full comparison. Missing an equal entry past
// the searched range only costs a duplicate entry; the types stay correct.
std::optional<std::uint32_t> TempTypes::find_equal(const TempInfo& info, std::uint64_t print) const {
    const std::size_t searched = std::min(entries_.size(), kSearchedEntries);
    for (std::size_t i = 0; i < searched; ++i) {
        const Entry& e = *entries_[i];
        if (e.print == print && e.info == info) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

// Gives the temp a new type and drops its host record, which described the old one.
void TempTypes::set(std::int64_t temp, TempInfo info) {
    if (!records_.empty()) records_.erase(temp);
    assign(temp, std::move(info));
}

// Sets the type without touching records_, which refresh_records needs while it walks that map.
// Temps already in far_ are updated there, so no temp is held in both places. For example, if
// temps 0 and 1 share entry 0, retyping 1 lowers its uses to 1 and points slot 1 at another entry,
// leaving temp 0 unchanged.
void TempTypes::assign(std::int64_t temp, TempInfo info) {
    if (temp < 0) raise_diag<Diag::temp_index_negative>({}, std::to_string(temp));
    auto idx = static_cast<std::size_t>(temp);
    if (!far_.empty()) {
        auto it = far_.find(temp);
        if (it != far_.end()) {
            it->second = std::move(info);
            return;
        }
    }
    if (idx >= slot_.size()) {
        // The subtraction cannot wrap because idx is at least the table size here. On an empty
        // table, temp 4095 still grows it and temp 4096 goes to far_, so one large number does not
        // allocate a huge table.
        if (idx - slot_.size() >= kDenseSlack) {
            far_.emplace(temp, std::move(info));
            order_.push_back(temp);
            return;
        }
        slot_.resize(idx + 1, 0);
    }
    // Computed before info is moved into an entry, since it reads the fields.
    const std::uint64_t print = type_print(info);
    const std::uint32_t slot = slot_[idx];
    if (slot != 0) {
        Entry& own = *entries_[slot - 1];
        // Changing the entry in place is allowed only with a single user; with more, the other
        // temps would change type as well.
        if (own.uses == 1) {  // the temp's own entry: changed in place
            own.info = std::move(info);
            own.print = print;
            return;
        }
        --own.uses;
    } else {
        // Reached only when the temp had no type, so order_ lists each typed temp once, in the
        // order they first got one.
        order_.push_back(temp);
    }
    // The match may be the entry just given up, when the same type is set again, or one with no
    // users left; raising uses is right in both cases.
    if (std::optional<std::uint32_t> equal = find_equal(info, print)) {
        ++entries_[*equal]->uses;
        slot_[idx] = *equal + 1;
        return;
    }
    entries_.push_back(std::make_unique<Entry>(Entry{std::move(info), print, 1}));
    // The size after the append is the new entry's index plus one, which is the form slots use.
    slot_[idx] = static_cast<std::uint32_t>(entries_.size());
}

void TempTypes::set_with_record(std::int64_t temp, TempInfo info, ObjectRef record) {
    set(temp, std::move(info));
    // Must follow set, which erases the record stored for this temp.
    records_[temp] = std::move(record);
}

ObjectRef TempTypes::record(std::int64_t temp) const {
    if (records_.empty()) return {};
    auto it = records_.find(temp);
    return it == records_.end() ? ObjectRef() : it->second;
}

// Attaches a record without changing the type. A temp without a type is ignored, so no record is
// kept for it.
void TempTypes::keep_record(std::int64_t temp, ObjectRef record) {
    if (find(temp)) records_[temp] = std::move(record);
}

// Reads the types back from the host records, which host code may have changed. It calls assign
// because set would erase the map element being visited.
void TempTypes::refresh_records() {
    for (auto& [temp, rec] : records_)
        if (contains(temp)) assign(temp, host::type_info_from_py(rec));
}

void TempTypes::default_storage_class(StorageClass c) {
    // The temps sharing an entry share its type, so an entry without a class
    // gets it for all of them at once.
    for (const std::unique_ptr<Entry>& e : entries_) {
        if (e->info.storage_class) continue;
        e->info.storage_class = c;
        // The storage class is part of the print, so a stale print would stop find_equal from
        // matching this entry.
        e->print = type_print(e->info);
    }
    for (auto& [temp, info] : far_)
        if (!info.storage_class) info.storage_class = c;
}

// Returns false if the temp has no type. Otherwise it is either in far_ or has a non-zero slot,
// which makes slot - 1 a valid index below. The removal from order_ is a linear search, so erasing
// many temps is costly.
bool TempTypes::erase(std::int64_t temp) {
    if (!find(temp)) return false;
    records_.erase(temp);
    if (!far_.erase(temp)) {
        // The entry stays in the table (another temp given its type uses it again).
        std::uint32_t& slot = slot_[static_cast<std::size_t>(temp)];
        --entries_[slot - 1]->uses;
        slot = 0;
    }
    order_.erase(std::find(order_.begin(), order_.end(), temp));
    return true;
}

void TempTypes::clear() {
    records_.clear();
    slot_.clear();
    entries_.clear();
    far_.clear();
    order_.clear();
}

// --- Scope -----------------------------------------------------------------------

Scope::Scope(std::shared_ptr<Scope> parent_, std::optional<std::string> kind_,
             std::optional<std::int64_t> lineno_)
    : parent(std::move(parent_)), kind(std::move(kind_)), lineno(lineno_) {}

// Searches from this scope outwards, so an inner variable hides an outer one of the same name. The
// pointer refers to the scope's own storage, so use it before the next define or remove.
const Variable* Scope::lookup(const std::string& name) const {
    for (const Scope* s = this; s; s = s->parent.get()) {
        auto it = s->var_index_.find(name);
        if (it != s->var_index_.end()) return &s->vars_[it->second].second;
    }
    return nullptr;
}

// Works on this scope alone and never changes an outer variable. Defining a name again replaces
// its data but keeps its position in the order of definition.
void Scope::define(const std::string& name, std::int64_t temp_index, TypeInfo type_info, ObjectRef record) {
    auto it = var_index_.find(name);
    if (it != var_index_.end()) {
        vars_[it->second].second = Variable{temp_index, std::move(type_info), std::move(record)};
        return;
    }
    var_index_.emplace(name, vars_.size());
    vars_.emplace_back(name, Variable{temp_index, std::move(type_info), std::move(record)});
}

bool Scope::is_defined_locally(const std::string& name) const { return var_index_.count(name) != 0; }

bool Scope::remove(const std::string& name) {
    auto it = var_index_.find(name);
    if (it == var_index_.end()) return false;
    vars_.erase(vars_.begin() + static_cast<std::ptrdiff_t>(it->second));
    // Removing an element shifts those behind it, so their stored positions are wrong. Taking b
    // out of a, b, c moves c from 2 to 1, and the index is rebuilt to match.
    var_index_.clear();
    for (std::size_t i = 0; i < vars_.size(); ++i) var_index_.emplace(vars_[i].first, i);
    return true;
}

// The message is formatted on first use and then stored, so names that are retired but never asked
// about cost no formatting.
const std::string& Scope::Retired::text() const {
    if (unformatted) {
        reason = unformatted->str();
        unformatted.reset();
    }
    return reason;
}

const std::string* Scope::find_retired(const std::string& name) const {
    for (const Scope* s = this; s; s = s->parent.get()) {
        auto it = s->retired_index_.find(name);
        if (it != s->retired_index_.end()) return &s->retired_[it->second].text();
    }
    return nullptr;
}

std::vector<std::pair<std::string, std::string>> Scope::retired() const {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(retired_.size());
    for (const Retired& r : retired_) out.emplace_back(r.name, r.text());
    return out;
}

// Keeps one entry per name: a later reason replaces the earlier one at the same position.
void Scope::retire_as(const std::string& name, Retired entry) {
    auto it = retired_index_.find(name);
    if (it != retired_index_.end()) {
        retired_[it->second] = std::move(entry);
        return;
    }
    retired_index_.emplace(name, retired_.size());
    retired_.push_back(std::move(entry));
}

void Scope::retire(const std::string& name, std::string reason) {
    retire_as(name, Retired{name, std::move(reason), std::nullopt});
}

void Scope::retire(const std::string& name, DeferredText reason) {
    retire_as(name, Retired{name, std::string(), std::move(reason)});
}

// --- ControlFlowContext: construction and scopes --------------------------------

namespace {

using host::absent;

}  // namespace

// Parameters take temps 0 to num_params - 1, so the counter starts behind them: with 2 parameters
// the first new temp is 2. The checks run in the body before the context is used, so an
// out-of-range count raises.
ControlFlowContext::ControlFlowContext(ContextArgs args) : next_temp(args.num_params) {
    if (absent(args.dataclass_registry)) raise_diag<Diag::context_requires>({}, "dataclass_registry");
    if (absent(args.const_registry)) raise_diag<Diag::context_requires>({}, "const_registry");
    if (absent(args.function_signatures)) raise_diag<Diag::context_requires>({}, "function_signatures");
    if (args.num_params < 0 || args.num_params > kMaxParams)
        raise_diag<Diag::context_num_params_range>({}, std::to_string(kMaxParams), std::to_string(args.num_params));
    param_name_to_temp = std::move(args.param_name_to_temp);
    num_params = args.num_params;
    signature = std::move(args.signature);
    sig_inputs = std::move(args.inputs);
    sig_outputs = std::move(args.outputs);
    dataclass_registry_obj = std::move(args.dataclass_registry);
    func_name = std::move(args.func_name);
    // A string also passes the sequence check and would be split into single characters, so it is
    // refused explicitly.
    if (!absent(args.source_lines) &&
        (!PySequence_Check(args.source_lines.ptr()) || PyUnicode_Check(args.source_lines.ptr())))
        host::raise_type_error(diag_text<Diag::source_lines_not_a_list>(host::py_repr(args.source_lines)));
    if (!absent(args.source_lines) && nb::len(nb::handle(args.source_lines)) > 0) {
        // A list is kept as the same object, while another sequence is copied into a new list;
        // source_lines is therefore a list in each case. PySequence_List returns a new reference,
        // which steal takes over without raising the count.
        if (PyList_Check(args.source_lines.ptr())) {
            source_lines = std::move(args.source_lines);
        } else {
            PyObject* copy = PySequence_List(args.source_lines.ptr());
            if (!copy) throw nb::python_error();
            source_lines = ObjectRef::steal(copy);
        }
    } else {
        source_lines = nb::list();
    }
    filename = args.filename.is_empty_text() ? ShownFile("<unknown>") : std::move(args.filename);
    func_obj = std::move(args.func_obj);
    function_signatures_obj = std::move(args.function_signatures);
    const_registry_obj = std::move(args.const_registry);
    resolve_symbol = std::move(args.resolve_symbol);
    register_function = std::move(args.register_function);
    // The core's own registry classes are used directly; other host objects
    // offering the same attributes are reached through the host.
    if (!nb::try_cast(nb::handle(dataclass_registry_obj), dataclass_registry, false)) dataclass_registry = nullptr;
    // A null pointer is the signal for the slower route: register_string and its siblings test it
    // and then call the host object by attribute. The raw pointers do not own anything; the
    // matching _obj members keep the registries alive.
    if (!nb::try_cast(nb::handle(const_registry_obj), const_registry, false)) const_registry = nullptr;
    if (!nb::try_cast(nb::handle(function_signatures_obj), function_signatures, false)) function_signatures = nullptr;
    if (dataclass_registry) {
        enum_registry = &dataclass_registry->enum_registry();
        enum_registry_obj = nb::borrow(dataclass_registry->enum_registry_object());
    } else if (PyObject_HasAttrString(dataclass_registry_obj.ptr(), "_enum_registry")) {
        enum_registry_obj = nb::object(nb::handle(dataclass_registry_obj).attr(KX_NAME("_enum_registry")));
    }
    // The root scope stays on the stack for good, as pop_scope refuses to remove it, so
    // scope_stack.back() is valid.
    root_scope = std::make_shared<Scope>(nullptr, std::nullopt, std::nullopt);
    scope_stack.push_back(root_scope);
}

std::optional<std::int64_t> ControlFlowContext::param_temp(const std::string& name) const {
    for (const auto& [n, t] : param_name_to_temp)
        if (n == name) return t;
    return std::nullopt;
}

// Resets the entries of the parameters, which get_temp never hands out and so never initialises.
// Links recorded for them earlier are lost, so call it before emitting instructions. The table
// only grows here.
void ControlFlowContext::initialize_compile_info_for_parameters() {
    if (temp_compile_info.size() < static_cast<std::size_t>(std::max<std::int64_t>(num_params, 0)))
        temp_compile_info.resize(static_cast<std::size_t>(num_params));
    for (std::int64_t t = 0; t < num_params; ++t) temp_compile_info[static_cast<std::size_t>(t)] = TempCompileInfo{};
}

// Needs the parameter types to be set already: a parameter without one is skipped and cannot be
// looked up.
void ControlFlowContext::initialize_root_scope() {
    for (const auto& [name, temp] : param_name_to_temp)
        if (const TempInfo* t = temp_types.find(temp)) root_scope->define(name, temp, *t, temp_types.record(temp));
}

ScopePtr ControlFlowContext::push_scope(std::optional<std::string> kind, ObjectHandle node) {
    std::optional<std::int64_t> line;
    if (node.is_valid() && !node.is_none()) line = ast::lineno(node);
    auto scope = std::make_shared<Scope>(scope_stack.back(), std::move(kind), line);
    scope_stack.push_back(scope);
    return scope;
}

void ControlFlowContext::pop_scope() {
    if (scope_stack.size() <= 1) raise_diag<Diag::pop_root_scope>({});
    // This copy keeps the scope alive after it leaves the stack, as its variables are read below.
    ScopePtr closed = scope_stack.back();
    scope_stack.pop_back();
    Scope& enclosing = *scope_stack.back();
    // Most blocks introduce no variable: their description is never needed.
    if (closed->variables().empty()) return;
    const std::string description =
        closed->kind ? diag_text<Diag::scope_kind_at_line>(
                           *closed->kind, closed->lineno ? std::to_string(*closed->lineno) : std::string("?"))
                     : diag_text<Diag::scope_inner_block>();
    // Records in the enclosing scope why each name is gone, for find_retired. A name that hid an
    // outer variable is retired too, although lookup still finds the outer one, so a retired
    // reason alone does not prove a name undefined.
    for (const auto& [name, var] : closed->variables())
        enclosing.retire(name, DeferredText::of<Diag::variable_local_to_block>(name, description));
}

const Variable* ControlFlowContext::lookup_variable(const std::string& name) const {
    return current_scope().lookup(name);
}

// The result says only that a callback exists and was called. Whether the name can now be resolved
// must be checked by a new lookup.
bool ControlFlowContext::call_resolve_symbol(const std::string& name) {
    if (absent(resolve_symbol)) return false;
    nb::handle callback = resolve_symbol;
    callback(name);
    return true;
}

// --- temps ---------------------------------------------------------------------

std::int64_t ControlFlowContext::get_temp() {
    std::int64_t t = next_temp++;
    const auto slot = static_cast<std::size_t>(t);
    if (slot == temp_compile_info.size()) {
        temp_compile_info.emplace_back();
    } else {
        if (slot > temp_compile_info.size()) temp_compile_info.resize(slot + 1);
        temp_compile_info[slot] = TempCompileInfo{};
    }
    return t;
}

std::int64_t ControlFlowContext::new_temp(TypeInfo type) {
    std::int64_t t = get_temp();
    temp_types.set(t, std::move(type));
    return t;
}

std::int64_t ControlFlowContext::new_temp(TypeInfo type, StorageClass storage) {
    type.storage_class = storage;
    return new_temp(std::move(type));
}

const TempCompileInfo* ControlFlowContext::find_compile_info(std::int64_t temp) const {
    // The table may hold entries past next_temp, so its size alone does not show that a temp was
    // handed out.
    if (temp < 0 || static_cast<std::size_t>(temp) >= temp_compile_info.size() || temp >= next_temp) return nullptr;
    return &temp_compile_info[static_cast<std::size_t>(temp)];
}

// Raises a key error for a temp that was not allocated. Use the reference before the next
// get_temp, which may grow the table.
TempCompileInfo& ControlFlowContext::compile_info(std::int64_t temp) {
    const TempCompileInfo* info = find_compile_info(temp);
    if (!info) host::raise_key_error(nb::int_(temp));
    return const_cast<TempCompileInfo&>(*info);
}

void ControlFlowContext::register_temp_producer(std::int64_t temp, Instruction& instr) {
    compile_info(temp).producers.push_back(&instr);
}

void ControlFlowContext::register_temp_consumer(std::int64_t temp, Instruction& instr) {
    compile_info(temp).consumers.push_back(&instr);
}

void ControlFlowContext::mark_temp_prevent_retyping(std::int64_t temp) { compile_info(temp).prevent_retyping = true; }

// Allows a new type only for a temp whose is_ssa holds and whose value comes from a listed opcode
// or is marked fresh. A loaded constant qualifies only as a plain int or float, not as a list.
// Taking the front producer relies on is_ssa implying that there is one.
bool ControlFlowContext::is_temp_retyping_allowed(std::int64_t temp) const {
    const TempCompileInfo* info = find_compile_info(temp);
    if (!info || !info->is_ssa() || info->prevent_retyping) return false;
    Opcode op = info->producers.front()->op();
    switch (op) {
        case Opcode::NEW_LIST:
        case Opcode::NEW:
        case Opcode::LOAD_EMPTY_LIST:
        case Opcode::LOAD_NONE_REF:
            return true;
        default:
            break;
    }
    if (info->fresh_ndarray || info->fresh_list) return true;
    if (op == Opcode::LOAD_CONST) {
        const TempInfo* t = temp_types.find(temp);
        return t && t->list_level == 0 && (t->runtime == Runtime::Int || t->runtime == Runtime::Float);
    }
    return false;
}

// --- emission --------------------------------------------------------------------

BasicBlock& ControlFlowContext::get_or_create_block(const std::string& label) {
    auto it = label_to_block.find(label);
    if (it != label_to_block.end()) return *it->second;
    auto block = std::make_shared<BasicBlock>(label);
    // The blocks list owns the block and the label map holds only a raw pointer, so a block must
    // not leave the list while its label is mapped.
    blocks.push_back(block);
    label_to_block.emplace(label, block.get());
    return *block;
}

// Makes the block current and may return to one that already has ordinary instructions, which then
// continues. It adds no successor to the block that was current before.
BasicBlock& ControlFlowContext::start_block(const std::string& label) {
    BasicBlock& b = get_or_create_block(label);
    if (!b.instructions.empty()) {
        // A RETURN or TRAP block restarted stays closed and current; a block
        // that ended in a jump has its successors recorded and is never reopened.
        const Opcode last = b.instructions.back().op();
        if (last == Opcode::JUMP || last == Opcode::JUMP_IF_FALSE || last == Opcode::JUMP_IF_TRUE)
            raise_diag<Diag::block_reopened>({}, func_name, label, b.instructions.back().op_name());
    }
    current_block = &b;
    return b;
}

Instruction& ControlFlowContext::add_instruction(Instruction instr) {
    if (!current_block) start_block(blocks.empty() ? std::string("entry") : label_gen.next_basic_block_label());
    BasicBlock& block = *current_block;
    // Links must use this stored record, as the address of the parameter ends with the call.
    Instruction& rec = block.add_instruction(std::move(instr));
    if (rec.op_missing()) host::raise_key_error(nb::str("op"));
    const Opcode op = rec.op();

    // result_temps takes precedence over temp, so an instruction with a result list is recorded as
    // producer of the listed temps only.
    if (opcode_writes(op)) {
        if (rec.has(Operand::result_temps)) {
            for (std::int64_t t : rec.list(Operand::result_temps)) register_temp_producer(t, rec);
        } else if (auto t = rec.get(Operand::temp); t && !rec.invalid(Operand::temp)) {
            register_temp_producer(*t, rec);
        }
    }
    // Sorts the operands by kind to find the reads. A destination counts as read only when the
    // opcode also reads it, and such an instruction can be both producer and consumer of one temp.
    // A temp listed twice is recorded twice.
    for (Operand k : rec.keys()) {
        switch (operand_kind(k)) {
            case OperandKind::TempList:
                if (k != Operand::result_temps)
                    for (std::int64_t t : rec.list(k)) register_temp_consumer(t, rec);
                break;
            case OperandKind::ReadTemp:
                if (!rec.invalid(k)) register_temp_consumer(*rec.get(k), rec);
                break;
            case OperandKind::DestTemp:
                if (opcode_reads_temp(op) && !rec.invalid(k)) register_temp_consumer(*rec.get(k), rec);
                break;
            default:
                break;
        }
    }

    // RETURN leaves the block current but unable to fall through, so ensure_current_block opens a
    // new one. TRAP and the jumps clear current_block, so even a direct add_instruction starts a
    // new block.
    switch (op) {
        case Opcode::RETURN:
            block.reset_successors();
            block.can_fall_through = false;
            break;
        case Opcode::TRAP:
            block.reset_successors();
            block.can_fall_through = false;
            current_block = nullptr;
            break;
        case Opcode::JUMP:
            // An unconditional jump has one way out, so successors noted earlier are dropped
            // before the target is added.
            block.reset_successors();
            if (auto idx = rec.get(Operand::target_label_index); idx && !rec.invalid(Operand::target_label_index))
                block.add_successor(string_constant(*idx));
            block.can_fall_through = false;
            current_block = nullptr;
            break;
        case Opcode::JUMP_IF_FALSE:
        case Opcode::JUMP_IF_TRUE:
            if (auto idx = rec.get(Operand::target_label_index); idx && !rec.invalid(Operand::target_label_index)) {
                // Takes over the host's edits first, since this branch adds to the existing
                // successors instead of replacing them. can_fall_through is left alone because the
                // untaken branch continues.
                block.pull_successors();
                block.add_successor(string_constant(*idx));
            }
            current_block = nullptr;
            break;
        default:
            break;
    }
    return rec;
}

// Opens a new block in two cases: there is none, or the current one has ended in a return. Code
// emitted after a return therefore lands in its own block.
BasicBlock& ControlFlowContext::ensure_current_block() {
    if (!current_block) return start_block(blocks.empty() ? std::string("entry") : label_gen.next_basic_block_label());
    if (!current_block->can_fall_through) return start_block(label_gen.next_basic_block_label());
    return *current_block;
}

bool ControlFlowContext::has_open_block() const { return current_block && current_block->can_fall_through; }

// The label travels as an index into the string constants; add_instruction turns it back into text
// to record the successor.
void ControlFlowContext::add_jump(const std::string& target_label) {
    add_instruction(Instruction(Opcode::JUMP).set(Operand::target_label_index, register_string(target_label)));
}

void ControlFlowContext::add_conditional_jump(Opcode op, std::int64_t cond_temp, const std::string& target_label) {
    std::int64_t idx = register_string(target_label);
    add_instruction(Instruction(op).set(Operand::temp, cond_temp).set(Operand::target_label_index, idx));
}

void ControlFlowContext::add_conditional_jump(const std::string& op, std::int64_t cond_temp,
                                              const std::string& target_label) {
    std::int64_t idx = register_string(target_label);
    auto code = opcode_from_name(op);
    // An unknown name is kept in the instruction and not rejected at this point.
    Instruction instr = code ? Instruction(*code) : Instruction::unknown(op);
    add_instruction(std::move(instr.set(Operand::temp, cond_temp).set(Operand::target_label_index, idx)));
}

std::int64_t ControlFlowContext::register_string(const std::string& text) {
    if (const_registry) return const_registry->register_string(text);
    return host::to_int64(nb::handle(const_registry_obj).attr(KX_NAME("register_string"))(text), "string constant index");
}

std::int64_t ControlFlowContext::register_string_object(ObjectHandle text) {
    if (const_registry) return const_registry->register_string_object(nb::handle(text));
    return host::to_int64(nb::handle(const_registry_obj).attr(KX_NAME("register_string"))(nb::handle(text)),
                          "string constant index");
}

std::int64_t ControlFlowContext::register_int(std::int64_t value) {
    if (const_registry) return const_registry->register_int(value);
    return host::to_int64(nb::handle(const_registry_obj).attr(KX_NAME("register_int"))(value), "int constant index");
}

std::int64_t ControlFlowContext::register_float(double value) {
    if (const_registry) return const_registry->register_float(value);
    return host::to_int64(nb::handle(const_registry_obj).attr(KX_NAME("register_float"))(value), "float constant index");
}

// Inverse of register_string, reading from the native registry or from the host object's
// string_constants.
std::string ControlFlowContext::string_constant(std::int64_t index) const {
    if (const_registry) return const_registry->string_at(index);
    nb::object pool = nb::handle(const_registry_obj).attr(KX_NAME("string_constants"));
    return host::py_str(pool[nb::int_(index)]);
}

// --- errors ------------------------------------------------------------------------

std::string ControlFlowContext::format_error(ObjectHandle node, const std::string& message) const {
    return format_error_with_context(func_name, source_lines, node, message, filename);
}

void ControlFlowContext::error(ObjectHandle node, const std::string& message) const {
    host::raise_value_error(format_error(node, message));
}

std::string ControlFlowContext::function_suffix() const {
    return func_name.empty() ? std::string() : diag_text<Diag::in_function_suffix>(func_name);
}

}  // namespace kx
