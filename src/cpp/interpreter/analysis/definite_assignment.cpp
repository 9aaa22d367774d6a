/*
 * Checks that a hand-written initialiser assigns the receiver's fields before it returns or lets
 * the receiver escape, reads no field too early and assigns no final field twice. The constructor
 * of DefiniteAssignment collects the class layout, the live blocks, their predecessors and the
 * escaping statements. run() then propagates sets of assigned fields along the block edges until
 * they settle, and only afterwards walks the blocks again to raise errors. Escapes are found in
 * the syntax tree, field accesses in the instructions, and the statement marks tie the two
 * together. The successor lists must be complete beforehand.
 */
#include "interpreter/analysis/definite_assignment.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include "host/ast_view.hpp"
#include "host/interned_names.hpp"
#include "host/recursion_guard.hpp"
#include "interpreter/registry/dataclass_registry.hpp"

#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kx {

// --- recognising escapes of the receiver ------------------------------------------

namespace {

bool is_name(nb::handle node, const std::string& id) {
    return ast::kind(node) == ast::Kind::Name && host::py_str(ast::field(node, KX_NAME("id"))) == id;
}

bool is_stmt(nb::handle node) {
    // A result of -1 means that a Python exception is pending; it is thrown here so that it does
    // not surface at some later, unrelated call.
    int r = PyObject_IsInstance(node.ptr(), host::module_attr("ast", "stmt").ptr());
    if (r < 0) throw nb::python_error();
    return r != 0;
}

// `<receiver>.f` in any context.
bool is_receiver_attr(nb::handle node, const std::string& self_name) {
    return ast::kind(node) == ast::Kind::Attribute && is_name(ast::field(node, KX_NAME("value")), self_name);
}

// The syntax-tree children of a node in field order, list fields element by element.
std::vector<nb::object> child_nodes(nb::handle node) {
    std::vector<nb::object> out;
    nb::handle ast_base = host::module_attr("ast", "AST");
    nb::object fields = nb::getattr(node, KX_NAME("_fields"), nb::tuple());
    for (nb::handle f : fields) {
        // Absent attributes become None, and None, strings and numbers are dropped below, because
        // only syntax-tree nodes are kept.
        nb::object value = nb::getattr(node, nb::str(f), nb::none());
        if (PyList_Check(value.ptr())) {
            for (nb::handle item : value)
                if (PyObject_IsInstance(item.ptr(), ast_base.ptr()) == 1) out.push_back(nb::borrow(item));
        } else if (PyObject_IsInstance(value.ptr(), ast_base.ptr()) == 1) {
            out.push_back(value);
        }
    }
    return out;
}

// Depth-first search for the first use of the receiver that hands it on: check() judges one child,
// visit() descends into a node's children. `f(self)` and `y = self` are escapes, `self.x = 1` is
// not. Both members are references, so a visitor must not outlive the strings it was built from.
struct EscapeVisitor {
    const std::optional<std::string>& base_name;
    const std::string& self_name;

    nb::object check(nb::handle child) const {
        // Nested statements are not entered, so the body of an `if` is not searched along with its
        // condition. The null object, as opposed to None, means that no escape was found.
        if (is_stmt(child)) return nb::object();
        if (ast::kind(child) == ast::Kind::Call) {
            nb::object func = ast::field(child, KX_NAME("func"));
            // `self.m(...)` passes the receiver to a method, so it escapes even though `self.m`
            // outside a call would not.
            if (is_receiver_attr(func, self_name)) return ast::field(func, KX_NAME("value"));
            std::string method;
            if (auto handoff = base_call_self_arg(child, base_name, self_name, &method)) {
                // A base method other than the initialiser runs code that no
                // definite-assignment pass checks: the hand-off is an escape.
                if (method != "__init__") {
                    // `Base.m(self)` and `super(C, self).m()` have a receiver argument to point
                    // at; `super().m()` has none, so the error is placed on the `super` name.
                    if (!handoff->empty()) return handoff->front();
                    return ast::field(func, KX_NAME("value")).attr(KX_NAME("func"));  // the `super` name
                }
                // Handing the receiver to the base initialiser is allowed, but the other arguments
                // are still searched. The comparison is by node identity, not by name: in
                // `Base.__init__(self, g(self))` the first `self` is skipped and the second is
                // reported.
                for (nb::handle arg : ast::field(child, KX_NAME("args"))) {
                    bool skipped = false;
                    for (const nb::object& h : *handoff)
                        if (h.is(arg)) skipped = true;
                    if (skipped) continue;
                    if (nb::object e = check(arg); e.is_valid()) return e;
                }
                for (nb::handle kw : ast::field(child, KX_NAME("keywords")))
                    if (nb::object e = check(kw); e.is_valid()) return e;
                return nb::object();
            }
        }
        // Has to come before visiting the children, because the search would otherwise meet the
        // bare name `self` inside `self.f` and report an ordinary field access.
        if (is_receiver_attr(child, self_name)) return nb::object();
        if (is_name(child, self_name)) return nb::borrow(child);
        return visit(child);
    }

    nb::object visit(nb::handle node) const {
        // visit() and check() call each other once or more per nesting level of the expression, so
        // each level takes its own guard.
        host::RecursionGuard depth(" while looking for escapes of the receiver");
        for (const nb::object& child : child_nodes(node))
            if (nb::object e = check(child); e.is_valid()) return e;
        return nb::object();
    }
};

}  // namespace

// Matches by name alone, so `super()` and `super(C, self)` both qualify whatever their arguments
// are.
bool is_super_call(nb::handle node) {
    return ast::kind(node) == ast::Kind::Call && is_name(ast::field(node, KX_NAME("func")), "super");
}

// Has three kinds of answer: nullopt when the call is no hand-off, an empty list for `super().m()`
// where the receiver is implicit, and otherwise the argument nodes that name the receiver. Callers
// must therefore test the optional before testing for emptiness.
std::optional<std::vector<nb::object>> base_call_self_arg(nb::handle node, const std::optional<std::string>& base_name,
                                                          const std::string& self_name, std::string* method) {
    if (ast::kind(node) != ast::Kind::Call) return std::nullopt;
    nb::object func = ast::field(node, KX_NAME("func"));
    if (ast::kind(func) != ast::Kind::Attribute) return std::nullopt;
    nb::object receiver = ast::field(func, KX_NAME("value"));
    // Written for any attribute call, even one that turns out to be no hand-off, so the name means
    // something only together with a result.
    if (method) *method = host::py_str(ast::field(func, KX_NAME("attr")));
    if (is_super_call(receiver)) {
        std::vector<nb::object> out;
        for (nb::handle a : ast::field(receiver, KX_NAME("args")))
            if (is_name(a, self_name)) out.push_back(nb::borrow(a));
        return out;
    }
    // Only the first positional argument counts: `Base.m(self, x)` is a hand-off, `Base.m(x,
    // self)` is not.
    if (base_name && is_name(receiver, *base_name)) {
        nb::object args = ast::field(node, KX_NAME("args"));
        if (nb::len(args) >= 1 && is_name(args[0], self_name)) return std::vector<nb::object>{nb::borrow(args[0])};
    }
    return std::nullopt;
}

nb::object statement_escapes_self(nb::handle stmt, const std::optional<std::string>& base_name,
                                  const std::string& self_name) {
    // Starts with visit() because check() turns away statements and would answer "no escape" for
    // `stmt` itself.
    return EscapeVisitor{base_name, self_name}.visit(stmt);
}

// --- the definite-assignment pass ------------------------------------------------------

namespace {

// A statement that lets the receiver out. `index` is a position in its block's instruction list:
// the escape is judged before the instruction at that position runs.
struct Escape {
    nb::object stmt;
    nb::object node;
    std::size_t index;
};

// `must` holds the fields assigned on every path to a point, `may` those assigned on at least one.
// After an `if` that sets x in one branch only, x is in `may` but not in `must`. Reads, returns
// and escapes are tested against `must`, repeated assignment of finals against `may`.
struct State {
    FieldSet must, may;
};

class DefiniteAssignment {
public:
    DefiniteAssignment(const ControlFlowContext& ctx, nb::handle func_ast, const std::vector<std::string>& live_labels)
        : ctx_(ctx), func_ast_(func_ast) {
        self_temp_ = ctx.da_self_temp.value_or(0);
        const TempInfo& recv = ctx.temp_types.at(self_temp_);
        class_name_ = recv.instance_type;
        const DataclassRegistry& reg = class_registry_of(ctx.dataclass_registry_obj);
        auto index = reg.canonical_index(class_name_);
        if (!index) raise_diag<Diag::unknown_class>({}, class_name_);
        nb::handle cls = reg.class_at(*index);
        field_names_ = reg.field_names_at(*index);
        const std::vector<bool>& finals = reg.field_finals_at(*index);
        for (std::size_t i = 0; i < finals.size(); ++i)
            if (finals[i]) final_mask_.set(i);
        nb::object base = DataclassRegistry::dataclass_base(cls);
        if (base.is_valid() && !base.is_none()) base_name_ = host::py_str(base.attr(KX_NAME("__name__")));
        base_field_count_ = static_cast<std::size_t>(DataclassRegistry::base_field_count(cls));

        n_ = field_names_.size();
        // Bit i stands for field index i in every mask, so a class of three fields has bits 0, 1
        // and 2 set.
        all_ = FieldSet::low_bits(n_);
        in_base_init_ = ctx.da_base_mask.has_value();
        // With a base mask, the initialiser answers only for the fields in that mask. A mask with
        // bits 0 and 1 makes n_ 2, and an access to field 2 is then reported as touching a
        // subclass field.
        if (in_base_init_) {
            all_ = *ctx.da_base_mask;
            n_ = all_.bit_length();
        }
        // The receiver may have any parameter name; it is found through its temp, and "self"
        // remains if no parameter maps to that temp.
        self_name_ = "self";
        for (const auto& [name, temp] : ctx.param_name_to_temp)
            if (temp == self_temp_) self_name_ = name;

        std::unordered_set<std::string> live(live_labels.begin(), live_labels.end());
        for (const BlockPtr& b : ctx.blocks)
            if (live.count(b->label)) {
                live_blocks_.push_back(b.get());
                by_label_.emplace(b->label, b.get());
            }
        // Runs after by_label_ is complete, since an edge may lead to a block listed later. Edges
        // to labels without a live block, such as "End", are left out.
        for (BasicBlock* b : live_blocks_)
            for (const std::string& succ : b->next_blocks)
                if (by_label_.count(succ)) preds_[succ].push_back(b->label);
        if (ctx.da_marks)
            for (const DaMark& m : *ctx.da_marks) marks_[m.label].push_back({nb::borrow(m.stmt), m.index});
        // Without a base name the `Base.m(self)` form is no longer recognised as a hand-off, so in
        // this mode its `self` argument counts as an escape; calls through `super` are still
        // recognised.
        const std::optional<std::string> escape_base = in_base_init_ ? std::nullopt : base_name_;
        // The marks of a block must be in ascending index order: walk() consumes the escapes with
        // one forward cursor, and stmt_at() keeps the last mark that fits.
        for (const auto& [label, marks] : marks_)
            for (const auto& [stmt, index] : marks)
                if (nb::object e = statement_escapes_self(stmt, escape_base, self_name_); e.is_valid())
                    escapes_[label].push_back({stmt, e, index});
    }

    void run() {
        if (!by_label_.count("entry")) return;  // nothing reachable to check
        std::unordered_map<std::string, State> out, in;
        // Full `must` and empty `may` are the neutral values for the intersection and union below,
        // so a loop's back edge that has not been computed yet takes nothing away and adds
        // nothing.
        for (BasicBlock* b : live_blocks_) out[b->label] = State{all_, FieldSet()};
        std::deque<std::string> worklist{"entry"};
        std::unordered_set<std::string> queued{"entry"};
        while (!worklist.empty()) {
            std::string label = worklist.front();
            worklist.pop_front();
            queued.erase(label);
            BasicBlock* block = by_label_.at(label);
            State start{FieldSet(), FieldSet()};
            // The entry block begins with nothing assigned, even if a loop leads back to it.
            if (label != "entry") {
                start.must = all_;
                auto it = preds_.find(label);
                if (it != preds_.end())
                    for (const std::string& p : it->second) {
                        // If one predecessor ends with fields 0 and 1 and the other with field 0
                        // only, the block starts with `must` {0} and `may` {0, 1}.
                        start.must = start.must & out[p].must;
                        start.may = start.may | out[p].may;
                    }
            }
            // The first visit always counts as a change; a block whose result happened to equal
            // its initial value would otherwise never queue its successors. The loop ends because
            // `must` only shrinks and `may` only grows from one visit to the next.
            bool first = !in.count(label);
            in[label] = start;
            State end = walk(*block, start, false);
            State& prev = out[label];
            bool changed = first || !(end.must == prev.must) || !(end.may == prev.may);
            prev = end;
            if (changed)
                for (const std::string& succ : block->next_blocks)
                    if (by_label_.count(succ) && !queued.count(succ)) {
                        queued.insert(succ);
                        worklist.push_back(succ);
                    }
        }
        // Errors are raised only now, because the sets were still optimistic while the loop was
        // running. Going by block order also makes the first error reported independent of the
        // worklist order.
        for (BasicBlock* b : live_blocks_) {
            auto it = in.find(b->label);
            if (it != in.end()) walk(*b, it->second, true);
        }
    }

private:
    // Applies a block's instructions to the incoming sets and returns the outgoing ones. Both
    // phases use this code, so the checks see exactly the sets that were propagated; `check` only
    // switches the errors on.
    State walk(const BasicBlock& block, State st, bool check) {
        static const std::vector<Escape> kNone;
        const std::vector<Escape>* escapes = &kNone;
        if (check) {
            auto it = escapes_.find(block.label);
            if (it != escapes_.end()) escapes = &it->second;
        }
        std::size_t next_escape = 0;
        std::size_t i = 0;
        for (const Instruction& instr : block.instructions) {
            if (check)
                for (; next_escape < escapes->size() && (*escapes)[next_escape].index <= i; ++next_escape)
                    judge_escape((*escapes)[next_escape], st, true);
            const Opcode op = instr.op();
            // Only accesses through the receiver's own temp count; storing to another object of
            // the same class changes nothing here.
            const bool on_self = (op == Opcode::LOAD_FIELD || op == Opcode::STORE_FIELD) &&
                                 instr.get(Operand::obj_temp) == std::optional<std::int64_t>(self_temp_);
            std::size_t field = 0;
            if (on_self) field = static_cast<std::size_t>(instr.at(Operand::field_index));
            if (check && on_self && in_base_init_ && field >= n_)
                raise_diag<Diag::base_init_touches_subclass_field>({ctx_, stmt_at(block.label, i)}, base_name_.value_or(""),
                                                                   field_name(field), class_name_);
            if (op == Opcode::CALL && ctx_.da_base_init_calls.count(&instr)) {
                // A base initialiser call assigns all base fields at once, bits 0 and 1 for a base
                // with two fields, which relies on base fields having the lowest indexes. A final
                // among them that may already be set would be assigned again.
                FieldSet bmask = FieldSet::low_bits(base_field_count_);
                if (check && (final_mask_ & bmask & st.may).any())
                    raise_diag<Diag::base_init_reassigns_final>({ctx_, stmt_at(block.label, i)}, base_name_.value_or(""));
                st.must = st.must | bmask;
                st.may = st.may | bmask;
            } else if (op == Opcode::LOAD_FIELD && on_self) {
                if (check && !st.must.test(field))
                    raise_diag<Diag::field_read_before_assigned>({ctx_, stmt_at(block.label, i)}, field_name(field));
            } else if (op == Opcode::STORE_FIELD && on_self) {
                // Testing `may` also catches a single store inside a loop: the back edge carries
                // the bit to the loop's start, and the second walk finds it set.
                if (check && final_mask_.test(field) && st.may.test(field))
                    raise_diag<Diag::final_field_assigned_twice>({ctx_, stmt_at(block.label, i)}, field_name(field));
                st.must.set(field);
                st.may.set(field);
            } else if (op == Opcode::RETURN && check && !(st.must == all_)) {
                raise_diag<Diag::init_returns_unassigned>({ctx_, stmt_at(block.label, i)}, missing(st.must));
            }
            ++i;
        }
        // What remains are statements marked after the last instruction; they are judged on the
        // block's final sets, and without the hint to assign the fields first.
        if (check)
            for (; next_escape < escapes->size(); ++next_escape) judge_escape((*escapes)[next_escape], st, false);
        return st;
    }

    // In a base initialiser any escape is an error, whatever has been assigned; elsewhere it is
    // one only while fields are missing. `followed` says whether an instruction comes after the
    // escape in its block.
    void judge_escape(const Escape& e, const State& st, bool followed) {
        if (in_base_init_)
            raise_diag<Diag::self_escapes_base_init>({ctx_, e.node}, base_name_.value_or(""), class_name_);
        if (!(st.must == all_)) {
            raise_diag<Diag::self_escapes_init>({ctx_, e.node}, missing(st.must),
                                                followed ? diag_text<Diag::assign_fields_before_escape>() : std::string());
        }
    }

    // Finds the source statement of an instruction: the last mark at or before it. With marks at
    // 0, 3 and 5, instruction 4 belongs to the statement marked 3; with no such mark the function
    // itself is the anchor.
    nb::handle stmt_at(const std::string& label, std::size_t index) const {
        nb::handle found = func_ast_;
        auto it = marks_.find(label);
        if (it != marks_.end())
            for (const auto& [stmt, mark_index] : it->second)
                if (mark_index <= index) found = stmt;
        return found;
    }

    std::string missing(const FieldSet& must) const {
        std::string out;
        for (std::size_t i = 0; i < n_; ++i)
            if (!must.test(i)) {
                if (!out.empty()) out += ", ";
                out += field_name(i);
            }
        return out;
    }

    // An index beyond the known names is shown as a number, so building a message cannot read past
    // the list.
    std::string field_name(std::size_t i) const { return i < field_names_.size() ? field_names_[i] : std::to_string(i); }

    const ControlFlowContext& ctx_;
    nb::handle func_ast_;
    std::int64_t self_temp_ = 0;
    std::string self_name_;
    std::string class_name_;
    std::vector<std::string> field_names_;
    FieldSet final_mask_;
    std::optional<std::string> base_name_;
    std::size_t base_field_count_ = 0;
    std::size_t n_ = 0;
    FieldSet all_;
    bool in_base_init_ = false;
    // Borrowed pointers into ctx.blocks, valid as long as the context keeps its blocks.
    std::vector<BasicBlock*> live_blocks_;
    std::unordered_map<std::string, BasicBlock*> by_label_;
    std::unordered_map<std::string, std::vector<std::string>> preds_;
    std::unordered_map<std::string, std::vector<std::pair<nb::object, std::size_t>>> marks_;
    std::unordered_map<std::string, std::vector<Escape>> escapes_;
};

}  // namespace

void analyze_custom_init(const ControlFlowContext& ctx, nb::handle func_ast, const std::vector<std::string>& live_labels) {
    DefiniteAssignment(ctx, func_ast, live_labels).run();
}

}  // namespace kx
