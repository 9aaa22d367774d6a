// The function driver: compiles one function from its syntax tree to
// validated basic blocks with operand lists, and returns them with the temp types.
#pragma once

#include "interpreter/analysis/block_passes.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/function_registry.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

struct GenerateArgs {
    nb::object func_ast;            // ast.FunctionDef
    nb::object signature;           // host record {"inputs", "outputs", "validated_defaults"}
    // The same record as the function registry already read it, when it has:
    // its inputs and outputs stand for the record's.
    std::shared_ptr<const FunctionSignature> read_signature;
    nb::object dataclass_registry;
    std::string func_name;
    nb::object const_registry;
    nb::object source_lines;        // list of str, or None
    std::optional<std::string> filename;
    nb::object func_obj;
    nb::object function_signatures;
    nb::object resolve_symbol;
    std::optional<std::vector<std::string>> param_names;  // required (none is refused)
    nb::object register_function;
};

struct GeneratedFunction {
    BlockStructure block_structure;
    TempTypes temp_types;

    // Sizes the records and the temp types to what they hold, for a result
    // kept after its compile (pointers into them do not survive it).
    void compact();
};

GeneratedFunction generate_instructions(const GenerateArgs& args);


// The function is the __init__ (or a mangled variant, or a base body "@Base")
// of a registered class with a hand-written initialiser; `receiver` is the
// first parameter's name.
bool is_custom_init(const std::string& func_name, const std::optional<std::string>& receiver,
                    nb::handle dataclass_registry);
// Base-field mask 2^k - 1 of a base body compiled for a subclass, else none.
std::optional<FieldSet> base_init_mask(const std::string& func_name, nb::handle dataclass_registry);

}  // namespace kx
