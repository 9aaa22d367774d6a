/*
 * Makes the C++ listing formatters callable from Python under the `function_formatters` submodule.
 * Functions whose parameters already fit are bound directly; the others go through a lambda that
 * passes the arguments on or converts them. Every argument is declared to accept None, so nanobind
 * does not refuse a None before the C++ code sees it.
 */
#include "bindings/registry.hpp"
#include "host/host.hpp"
#include "interpreter/driver/function_formatters.hpp"

#include <nanobind/stl/string.h>

KX_BINDINGS("function_formatters") {
    nb::module_ m = kx::bind::submodule(root, "function_formatters");
    m.def("_format_type", &kx::format_type, nb::arg("type_dict").none());
    m.def("_format_type_with_storage", &kx::format_type_with_storage, nb::arg("type_dict").none());
    m.def("_temp_annotation", &kx::temp_annotation, nb::arg("temp").none(), nb::arg("temp_types").none());
    m.def(
        "_format_instruction",
        [](nb::handle instr, nb::handle index, nb::handle temp_types, nb::handle label_to_index, nb::handle prog) {
            return kx::format_instruction(instr, index, temp_types, label_to_index, prog);
        },
        nb::arg("instr").none(), nb::arg("index").none(), nb::arg("temp_types").none() = nb::none(),
        nb::arg("label_to_index").none() = nb::none(), nb::arg("prog").none() = nb::none());
    m.def(
        "_format_function_instructions",
        [](nb::handle prog, nb::handle func_name, nb::handle include_details) {
            // The flag is taken as any Python object and reduced to its truth value here, so None
            // turns the details off, whereas leaving the argument out gives True.
            return kx::format_function_instructions(prog, func_name, kx::host::truthy(include_details));
        },
        nb::arg("prog").none(), nb::arg("func_name").none(), nb::arg("include_details").none() = nb::bool_(true));
    m.def("_get_function_metadata", &kx::get_function_metadata, nb::arg("prog").none(), nb::arg("func_name").none());
    m.def("_format_function_metadata", &kx::format_function_metadata, nb::arg("prog").none(),
          nb::arg("func_name").none());
    m.def("_get_label_to_block", &kx::get_label_to_block, nb::arg("block_structure").none());
    m.def("_get_all_instructions", &kx::get_all_instructions, nb::arg("block_structure").none());
}
