// Bindings of the block classes: BasicBlock, LabelGenerator, LoopContext and
// the live loop stack.
#include "bindings/context_bindings.hpp"
#include "host/compile_convert.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

namespace kx::bind::context_bindings {

// Registers the block, label and loop types. Counters and flags are exposed read-write, so the
// host can set them directly; the instruction list has no setter and grows through
// add_instruction.
void bind_blocks(nb::module_& m) {
    nb::class_<BasicBlock>(m, "BasicBlock")
        .def(nb::new_([](std::string label) { return std::make_shared<BasicBlock>(std::move(label)); }),
             nb::arg("label"))
        .def_rw("label", &BasicBlock::label)
        .def_prop_ro("instructions", [](BasicBlock& b) { return host::block_instructions_to_py(b); })
        .def_prop_rw(
            "next_blocks", [](BasicBlock& b) { return b.successors_to_py(); },
            [](BasicBlock& b, nb::handle labels) {
                // Only a real list is accepted, so a tuple of labels raises TypeError. The check
                // comes before the assignment and leaves the old successors in place on failure.
                if (!PyList_Check(labels.ptr()))
                    host::raise_type_error(kx::diag_text<kx::Diag::next_blocks_not_labels>(host::py_repr(labels)));
                // Keeps a reference to the caller's list, not a copy. It has to be stored before
                // pull_successors runs, so that the pull works from the new list.
                b.host_next_blocks = nb::borrow(labels);
                b.pull_successors();
            })
        .def_rw("can_fall_through", &BasicBlock::can_fall_through)
        .def_rw("is_live", &BasicBlock::is_live)
        .def("add_instruction",
             [](BasicBlock& b, nb::handle instr) { b.add_instruction(host::instruction_from_py(instr)); },
             nb::arg("instr"))
        .def("__repr__", [](const BasicBlock& b) {
            // A block labelled "b1" with two instructions shows as BasicBlock(b1, 2 instructions).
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

    // The labels are read-only: a loop gets both on construction and the host cannot redirect it
    // afterwards.
    nb::class_<LoopContext>(m, "LoopContext")
        .def(nb::init<std::string, std::string>(), nb::arg("after_label"), nb::arg("loop_start_label"))
        .def_ro("after_label", &LoopContext::after_label)
        .def_ro("loop_start_label", &LoopContext::loop_start_label);
}

// Gives the host list-like access to the loops behind the `loops` pointer. Append and pop change
// that container itself, so the effect is seen by everyone who shares it.
void bind_loop_stack(nb::module_& m) {
    auto index = [](const LoopStack& s, std::int64_t i) {
        // The size is made signed first; compared as unsigned, a negative index would turn into a
        // huge number. With three loops, -1 becomes 2, while -4 becomes -1 and is refused. An
        // empty stack refuses every index.
        const auto n = static_cast<std::int64_t>(s.loops->size());
        if (i < 0) i += n;
        if (i < 0 || i >= n) {
            // The Python error must be set before python_error is thrown, because that exception
            // picks up the pending one.
            PyErr_SetString(PyExc_IndexError, kx::diag_text<kx::Diag::list_index_out_of_range>().c_str());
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
                 // NotImplemented lets Python try the other operand's comparison instead of
                 // failing.
                 if (!PySequence_Check(other.ptr())) return nb::borrow(Py_NotImplemented);
                 return nb::cast(*s.loops).attr("__eq__")(other);
             })
        .def("append", [](LoopStack& s, const LoopContext& loop) { s.loops->push_back(loop); }, nb::arg("loop"))
        .def(
            "pop",
            [index](LoopStack& s, std::int64_t i) {
                std::size_t at = index(s, i);
                // Copied out before the erase, which destroys the element or moves another into
                // its place. The default index -1 takes the innermost, last pushed loop.
                LoopContext out = (*s.loops)[at];
                s.loops->erase(s.loops->begin() + static_cast<std::ptrdiff_t>(at));
                return out;
            },
            nb::arg("index") = -1)
        .def("__repr__", [](const LoopStack& s) {
            std::string out = "[";
            // The separator goes before every entry but the first. The explicit std::string is
            // needed because two character pointers cannot be added.
            for (std::size_t i = 0; i < s.loops->size(); ++i)
                out += (i ? ", " : "") + std::string("LoopContext('") + (*s.loops)[i].after_label + "', '" +
                       (*s.loops)[i].loop_start_label + "')";
            return out + "]";
        });
}

}  // namespace kx::bind::context_bindings
