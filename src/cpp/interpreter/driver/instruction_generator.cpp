/*
 * Compiles one function's syntax tree into basic blocks plus a table of temp types.
 * generate_instructions settles the input and output types, moves them into a ControlFlowContext,
 * gives the parameters the first temp numbers, compiles the body statements and then runs the
 * block passes over the result. Two name-based helpers decide beforehand whether the function is a
 * hand-written initialiser, which switches on extra state in the context. Parameter temps must be
 * typed before any statement is compiled, and the temp types leave the context only after the
 * passes.
 */
#include "interpreter/driver/instruction_generator.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"

#include "host/interned_names.hpp"
#include "host/type_convert.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/analysis/block_passes.hpp"
#include "interpreter/statements/statement_compiler.hpp"

#include <string>

namespace kx {

namespace {

// "Class.method" part of a registered name, without the "$" type tokens.
std::string base_of_name(const std::string& func_name) { return func_name.substr(0, func_name.find('$')); }

// The registered class object of a canonical class name, or a null object.
nb::object registered_class(nb::handle registry, const std::string& class_name) {
    const DataclassRegistry& reg = class_registry_of(registry);
    auto index = reg.canonical_index(class_name);
    // The borrow takes a reference of its own, so the result does not depend on the registry
    // keeping the class; an unknown name gives a null object, which callers test with is_valid().
    return index ? nb::borrow(reg.class_at(*index)) : nb::object();
}

}  // namespace

bool is_custom_init(const std::string& func_name, const std::optional<std::string>& receiver,
                    nb::handle dataclass_registry) {
    // For "Sub.__init__@Base$Int" the base is "Sub.__init__@Base": the class looked up is "Sub",
    // and the method compares equal to "__init__" once its "@Base" part is cut.
    const std::string base = base_of_name(func_name);
    const std::size_t dot = base.rfind('.');
    if (!receiver || dot == std::string::npos) return false;
    const std::string method = base.substr(dot + 1);
    if (method.substr(0, method.find('@')) != "__init__") return false;
    nb::object cls = registered_class(dataclass_registry, base.substr(0, dot));
    return cls.is_valid() && DataclassRegistry::class_has_custom_init(cls);
}

std::optional<FieldSet> base_init_mask(const std::string& func_name, nb::handle dataclass_registry) {
    const std::string base = base_of_name(func_name);
    const std::size_t dot = base.rfind('.');
    // Without an "@" after the last dot this is no base body, so there is no mask; that differs
    // from an empty mask.
    if (dot == std::string::npos || base.find('@', dot) == std::string::npos) return std::nullopt;
    nb::object cls = registered_class(dataclass_registry, base.substr(0, dot));
    if (!cls.is_valid()) return std::nullopt;
    std::int64_t k = DataclassRegistry::base_field_count(cls);
    // A count of 2 gives the mask 0b11; a negative count is clamped to 0 before the unsigned cast,
    // which would otherwise turn it into a huge width.
    return FieldSet::low_bits(static_cast<std::size_t>(k < 0 ? 0 : k));
}

void GeneratedFunction::compact() {
    for (const BlockPtr& block : block_structure.blocks) block->instructions.shrink_to_fit();
    temp_types.shrink_to_fit();
}

GeneratedFunction generate_instructions(const GenerateArgs& args) {
    // An absent list is refused, but an empty one is accepted: it describes a function without
    // parameters.
    if (!args.param_names)
        raise_diag<Diag::param_names_required>({}, args.func_name);
    const std::vector<std::string>& names = *args.param_names;

    ContextArgs cargs;
    // The already read signature wins over the host record. With neither, both type lists stay
    // empty, so only a function without parameters passes the count check below.
    if (args.read_signature) {
        cargs.inputs = args.read_signature->inputs;
        cargs.outputs = args.read_signature->outputs;
    } else if (args.signature.is_valid() && !args.signature.is_none()) {
        cargs.inputs = host::type_list_from_py(host::get_item(args.signature, KX_NAME("inputs")));
        if (nb::object outs = host::get_optional(args.signature, KX_NAME("outputs")); outs.is_valid() && !outs.is_none())
            cargs.outputs = host::type_list_from_py(outs);
    }
    if (names.size() != cargs.inputs.size())
        raise_diag<Diag::param_names_count>({}, args.func_name, std::to_string(names.size()),
                                            std::to_string(cargs.inputs.size()));
    // Parameter i is temp i; the typing loop further down relies on the same numbering.
    for (std::size_t i = 0; i < names.size(); ++i)
        cargs.param_name_to_temp.emplace_back(names[i], static_cast<std::int64_t>(i));
    cargs.num_params = static_cast<std::int64_t>(names.size());
    cargs.signature = args.signature;
    cargs.dataclass_registry = args.dataclass_registry;
    cargs.func_name = args.func_name;
    cargs.const_registry = args.const_registry;
    cargs.source_lines = args.source_lines;
    // Code made from text that names no file is placed by its module's name,
    // read where a message shows it.
    cargs.filename = args.filename ? ShownFile(*args.filename) : ShownFile::place_of_function(args.func_obj);
    cargs.func_obj = args.func_obj;
    cargs.function_signatures = args.function_signatures;
    cargs.resolve_symbol = args.resolve_symbol;
    cargs.register_function = args.register_function;
    // Both lists are copied here because cargs is moved into the context below and must not be
    // read afterwards.
    const std::vector<TypeInfo> outputs = cargs.outputs;
    std::vector<TypeInfo> param_types = cargs.inputs;

    ControlFlowContext ctx(std::move(cargs));
    for (std::size_t i = 0; i < param_types.size(); ++i) {
        TypeInfo t = param_types[i];
        // Overrides whatever storage class the signature's type carried.
        t.storage_class = StorageClass::Parameter;
        ctx.temp_types.set(static_cast<std::int64_t>(i), std::move(t));
    }
    ctx.initialize_compile_info_for_parameters();
    ctx.initialize_root_scope();

    // The receiver of a hand-written initialiser is its first parameter, whatever its name.
    const std::optional<std::string> receiver = names.empty() ? std::nullopt : std::optional<std::string>(names[0]);
    const bool custom_init = is_custom_init(args.func_name, receiver, args.dataclass_registry);
    if (custom_init) {
        ctx.da_marks.emplace();
        // Temp 0 is the first parameter. It exists here, since an empty parameter list gives no
        // receiver and is_custom_init then returns false.
        ctx.da_self_temp = 0;
        ctx.da_base_mask = base_init_mask(args.func_name, args.dataclass_registry);
    }

    nb::object body = args.func_ast.is_valid() ? nb::getattr(args.func_ast, KX_NAME("body"), nb::none()) : nb::none();
    // A missing tree or one without a body yields None, which fails this check too, so
    // compile_statements only ever gets a list.
    if (!PyList_Check(body.ptr()))
        host::raise_type_error(diag_text<Diag::func_ast_not_a_function>(host::py_repr(args.func_ast)));
    compile_statements(body, ctx);

    // Guarantees at least one block, so that back() below is valid even if the body produced none.
    if (ctx.blocks.empty()) ctx.start_block("entry");
    BasicBlock& last = *ctx.blocks.back();
    // Only a function without outputs gets an implicit empty return; one with outputs is left as
    // it is, and the passes are told that it has outputs.
    if (last.can_fall_through && outputs.empty()) {
        ctx.current_block = &last;
        ctx.add_instruction(Instruction(Opcode::RETURN).set(Operand::temps, std::vector<std::int64_t>{}));
    }

    GeneratedFunction result;
    // Copies the block pointers, not the blocks: the context and the result refer to the same
    // blocks while the passes run.
    result.block_structure.blocks = ctx.blocks;
    BlockPassState state{ctx, result.block_structure, args.func_ast, body, !outputs.empty(), custom_init, {}};
    run_block_passes(state);

    result.temp_types = std::move(ctx.temp_types);
    return result;
}

}  // namespace kx
