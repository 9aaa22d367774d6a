// Function intake: a live function or method object becomes its definition
// node (parsed from its own dedented source), its source lines and its file
// name; plus the search for the plain names a syntax tree calls.
#pragma once

#include "host/class_access.hpp"
#include "host/function_reader.hpp"
#include "host/host.hpp"
#include "interpreter/registry/generated_texts.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

struct FunctionSource {
    nb::object ast_node;      // ast.FunctionDef, line 1 = first line of the function's text
    nb::list source_lines;    // that text, split at line breaks
    nb::object filename;      // str, or None for text that has no real file
    // Set when the intake was asked to leave the block unread and did: the
    // definition's `body` stays empty until read_deferred_body.
    std::shared_ptr<host::DeferredBody> deferred_body;
};

struct MethodSource {
    nb::object method;
    FunctionSource source;
};

// The entry points take a function (or method) object: anything that cannot
// be called or has no name is refused with a TypeError that says what it got.
void require_function_object(nb::handle obj);

// The text of a function's name (its __name__, or a name given for it); a
// name with no UTF-8 form (a lone surrogate) is refused with a ValueError.
std::string function_name_text(nb::handle name);

// require_function_object, then the text of the function's __name__.
std::string function_name(nb::handle func_obj);

// The function whose text the host's source lookup reads for a function
// object, and which it is compiled as (see host/class_access.hpp).
using host::function_read_for;

// A function that is no plain `def` (an `async def`, a lambda) is refused with
// a ValueError that says what Morvel compiles instead.
void require_plain_def(nb::handle func_obj, std::string_view name);

// The source text read during one request of a program: every function of
// a file is found in the lines the host's lookup gave for the first one, so a
// file is read and checked once per request instead of once per function.
// A function read any other way has its text remembered by itself. A program
// keeps the snapshot of every request that succeeded: a request made again
// with it reads exactly the text it read the first time, whatever the files
// hold by then.
class SourceSnapshot {
public:
    SourceSnapshot() = default;
    // The snapshot of a request of the program whose class registry is
    // `classes`: a function that the program generated is read from the text
    // the registry keeps for it (see GeneratedTexts).
    explicit SourceSnapshot(nb::handle classes);

    // The lines remembered for a code object's file name, or a null object.
    nb::object lines_for(nb::handle code_filename) const;
    void remember(nb::handle code_filename, nb::handle lines);

    // The dedented text remembered for a function object, and whether it
    // came from the line cache alone (as the text of a generated function
    // stands there); nothing when it was not remembered.
    struct FunctionText {
        nb::object text;
        bool from_line_cache;
    };
    std::optional<FunctionText> text_for(nb::handle func_obj) const;
    void remember_text(nb::handle func_obj, nb::handle text, bool from_line_cache);

    // Whether the host's source lookup (inspect.getsource) is its own, and
    // whether the functions a snapshot stands in for (inspect.findsource,
    // linecache.getlines and checkcache) are: asked of the host once per
    // snapshot, as a request's lookups are all made with the same host modules.
    bool source_lookup_is_standard();
    bool may_stand_in();

    // Garbage-collector support: a program keeps its snapshots, and the
    // functions remembered here reach their modules.
    int traverse(visitproc visit, void* arg) const;
    void clear_references();

private:
    nb::dict by_file_;
    nb::dict by_function_;  // function object -> (text, from_line_cache)
    nb::object classes_;    // the program's class registry, or a null object
    const GeneratedTexts* generated_ = nullptr;  // its generated texts
    std::optional<bool> source_lookup_is_standard_;
    std::optional<bool> may_stand_in_;
};

// With a snapshot, a plain function whose file was read already in it is found
// in the remembered lines; the result is the same as the host's lookup gives.
//
// With `defer_body`, a plain function found by the quick finder comes back
// with its definition's statements unread (see FunctionSource): a program
// registers a function long before it compiles it, and the statements are
// best made when they are about to be compiled.
FunctionSource extract_function_source_and_ast(nb::handle func_obj, SourceSnapshot* snapshot = nullptr,
                                               bool defer_body = false);

// Reads a deferred definition's statements (once); a text that no longer
// parses is refused as the intake refuses it.
void read_deferred_body(host::DeferredBody& body);
nb::object extract_function_ast(nb::handle func);
nb::object extract_function_ast_from_source(nb::handle source, std::string_view func_name, bool is_nested);
MethodSource extract_method_from_dataclass(nb::handle dataclass_type, nb::handle method_name,
                                          SourceSnapshot* snapshot = nullptr);

// The outermost `def` named func_name in the tree (the first in pre-order), or None.
nb::object find_nested_function(nb::handle tree, std::string_view func_name);

// Names called directly by name anywhere in the tree, split by the built-in
// name table; each list holds a name once, in first-seen order.
struct CallNames {
    std::vector<std::string> user_calls;
    std::vector<std::string> builtin_calls;
};
CallNames find_function_calls(nb::handle node);

// Pre-order walk over a syntax tree: a node, then its child nodes in field
// order (list elements in order). The visitor returns false to stop the walk;
// the result is false when it was stopped.
bool walk_syntax_tree(nb::handle node, const std::function<bool(nb::handle)>& visit);

// The host built-in names that call discovery counts as built-in.
const std::vector<std::string_view>& builtin_function_names();

}  // namespace kx
