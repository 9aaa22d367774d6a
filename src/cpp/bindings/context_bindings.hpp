// Shared pieces of the bindings of the compilation context: conversions of
// the context's records to and from the host, the live views through which
// the host reads and changes the context's lists, sets and maps, and the
// binding functions of its classes (one file each).
#pragma once

#include "bindings/registry.hpp"
#include "host/host.hpp"
#include "interpreter/context/control_flow_context.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kx::bind::context_bindings {

bool is_absent(nb::handle o);
nb::object opt_int(const std::optional<std::int64_t>& v);
nb::object variable_to_py(const Variable* v);
// The host record of a temp's type: the one the host gave or read before, else
// a new one that is kept for later reads.
nb::object temp_record(TempTypes& t, std::int64_t temp);
nb::dict temp_records(TempTypes& t);
std::vector<std::pair<std::string, std::int64_t>> params_from_py(nb::handle mapping);
// The signature is stored as passed; its types are read when it is a mapping.
std::vector<TypeInfo> types_or_empty(nb::handle record, const char* key);
std::vector<std::string> strings_from_py(nb::handle seq);
std::optional<std::vector<std::string>> opt_strings(nb::handle h);
nb::list instruction_ptrs_to_py(std::span<Instruction* const> recs);
nb::object obj_or_none(host::ObjectHandle o);
std::size_t pop_index(std::size_t size, std::int64_t i);
DaMark mark_from_py(nb::handle mark);
ForTargetSnapshot for_snapshot_from_py(nb::handle entry);
std::pair<std::int64_t, nb::object> variable_from_py(nb::handle pair);

ContextArgs context_args(nb::handle param_name_to_temp, std::int64_t num_params, nb::handle signature,
                         nb::handle dataclass_registry, const std::string& func_name, nb::handle const_registry,
                         nb::handle source_lines, nb::handle filename, nb::handle func_obj,
                         nb::handle function_signatures, nb::handle resolve_symbol, nb::handle register_function);
// An instruction of the context named from the host by (block label, index).
Instruction& instruction_at(ControlFlowContext& c, nb::handle where);
// An instruction record from the host: a dict (the record itself, found by
// identity among the context's records, else kept by the context as a record
// of its own) or a (block label, index) pair.
Instruction& record_arg(ControlFlowContext& c, nb::handle instr);
// The shared handle of one of the context's blocks (blocks are shared with the
// block structure that outlives the context).
BlockPtr block_ptr(const ControlFlowContext& c, const BasicBlock* b);
// One of the context's records named by the host: the record itself (a dict,
// by identity), its id(), or (block label, index). Null when none matches.
Instruction* find_record(ControlFlowContext& c, nb::handle item);
// A base-initialiser call named by the host; a dict that is no record of the
// context yet is kept as one of its own.
Instruction& call_record(ControlFlowContext& c, nb::handle item);

// The live producer or consumer list of one TempCompileInfo as the host sees
// it: reads give the records themselves, `append` adds a record to the list.
struct RecordList {
    TempCompileInfo* info;
    bool consumers;
    RecordPtrList& records() const { return consumers ? info->consumers : info->producers; }
};

// The context's live loop stack as the host sees it (innermost last).
struct LoopStack {
    std::vector<LoopContext>* loops;
};

// ---------------------------------------------------------------------------
// Live views of the context's lists, sets and maps: the host reads them
// through a fresh snapshot and changes them through the view, so that what it
// appends or enters is what the core sees.

template <class View>
void add_sequence_reads(nb::class_<View>& cls, bool snapshot_membership = true) {
    if (snapshot_membership)
        cls.def("__contains__", [](const View& v, nb::handle x) { return v.snapshot().attr("__contains__")(x); });
    cls.def("__len__", [](const View& v) { return nb::len(v.snapshot()); })
        .def("__getitem__", [](const View& v, nb::handle i) { return v.snapshot().attr("__getitem__")(i); })
        .def("__iter__", [](const View& v) { return nb::iter(v.snapshot()); })
        .def("__eq__",
             [](const View& v, nb::handle other) -> nb::object {
                 if (nb::isinstance<View>(other)) return nb::bool_(v.snapshot().equal(nb::cast<const View&>(other).snapshot()));
                 return v.snapshot().attr("__eq__")(other);
             })
        .def("copy", [](const View& v) { return v.snapshot(); })
        .def("index", [](const View& v, nb::args a) { return v.snapshot().attr("index")(*a); })
        .def("count", [](const View& v, nb::handle x) { return v.snapshot().attr("count")(x); })
        .def("__repr__", [](const View& v) { return host::py_repr(v.snapshot()); });
}

template <class View>
void add_mapping_reads(nb::class_<View>& cls) {
    add_sequence_reads(cls);
    cls.def("keys", [](const View& v) { return v.snapshot().attr("keys")(); })
        .def("values", [](const View& v) { return v.snapshot().attr("values")(); })
        .def("items", [](const View& v) { return v.snapshot().attr("items")(); })
        .def("get", [](const View& v, nb::handle k, nb::object dflt) { return v.snapshot().attr("get")(k, dflt); },
             nb::arg("key"), nb::arg("default").none() = nb::none());
}

struct BlockListView {
    ControlFlowContext* c;
    nb::object snapshot() const { return nb::cast(c->blocks); }
};
struct LabelMapView {
    ControlFlowContext* c;
    nb::object snapshot() const {
        nb::dict d;
        for (const BlockPtr& b : c->blocks)
            if (auto it = c->label_to_block.find(b->label); it != c->label_to_block.end() && it->second == b.get())
                d[b->label.c_str()] = nb::cast(b);
        return d;
    }
};
struct ScopeStackView {
    ControlFlowContext* c;
    nb::object snapshot() const { return nb::cast(c->scope_stack); }
};
struct MarkListView {
    ControlFlowContext* c;
    nb::object owner;  // the context's host object, kept alive by the view
    nb::object snapshot() const {
        nb::list out;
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
            nb::set names;
            for (const auto& n : s.names) names.add(nb::str(n.c_str()));
            out.append(nb::make_tuple(names, obj_or_none(s.for_node)));
        }
        return out;
    }
};
struct TempSetView {
    ControlFlowContext* c;
    nb::object snapshot() const {
        nb::set s;
        for (std::int64_t t : c->world_result_temps) s.add(nb::int_(t));
        return s;
    }
};
struct VariablesView {
    ScopePtr s;
    nb::object snapshot() const {
        nb::dict d;
        for (const auto& [name, v] : s->variables()) d[name.c_str()] = variable_to_py(&v);
        return d;
    }
};
struct RetiredView {
    ScopePtr s;
    nb::object snapshot() const {
        nb::dict d;
        for (const auto& [name, reason] : s->retired()) d[name.c_str()] = reason;
        return d;
    }
};

// The context's base-initialiser calls as the host sees them: each named by
// (block label, index in its block); a record, its id() or such a pair is
// accepted wherever one is named.
struct BaseCallSetView {
    ControlFlowContext* c;
    nb::object owner;  // the context's host object, kept alive by the view
    nb::object snapshot() const {
        nb::set out;
        for (const BlockPtr& b : c->blocks)
            for (std::size_t i = 0; i < b->instructions.size(); ++i)
                if (c->da_base_init_calls.count(&b->instructions[i])) out.add(nb::make_tuple(b->label, i));
        return out;
    }
};

// The context's per-temp compile information as the host sees it: reads give
// the context's own records; entering a record for a numbered temp replaces
// that temp's record by a copy of it.
struct TempInfoMapView {
    ControlFlowContext* c;
    nb::object owner;  // the context's host object, kept alive by the view
    nb::object snapshot() const {
        nb::dict d;
        for (std::int64_t t = 0; t < c->next_temp && static_cast<std::size_t>(t) < c->temp_compile_info.size(); ++t)
            d[nb::int_(t)] = nb::cast(&c->temp_compile_info[static_cast<std::size_t>(t)],
                                      nb::rv_policy::reference_internal, owner);
        return d;
    }
};

// Binding functions, run in this order by the context module's registration.
void bind_blocks(nb::module_& m);
void bind_loop_stack(nb::module_& m);
void bind_views(nb::module_& m);
void bind_base_call_set(nb::module_& m);
void bind_temp_info_map(nb::module_& m);
void bind_scope(nb::module_& m);
void bind_record_list(nb::module_& m);
void bind_temp_compile_info(nb::module_& m);
void bind_temp_types(nb::module_& m);
void bind_context(nb::module_& m);

}  // namespace kx::bind::context_bindings
