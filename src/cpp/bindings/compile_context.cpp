// Bindings of the compilation context, the block classes, the operand-list
// pass, the function driver and the definite-assignment pass.
#include "bindings/registry.hpp"
#include "host/compile_convert.hpp"
#include "host/type_convert.hpp"
#include "interpreter/definite_assignment.hpp"
#include "interpreter/instruction_generator.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

namespace kx::bind {

namespace {

bool is_absent(nb::handle o) { return !o.is_valid() || o.is_none(); }

// The int is wrapped in nb::object so that both arms of the conditional have one type. A stored 0
// is still a value and comes back as 0, not as None.
nb::object opt_int(const std::optional<std::int64_t>& v) { return v ? nb::object(nb::int_(*v)) : nb::none(); }

// Gives the pair (temp_index, type record), the same shape that variable_from_py reads. A null
// pointer, which stands for a name that was not found, becomes None. If the variable carries a
// host record, that very object is returned, so its identity is kept; otherwise a new record is
// built from the C++ type on each read.
nb::object variable_to_py(const Variable* v) {
    if (!v) return nb::none();
    if (v->record.is_valid()) return nb::make_tuple(v->temp_index, v->record);
    return nb::make_tuple(v->temp_index, host::type_info_to_py(v->type_info));
}

// The host record of a temp's type: the one the host gave or read before, else
// a new one that is kept for later reads.
nb::object temp_record(TempTypes& t, std::int64_t temp) {
    if (nb::object rec = t.record(temp); rec.is_valid()) return rec;
    nb::object rec = host::type_info_to_py(t.at(temp));
    // Keeping the record makes two reads of one temp give the same object. Without it, a change
    // the host makes to the first result would be missing from the second.
    t.keep_record(temp, rec);
    return rec;
}

// Follows the order of the table, and takes the values from temp_record, so they are the kept
// records and not copies. The dict itself is new: adding a key to it does not touch the table, but
// changing a record found in it changes the kept one.
nb::dict temp_records(TempTypes& t) {
    nb::dict d;
    for (std::int64_t temp : t.order()) d[nb::int_(temp)] = temp_record(t, temp);
    return d;
}

// The pairs stay in the order of the mapping, which callers rely on: _is_custom_init takes the
// first one as the receiver, so {"self": 0, "x": 1} has the receiver "self". An absent mapping
// gives an empty list, not an error.
std::vector<std::pair<std::string, std::int64_t>> params_from_py(nb::handle mapping) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    if (is_absent(mapping)) return out;
    // PyMapping_Check alone is too weak, since lists and strings can be subscripted and pass it.
    // Asking for items as well gives those a TypeError that names the argument, in place of a bare
    // AttributeError on the next step.
    if (!PyMapping_Check(mapping.ptr()) || !PyObject_HasAttrString(mapping.ptr(), "items"))
        host::raise_type_error("param_name_to_temp must be a mapping of parameter name to temp, got " +
                               host::py_repr(mapping));
    nb::object items = mapping.attr("items")();
    for (nb::handle item : items) {
        // nb::borrow does not check the type, so this relies on items() yielding real tuples of
        // two, as dict.items() does.
        nb::tuple kv = nb::borrow<nb::tuple>(item);
        out.emplace_back(host::py_str(kv[0]), host::to_int64(kv[1], "parameter temp"));
    }
    return out;
}

// The signature is stored as passed; its types are read when it is a mapping.
std::vector<TypeInfo> types_or_empty(nb::handle record, const char* key) {
    // A str can be subscripted and so passes PyMapping_Check, which is why it is excluded by name.
    // A signature of another form gives an empty list here and raises nothing; the context still
    // keeps the object itself.
    if (is_absent(record) || !PyMapping_Check(record.ptr()) || PyUnicode_Check(record.ptr())) return {};
    nb::object v = host::get_optional(record, key);
    if (!v.is_valid() || v.is_none()) return {};
    return host::type_list_from_py(v);
}

// Accepts any iterable, a set included, and keeps its iteration order. A bare string would be
// split into characters, "ab" giving "a" and "b", so callers must pass a collection of names.
std::vector<std::string> strings_from_py(nb::handle seq) {
    std::vector<std::string> out;
    if (is_absent(seq)) return out;
    for (nb::handle s : seq) out.push_back(host::py_str(s));
    return out;
}

// The list is new on each call, but its items are the host form of the records pointed to. The
// pointers must therefore still be valid, which is what own_records ensures for records that came
// from the host.
nb::list instruction_ptrs_to_py(const std::vector<Instruction*>& recs) {
    nb::list out;
    for (const Instruction* r : recs) out.append(host::instruction_to_py(*r));
    return out;
}

// The live producer or consumer list of one TempCompileInfo as the host sees
// it: reads give the records themselves, `append` adds a record to the list.
struct RecordList {
    // A borrowed pointer. The keep_alive on the producers and consumers properties keeps the
    // TempCompileInfo alive for as long as the host holds this view.
    TempCompileInfo* info;
    // Selects the list: true for consumers, false for producers. records() looks the list up anew
    // on each access, so a view taken earlier also shows records that were added later.
    bool consumers;
    std::vector<Instruction*>& records() const { return consumers ? info->consumers : info->producers; }
};

void bind_record_list(nb::module_& m) {
    nb::class_<RecordList>(m, "RecordList")
        .def("__len__", [](const RecordList& l) { return l.records().size(); })
        .def("__getitem__",
             [](const RecordList& l, std::int64_t i) {
                 // The length is made signed so that negative indices count from the end, as in
                 // Python. With three records, -1 becomes 2 and is valid, while -4 becomes -1 and
                 // is rejected by the range check.
                 const auto n = static_cast<std::int64_t>(l.records().size());
                 if (i < 0) i += n;
                 if (i < 0 || i >= n) {
                     PyErr_SetString(PyExc_IndexError, "list index out of range");
                     // nb::python_error takes over the Python error that is set at this moment, so
                     // PyErr_SetString has to come before the throw.
                     throw nb::python_error();
                 }
                 return host::instruction_to_py(*l.records()[static_cast<std::size_t>(i)]);
             })
        .def("__iter__", [](const RecordList& l) { return nb::iter(instruction_ptrs_to_py(l.records())); })
        .def("__eq__",
             [](const RecordList& l, nb::handle other) -> nb::object {
                 // NotImplemented lets Python try the other operand and then fall back to
                 // identity, so comparing a view with an unrelated object, such as a number, gives
                 // False and does not raise.
                 if (!PySequence_Check(other.ptr())) return nb::borrow(Py_NotImplemented);
                 nb::object mine = instruction_ptrs_to_py(l.records());
                 // Another view is first turned into a list, because the __eq__ of a list does not
                 // know RecordList and would answer NotImplemented.
                 if (nb::isinstance<RecordList>(other)) return nb::bool_(mine.equal(nb::list(other)));
                 return mine.attr("__eq__")(other);
             })
        .def("__repr__", [](const RecordList& l) { return host::py_repr(instruction_ptrs_to_py(l.records())); })
        .def("append",
             [](RecordList& l, nb::handle record) {
                 // The producer and consumer lists hold raw pointers, so a record that comes from
                 // the host needs an owner. A deque fits because push_back leaves the addresses of
                 // its existing elements unchanged; a vector could move them when it grows and
                 // leave the earlier pointers dangling.
                 if (!l.info->own_records) l.info->own_records = std::make_shared<std::deque<Instruction>>();
                 l.info->own_records->push_back(host::instruction_from_py(record));
                 // The pointer must refer to the element stored in the deque, so it is taken only
                 // after the push. The new record then joins whichever list this view selects.
                 l.records().push_back(&l.info->own_records->back());
             },
             nb::arg("record"));
}

// Blocks are created behind a shared_ptr because the host and a context can hold the same block. A
// change made through one of them, such as setting is_live, is seen by the other.
void bind_blocks(nb::module_& m) {
    nb::class_<BasicBlock>(m, "BasicBlock")
        .def(nb::new_([](std::string label) { return std::make_shared<BasicBlock>(std::move(label)); }),
             nb::arg("label"))
        .def_rw("label", &BasicBlock::label)
        .def_prop_ro("instructions", [](BasicBlock& b) { return host::block_instructions_to_py(b); })
        .def_prop_rw(
            "next_blocks", [](BasicBlock& b) { return b.successors_to_py(); },
            [](BasicBlock& b, nb::handle labels) {
                if (!PyList_Check(labels.ptr()))
                    host::raise_type_error("next_blocks must be a list of labels, got " + host::py_repr(labels));
                // The host's own list is kept and not just its contents, so the host can edit it
                // in place later. Such an edit reaches the C++ successors only when
                // pull_successors runs again, which is why the passes bound below call it before
                // they start. The list must be stored first, since the pull reads from it.
                b.host_next_blocks = nb::borrow(labels);
                b.pull_successors();
            })
        .def_rw("can_fall_through", &BasicBlock::can_fall_through)
        .def_rw("is_live", &BasicBlock::is_live)
        .def("add_instruction",
             [](BasicBlock& b, nb::handle instr) { b.add_instruction(host::instruction_from_py(instr)); },
             nb::arg("instr"))
        .def("__repr__", [](const BasicBlock& b) {
            return "BasicBlock(" + b.label + ", " + std::to_string(b.instructions.size()) + " instructions)";
        });

    nb::class_<LabelGenerator>(m, "LabelGenerator")
        .def(nb::init<>())
        .def_rw("if_counter", &LabelGenerator::if_counter)
        .def_rw("else_counter", &LabelGenerator::else_counter)
        .def_rw("while_counter", &LabelGenerator::while_counter)
        .def_rw("block_counter", &LabelGenerator::block_counter)
        .def_rw("and_counter", &LabelGenerator::and_counter)
        .def_rw("or_counter", &LabelGenerator::or_counter)
        .def("next_if_label", &LabelGenerator::next_if_label)
        .def("next_else_label", &LabelGenerator::next_else_label)
        .def("next_after_if_label", &LabelGenerator::next_after_if_label)
        .def("next_while_label", &LabelGenerator::next_while_label)
        .def("next_after_while_label", &LabelGenerator::next_after_while_label)
        .def("next_basic_block_label", &LabelGenerator::next_basic_block_label)
        .def("next_and_id", &LabelGenerator::next_and_id)
        .def("next_or_id", &LabelGenerator::next_or_id);

    // The labels are read-only. LoopStack hands out copies of its entries, so a write to one of
    // them would not reach the stack of the context anyway.
    nb::class_<LoopContext>(m, "LoopContext")
        .def(nb::init<std::string, std::string>(), nb::arg("after_label"), nb::arg("loop_start_label"))
        .def_ro("after_label", &LoopContext::after_label)
        .def_ro("loop_start_label", &LoopContext::loop_start_label);
}

// The context's live loop stack as the host sees it (innermost last).
struct LoopStack {
    // Points into the context, which the keep_alive on the loop_stack property keeps alive while
    // the view is held. Assigning a new loop_stack replaces the contents of this same vector, so
    // an older view shows the new loops.
    std::vector<LoopContext>* loops;
};

void bind_loop_stack(nb::module_& m) {
    // Shared by reading and popping, so both follow the same index rule: negative values count
    // from the innermost loop. With two loops, -1 gives 1 and -2 gives 0, while 2 and -3 raise
    // IndexError. On an empty stack each index fails.
    auto index = [](const LoopStack& s, std::int64_t i) {
        const auto n = static_cast<std::int64_t>(s.loops->size());
        if (i < 0) i += n;
        if (i < 0 || i >= n) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            throw nb::python_error();
        }
        return static_cast<std::size_t>(i);
    };
    nb::class_<LoopStack>(m, "LoopStack")
        .def("__len__", [](const LoopStack& s) { return s.loops->size(); })
        .def("__getitem__", [index](const LoopStack& s, std::int64_t i) { return (*s.loops)[index(s, i)]; })
        .def("__iter__", [](const LoopStack& s) { return nb::iter(nb::cast(*s.loops)); })
        .def("__eq__",
             [](const LoopStack& s, nb::handle other) -> nb::object {
                 if (!PySequence_Check(other.ptr())) return nb::borrow(Py_NotImplemented);
                 return nb::cast(*s.loops).attr("__eq__")(other);
             })
        .def("append", [](LoopStack& s, const LoopContext& loop) { s.loops->push_back(loop); }, nb::arg("loop"))
        .def(
            "pop",
            [index](LoopStack& s, std::int64_t i) {
                std::size_t at = index(s, i);
                // Copied before the erase, which destroys the element or shifts later ones into
                // its place; a reference would no longer name the removed loop.
                LoopContext out = (*s.loops)[at];
                s.loops->erase(s.loops->begin() + static_cast<std::ptrdiff_t>(at));
                return out;
            },
            nb::arg("index") = -1)
        .def("__repr__", [](const LoopStack& s) {
            std::string out = "[";
            for (std::size_t i = 0; i < s.loops->size(); ++i)
                out += (i ? ", " : "") + std::string("LoopContext('") + (*s.loops)[i].after_label + "', '" +
                       (*s.loops)[i].loop_start_label + "')";
            return out + "]";
        });
}

// The C++ side marks an unset host object by a null nb::object. Python code cannot receive a null,
// so it is turned into None here.
nb::object obj_or_none(const nb::object& o) { return o.is_valid() ? o : nb::none(); }

// ---------------------------------------------------------------------------
// Live views of the context's lists, sets and maps: the host reads them
// through a fresh snapshot and changes them through the view, so that what it
// appends or enters is what the core sees.

template <class View>
void add_sequence_reads(nb::class_<View>& cls, bool snapshot_membership = true) {
    // False is passed for BaseInitCalls, which binds its own __contains__. Its snapshot holds only
    // (label, index) pairs, so the plain test would miss records and ids.
    if (snapshot_membership)
        cls.def("__contains__", [](const View& v, nb::handle x) { return v.snapshot().attr("__contains__")(x); });
    // Each operation builds the whole snapshot, even __len__, so its cost grows with the size of
    // the container; code that reads in a loop should take one copy() first. In return, a running
    // iterator is not disturbed when the host appends to the view, because it walks the older
    // snapshot.
    cls.def("__len__", [](const View& v) { return nb::len(v.snapshot()); })
        .def("__getitem__", [](const View& v, nb::handle i) { return v.snapshot().attr("__getitem__")(i); })
        .def("__iter__", [](const View& v) { return nb::iter(v.snapshot()); })
        .def("__eq__",
             [](const View& v, nb::handle other) -> nb::object {
                 // The other view is replaced by its snapshot too, since the comparison of a list,
                 // set or dict would not recognise a view object.
                 if (nb::isinstance<View>(other)) return nb::bool_(v.snapshot().equal(nb::cast<const View&>(other).snapshot()));
                 return v.snapshot().attr("__eq__")(other);
             })
        .def("copy", [](const View& v) { return v.snapshot(); })
        .def("index", [](const View& v, nb::args a) { return v.snapshot().attr("index")(*a); })
        .def("count", [](const View& v, nb::handle x) { return v.snapshot().attr("count")(x); })
        .def("__repr__", [](const View& v) { return host::py_repr(v.snapshot()); });
}

// For views whose snapshot is a dict. The shared reads then act on keys: iteration yields them,
// `in` tests them and __getitem__ looks one up, with a KeyError if it is missing. The keys, values
// and items results belong to one snapshot and do not follow later changes.
template <class View>
void add_mapping_reads(nb::class_<View>& cls) {
    add_sequence_reads(cls);
    cls.def("keys", [](const View& v) { return v.snapshot().attr("keys")(); })
        .def("values", [](const View& v) { return v.snapshot().attr("values")(); })
        .def("items", [](const View& v) { return v.snapshot().attr("items")(); })
        .def("get", [](const View& v, nb::handle k, nb::object dflt) { return v.snapshot().attr("get")(k, dflt); },
             nb::arg("key"), nb::arg("default").none() = nb::none());
}

// Resolves an index the way list.pop does and returns a position that can be used for an erase.
// With size 3, -1 gives 2, while 3 and -4 raise IndexError. With size 0 each index fails, and the
// message says that the list is empty.
std::size_t pop_index(std::size_t size, std::int64_t i) {
    const auto n = static_cast<std::int64_t>(size);
    if (i < 0) i += n;
    if (i < 0 || i >= n) {
        PyErr_SetString(PyExc_IndexError, size ? "pop index out of range" : "pop from empty list");
        throw nb::python_error();
    }
    return static_cast<std::size_t>(i);
}

// A window on the block list of the context. The snapshot is a new list, but it shares the blocks
// themselves, so changing a block read from it changes the one the context uses. Inserting into or
// deleting from the snapshot has no effect on the context.
struct BlockListView {
    ControlFlowContext* c;
    nb::object snapshot() const { return nb::cast(c->blocks); }
};
struct LabelMapView {
    ControlFlowContext* c;
    nb::object snapshot() const {
        nb::dict d;
        // Goes over blocks and not over the map, because the map holds raw pointers while the host
        // needs the shared handle. The dict therefore follows the order of the blocks. A block is
        // left out if its label is not registered or is registered for a different block.
        for (const BlockPtr& b : c->blocks)
            if (auto it = c->label_to_block.find(b->label); it != c->label_to_block.end() && it->second == b.get())
                d[b->label.c_str()] = nb::cast(b);
        return d;
    }
};
struct ScopeStackView {
    ControlFlowContext* c;
    // The current scope is the last item of this list. The scopes are shared, so a variable
    // defined through one of them is seen by the context as well.
    nb::object snapshot() const { return nb::cast(c->scope_stack); }
};
struct MarkListView {
    ControlFlowContext* c;
    nb::object owner;  // the context's host object, kept alive by the view
    nb::object snapshot() const {
        nb::list out;
        // Unset marks read as an empty list here. To tell "no marks are kept" from "none so far",
        // the host has to ask the da_marks property again, which gives None in the first case.
        if (c->da_marks)
            for (const DaMark& mk : *c->da_marks) out.append(nb::make_tuple(mk.stmt, mk.label, mk.index));
        return out;
    }
};
struct ForSnapshotView {
    ControlFlowContext* c;
    nb::object snapshot() const {
        nb::list out;
        for (const auto& s : c->for_target_snapshots) {
            // The names come out as a set, so their order and any duplicates are not shown. Taking
            // an entry from here and appending it again is possible, as for_snapshot_from_py
            // accepts any iterable of names.
            nb::set names;
            for (const auto& n : s.names) names.add(nb::str(n.c_str()));
            out.append(nb::make_tuple(names, obj_or_none(s.for_node)));
        }
        return out;
    }
};
// Shows the temps as a set of ints. The add, discard and remove methods of the view change the
// context directly, while a change to the set returned by copy() does not.
struct TempSetView {
    ControlFlowContext* c;
    nb::object snapshot() const {
        nb::set s;
        for (std::int64_t t : c->world_result_temps) s.add(nb::int_(t));
        return s;
    }
};
// Holds the scope by shared pointer, so the view stays usable after that scope has been popped
// from the stack, and its property needs no keep_alive. Values have the pair form of
// variable_to_py.
struct VariablesView {
    ScopePtr s;
    nb::object snapshot() const {
        nb::dict d;
        for (const auto& [name, v] : s->variables()) d[name.c_str()] = variable_to_py(&v);
        return d;
    }
};
// Owns a share of the scope, as VariablesView does. The view offers entry through __setitem__ but
// binds no deletion, so a name cannot be taken back out through it.
struct RetiredView {
    ScopePtr s;
    nb::object snapshot() const {
        nb::dict d;
        for (const auto& [name, reason] : s->retired()) d[name.c_str()] = reason;
        return d;
    }
};

DaMark mark_from_py(nb::handle mark) {
    // Any sequence of three items will do, not just a tuple. The shape is checked before any item
    // is read, so a wrong one is reported with its repr.
    if (!PySequence_Check(mark.ptr()) || PySequence_Size(mark.ptr()) != 3)
        host::raise_type_error("a mark is a (statement, block label, index) triple, got " + host::py_repr(mark));
    std::int64_t index = host::to_int64(mark[2], "mark index");
    // Tested while the value is still signed: as a size_t, -1 would turn into a huge position.
    if (index < 0) host::raise_value_error("mark index must be non-negative");
    return {nb::object(mark[0]), host::py_str(mark[1]), static_cast<std::size_t>(index)};
}

ForTargetSnapshot for_snapshot_from_py(nb::handle entry) {
    if (!PySequence_Check(entry.ptr()) || PySequence_Size(entry.ptr()) != 2)
        host::raise_type_error("a loop-target snapshot is a (names, for node) pair, got " + host::py_repr(entry));
    ForTargetSnapshot s;
    s.names = strings_from_py(entry[0]);
    nb::object node = entry[1];
    // None is stored as a null object, the form the C++ side uses for "no node". obj_or_none turns
    // it back into None on reading, so an entry survives the round trip.
    if (!node.is_none()) s.for_node = node;
    return s;
}

// Reads the shape that variable_to_py writes. The type stays an unconverted host object, because
// the caller needs it twice: once to convert it and once to keep it as the record of the variable.
std::pair<std::int64_t, nb::object> variable_from_py(nb::handle pair) {
    if (!PySequence_Check(pair.ptr()) || PySequence_Size(pair.ptr()) != 2)
        host::raise_type_error("a variable is a (temp_index, type_info) pair, got " + host::py_repr(pair));
    return {host::to_int64(pair[0], "temp_index"), nb::object(pair[1])};
}

void bind_views(nb::module_& m) {
    auto blocks = nb::class_<BlockListView>(m, "BlockList");
    add_sequence_reads(blocks);
    // Extends the list only and leaves label_to_block as it is. A block appended this way does not
    // appear in LabelMap unless its label is already registered for it, and until then the
    // current_block setter refuses it.
    blocks.def("append", [](BlockListView& v, BlockPtr b) { v.c->blocks.push_back(std::move(b)); }, nb::arg("block"));

    auto labels = nb::class_<LabelMapView>(m, "LabelMap");
    // Only reads are bound for the label map, so the host cannot register or rename a label
    // through this view.
    add_mapping_reads(labels);

    auto scopes = nb::class_<ScopeStackView>(m, "ScopeStack");
    add_sequence_reads(scopes);
    scopes.def("append", [](ScopeStackView& v, ScopePtr s) { v.c->scope_stack.push_back(std::move(s)); },
               nb::arg("scope"))
        .def(
            "pop",
            [](ScopeStackView& v, std::int64_t i) {
                // The stack is never empty: its root scope stays.
                if (v.c->scope_stack.size() <= 1) host::raise_value_error("Cannot pop root scope");
                std::size_t at = pop_index(v.c->scope_stack.size(), i);
                // The copied shared pointer keeps the scope alive across the erase. Without it, a
                // scope held by nothing but the stack would be destroyed before it could be
                // returned.
                ScopePtr out = v.c->scope_stack[at];
                v.c->scope_stack.erase(v.c->scope_stack.begin() + static_cast<std::ptrdiff_t>(at));
                return out;
            },
            nb::arg("index") = -1);

    auto marks = nb::class_<MarkListView>(m, "MarkList");
    add_sequence_reads(marks);
    marks.def(
        "append",
        [](MarkListView& v, nb::handle mark) {
            // Converted before the list is touched, so a bad triple raises without turning unset
            // marks into an empty list.
            DaMark mk = mark_from_py(mark);
            // The host may have set da_marks to None while it still held this view. Appending then
            // starts a new list, and da_marks is no longer None afterwards.
            if (!v.c->da_marks) v.c->da_marks.emplace();
            v.c->da_marks->push_back(std::move(mk));
        },
        nb::arg("mark"));

    auto fors = nb::class_<ForSnapshotView>(m, "ForTargetSnapshots");
    add_sequence_reads(fors);
    fors.def("append", [](ForSnapshotView& v, nb::handle e) { v.c->for_target_snapshots.push_back(for_snapshot_from_py(e)); },
             nb::arg("entry"))
        .def(
            "pop",
            [](ForSnapshotView& v, std::int64_t i) {
                auto& list = v.c->for_target_snapshots;
                std::size_t at = pop_index(list.size(), i);
                // Read through the snapshot before the erase, so the result has the same (names,
                // node) form as an ordinary read. After the erase, the same position would name
                // the next entry or none.
                nb::object out = v.snapshot()[at];
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
                return out;
            },
            nb::arg("index") = -1);

    auto temps = nb::class_<TempSetView>(m, "TempSet");
    add_sequence_reads(temps);
    // Adding a temp that is already there, or discarding one that is not, does nothing. Only
    // remove complains about a missing temp, with a KeyError, as with a Python set.
    temps.def("add", [](TempSetView& v, std::int64_t t) { v.c->world_result_temps.insert(t); }, nb::arg("temp"))
        .def("discard", [](TempSetView& v, std::int64_t t) { v.c->world_result_temps.erase(t); }, nb::arg("temp"))
        .def("remove",
             [](TempSetView& v, std::int64_t t) {
                 if (!v.c->world_result_temps.erase(t)) host::raise_key_error(nb::int_(t));
             },
             nb::arg("temp"));

    auto vars = nb::class_<VariablesView>(m, "ScopeVariables");
    add_mapping_reads(vars);
    vars.def("__setitem__",
             [](VariablesView& v, const std::string& name, nb::handle pair) {
                 auto [temp, info] = variable_from_py(pair);
                 // The converted type is what the core works with, and the original record is kept
                 // beside it so that a later read returns the same object. If the conversion
                 // raises, define is not reached and the scope stays unchanged.
                 v.s->define(name, temp, host::type_info_from_py(info), info);
             })
        .def("__delitem__",
             [](VariablesView& v, const std::string& name) {
                 if (!v.s->remove(name)) host::raise_key_error(nb::str(name.c_str()));
             })
        .def("pop",
            [](VariablesView& v, const std::string& name, nb::args rest) -> nb::object {
                // The default is collected through nb::args because None is a valid default and
                // must differ from giving none at all. For a missing name, pop("x") raises
                // KeyError, while pop("x", None) returns None.
                if (rest.size() > 1) host::raise_type_error("pop expected at most 2 arguments");
                // The local test comes first so that a name which lookup would find through a
                // parent scope is not taken for one of this scope's own.
                const Variable* var = v.s->is_defined_locally(name) ? v.s->lookup(name) : nullptr;
                if (!var) {
                    if (rest.size() == 1) return nb::borrow(rest[0]);
                    host::raise_key_error(nb::str(name.c_str()));
                }
                // Built while the entry still exists: var points at the variable stored in the
                // scope and must not be used once remove has run.
                nb::object out = variable_to_py(var);
                v.s->remove(name);
                return out;
            });

    auto retired = nb::class_<RetiredView>(m, "ScopeRetired");
    add_mapping_reads(retired);
    retired.def("__setitem__",
                [](RetiredView& v, const std::string& name, std::string reason) { v.s->retire(name, std::move(reason)); });
}

void bind_scope(nb::module_& m) {
    nb::class_<Scope>(m, "Scope")
        .def(nb::new_([](std::shared_ptr<Scope> parent, std::optional<std::string> kind,
                         std::optional<std::int64_t> lineno) {
                 return std::make_shared<Scope>(std::move(parent), std::move(kind), lineno);
             }),
             nb::arg("parent").none() = nb::none(), nb::arg("kind").none() = nb::none(),
             nb::arg("lineno").none() = nb::none())
        .def_prop_ro("parent", [](const Scope& s) { return s.parent; })
        .def_prop_ro("variables", [](ScopePtr s) { return VariablesView{std::move(s)}; })
        .def_ro("kind", &Scope::kind)
        .def_ro("lineno", &Scope::lineno)
        .def_prop_ro("retired", [](ScopePtr s) { return RetiredView{std::move(s)}; })
        .def("lookup", [](const Scope& s, const std::string& name) { return variable_to_py(s.lookup(name)); },
             nb::arg("name"))
        .def("define",
             [](Scope& s, const std::string& name, std::int64_t temp, nb::handle type_info) {
                 // Works like assignment through ScopeVariables: the type is converted for the
                 // core, and the object passed in is kept as the record of the variable.
                 s.define(name, temp, host::type_info_from_py(type_info), nb::borrow(type_info));
             },
             nb::arg("name"), nb::arg("temp_index"), nb::arg("type_info"))
        .def("is_defined_locally", &Scope::is_defined_locally, nb::arg("name"))
        .def("find_retired",
             [](const Scope& s, const std::string& name) -> nb::object {
                 // The pointer refers to text held by the C++ side, so it is copied into a Python
                 // string at once. Null means that no reason was found and becomes None, which
                 // keeps it apart from an empty reason.
                 const std::string* r = s.find_retired(name);
                 return r ? nb::object(nb::str(r->c_str())) : nb::none();
             },
             nb::arg("name"))
        .def("retire", &Scope::retire, nb::arg("name"), nb::arg("reason"));
}

void bind_temp_info(nb::module_& m) {
    bind_record_list(m);
    nb::class_<TempCompileInfo>(m, "TempCompileInfo")
        .def(nb::new_([](nb::handle producers, nb::handle consumers, bool prevent_retyping, bool fresh_list_literal,
                         bool fresh_ndarray, bool fresh_list, nb::object origin_node, bool was_back_patched) {
                 TempCompileInfo i;
                 // Converts each host record into one that this object owns and stores a pointer
                 // to it. Both lists share one deque. A record passed as producer and as consumer
                 // is converted twice, so the two pointers differ. None leaves a list empty and
                 // makes no deque.
                 auto take = [&](nb::handle records, std::vector<Instruction*>& into) {
                     if (records.is_none()) return;
                     if (!i.own_records) i.own_records = std::make_shared<std::deque<Instruction>>();
                     for (nb::handle r : records) {
                         i.own_records->push_back(host::instruction_from_py(r));
                         into.push_back(&i.own_records->back());
                     }
                 };
                 take(producers, i.producers);
                 take(consumers, i.consumers);
                 i.prevent_retyping = prevent_retyping;
                 i.fresh_list_literal = fresh_list_literal;
                 i.fresh_ndarray = fresh_ndarray;
                 i.fresh_list = fresh_list;
                 // None is kept as a null object, matching the property setter below, so C++ code
                 // has a single form of "no node" to test for.
                 if (!origin_node.is_none()) i.origin_node = origin_node;
                 i.was_back_patched = was_back_patched;
                 // Returning by value moves or copies the shared pointer to the deque, not the
                 // deque itself, so the pointers already placed in producers and consumers stay
                 // valid.
                 return i;
             }),
             nb::arg("producers").none() = nb::none(), nb::arg("consumers").none() = nb::none(),
             nb::arg("prevent_retyping") = false, nb::arg("fresh_list_literal") = false,
             nb::arg("fresh_ndarray") = false, nb::arg("fresh_list") = false,
             nb::arg("origin_node").none() = nb::none(), nb::arg("was_back_patched") = false)
        .def_prop_ro("producers", [](TempCompileInfo& i) { return RecordList{&i, false}; }, nb::keep_alive<0, 1>())
        .def_prop_ro("consumers", [](TempCompileInfo& i) { return RecordList{&i, true}; }, nb::keep_alive<0, 1>())
        .def_rw("prevent_retyping", &TempCompileInfo::prevent_retyping)
        .def_rw("fresh_list_literal", &TempCompileInfo::fresh_list_literal)
        .def_rw("fresh_ndarray", &TempCompileInfo::fresh_ndarray)
        .def_rw("fresh_list", &TempCompileInfo::fresh_list)
        .def_prop_rw(
            "origin_node",
            [](const TempCompileInfo& i) -> nb::object { return i.origin_node.is_valid() ? i.origin_node : nb::none(); },
            [](TempCompileInfo& i, nb::object node) { i.origin_node = node.is_none() ? nb::object() : node; },
            nb::arg("node").none())
        .def_rw("was_back_patched", &TempCompileInfo::was_back_patched)
        .def_prop_ro("is_ssa", &TempCompileInfo::is_ssa)
        .def_prop_ro("is_local", &TempCompileInfo::is_local)
        .def_prop_ro("is_parameter", &TempCompileInfo::is_parameter)
        .def_prop_ro("has_single_consumer", &TempCompileInfo::has_single_consumer)
        .def_prop_ro("is_dead_code", &TempCompileInfo::is_dead_code);

    // The context's live temp-type table: reads give TempInfo dicts, writes convert.
    nb::class_<TempTypes>(m, "TempTypes")
        .def("__getitem__", [](TempTypes& t, std::int64_t k) { return temp_record(t, k); })
        .def("__setitem__",
             [](TempTypes& t, std::int64_t k, nb::handle v) {
                 // Keeps the object that was passed along with its converted type, so reading the
                 // temp back gives the same dict and not a rebuilt one. A record that cannot be
                 // converted raises before the table changes.
                 t.set_with_record(k, host::type_info_from_py(v), nb::borrow(v));
             })
        .def("__delitem__",
             [](TempTypes& t, std::int64_t k) {
                 if (!t.erase(k)) host::raise_key_error(nb::int_(k));
             })
        .def("__contains__", [](const TempTypes& t, nb::handle k) {
            // A key that is not an int is simply not in the table, as with a dict. The type test
            // must come first, because to_int64 is the converting call and reports a wrong type as
            // an error.
            return PyLong_Check(k.ptr()) && t.contains(host::to_int64(k, "temp"));
        })
        .def("__len__", &TempTypes::size)
        .def("__iter__", [](const TempTypes& t) { return nb::iter(nb::cast(t.order())); })
        .def("keys", [](const TempTypes& t) { return nb::cast(t.order()); })
        .def("items", [](TempTypes& t) { return temp_records(t).attr("items")(); })
        .def("values", [](TempTypes& t) { return temp_records(t).attr("values")(); })
        .def("get",
             [](TempTypes& t, std::int64_t k, nb::object dflt) -> nb::object {
                 // Membership is tested first, so a missing temp gives the default and no record
                 // is built or kept for it.
                 return t.contains(k) ? temp_record(t, k) : dflt;
             },
             nb::arg("key"), nb::arg("default").none() = nb::none())
        .def("__eq__",
             [](TempTypes& t, nb::handle other) -> nb::object {
                 if (!PyMapping_Check(other.ptr())) return nb::borrow(Py_NotImplemented);
                 return temp_records(t).attr("__eq__")(other);
             })
        .def("copy", [](TempTypes& t) { return temp_records(t); })
        .def("__repr__", [](TempTypes& t) { return host::py_repr(temp_records(t)); });
}

// Gathers the host's arguments into the form the constructor takes. Host objects become owning
// references, so they live as long as the context needs them. None is stored as None and not as a
// null object, which the C++ side has to allow for when it tests them.
ContextArgs context_args(nb::handle param_name_to_temp, std::int64_t num_params, nb::handle signature,
                         nb::handle dataclass_registry, const std::string& func_name, nb::handle const_registry,
                         nb::handle source_lines, nb::handle filename, nb::handle func_obj,
                         nb::handle function_signatures, nb::handle resolve_symbol, nb::handle register_function) {
    ContextArgs a;
    a.param_name_to_temp = params_from_py(param_name_to_temp);
    a.num_params = num_params;
    a.signature = nb::borrow(signature);
    // The signature is used twice: whole, as the object the host reads back, and as the lists of
    // input and output types. If it is None or not a mapping, both lists are empty, and so is one
    // whose key is missing.
    a.inputs = types_or_empty(signature, "inputs");
    a.outputs = types_or_empty(signature, "outputs");
    a.dataclass_registry = nb::borrow(dataclass_registry);
    a.func_name = func_name;
    a.const_registry = nb::borrow(const_registry);
    a.source_lines = nb::borrow(source_lines);
    a.filename = is_absent(filename) ? std::string() : host::py_str(filename);
    a.func_obj = nb::borrow(func_obj);
    a.function_signatures = nb::borrow(function_signatures);
    a.resolve_symbol = nb::borrow(resolve_symbol);
    a.register_function = nb::borrow(register_function);
    return a;
}

// An instruction of the context named from the host by (block label, index).
Instruction& instruction_at(ControlFlowContext& c, nb::handle where) {
    if (!PyTuple_Check(where.ptr()) || PyTuple_GET_SIZE(where.ptr()) != 2)
        host::raise_type_error("expected an instruction record or a (block label, index) pair, got " +
                               host::py_repr(where));
    std::string label = host::py_str(where[0]);
    std::int64_t index = host::to_int64(where[1], "instruction index");
    // The label is checked before it->second is read. Indices are not counted from the end here:
    // -1 is an error, unlike in the list views above.
    auto it = c.label_to_block.find(label);
    if (it == c.label_to_block.end() || index < 0 || static_cast<std::size_t>(index) >= it->second->instructions.size())
        host::raise_value_error("no instruction " + std::to_string(index) + " in block '" + label + "'");
    return it->second->instructions[static_cast<std::size_t>(index)];
}

// An instruction record from the host: a dict (the record itself, found by
// identity among the context's records, else kept by the context as a record
// of its own) or a (block label, index) pair.
Instruction& record_arg(ControlFlowContext& c, nb::handle instr) {
    if (!PyDict_Check(instr.ptr())) return instruction_at(c, instr);
    // Matches by identity and not by equality, since two instructions with the same content are
    // still separate records. The search passes over each instruction in each block, so one call
    // costs time in proportion to the size of the function.
    for (const BlockPtr& b : c.blocks)
        for (Instruction& rec : b->instructions)
            if (rec.host().get() == instr.ptr()) return rec;
    for (Instruction& rec : c.detached_records)
        if (rec.host().get() == instr.ptr()) return rec;
    // The new record belongs to no block. The context owns it through detached_records, so the
    // reference returned here does not depend on a local that ends with this call.
    c.detached_records.push_back(host::instruction_from_py(instr));
    return c.detached_records.back();
}

// The shared handle of one of the context's blocks (blocks are shared with the
// block structure that outlives the context).
BlockPtr block_ptr(const ControlFlowContext& c, const BasicBlock* b) {
    // The core works with raw block pointers, but the host needs a share in the ownership.
    // Building a new shared_ptr from the raw pointer would give the block two independent owners
    // and delete it twice, so the existing handle is looked up. A null pointer, or a block that is
    // not in the list, gives a null handle.
    if (b)
        for (const BlockPtr& p : c.blocks)
            if (p.get() == b) return p;
    return BlockPtr();
}



// One of the context's records named by the host: the record itself (a dict,
// by identity), its id(), or (block label, index). Null when none matches.
Instruction* find_record(ControlFlowContext& c, nb::handle item) {
    // Applies one test to the host object of each record, first in the blocks and then among the
    // detached ones, and returns the first match. The test may be given a null pointer, for a
    // record that has no host object.
    auto by_object = [&](auto match) -> Instruction* {
        for (const BlockPtr& b : c.blocks)
            for (Instruction& rec : b->instructions)
                if (match(rec.host().get())) return &rec;
        for (Instruction& rec : c.detached_records)
            if (match(rec.host().get())) return &rec;
        return nullptr;
    };
    if (PyDict_Check(item.ptr())) return by_object([&](const void* o) { return o == item.ptr(); });
    if (PyLong_Check(item.ptr())) {
        const auto id = PyLong_AsUnsignedLongLong(item.ptr());
        // A negative int, or one that does not fit, makes the conversion set a Python error. No
        // record can have such an id, so the answer is "none", and the error is cleared because
        // leaving it set would disturb later Python calls.
        if (PyErr_Occurred()) {
            PyErr_Clear();
            return nullptr;
        }
        // In CPython, id() is the address of the object, so it can be compared with the pointer.
        // The null test keeps an id of 0 from matching a record without a host object.
        return by_object([&](const void* o) { return o && reinterpret_cast<std::uintptr_t>(o) == id; });
    }
    if (PyTuple_Check(item.ptr()) && PyTuple_GET_SIZE(item.ptr()) == 2 && PyLong_Check(PyTuple_GET_ITEM(item.ptr(), 1))) {
        auto it = c.label_to_block.find(host::py_str(item[0]));
        // An int too large for long long sets this flag and raises no Python error, so nothing has
        // to be cleared. An unknown label or an index out of range gives null, where
        // instruction_at would raise; this lets `in` and discard take such a pair quietly.
        int overflow = 0;
        long long index = PyLong_AsLongLongAndOverflow(PyTuple_GET_ITEM(item.ptr(), 1), &overflow);
        if (it == c.label_to_block.end() || overflow || index < 0 ||
            static_cast<std::size_t>(index) >= it->second->instructions.size())
            return nullptr;
        return &it->second->instructions[static_cast<std::size_t>(index)];
    }
    return nullptr;
}

// A base-initialiser call named by the host; a dict that is no record of the
// context yet is kept as one of its own.
Instruction& call_record(ControlFlowContext& c, nb::handle item) {
    // The order decides the outcome. A known record is returned as it is. An int that matched
    // nothing is an error, since no record can be made from an id. What remains goes to
    // record_arg, which adopts an unknown dict and raises for a pair that names no instruction.
    if (Instruction* rec = find_record(c, item)) return *rec;
    if (PyLong_Check(item.ptr())) host::raise_value_error("no instruction record of this function has id " + host::py_repr(item));
    return record_arg(c, item);
}

// The context's base-initialiser calls as the host sees them: each named by
// (block label, index in its block); a record, its id() or such a pair is
// accepted wherever one is named.
struct BaseCallSetView {
    ControlFlowContext* c;
    nb::object owner;  // the context's host object, kept alive by the view
    nb::object snapshot() const {
        nb::set out;
        // Walks the blocks, because the set holds only pointers and the position gives each call
        // its name: the third instruction of block "entry" appears as ("entry", 2). A detached
        // record has no position, so it is missing from the snapshot and from len(), although `in`
        // finds it.
        for (const BlockPtr& b : c->blocks)
            for (std::size_t i = 0; i < b->instructions.size(); ++i)
                if (c->da_base_init_calls.count(&b->instructions[i])) out.add(nb::make_tuple(b->label, i));
        return out;
    }
};

void bind_base_call_set(nb::module_& m) {
    auto calls = nb::class_<BaseCallSetView>(m, "BaseInitCalls");
    add_sequence_reads(calls, false);
    calls.def("__contains__",
              [](const BaseCallSetView& v, nb::handle item) {
                  // Looking an item up never adopts it: an unknown dict is simply not a member.
                  // add goes through call_record instead, which may keep the dict as a new record
                  // of the context.
                  const Instruction* rec = find_record(*v.c, item);
                  return rec != nullptr && v.c->da_base_init_calls.count(rec) > 0;
              })
        .def("add", [](BaseCallSetView& v, nb::handle item) { v.c->da_base_init_calls.insert(&call_record(*v.c, item)); },
             nb::arg("record"))
        .def("discard",
             [](BaseCallSetView& v, nb::handle item) {
                 // An item that names no record is ignored, as set.discard does with a missing
                 // value.
                 if (const Instruction* rec = find_record(*v.c, item)) v.c->da_base_init_calls.erase(rec);
             },
             nb::arg("record"));
}


// The context's per-temp compile information as the host sees it: reads give
// the context's own records; entering a record for a numbered temp replaces
// that temp's record by a copy of it.
struct TempInfoMapView {
    ControlFlowContext* c;
    nb::object owner;  // the context's host object, kept alive by the view
    nb::object snapshot() const {
        nb::dict d;
        // Both limits are needed, since the number of temps and the length of the store may
        // differ: with next_temp at 3 and eight stored entries, only 0, 1 and 2 are listed. The
        // values refer to the context's own entries, so setting a flag on one changes the context,
        // and each keeps the owner alive.
        for (std::int64_t t = 0; t < c->next_temp && static_cast<std::size_t>(t) < c->temp_compile_info.size(); ++t)
            d[nb::int_(t)] = nb::cast(&c->temp_compile_info[static_cast<std::size_t>(t)],
                                      nb::rv_policy::reference_internal, owner);
        return d;
    }
};

void bind_temp_info_map(nb::module_& m) {
    auto infos = nb::class_<TempInfoMapView>(m, "TempCompileInfoMap");
    add_mapping_reads(infos);
    infos.def("__setitem__", [](TempInfoMapView& v, std::int64_t temp, const TempCompileInfo& info) {
        // Only get_temp and the parameter set-up number temps.
        if (temp < 0 || temp >= v.c->next_temp || static_cast<std::size_t>(temp) >= v.c->temp_compile_info.size())
            host::raise_value_error("temp " + std::to_string(temp) + " has not been numbered in this function");
        // A copy, so later changes to the flags of the object passed in do not reach the context.
        // Records that came from the host stay valid, because the copy shares the deque that owns
        // them.
        v.c->temp_compile_info[static_cast<std::size_t>(temp)] = info;
    });
}

void bind_context(nb::module_& m) {
    using Ctx = ControlFlowContext;
    nb::class_<Ctx>(m, "ControlFlowContext")
        .def("__init__",
             [](Ctx* self, nb::handle param_name_to_temp, std::int64_t num_params, nb::handle signature,
                nb::handle dataclass_registry, const std::string& func_name, nb::handle const_registry,
                nb::handle source_lines, nb::handle filename, nb::handle func_obj, nb::handle function_signatures,
                nb::handle resolve_symbol, nb::handle register_function) {
                 // nanobind hands __init__ memory that is reserved but holds no object yet, so the
                 // context is built in place with placement new. An assignment would act on an
                 // object that does not exist.
                 new (self) Ctx(context_args(param_name_to_temp, num_params, signature, dataclass_registry, func_name,
                                             const_registry, source_lines, filename, func_obj, function_signatures,
                                             resolve_symbol, register_function));
             },
             nb::arg("param_name_to_temp").none(), nb::arg("num_params"), nb::arg("signature").none(),
             nb::arg("dataclass_registry").none(), nb::arg("func_name"), nb::arg("const_registry").none(),
             nb::arg("source_lines").none() = nb::none(), nb::arg("filename").none() = nb::none(),
             nb::arg("func_obj").none() = nb::none(), nb::arg("function_signatures").none() = nb::none(),
             nb::arg("resolve_symbol").none() = nb::none(), nb::arg("register_function").none() = nb::none())
        // temps
        .def_prop_rw(
            "temp_types", [](Ctx& c) -> TempTypes& { return c.temp_types; },
            [](Ctx& c, nb::handle mapping) {
                // The new table is filled completely before it replaces the old one, so an entry
                // that cannot be converted raises and leaves the types of the context as they
                // were.
                TempTypes types;
                for (nb::handle item : mapping.attr("items")()) {
                    nb::tuple kv = nb::borrow<nb::tuple>(item);
                    types.set_with_record(host::to_int64(kv[0], "temp"), host::type_info_from_py(kv[1]),
                                          nb::borrow(kv[1]));
                }
                // Moves into the existing member and does not replace it, so a TempTypes object
                // that the host fetched earlier refers to the same table and shows the new types.
                c.temp_types = std::move(types);
            },
            nb::rv_policy::reference_internal)
        .def_prop_ro("temp_compile_info",
                     [](nb::handle self) { return TempInfoMapView{&nb::cast<Ctx&>(self), nb::borrow(self)}; })
        .def_ro("next_temp", &Ctx::next_temp)
        .def_ro("num_params", &Ctx::num_params)
        .def_prop_ro("param_name_to_temp",
                     [](const Ctx& c) {
                         // A new dict on each read, so changing it does not rename or renumber the
                         // parameters of the context.
                         nb::dict d;
                         for (const auto& [n, t] : c.param_name_to_temp) d[n.c_str()] = t;
                         return d;
                     })
        .def("get_temp", &Ctx::get_temp)
        .def("register_temp_producer",
             [](Ctx& c, std::int64_t temp, nb::handle instr) { c.register_temp_producer(temp, record_arg(c, instr)); },
             nb::arg("temp_index"), nb::arg("instruction"))
        .def("register_temp_consumer",
             [](Ctx& c, std::int64_t temp, nb::handle instr) { c.register_temp_consumer(temp, record_arg(c, instr)); },
             nb::arg("temp_index"), nb::arg("instruction"))
        .def("mark_temp_prevent_retyping", &Ctx::mark_temp_prevent_retyping, nb::arg("temp_index"))
        .def("is_temp_retyping_allowed",
             [](Ctx& c, nb::handle temp) {
                 if (!PyLong_Check(temp.ptr())) host::raise_type_error("temp_idx must be an int, got " + host::py_repr(temp));
                 // An int outside the range of long long, such as 2**70, sets this flag and raises
                 // nothing, so the caller gets False for it.
                 int overflow = 0;
                 long long t = PyLong_AsLongLongAndOverflow(temp.ptr(), &overflow);
                 if (overflow) return false;  // no temp has such a number
                 // The host holds the type records themselves and may have changed one in place.
                 // They are read again here, so that the core decides on the current types; the
                 // root scope set-up and the validations below do the same before they start.
                 c.temp_types.refresh_records();
                 return c.is_temp_retyping_allowed(t);
             },
             nb::arg("temp_idx"))
        .def("initialize_compile_info_for_parameters", &Ctx::initialize_compile_info_for_parameters)
        .def("initialize_root_scope",
             [](Ctx& c) {
                 c.temp_types.refresh_records();
                 c.initialize_root_scope();
             })
        // blocks and emission
        .def_prop_ro("blocks", [](Ctx& c) { return BlockListView{&c}; }, nb::keep_alive<0, 1>())
        .def_prop_ro("label_to_block", [](Ctx& c) { return LabelMapView{&c}; }, nb::keep_alive<0, 1>())
        .def_prop_rw(
            "current_block",
            [](const Ctx& c) -> nb::object {
                // The core stores a raw pointer, so the shared handle is looked up among the
                // blocks. None is returned when no block is current.
                BlockPtr b = block_ptr(c, c.current_block);
                return b ? nb::cast(b) : nb::none();
            },
            [](Ctx& c, std::shared_ptr<BasicBlock> b) {
                // A matching label is not enough: the block must be the very object registered
                // under it, so that current_block and a lookup of the label lead to the same
                // place. The raw pointer stored below does not keep the block alive, so a block
                // unknown to the context could vanish while it is still in use.
                if (b && (!c.label_to_block.count(b->label) || c.label_to_block.at(b->label) != b.get()))
                    host::raise_value_error("block '" + b->label + "' does not belong to this context");
                // For None the shared pointer is empty and get() gives null, which leaves the
                // context without a current block.
                c.current_block = b.get();
            },
            nb::arg("block").none())
        .def_prop_ro("label_gen", [](Ctx& c) -> LabelGenerator& { return c.label_gen; },
                     nb::rv_policy::reference_internal)
        .def("get_or_create_block", [](Ctx& c, const std::string& l) { return block_ptr(c, &c.get_or_create_block(l)); },
             nb::arg("label"))
        .def("start_block", [](Ctx& c, const std::string& l) { return block_ptr(c, &c.start_block(l)); },
             nb::arg("label"))
        .def("add_instruction", [](Ctx& c, nb::handle instr) { c.add_instruction(host::instruction_from_py(instr)); },
             nb::arg("instr"))
        .def("ensure_current_block", [](Ctx& c) { return block_ptr(c, &c.ensure_current_block()); })
        .def("has_open_block", &Ctx::has_open_block)
        .def("add_jump", &Ctx::add_jump, nb::arg("target_label"))
        .def("add_conditional_jump",
             [](Ctx& c, const std::string& op, std::int64_t temp, const std::string& label) {
                 c.add_conditional_jump(op, temp, label);
             },
             nb::arg("op"), nb::arg("temp"), nb::arg("target_label"))
        // scopes
        .def_prop_ro("root_scope", [](const Ctx& c) { return c.root_scope; })
        .def_prop_ro("scope_stack", [](Ctx& c) { return ScopeStackView{&c}; }, nb::keep_alive<0, 1>())
        .def_prop_ro("current_scope", [](const Ctx& c) { return c.scope_stack.back(); })
        .def("push_scope",
             [](Ctx& c, std::optional<std::string> kind, nb::handle node) { return c.push_scope(std::move(kind), node); },
             nb::arg("kind").none() = nb::none(), nb::arg("node").none() = nb::none())
        .def("pop_scope", &Ctx::pop_scope)
        .def("lookup_variable", [](const Ctx& c, const std::string& n) { return variable_to_py(c.lookup_variable(n)); },
             nb::arg("name"))
        // loops
        .def_prop_rw(
            "loop_stack", [](Ctx& c) { return LoopStack{&c.loop_stack}; },
            [](Ctx& c, std::vector<LoopContext> v) { c.loop_stack = std::move(v); }, nb::keep_alive<0, 1>())
        .def_prop_ro("for_target_snapshots", [](Ctx& c) { return ForSnapshotView{&c}; }, nb::keep_alive<0, 1>())
        // function facts and registries
        .def_prop_ro("signature", [](const Ctx& c) { return obj_or_none(c.signature); })
        .def_ro("func_name", &Ctx::func_name)
        .def_prop_ro("source_lines", [](const Ctx& c) { return c.source_lines; })
        .def_ro("filename", &Ctx::filename)
        .def_prop_ro("func_obj", [](const Ctx& c) { return obj_or_none(c.func_obj); })
        .def_prop_ro("dataclass_registry", [](const Ctx& c) { return obj_or_none(c.dataclass_registry_obj); })
        .def_prop_ro("enum_registry", [](const Ctx& c) { return obj_or_none(c.enum_registry_obj); })
        .def_prop_ro("const_registry", [](const Ctx& c) { return obj_or_none(c.const_registry_obj); })
        .def_prop_ro("function_signatures", [](const Ctx& c) { return obj_or_none(c.function_signatures_obj); })
        .def_prop_ro("resolve_symbol", [](const Ctx& c) { return obj_or_none(c.resolve_symbol); })
        .def_prop_ro("register_function", [](const Ctx& c) { return obj_or_none(c.register_function); })
        // definite assignment and world calls
        .def_prop_rw(
            "da_marks",
            [](nb::handle self) -> nb::object {
                // The getter takes the host object and not the C++ reference, because the view
                // stores it as its owner. This keeps the context alive even when the host holds
                // nothing but the list of marks.
                Ctx& c = nb::cast<Ctx&>(self);
                if (!c.da_marks) return nb::none();
                return nb::cast(MarkListView{&c, nb::borrow(self)});
            },
            [](Ctx& c, nb::handle marks) {
                if (marks.is_none()) {
                    c.da_marks.reset();
                    return;
                }
                // Collected aside first, so a malformed mark raises and the old list stays in
                // place. Assigning the view to itself also works, since iterating over it reads a
                // snapshot.
                std::vector<DaMark> v;
                for (nb::handle mark : marks) v.push_back(mark_from_py(mark));
                c.da_marks = std::move(v);
            },
            nb::arg("marks").none())
        .def_prop_rw(
            "da_self_temp", [](const Ctx& c) { return opt_int(c.da_self_temp); },
            [](Ctx& c, std::optional<std::int64_t> v) { c.da_self_temp = v; }, nb::arg("temp").none())
        .def_prop_rw(
            "da_base_mask",
            [](const Ctx& c) -> nb::object { return c.da_base_mask ? host::field_set_to_py(*c.da_base_mask) : nb::none(); },
            [](Ctx& c, nb::handle v) {
                // None removes the mask, after which the getter answers None again; any other
                // value has to convert into a field set.
                if (v.is_none()) c.da_base_mask.reset();
                else c.da_base_mask = host::field_set_from_py(v);
            },
            nb::arg("mask").none())
        .def_prop_rw(
            "da_base_init_calls",
            [](nb::handle self) { return BaseCallSetView{&nb::cast<Ctx&>(self), nb::borrow(self)}; },
            [](Ctx& c, nb::handle calls) {
                // A new set is filled first, so an item that names no record raises before the old
                // calls are dropped. Dicts adopted before the failure stay among the detached
                // records of the context.
                std::unordered_set<const Instruction*> out;
                for (nb::handle item : calls) out.insert(&call_record(c, item));
                c.da_base_init_calls = std::move(out);
            })
        .def_prop_ro("world_result_temps", [](Ctx& c) { return TempSetView{&c}; }, nb::keep_alive<0, 1>())
        .def_rw("world_call_allowed", &Ctx::world_call_allowed)
        // validations
        .def("validate_temp_producers",
             [](Ctx& c) {
                 c.temp_types.refresh_records();
                 c.validate_temp_producers();
             })
        .def("validate_single_use_instructions",
             [](Ctx& c) {
                 c.temp_types.refresh_records();
                 c.validate_single_use_instructions();
             })
        .def("validate_fresh_list_literals",
             [](Ctx& c) {
                 c.temp_types.refresh_records();
                 c.validate_fresh_list_literals();
             })
        .def("validate_no_placeholder_list_types",
             [](Ctx& c) {
                 c.temp_types.refresh_records();
                 c.validate_no_placeholder_list_types();
             });
}

// Keeps an absent list apart from an empty one, which strings_from_py alone would merge: None
// gives no value, while [] gives an empty list of names.
std::optional<std::vector<std::string>> opt_strings(nb::handle h) {
    if (is_absent(h)) return std::nullopt;
    return strings_from_py(h);
}

}  // namespace

KX_BINDINGS("control_flow_context") {
    nb::module_ m = submodule(root, "control_flow_context");
    bind_blocks(m);
    bind_loop_stack(m);
    bind_views(m);
    bind_base_call_set(m);
    bind_temp_info_map(m);
    bind_scope(m);
    bind_temp_info(m);
    bind_context(m);
}

KX_BINDINGS("operand_converter") {
    nb::module_ m = submodule(root, "operand_converter");
    m.def(
        "add_operand_lists_to_instructions",
        [](nb::handle block_structure, nb::handle) {
            // None is accepted and does nothing, so the host can run this pass without checking
            // whether it has a block structure.
            if (is_absent(block_structure)) return;
            BlockStructure bs = host::block_structure_from_py(block_structure);
            // The host's dicts are the records as the host sees them: read them
            // again, and give them their operand lists (also when a later record fails).
            for (const BlockPtr& b : bs.blocks) {
                // Called for its effect on the records, and its result is dropped. It runs only
                // for blocks that have a host list of instructions, and before the records are
                // read again below.
                if (b->host_instructions.is_valid()) host::block_instructions_to_py(*b);
                for (Instruction& instr : b->instructions) host::reread_from_host(instr);
            }
            // Carries the results back into the host's dicts, which is how the caller sees them,
            // as the binding returns nothing. A record without a host object is skipped, because
            // there is no dict to bring up to date.
            auto publish = [&] {
                for (const BlockPtr& b : bs.blocks)
                    for (const Instruction& instr : b->instructions)
                        if (instr.host().get()) host::instruction_to_py(instr);
            };
            try {
                add_operand_lists_to_instructions(&bs);
            } catch (...) {
                // The records finished before the failure are written back first, then the same
                // exception goes on to the host.
                publish();
                throw;
            }
            publish();
        },
        nb::arg("block_structure").none(), nb::arg("function_signatures").none() = nb::none());
}

KX_BINDINGS("instruction_generator") {
    nb::module_ m = submodule(root, "instruction_generator");
    m.def(
        "_generate_instructions",
        [](nb::handle func_ast, nb::handle signature, nb::handle dataclass_registry, const std::string& func_name,
           nb::handle const_registry, nb::handle source_lines, nb::handle filename, nb::handle func_obj,
           nb::handle function_signatures, nb::handle resolve_symbol, nb::handle param_names,
           nb::handle register_function) {
            GenerateArgs a;
            a.func_ast = nb::borrow(func_ast);
            a.signature = nb::borrow(signature);
            a.dataclass_registry = nb::borrow(dataclass_registry);
            a.func_name = func_name;
            a.const_registry = nb::borrow(const_registry);
            a.source_lines = nb::borrow(source_lines);
            // An absent filename leaves the field at its default, so that None is not turned into
            // the text "None".
            if (!is_absent(filename)) a.filename = host::py_str(filename);
            a.func_obj = nb::borrow(func_obj);
            a.function_signatures = nb::borrow(function_signatures);
            a.resolve_symbol = nb::borrow(resolve_symbol);
            // Passed as an optional so that "no names given" differs from "no parameters": None
            // gives no value, and [] gives an empty list.
            a.param_names = opt_strings(param_names);
            a.register_function = nb::borrow(register_function);
            GeneratedFunction g = generate_instructions(a);
            // The host gets plain data, the block structure and the temp types as a pair. The C++
            // result is a local and ends with this call.
            return nb::make_tuple(host::block_structure_to_py(g.block_structure), host::temp_types_to_py(g.temp_types));
        },
        nb::arg("func_ast").none(), nb::arg("signature").none(), nb::arg("dataclass_registry").none(), nb::arg("func_name"),
        nb::arg("const_registry").none(), nb::arg("source_lines").none() = nb::none(),
        nb::arg("filename").none() = nb::none(), nb::arg("func_obj").none() = nb::none(),
        nb::arg("function_signatures").none() = nb::none(), nb::arg("resolve_symbol").none() = nb::none(),
        nb::arg("param_names").none() = nb::none(), nb::arg("register_function").none() = nb::none());
    m.def(
        "_compute_fall_through",
        [](std::vector<BlockPtr> blocks) {
            // The host may have edited the next_blocks lists in place, so the successors are read
            // again before the pass uses them. The blocks are the host's own, shared by pointer,
            // so the outcome shows on them and nothing is returned.
            for (const BlockPtr& b : blocks) b->pull_successors();
            compute_fall_through(blocks);
        },
        nb::arg("blocks"));
    m.def(
        "_analyze_reachability",
        [](std::vector<BlockPtr> blocks, nb::handle label_to_block, const std::string& entry_label) {
            // Holds raw pointers for the length of this call. The blocks stay alive because
            // `items`, declared below, lasts until the end and holds on to the objects it was made
            // from.
            std::unordered_map<std::string, BasicBlock*> map;
            nb::object items = label_to_block.attr("items")();
            for (nb::handle item : items) {
                nb::tuple kv = nb::borrow<nb::tuple>(item);
                map.emplace(host::py_str(kv[0]), host::block_from_py(kv[1]).get());
            }
            // The successors are refreshed through the map and not through the list of blocks, so
            // a block that only the map contains is brought up to date as well.
            for (auto& [label, block] : map) block->pull_successors();
            Reachability r = analyze_reachability(blocks, map, entry_label);
            nb::set live;
            for (const auto& l : r.live_labels) live.add(nb::str(l.c_str()));
            // The pair is (end_unreachable, live labels). The set can be given to
            // analyze_custom_init as its live_labels, which takes any iterable of names.
            return nb::make_tuple(r.end_unreachable, live);
        },
        nb::arg("blocks"), nb::arg("label_to_block"), nb::arg("entry_label") = "entry");
    m.def(
        "_is_custom_init",
        [](const std::string& func_name, nb::handle param_name_to_temp, nb::handle dataclass_registry) {
            auto params = params_from_py(param_name_to_temp);
            std::optional<std::string> receiver;
            // The first parameter in mapping order counts as the receiver, whatever its name is. A
            // function without parameters, or None for the mapping, leaves the receiver empty.
            if (!params.empty()) receiver = params.front().first;
            return is_custom_init(func_name, receiver, dataclass_registry);
        },
        nb::arg("func_name"), nb::arg("param_name_to_temp").none(), nb::arg("dataclass_registry").none());
    m.def(
        "_base_init_mask",
        [](const std::string& func_name, nb::handle dataclass_registry) -> nb::object {
            auto mask = base_init_mask(func_name, dataclass_registry);
            return mask ? host::field_set_to_py(*mask) : nb::none();
        },
        nb::arg("func_name"), nb::arg("dataclass_registry").none());
}

KX_BINDINGS("definite_assignment") {
    nb::module_ m = submodule(root, "definite_assignment");
    m.def(
        "analyze_custom_init",
        [](ControlFlowContext& ctx, nb::handle func_ast, nb::handle live_labels) {
            // The pass reads C++ state, while the host may have changed type records and
            // next_blocks lists in place. Both are read again before it starts; without this it
            // would work on old types or old edges.
            ctx.temp_types.refresh_records();
            for (const BlockPtr& b : ctx.blocks) b->pull_successors();
            analyze_custom_init(ctx, func_ast, strings_from_py(live_labels));
        },
        nb::arg("ctx"), nb::arg("func_ast"), nb::arg("live_labels"));
    m.def(
        "_statement_escapes_self",
        [](nb::handle stmt, std::optional<std::string> base_name, const std::string& self_name) -> nb::object {
            // A null object means that nothing was found and is turned into None, so the host can
            // test the result with a plain `is None`.
            nb::object r = statement_escapes_self(stmt, base_name, self_name);
            return r.is_valid() ? r : nb::none();
        },
        nb::arg("stmt").none(), nb::arg("base_name").none(), nb::arg("self_name") = "self");
    m.def(
        "_base_call_self_arg",
        [](nb::handle node, std::optional<std::string> base_name) -> nb::object {
            auto r = base_call_self_arg(node, base_name);
            // None says that the function gave no value for this node, which differs from an empty
            // list, where it did answer but with no objects.
            if (!r) return nb::none();
            nb::list out;
            for (const nb::object& o : *r) out.append(o);
            return out;
        },
        nb::arg("node").none(), nb::arg("base_name").none());
    m.def("_is_super_call", [](nb::handle node) { return is_super_call(node); }, nb::arg("node").none());
}

}  // namespace kx::bind
