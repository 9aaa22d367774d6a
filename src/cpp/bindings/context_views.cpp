// Bindings of the live views of the context's lists, sets and maps.
#include "bindings/context_bindings.hpp"
#include "host/type_convert.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

namespace kx::bind::context_bindings {

// Registers the Python classes through which a script reads and edits the context's collections.
// The shared helpers supply the reading methods, which work on a snapshot built for that call, so
// a loop over a view walks a copy and does not notice later edits. The editing methods defined
// here act directly on the context or scope behind the view. Those that take host values convert
// them before they change anything, and a missing key or bad index becomes the matching Python
// error.
void bind_views(nb::module_& m) {
    auto blocks = nb::class_<BlockListView>(m, "BlockList");
    add_sequence_reads(blocks);
    // Does not touch label_to_block, so an appended block shows up in LabelMap only once its label
    // maps to it there.
    blocks.def("append", [](BlockListView& v, BlockPtr b) { v.c->blocks.push_back(std::move(b)); }, nb::arg("block"));

    auto labels = nb::class_<LabelMapView>(m, "LabelMap");
    add_mapping_reads(labels);

    auto scopes = nb::class_<ScopeStackView>(m, "ScopeStack");
    add_sequence_reads(scopes);
    scopes.def("append", [](ScopeStackView& v, ScopePtr s) { v.c->scope_stack.push_back(std::move(s)); },
               nb::arg("scope"))
        .def(
            "pop",
            [](ScopeStackView& v, std::int64_t i) {
                // The stack is never empty: its root scope stays.
                if (v.c->scope_stack.size() <= 1) host::raise_value_error(kx::diag_text<kx::Diag::pop_root_scope>());
                std::size_t at = pop_index(v.c->scope_stack.size(), i);
                // The handle is copied out before the erase destroys the stack's own slot.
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
            // Converted first, so a malformed mark raises before da_marks is created.
            DaMark mk = mark_from_py(mark);
            // An unset da_marks reads as an empty list; the first append brings it into being.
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
                // Raises on an empty list or a bad index before anything is removed.
                std::size_t at = pop_index(list.size(), i);
                // Must be read before the erase. Going through the snapshot gives the same form as
                // other reads: a tuple of a name set and the loop node or None.
                nb::object out = v.snapshot()[at];
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
                return out;
            },
            nb::arg("index") = -1);

    auto temps = nb::class_<TempSetView>(m, "TempSet");
    add_sequence_reads(temps);
    temps.def("add", [](TempSetView& v, std::int64_t t) { v.c->world_result_temps.insert(t); }, nb::arg("temp"))
        .def("discard", [](TempSetView& v, std::int64_t t) { v.c->world_result_temps.erase(t); }, nb::arg("temp"))
        .def("remove",
             [](TempSetView& v, std::int64_t t) {
                 // The erase reports how many entries went, so 0 means the temp was not there.
                 // Unlike discard, that raises KeyError.
                 if (!v.c->world_result_temps.erase(t)) host::raise_key_error(nb::int_(t));
             },
             nb::arg("temp"));

    auto vars = nb::class_<VariablesView>(m, "ScopeVariables");
    add_mapping_reads(vars);
    vars.def("__setitem__",
             [](VariablesView& v, const std::string& name, nb::handle pair) {
                 auto [temp, info] = variable_from_py(pair);
                 // The record is passed along with the type read from it, so a later read can
                 // return the host's own object.
                 v.s->define(name, temp, host::type_info_from_py(info), info);
             })
        .def("__delitem__",
             [](VariablesView& v, const std::string& name) {
                 if (!v.s->remove(name)) host::raise_key_error(nb::str(name.c_str()));
             })
        .def("pop",
            [](VariablesView& v, const std::string& name, nb::args rest) -> nb::object {
                if (rest.size() > 1) host::raise_type_error(kx::diag_text<kx::Diag::pop_too_many_arguments>());
                // The local test guards the lookup, so only a name defined in this very scope can
                // be popped. Otherwise the default is returned if one was given, else KeyError is
                // raised.
                const Variable* var = v.s->is_defined_locally(name) ? v.s->lookup(name) : nullptr;
                if (!var) {
                    if (rest.size() == 1) return nb::borrow(rest[0]);
                    host::raise_key_error(nb::str(name.c_str()));
                }
                // Built before the removal, because var refers to the entry that is about to go.
                nb::object out = variable_to_py(var);
                v.s->remove(name);
                return out;
            });

    auto retired = nb::class_<RetiredView>(m, "ScopeRetired");
    add_mapping_reads(retired);
    // Reasons can be entered or read through this view, but it offers no way to take one out.
    retired.def("__setitem__",
                [](RetiredView& v, const std::string& name, std::string reason) { v.s->retire(name, std::move(reason)); });
}

void bind_base_call_set(nb::module_& m) {
    auto calls = nb::class_<BaseCallSetView>(m, "BaseInitCalls");
    // The snapshot's own membership test is left out because it holds only (label, index) pairs,
    // so a record or an id would not be found in it. The replacement resolves the item to a record
    // and tests that record's address.
    add_sequence_reads(calls, false);
    calls.def("__contains__",
              [](const BaseCallSetView& v, nb::handle item) {
                  // An item that names nothing gives null and so False, not an error.
                  const Instruction* rec = find_record(*v.c, item);
                  return rec != nullptr && v.c->da_base_init_calls.count(rec) > 0;
              })
        .def("add", [](BaseCallSetView& v, nb::handle item) { v.c->da_base_init_calls.insert(&call_record(*v.c, item)); },
             nb::arg("record"))
        .def("discard",
             [](BaseCallSetView& v, nb::handle item) {
                 // Uses find_record rather than call_record, so discarding an unknown dict does
                 // not store it in the context as a side effect.
                 if (const Instruction* rec = find_record(*v.c, item)) v.c->da_base_init_calls.erase(rec);
             },
             nb::arg("record"));
}

void bind_temp_info_map(nb::module_& m) {
    auto infos = nb::class_<TempInfoMapView>(m, "TempCompileInfoMap");
    add_mapping_reads(infos);
    // Accepts the same range that the snapshot shows: with next_temp 4 and six stored records,
    // temps 0 to 3 can be set and 4 is refused.
    infos.def("__setitem__", [](TempInfoMapView& v, std::int64_t temp, const TempCompileInfo& info) {
        // Only get_temp and the parameter set-up number temps.
        if (temp < 0 || temp >= v.c->next_temp || static_cast<std::size_t>(temp) >= v.c->temp_compile_info.size())
            host::raise_value_error(kx::diag_text<kx::Diag::temp_not_numbered>(std::to_string(temp)));
        // Assigns into the existing slot, so records handed out earlier by a read, which refer to
        // that slot, show the new contents. Later changes to the info passed in do not replace the
        // slot's own fields.
        v.c->temp_compile_info[static_cast<std::size_t>(temp)] = info;
    });
}

}  // namespace kx::bind::context_bindings
