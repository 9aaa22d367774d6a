// Python entry points of the operand-list pass and of the function driver.
#include "bindings/context_bindings.hpp"

#include "host/compile_convert.hpp"
#include "host/type_convert.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/registry/constant_registry.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/registry/function_registry.hpp"
#include "interpreter/driver/instruction_generator.hpp"
#include "interpreter/driver/request_gate.hpp"
#include "interpreter/driver/work_list.hpp"
#include "interpreter/eq_hash/generated_eq.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include <memory>

namespace kx::bind {

using namespace context_bindings;

KX_BINDINGS("operand_converter") {
    nb::module_ m = submodule(root, "operand_converter");
    // Runs the C++ pass over a block structure the host owns and writes the outcome back into the
    // host's own records. Nothing is returned: the host sees the change in the dicts it already
    // holds. The second argument is accepted and ignored.
    m.def(
        "add_operand_lists_to_instructions",
        [](nb::handle block_structure, nb::handle) {
            // No block structure means nothing to do, not an error.
            if (is_absent(block_structure)) return;
            BlockStructure bs = host::block_structure_from_py(block_structure);
            // The host's dicts are the records as the host sees them: read them
            // again, and give them their operand lists (also when a later record fails).
            for (const BlockPtr& b : bs.blocks) {
                // A block may carry its instructions as a host list besides the C++ ones. That
                // list is brought into step first, and then each instruction takes over what its
                // host record says, so edits made by the host count in the pass.
                if (b->host_instructions.is_valid()) host::block_instructions_to_py(*b);
                for (Instruction& instr : b->instructions) host::reread_from_host(instr);
            }
            // Writes the instructions back to their host records. Those without a host object are
            // skipped, since there is no dict to update and converting them would build one that
            // nobody reads.
            auto publish = [&] {
                for (const BlockPtr& b : bs.blocks)
                    for (const Instruction& instr : b->instructions)
                        if (instr.host().get()) host::instruction_to_py(instr);
            };
            try {
                add_operand_lists_to_instructions(&bs);
            } catch (...) {
                // The instructions handled before the failure keep their operand lists on the host
                // side too. The bare `throw` then passes on the same exception with its type
                // intact; should publishing fail as well, that newer exception is the one that
                // leaves.
                publish();
                throw;
            }
            publish();
        },
        nb::arg("block_structure").none(), nb::arg("function_signatures").none() = nb::none());
}

namespace {

// One compiled function held by the core for the program's function registry;
// its block structure and its temp types become host objects when first read.
struct CompiledResult {
    // Shared by the two deferred values below, so the function's C++ form stays in memory until
    // both of them have been let go.
    GeneratedFunction generated;
};

// Stands in for the block structure until the host reads it. Nothing is cached in this class: each
// to_py call converts again, so keeping the first result is up to the holder. compact() is const
// and still changes the result, because it works through the pointer; the result is therefore held
// as non-const here, unlike in DeferredTempTypes.
class DeferredBlockStructure final : public DeferredHostValue {
public:
    explicit DeferredBlockStructure(std::shared_ptr<CompiledResult> result) : result_(std::move(result)) {}
    nb::object to_py() const override { return host::block_structure_to_py(result_->generated.block_structure); }
    void compact() const override { result_->generated.compact(); }

private:
    std::shared_ptr<CompiledResult> result_;
};

// The same arrangement for the temp types, with read access alone and no compact() of its own.
class DeferredTempTypes final : public DeferredHostValue {
public:
    explicit DeferredTempTypes(std::shared_ptr<const CompiledResult> result) : result_(std::move(result)) {}
    nb::object to_py() const override {
        // The dense form is a plain list in which the position is the temp number, so there must
        // be no gap. `_generate_instructions` checks this before it creates a DeferredTempTypes.
        nb::list items = host::dense_temp_types_to_py(result_->generated.temp_types);
        return host::module_attr("kestrix.interpreter.function_registry", "TempTypeSequence")(items);
    }

private:
    std::shared_ptr<const CompiledResult> result_;
};

}  // namespace


KX_BINDINGS("instruction_generator") {
    nb::module_ m = submodule(root, "instruction_generator");
    nb::class_<WorkList>(m, "WorkList",
                         "The functions of a program still to compile, in registration order, and those compiled, "
                         "in the order they were compiled.")
        .def(nb::init<>())
        .def("push", [](WorkList& w, std::string name) { w.push(std::move(name)); }, nb::arg("name"))
        .def("next", &WorkList::next)
        .def("queued", &WorkList::queued)
        .def("add_compiled", [](WorkList& w, std::string name) { w.add_compiled(std::move(name)); }, nb::arg("name"))
        .def("is_compiled", &WorkList::is_compiled, nb::arg("name"))
        .def("compiled_count", &WorkList::compiled_count)
        .def("compiled_since", &WorkList::compiled_since, nb::arg("count"));
    // Takes the same four objects in the same order as RequestGate below.
    nb::class_<RequestSavepoint>(m, "RequestSavepoint",
                                 "Marks a program's registries and work list when a request begins; undo() puts "
                                 "them back as they were, release() keeps what the request did.")
        .def(nb::init<nb::handle, nb::handle, nb::handle, nb::handle>(), nb::arg("function_registry"),
             nb::arg("dataclass_registry"), nb::arg("constant_registry"), nb::arg("work_list"))
        .def("undo", &RequestSavepoint::undo)
        .def("release", &RequestSavepoint::release);
    // The type gets slots for Python's cyclic collector, because a gate is tied to host objects
    // that may refer back to it; without them such a cycle could not be found and freed.
    // `hands_off` has no default, so each caller of run must decide it, while read may go without
    // kwargs.
    nb::class_<RequestGate>(m, "RequestGate", nb::type_slots(gc_slots<RequestGate>()),
                            "Where a program's requests begin and end: run(body, args, hands_off) runs body(*args) "
                            "as one request, one at a time, whole or nothing; read(body, args) runs a read of the "
                            "program, after any request of another thread.")
        .def(nb::init<nb::handle, nb::handle, nb::handle, nb::handle>(), nb::arg("function_registry"),
             nb::arg("dataclass_registry"), nb::arg("constant_registry"), nb::arg("work_list"))
        .def("run", &RequestGate::run, nb::arg("body"), nb::arg("args"), nb::arg("hands_off"))
        .def("read", &RequestGate::read, nb::arg("body"), nb::arg("args"), nb::arg("kwargs").none() = nb::none())
        .def_prop_ro("depth", &RequestGate::depth)
        .def_prop_ro("sources", [](const RequestGate& g) { return g.sources(); })
        .def_prop_ro("handed_off", &RequestGate::handed_off)
        .def_prop_rw("data_model", [](const RequestGate& g) { return g.data_model(); },
                     [](RequestGate& g, nb::handle model) { g.set_data_model(model); }, nb::arg("model").none());
    // Compiles one function and delivers it in one of two ways. Without into_registry the host
    // gets a (block structure, temp types) pair, converted at once. With it the result stays in
    // C++, is stored in the registry under func_name, and the call returns None.
    m.def(
        "_generate_instructions",
        [](nb::handle func_ast, nb::handle signature, nb::handle dataclass_registry, const std::string& func_name,
           nb::handle const_registry, nb::handle source_lines, nb::handle filename, nb::handle func_obj,
           nb::handle function_signatures, nb::handle resolve_symbol, nb::handle param_names,
           nb::handle register_function, nb::handle into_registry) -> nb::object {
            FunctionRegistry* registry = nullptr;
            // The cast is made with implicit conversion off, so it must be a real
            // FunctionRegistry, whose own state is then changed. None is fine and selects the
            // pair; any other object is a TypeError and does not silently fall back to the pair.
            if (!is_absent(into_registry) && (!nb::try_cast(into_registry, registry, false) || registry == nullptr))
                host::raise_type_error(
                    diag_text<Diag::into_registry_not_a_function_registry>(host::py_repr(into_registry)));
            GenerateArgs a;
            a.func_ast = nb::borrow(func_ast);
            a.signature = nb::borrow(signature);
            // The registry's own record of this function, read before (as a
            // callee's): its C++ value is taken instead of reading it again.
            // Without a signature, the registry's own signature of the function
            // is compiled against.
            if (registry != nullptr) {
                if (const auto index = registry->function_index(func_name)) {
                    // Three cases for a registered function: with no signature given, the
                    // registry's is used; with the very object the registry holds, its value read
                    // earlier is reused; with any other object, even an equal one, read_signature
                    // stays unset and the given signature is what counts. The test is identity, so
                    // it costs no comparison and cannot take a changed copy for the registered
                    // one.
                    if (is_absent(signature))
                        a.read_signature = registry->signature_at(*index);
                    else if (registry->item_at(FunctionItem::Signature, *index).is(signature))
                        a.read_signature = registry->read_signature_at(*index);
                }
            }
            a.dataclass_registry = nb::borrow(dataclass_registry);
            a.func_name = func_name;
            a.const_registry = nb::borrow(const_registry);
            a.source_lines = nb::borrow(source_lines);
            // Set only when a filename was given; otherwise the field keeps the default it has in
            // GenerateArgs.
            if (!is_absent(filename)) a.filename = host::message_text(filename);
            a.func_obj = nb::borrow(func_obj);
            a.function_signatures = nb::borrow(function_signatures);
            a.resolve_symbol = nb::borrow(resolve_symbol);
            a.param_names = opt_strings(param_names);
            a.register_function = nb::borrow(register_function);
            if (registry == nullptr) {
                GeneratedFunction g = generate_instructions(a);
                return nb::make_tuple(host::block_structure_to_py(g.block_structure),
                                      host::temp_types_to_py(g.temp_types));
            }
            // Stored under the function's name as the registry's set_instructions
            // stores the pair above, with the host objects made on first read.
            auto result = std::make_shared<CompiledResult>();
            // Compiling comes before set_compiled, so a function that fails to compile throws here
            // and no result is stored for it.
            result->generated = generate_instructions(a);
            const TempTypes& types = result->generated.temp_types;
            // Each temp from 0 to size - 1 must have a type, since the conversion to a dense list
            // happens later, on first read, far from the function at fault. With size 3 and types
            // for temps 0 and 2, the loop stops at 1 and the error names the function and "1".
            for (std::size_t i = 0; i < types.size(); ++i)
                if (!types.contains(static_cast<std::int64_t>(i)))
                    raise_diag<Diag::temp_types_missing_entry>({}, func_name, std::to_string(i));
            // Taken out now and passed as a plain bool, so the registry can have this fact without
            // turning the block structure into host objects.
            const bool guarantees_return = result->generated.block_structure.guarantees_return;
            registry->set_compiled(func_name, std::make_shared<DeferredBlockStructure>(result),
                                   std::make_shared<DeferredTempTypes>(result), guarantees_return);
            return nb::none();
        },
        nb::arg("func_ast").none(), nb::arg("signature").none(), nb::arg("dataclass_registry").none(), nb::arg("func_name"),
        nb::arg("const_registry").none(), nb::arg("source_lines").none() = nb::none(),
        nb::arg("filename").none() = nb::none(), nb::arg("func_obj").none() = nb::none(),
        nb::arg("function_signatures").none() = nb::none(), nb::arg("resolve_symbol").none() = nb::none(),
        nb::arg("param_names").none() = nb::none(), nb::arg("register_function").none() = nb::none(),
        nb::arg("into_registry").none() = nb::none());
    m.def(
        "_compute_fall_through",
        [](std::vector<BlockPtr> blocks) {
            // The successors are pulled in for each block first, because the pass reads the C++
            // side of the blocks. The vector is a copy of the host's list, but its pointers lead
            // to the same blocks, so what the pass sets on them is kept after the return.
            for (const BlockPtr& b : blocks) b->pull_successors();
            compute_fall_through(blocks);
        },
        nb::arg("blocks"));
    m.def(
        "_analyze_reachability",
        [](std::vector<BlockPtr> blocks, nb::handle label_to_block, const std::string& entry_label) {
            std::unordered_map<std::string, BasicBlock*> map;
            nb::object items = label_to_block.attr("items")();
            for (nb::handle item : items) {
                nb::tuple kv = nb::borrow<nb::tuple>(item);
                map.emplace(host::py_str(kv[0]), host::block_from_py(kv[1]).get());
            }
            // Done for the blocks in the map, as labels are resolved to those. It has to finish
            // for the whole map before the analysis starts, since the walk from entry_label may
            // reach any of them.
            for (auto& [label, block] : map) block->pull_successors();
            Reachability r = analyze_reachability(blocks, map, entry_label);
            nb::set live;
            for (const auto& l : r.live_labels) live.add(nb::str(l.c_str()));
            // Returns whether the end is unreachable, then the labels found live. They come as a
            // set, so their order carries no meaning.
            return nb::make_tuple(r.end_unreachable, live);
        },
        nb::arg("blocks"), nb::arg("label_to_block"), nb::arg("entry_label") = "entry");
    m.def(
        "_is_custom_init",
        [](const std::string& func_name, nb::handle param_name_to_temp, nb::handle dataclass_registry) {
            auto params = params_from_py(param_name_to_temp);
            std::optional<std::string> receiver;
            // The receiver is taken to be the first parameter by position, whatever it is called:
            // for {"self": 0, "x": 1} it is "self". A function without parameters has none, and
            // the optional stays empty.
            if (!params.empty()) receiver = params.front().first;
            return is_custom_init(func_name, receiver, dataclass_registry);
        },
        nb::arg("func_name"), nb::arg("param_name_to_temp").none(), nb::arg("dataclass_registry").none());
    m.def(
        "_base_init_mask",
        [](const std::string& func_name, nb::handle dataclass_registry) -> nb::object {
            auto mask = base_init_mask(func_name, dataclass_registry);
            // None says that there is no mask for this function, which is a different answer from
            // a mask that names no fields.
            return mask ? host::field_set_to_py(*mask) : nb::none();
        },
        nb::arg("func_name"), nb::arg("dataclass_registry").none());
}

}  // namespace kx::bind
