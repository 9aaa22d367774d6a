// A reader of one function definition's source text into the host's syntax
// tree, for the intake of plain functions.
//
// The host's `ast.parse` runs a general parser and then turns its internal
// tree into objects attribute by attribute; for the few dozen lines of a
// model function that is most of what intake costs. This reader covers the
// statements and expressions model functions are written in (assignments,
// branches, loops, calls, attributes, subscripts, literals, operators) and
// builds the very objects `ast.parse` would: the same node classes, fields in
// the same order, the same positions, the host's own context and operator
// objects. Anything outside what it covers (another statement, a prefixed or
// escaped string, a slice, a comprehension, a tab in the indentation, an
// unbalanced bracket, ...) makes it give up, and the caller asks the host.
//
// It is used only after it has read a sample covering every construct it
// builds into a tree equal, node for node, to the host's own tree of the same
// text; on a host version where that differs, it is never used.
#pragma once

#include "host/host.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace kx::host {

// The `ast.Module` that `ast.parse(source)` gives for `source`, one function
// definition and nothing else at its top level; an invalid object when the
// reader does not cover the text (the caller then asks the host).
nb::object read_function_tree(nb::handle source);

// `ast.parse(source)`: the reader's tree where it covers the text, the host's
// parser (and its errors) otherwise.
nb::object parse_function_source(nb::handle source);

// The tree `ast.parse(source)` gives, made by what ast.parse calls: the
// built-in compile() asked for the tree alone. ast.parse itself is Python
// code, where a signal handler may run and raise an error that a caller would
// take for one of the parser's; compile() runs none of its own, so what
// comes out of it is the parser's (or what a hook of the program's that a
// warning of the parser calls raises).
nb::object host_parse(nb::handle source);

// A function definition read without its block's statements (see
// read_function_head): the definition node, whose `body` list stays empty
// until read() fills it from the same text.
struct TokenList;  // the tokens of a text, as the reader made them

class DeferredBody {
public:
    DeferredBody(nb::object source, nb::object definition, std::size_t body_token, std::shared_ptr<TokenList> tokens);
    const nb::object& definition() const { return definition_; }
    const nb::object& source() const { return source_; }
    bool is_read() const { return read_; }
    // Reads the block's statements into the definition's `body` list, once:
    // this reader's nodes where it covers them, the host parser's otherwise
    // (whose errors, for a text that no longer parses, propagate).
    void read();

private:
    nb::object source_;
    nb::object definition_;
    std::size_t body_token_;
    // The head's tokens, kept for the block (they point into the source's
    // text) and dropped once it is read.
    std::shared_ptr<TokenList> tokens_;
    bool read_ = false;
};

// The tree of read_function_tree with the definition's block left unread,
// and where the block's first statement starts (line and column, as the
// host's nodes count them); nothing when the reader does not cover the
// definition's head.
struct FunctionHead {
    nb::object tree;
    std::shared_ptr<DeferredBody> body;
    std::int64_t body_line;
    std::int64_t body_col;
};
std::optional<FunctionHead> read_function_head(nb::handle source);

// Whether the reader is in use on this host (its sample read equal to the host's tree).
bool function_reader_in_use();

}  // namespace kx::host
