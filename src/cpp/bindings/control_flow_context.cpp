// Binding of ControlFlowContext, and the registration of the context module.
#include "bindings/context_bindings.hpp"
#include "interpreter/analysis/block_passes.hpp"

#include "host/compile_convert.hpp"
#include "host/type_convert.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

namespace kx::bind::context_bindings {

// Many properties return small views that hold a pointer to the context instead of a copy, so
// Python sees its current state. Such a view must not outlive the context: keep_alive<0, 1> ties
// the context's lifetime to the returned view, and views built from self hold a reference to the
// Python object instead. Properties that return a fresh container, such as param_name_to_temp, are
// snapshots.
void bind_context(nb::module_& m) {
    using Ctx = ControlFlowContext;
    nb::class_<Ctx>(m, "ControlFlowContext")
        .def("__init__",
             [](Ctx* self, nb::handle param_name_to_temp, std::int64_t num_params, nb::handle signature,
                nb::handle dataclass_registry, const std::string& func_name, nb::handle const_registry,
                nb::handle source_lines, nb::handle filename, nb::handle func_obj, nb::handle function_signatures,
                nb::handle resolve_symbol, nb::handle register_function) {
                 // nanobind passes __init__ storage that is allocated but not yet constructed, so
                 // the context is built in place with placement new; an assignment would work on
                 // an object that does not exist yet. The arguments go to context_args by
                 // position, so their order must match the lambda's parameters and the nb::arg
                 // list below.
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
                // The new table is filled in a local and moved in at the end. If an item fails to
                // convert, the exception leaves the context with its old types and not with half
                // of the new ones.
                TempTypes types;
                // Goes through items(), so a mapping of another class than dict is accepted as
                // well.
                for (nb::handle item : mapping.attr("items")()) {
                    nb::tuple kv = nb::borrow<nb::tuple>(item);
                    // Both forms of the type are stored: the converted one for native code and the
                    // Python object it came from as its record. This is why several methods below
                    // call refresh_records before they rely on the types.
                    types.set_with_record(host::to_int64(kv[0], "temp"), host::type_info_from_py(kv[1]),
                                          nb::borrow(kv[1]));
                }
                // The move assigns into the existing member, so a reference that Python got
                // earlier from the getter still points to the context's table and shows the new
                // contents.
                c.temp_types = std::move(types);
            },
            nb::rv_policy::reference_internal)
        .def_prop_ro("temp_compile_info",
                     [](nb::handle self) { return TempInfoMapView{&nb::cast<Ctx&>(self), nb::borrow(self)}; })
        .def_ro("next_temp", &Ctx::next_temp)
        .def_ro("num_params", &Ctx::num_params)
        .def_prop_ro("param_name_to_temp",
                     [](const Ctx& c) {
                         // A new dict is built on each read; changing it in Python does not change
                         // the context's parameters.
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
                 // The test is made by hand so that a wrong type gives the project's own
                 // TypeError. Since bool is a subclass of int, True passes and counts as temp 1,
                 // while 1.0 is refused.
                 if (!PyLong_Check(temp.ptr()))
                     host::raise_type_error(kx::diag_text<kx::Diag::temp_idx_not_int>(host::py_repr(temp)));
                 int overflow = 0;
                 // A number outside 64 bits is reported through overflow and sets no Python
                 // exception, so nothing has to be cleared before returning. For 2**63 overflow
                 // becomes 1 and the answer is False.
                 long long t = PyLong_AsLongLongAndOverflow(temp.ptr(), &overflow);
                 if (overflow) return false;  // no temp has such a number
                 // Must come before the query, so that the answer rests on the types as their
                 // Python records now stand.
                 c.temp_types.refresh_records();
                 return c.is_temp_retyping_allowed(t);
             },
             nb::arg("temp_idx"))
        .def("initialize_compile_info_for_parameters", &Ctx::initialize_compile_info_for_parameters)
        .def("initialize_root_scope",
             [](Ctx& c) {
                 // The records are refreshed first because the native call does not do it here,
                 // and the root scope would otherwise be set up from types that may be out of
                 // date.
                 c.temp_types.refresh_records();
                 c.initialize_root_scope();
             })
        // blocks and emission
        .def_prop_ro("blocks", [](Ctx& c) { return BlockListView{&c}; }, nb::keep_alive<0, 1>())
        .def_prop_ro("label_to_block", [](Ctx& c) { return LabelMapView{&c}; }, nb::keep_alive<0, 1>())
        .def_prop_rw(
            "current_block",
            [](const Ctx& c) -> nb::object {
                // The context keeps a plain pointer to its current block; block_ptr turns it into
                // the shared pointer that Python can hold. With no current block the result is
                // None.
                BlockPtr b = block_ptr(c, c.current_block);
                return b ? nb::cast(b) : nb::none();
            },
            [](Ctx& c, std::shared_ptr<BasicBlock> b) {
                // A block is accepted only if this context's map leads from its label to that very
                // object. If two contexts each have a block "loop", the label is found but the
                // addresses differ, and a ValueError follows. The count test comes first because
                // at() would throw for an unknown label. None skips the check.
                if (b && (!c.label_to_block.count(b->label) || c.label_to_block.at(b->label) != b.get()))
                    host::raise_value_error(kx::diag_text<kx::Diag::block_of_other_context>(b->label));
                // Only the plain pointer is stored, which keeps nothing alive. The check above
                // matters for that reason too: a block from elsewhere could be freed while the
                // context still pointed to it. For None, get() is null and the current block is
                // cleared.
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
        .def_prop_ro("source_lines", [](const Ctx& c) { return nb::borrow<nb::list>(c.source_lines); })
        .def_prop_ro("filename", [](const Ctx& c) { return c.filename.text().value_or(std::string()); })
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
                // The getter takes self as a handle because it needs both the native context and a
                // reference to the Python object, which the returned view holds to keep the
                // context alive.
                Ctx& c = nb::cast<Ctx&>(self);
                // No marks at all and an empty list of marks are different states: the first reads
                // as None, the second as an empty view.
                if (!c.da_marks) return nb::none();
                return nb::cast(MarkListView{&c, nb::borrow(self)});
            },
            [](Ctx& c, nb::handle marks) {
                // Assigning None removes the list, while assigning [] leaves an empty one in
                // place; afterwards the getter tells the two apart.
                if (marks.is_none()) {
                    c.da_marks.reset();
                    return;
                }
                // Collected in a local first, so a mark that cannot be converted raises without
                // touching the marks already in the context.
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
                // None clears the mask, which is not the same as an empty field set: an empty set
                // is stored and is given back as a set.
                if (v.is_none()) c.da_base_mask.reset();
                else c.da_base_mask = host::field_set_from_py(v);
            },
            nb::arg("mask").none())
        .def_prop_rw(
            "da_base_init_calls",
            [](nb::handle self) { return BaseCallSetView{&nb::cast<Ctx&>(self), nb::borrow(self)}; },
            [](Ctx& c, nb::handle calls) {
                // The set holds addresses, so calls are told apart by identity: two equal
                // instructions are two entries, and one given twice is a single entry. The
                // pointers own nothing, so the instructions have to live on elsewhere for as long
                // as the set is used.
                std::unordered_set<const Instruction*> out;
                // call_record finds the native instruction behind the Python item with the help of
                // this context. An item that makes it throw leaves the old set in place, since the
                // member is replaced only after the loop.
                for (nb::handle item : calls) out.insert(&call_record(c, item));
                c.da_base_init_calls = std::move(out);
            })
        .def_prop_ro("world_result_temps", [](Ctx& c) { return TempSetView{&c}; }, nb::keep_alive<0, 1>())
        .def_rw("world_call_allowed", &Ctx::world_call_allowed)
        // validations
        .def("validate_temp_producers",
             [](Ctx& c) {
                 // Each of the four validations refreshes the type records before it runs, so that
                 // it judges the types as Python last left them. A validation added here needs the
                 // same step.
                 c.temp_types.refresh_records();
                 // The kx:: prefix names the free function that does the checking; the binding has
                 // the same name but only prepares the context for it.
                 kx::validate_temp_producers(c);
             })
        .def("validate_single_use_instructions",
             [](Ctx& c) {
                 c.temp_types.refresh_records();
                 kx::validate_single_use_instructions(c);
             })
        .def("validate_fresh_list_literals",
             [](Ctx& c) {
                 c.temp_types.refresh_records();
                 kx::validate_fresh_list_literals(c);
             })
        .def("validate_no_placeholder_list_types",
             [](Ctx& c) {
                 c.temp_types.refresh_records();
                 kx::validate_no_placeholder_list_types(c);
             });
}

}  // namespace kx::bind::context_bindings

namespace kx::bind {

// The helper types are registered in the same module as the context that hands them out. nanobind
// can convert a bound object only once its type is registered, so a new view type returned by a
// property needs its own bind call here; without one, reading that property raises a TypeError.
KX_BINDINGS("control_flow_context") {
    using namespace context_bindings;
    nb::module_ m = submodule(root, "control_flow_context");
    bind_blocks(m);
    bind_loop_stack(m);
    bind_views(m);
    bind_base_call_set(m);
    bind_temp_info_map(m);
    bind_scope(m);
    bind_record_list(m);
    bind_temp_compile_info(m);
    bind_temp_types(m);
    // Comes last, after the views, scopes and lists that its properties return.
    bind_context(m);
}

}  // namespace kx::bind
