// Bindings of TempCompileInfo and of its live producer and consumer lists.
#include "bindings/context_bindings.hpp"
#include "host/compile_convert.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

namespace kx::bind::context_bindings {

// Exposes a compile-info record to Python along with its producer and consumer lists, which are
// handed out as live views. A RecordList holds a pointer to its info and a flag picking the list:
// false for producers, true for consumers. The lists store bare Instruction pointers; instructions
// built from Python records live in the info's own_records deque, so that deque must last as long
// as the pointers into it. Reads go the other way and convert the instructions to Python at the
// time of the call.
void bind_record_list(nb::module_& m) {
    nb::class_<RecordList>(m, "RecordList")
        .def("__len__", [](const RecordList& l) { return l.records().size(); })
        .def("__getitem__",
             [](const RecordList& l, std::int64_t i) {
                 // The count is made signed so that negative indexes can be shifted: with 3
                 // records, -1 becomes 2 and is read, while -4 becomes -1 and is refused.
                 const auto n = static_cast<std::int64_t>(l.records().size());
                 if (i < 0) i += n;
                 if (i < 0 || i >= n) {
                     PyErr_SetString(PyExc_IndexError, kx::diag_text<kx::Diag::list_index_out_of_range>().c_str());
                     throw nb::python_error();
                 }
                 return host::instruction_to_py(*l.records()[static_cast<std::size_t>(i)]);
             })
        .def("__iter__", [](const RecordList& l) { return nb::iter(instruction_ptrs_to_py(l.records())); })
        .def("__eq__",
             [](const RecordList& l, nb::handle other) -> nb::object {
                 // NotImplemented, rather than False, lets Python try the other operand's
                 // comparison.
                 if (!PySequence_Check(other.ptr())) return nb::borrow(Py_NotImplemented);
                 nb::object mine = instruction_ptrs_to_py(l.records());
                 // The other view is expanded through its own iterator, so both sides are compared
                 // as converted records and not as pointers.
                 if (nb::isinstance<RecordList>(other)) return nb::bool_(mine.equal(nb::list(other)));
                 // The converted object's own __eq__ decides, and its answer is passed on
                 // untouched; that may be NotImplemented, hence the object return type.
                 return mine.attr("__eq__")(other);
             })
        .def("__repr__", [](const RecordList& l) { return host::py_repr(instruction_ptrs_to_py(l.records())); })
        .def("append",
             [](RecordList& l, nb::handle record) {
                 // An info built without records has no storage yet, so the first append creates
                 // it.
                 if (!l.info->own_records) l.info->own_records = std::make_shared<std::deque<Instruction>>();
                 // Conversion comes first, so a record that fails to convert leaves the view
                 // unchanged. A deque keeps its elements in place on push_back; a vector could
                 // move them and leave the stored pointers dangling.
                 l.info->own_records->push_back(host::instruction_from_py(record));
                 l.records().push_back(&l.info->own_records->back());
             },
             nb::arg("record"));
}

// The two list properties cannot be assigned, yet append on the view changes the info itself.
// Because the view points at the info, keep_alive<0, 1> holds the info for as long as the view
// exists.
void bind_temp_compile_info(nb::module_& m) {
    nb::class_<TempCompileInfo>(m, "TempCompileInfo")
        .def(nb::new_([](nb::handle producers, nb::handle consumers, bool prevent_retyping, bool fresh_list_literal,
                         bool fresh_ndarray, bool fresh_list, nb::object origin_node, bool was_back_patched) {
                 TempCompileInfo i;
                 // Both lists share one deque: 2 producers and 1 consumer give 3 stored records,
                 // with the consumer pointing at the third.
                 auto take = [&](nb::handle records, RecordPtrList& into) {
                     // None leaves the list empty and allocates no storage.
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
                 // Left unset for None, which the origin_node getter reports as None again.
                 if (!origin_node.is_none()) i.origin_node = origin_node;
                 i.was_back_patched = was_back_patched;
                 // Returning by value keeps the pointers good, since own_records is a shared_ptr
                 // and the instructions themselves stay where they are.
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
            [](const TempCompileInfo& i) -> nb::object { return i.origin_node.is_valid() ? host::to_object(i.origin_node) : nb::none(); },
            [](TempCompileInfo& i, nb::object node) { i.origin_node = node.is_none() ? ObjectRef() : ObjectRef(std::move(node)); },
            nb::arg("node").none())
        .def_rw("was_back_patched", &TempCompileInfo::was_back_patched)
        .def_prop_ro("is_ssa", &TempCompileInfo::is_ssa)
        .def_prop_ro("is_local", &TempCompileInfo::is_local)
        .def_prop_ro("is_parameter", &TempCompileInfo::is_parameter)
        .def_prop_ro("has_single_consumer", &TempCompileInfo::has_single_consumer)
        .def_prop_ro("is_dead_code", &TempCompileInfo::is_dead_code);

}

}  // namespace kx::bind::context_bindings
