#include "host/function_reader.hpp"

#include "host/ast_view.hpp"
#include "host/first_use.hpp"
#include "host/interned_names.hpp"

#include <array>
#include <memory>
#include <optional>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace kx::host {

namespace {

// Thrown anywhere inside the reader when the text is outside what it covers;
// every reference it holds is released on the way out.
struct NotCovered {};

[[noreturn]] void give_up() { throw NotCovered{}; }

// Steals a new reference; a null one (a failed host call) gives up reading.
nb::object own(PyObject* p) {
    if (p == nullptr) {
        PyErr_Clear();
        give_up();
    }
    return nb::steal(p);
}

}  // namespace

// -- tokens ---------------------------------------------------------------
//
// Outside the file's own namespace: a deferred definition keeps the tokens
// its head was read from (TokenList).

enum class Tok : std::uint8_t { Name, Number, String, Op, Newline, Indent, Dedent, End };

struct Token {
    Tok kind;
    bool keyword;  // a name the host reserves
    int line, col, end_line, end_col;  // col: byte offset in its line, as the host counts
    std::string_view text;             // a string's text without its quotes
    std::uint64_t key;
};

namespace {

// A token's text of up to eight bytes packed into one number, so that the
// reader compares a token with an operator or a word in one step.
constexpr std::uint64_t key_of(std::string_view s) {
    if (s.size() > 8) return ~std::uint64_t{0};
    std::uint64_t k = 0;
    for (std::size_t i = 0; i < s.size(); ++i) k |= std::uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
    return k;
}
consteval std::uint64_t K(std::string_view s) { return key_of(s); }

constexpr std::uint64_t kKeywords[] = {
    K("False"), K("None"), K("True"), K("and"), K("as"), K("assert"), K("async"), K("await"), K("break"),
    K("class"), K("continue"), K("def"), K("del"), K("elif"), K("else"), K("except"), K("finally"), K("for"),
    K("from"), K("global"), K("if"), K("import"), K("in"), K("is"), K("lambda"), K("nonlocal"), K("not"),
    K("or"), K("pass"), K("raise"), K("return"), K("try"), K("while"), K("with"), K("yield")};

// The keywords by a hash of their packed text, in an open-addressed table
// (a name's key is never 0, the mark of an empty slot).
class KeywordTable {
public:
    constexpr KeywordTable() {
        for (std::uint64_t k : kKeywords) {
            std::size_t s = slot_of(k);
            while (slots_[s] != 0) s = (s + 1) % kSize;
            slots_[s] = k;
        }
    }
    constexpr bool contains(std::uint64_t key) const {
        for (std::size_t s = slot_of(key);; s = (s + 1) % kSize) {
            if (slots_[s] == key) return true;
            if (slots_[s] == 0) return false;
        }
    }

private:
    static constexpr std::size_t kSize = 128;
    static constexpr std::size_t slot_of(std::uint64_t key) {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 57);
    }
    std::array<std::uint64_t, kSize> slots_{};
};
constexpr KeywordTable kKeywordTable;
static_assert(kKeywordTable.contains(K("nonlocal")) && kKeywordTable.contains(K("if")) &&
              !kKeywordTable.contains(K("self")));

bool is_keyword_key(std::uint64_t key) { return kKeywordTable.contains(key); }

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

constexpr std::string_view kOps1 = "()[]{},:.;+-*/%&|^~<>=@";

std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    out.reserve(s.size() / 3 + 8);
    std::vector<int> indents{0};
    const std::size_t n = s.size();
    std::size_t i = 0, line_begin = 0;
    int line = 1, depth = 0;
    bool line_start = true;
    auto col_of = [&](std::size_t at) { return static_cast<int>(at - line_begin); };
    auto push = [&](Tok kind, std::size_t b, std::size_t e, std::string_view text) {
        const std::uint64_t key = key_of(text);
        out.push_back(Token{kind, kind == Tok::Name && is_keyword_key(key), line, col_of(b), line, col_of(e), text, key});
    };
    while (i < n) {
        if (line_start) {
            std::size_t b = i;
            while (i < n && s[i] == ' ') ++i;
            if (i >= n) break;
            if (s[i] == '\n' || s[i] == '#') {  // a blank or comment-only line
                while (i < n && s[i] != '\n') ++i;
                if (i < n) ++i;
                ++line;
                line_begin = i;
                continue;
            }
            const int width = static_cast<int>(i - b);
            if (width > indents.back()) {
                indents.push_back(width);
                push(Tok::Indent, b, i, {});
            } else {
                while (width < indents.back()) {
                    indents.pop_back();
                    push(Tok::Dedent, i, i, {});
                }
                if (width != indents.back()) give_up();
            }
            line_start = false;
        }
        const char c = s[i];
        if (c == ' ') {
            ++i;
        } else if (c == '#') {
            while (i < n && s[i] != '\n') ++i;
        } else if (c == '\n') {
            if (depth == 0) {
                push(Tok::Newline, i, i + 1, {});
                line_start = true;
            }
            ++i;
            ++line;
            line_begin = i;
        } else if (is_name_start(c)) {
            std::size_t b = i;
            while (i < n && is_name_char(s[i])) ++i;
            // A prefixed string, or a name going on in characters beyond ASCII.
            if (i < n && (s[i] == '\'' || s[i] == '"' || static_cast<unsigned char>(s[i]) >= 0x80)) give_up();
            push(Tok::Name, b, i, s.substr(b, i - b));
        } else if (is_digit(c) || (c == '.' && i + 1 < n && is_digit(s[i + 1]))) {
            std::size_t b = i;
            if (c == '0' && i + 1 < n && std::strchr("xXoObB", s[i + 1]) != nullptr && s[i + 1] != '\0') give_up();
            bool real = false;
            while (i < n && is_digit(s[i])) ++i;
            if (i < n && s[i] == '.') {
                real = true;
                ++i;
                while (i < n && is_digit(s[i])) ++i;
            }
            if (i < n && (s[i] == 'e' || s[i] == 'E')) {
                real = true;
                ++i;
                if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
                if (i >= n || !is_digit(s[i])) give_up();
                while (i < n && is_digit(s[i])) ++i;
            }
            // Imaginary, separated or run-on literals; integers with leading zeros.
            if (i < n && (is_name_char(s[i]) || s[i] == '.' || static_cast<unsigned char>(s[i]) >= 0x80)) give_up();
            if (!real && s[b] == '0' && i - b > 1) give_up();
            push(Tok::Number, b, i, s.substr(b, i - b));
        } else if (c == '\'' || c == '"') {
            const std::size_t b = i;
            const int start_line = line, start_col = col_of(b);
            const bool triple = i + 2 < n && s[i + 1] == c && s[i + 2] == c;
            const std::size_t quote = triple ? 3 : 1;
            i += quote;
            const std::size_t body = i;
            for (;;) {
                if (i >= n) give_up();
                const char d = s[i];
                if (d == '\r' || d == '\0') give_up();
                if (d == '\\') {
                    // The escapes the reader decodes: the next character
                    // never ends the string.
                    if (i + 1 >= n || std::strchr("ntr\\'\"", s[i + 1]) == nullptr || s[i + 1] == '\0') give_up();
                    i += 2;
                    continue;
                }
                if (d == c && (!triple || (i + 2 < n && s[i + 1] == c && s[i + 2] == c))) break;
                if (d == '\n') {
                    if (!triple) give_up();
                    ++line;
                    line_begin = i + 1;
                }
                ++i;
            }
            std::string_view text = s.substr(body, i - body);
            i += quote;
            out.push_back(Token{Tok::String, false, start_line, start_col, line, col_of(i), text, 0});
        } else {
            // The longest operator at this point: three, two or one characters.
            std::size_t len = 0;
            const char d = i + 1 < n ? s[i + 1] : '\0';
            const char e = i + 2 < n ? s[i + 2] : '\0';
            if ((c == '*' || c == '/' || c == '>' || c == '<') && d == c && e == '=') len = 3;
            else if (c == '.' && d == '.' && e == '.') len = 3;
            else if ((c == '-' && d == '>') || (c == '*' && d == '*') || (c == '/' && d == '/') ||
                     (c == '<' && d == '<') || (c == '>' && d == '>'))
                len = 2;
            else if (d == '=' && std::strchr(":<>=!+-*/%&|^@", c) != nullptr && c != '\0') len = 2;
            else if (kOps1.find(c) != std::string_view::npos) len = 1;
            if (len == 0) give_up();  // a tab, a backslash, a character beyond ASCII, ...
            if (len == 1) {
                if (c == '(' || c == '[' || c == '{') ++depth;
                if (c == ')' || c == ']' || c == '}') {
                    if (--depth < 0) give_up();
                }
            }
            push(Tok::Op, i, i + len, s.substr(i, len));
            i += len;
        }
    }
    if (depth != 0) give_up();
    if (!out.empty() && out.back().kind != Tok::Newline && out.back().kind != Tok::Dedent)
        out.push_back(Token{Tok::Newline, false, line, col_of(i), line, col_of(i), {}, 0});
    while (indents.size() > 1) {
        indents.pop_back();
        out.push_back(Token{Tok::Dedent, false, line, 0, line, 0, {}, 0});
    }
    out.push_back(Token{Tok::End, false, line, 0, line, 0, {}, 0});
    return out;
}

// -- node classes ---------------------------------------------------------

enum class N : std::uint8_t {
    Module, FunctionDef, arguments, arg, Return, Assign, AugAssign, AnnAssign, For, While, If, Assert,
    Expr, Pass, Break, Continue, BoolOp, BinOp, UnaryOp, IfExp, Compare, Call, keyword, Constant,
    Attribute, Subscript, Name, List, Tuple, Count
};

struct NodeLayout {
    ast::Kind kind;
    std::vector<const char*> fields;  // the values a build passes, in this order
};

const NodeLayout& layout_of(N n) {
    static const std::array<NodeLayout, static_cast<std::size_t>(N::Count)> layouts{{
        {ast::Kind::Module, {"body", "type_ignores"}},
        {ast::Kind::FunctionDef, {"name", "args", "body", "decorator_list", "returns", "type_comment"}},
        {ast::Kind::arguments, {"posonlyargs", "args", "vararg", "kwonlyargs", "kw_defaults", "kwarg", "defaults"}},
        {ast::Kind::arg, {"arg", "annotation", "type_comment"}},
        {ast::Kind::Return, {"value"}},
        {ast::Kind::Assign, {"targets", "value", "type_comment"}},
        {ast::Kind::AugAssign, {"target", "op", "value"}},
        {ast::Kind::AnnAssign, {"target", "annotation", "value", "simple"}},
        {ast::Kind::For, {"target", "iter", "body", "orelse", "type_comment"}},
        {ast::Kind::While, {"test", "body", "orelse"}},
        {ast::Kind::If, {"test", "body", "orelse"}},
        {ast::Kind::Assert, {"test", "msg"}},
        {ast::Kind::Expr, {"value"}},
        {ast::Kind::Pass, {}},
        {ast::Kind::Break, {}},
        {ast::Kind::Continue, {}},
        {ast::Kind::BoolOp, {"op", "values"}},
        {ast::Kind::BinOp, {"left", "op", "right"}},
        {ast::Kind::UnaryOp, {"op", "operand"}},
        {ast::Kind::IfExp, {"test", "body", "orelse"}},
        {ast::Kind::Compare, {"left", "ops", "comparators"}},
        {ast::Kind::Call, {"func", "args", "keywords"}},
        {ast::Kind::keyword, {"arg", "value"}},
        {ast::Kind::Constant, {"value", "kind"}},
        {ast::Kind::Attribute, {"value", "attr", "ctx"}},
        {ast::Kind::Subscript, {"value", "slice", "ctx"}},
        {ast::Kind::Name, {"id", "ctx"}},
        {ast::Kind::List, {"elts", "ctx"}},
        {ast::Kind::Tuple, {"elts", "ctx"}},
    }};
    return layouts[static_cast<std::size_t>(n)];
}

// How one node class is built: a namespace template holding the class's
// fields and position attributes in the host's order, the keys a build sets,
// and the fields a build leaves to a fresh empty list (fields of newer host
// versions that these statements never fill).
struct NodeClass {
    PyTypeObject* type = nullptr;
    nb::object templ;
    std::vector<nb::object> keys;        // the layout's fields, then the four positions when the class has them
    std::vector<nb::object> empty_lists;
    bool positioned = false;
    // Where each key (keys, then empty_lists) sits among the template's
    // entries, for filling a copy in place; empty when copies are filled
    // through PyDict_SetItem.
    std::vector<std::uint8_t> slots;
};

// -- filling a copied namespace in place ----------------------------------
//
// A node's namespace is a copy of its class's template, and the host copies a
// template's key table whole: a copy holds the template's keys at the same
// entry positions, each with the value None. Storing a field through
// PyDict_SetItem looks its key up again; where the host's table layout is the
// one below (3.11 to 3.13, with the GIL), the value is written into its entry
// instead. A class fills in place only when its template's entries read back
// as its keys in order, and each copy is checked to be such a table before
// it is written; anything else takes PyDict_SetItem.
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED)
constexpr bool kInPlaceFill = true;
#else
constexpr bool kInPlaceFill = false;
#endif

struct DictKeysHeader {
    Py_ssize_t refcnt;
    std::uint8_t log2_size;
    std::uint8_t log2_index_bytes;
    std::uint8_t kind;
    std::uint8_t unused;
    std::uint32_t version;
    Py_ssize_t usable;
    Py_ssize_t nentries;
    // the index table (1 << log2_index_bytes bytes), then the entries
};
static_assert(sizeof(DictKeysHeader) == 32);
struct DictStrEntry {
    PyObject* key;
    PyObject* value;
};
constexpr std::uint8_t kDictKeysOfStr = 1;

// The entries of a combined table of str keys holding `count` entries, or
// null when the dict is not one.
DictStrEntry* str_entries(PyObject* dict, Py_ssize_t count) {
    if constexpr (!kInPlaceFill) {
        (void)dict;
        (void)count;
        return nullptr;
    } else {
        auto* d = reinterpret_cast<PyDictObject*>(dict);
        if (d->ma_values != nullptr || d->ma_used != count) return nullptr;
        auto* keys = reinterpret_cast<DictKeysHeader*>(d->ma_keys);
        if (keys->kind != kDictKeysOfStr || keys->nentries != count || keys->log2_index_bytes > 16) return nullptr;
        return reinterpret_cast<DictStrEntry*>(reinterpret_cast<char*>(keys + 1) +
                                               (std::size_t{1} << keys->log2_index_bytes));
    }
}

// The reader's nodes, their attribute dicts and their lists are kept out of
// the cyclic collector's sight. A tree is acyclic: each node holds its
// children, positions, names, constants and the host's shared context
// objects, and nothing holds a node but its parent and the program that keeps
// the tree; reference counting frees it whole. Trees live as long as their
// program, so a collector that tracked them would walk every one again in
// each older generation and free nothing, and a caller compiling in a loop
// would pay for it in every collection of its own objects. A store that puts
// a tracked object into a node's dict has the host track that dict again.
void untrack(PyObject* obj) {
    if (PyObject_GC_IsTracked(obj)) PyObject_GC_UnTrack(obj);
}
nb::object untracked(nb::object obj) {
    untrack(obj.ptr());
    return obj;
}

// The entry position of each key of `nc` in its template, when a copy of the
// template reads back as the template's keys in order, each with None.
std::vector<std::uint8_t> in_place_slots(const NodeClass& nc) {
    std::vector<std::uint8_t> slots;
    const Py_ssize_t count = PyDict_GET_SIZE(nc.templ.ptr());
    nb::object copy = own(PyDict_Copy(nc.templ.ptr()));
    DictStrEntry* entries = str_entries(copy.ptr(), count);
    if (entries == nullptr || count > 255) return {};
    std::vector<PyObject*> order;
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(nc.templ.ptr(), &pos, &key, &value)) order.push_back(key);
    if (static_cast<Py_ssize_t>(order.size()) != count) return {};
    for (Py_ssize_t i = 0; i < count; ++i)
        if (entries[i].key != order[static_cast<std::size_t>(i)] || entries[i].value != Py_None) return {};
    auto slot_of = [&](const nb::object& k) -> int {
        for (std::size_t i = 0; i < order.size(); ++i) {
            int same = PyUnicode_Compare(order[i], k.ptr());
            if (same == -1 && PyErr_Occurred()) own(nullptr);
            if (same == 0) return static_cast<int>(i);
        }
        return -1;
    };
    for (const auto* list : {&nc.keys, &nc.empty_lists}) {
        for (const nb::object& k : *list) {
            const int slot = slot_of(k);
            if (slot < 0) return {};
            slots.push_back(static_cast<std::uint8_t>(slot));
        }
    }
    return slots;
}

// The operator and context objects, taken from a tree of the host's own.
constexpr ast::Kind kSharedKinds[] = {
    ast::Kind::Load, ast::Kind::Store, ast::Kind::And, ast::Kind::Or, ast::Kind::Add, ast::Kind::Sub,
    ast::Kind::Mult, ast::Kind::MatMult, ast::Kind::Div, ast::Kind::Mod, ast::Kind::Pow, ast::Kind::LShift,
    ast::Kind::RShift, ast::Kind::BitOr, ast::Kind::BitXor, ast::Kind::BitAnd, ast::Kind::FloorDiv,
    ast::Kind::Invert, ast::Kind::Not, ast::Kind::UAdd, ast::Kind::USub, ast::Kind::Eq, ast::Kind::NotEq,
    ast::Kind::Lt, ast::Kind::LtE, ast::Kind::Gt, ast::Kind::GtE, ast::Kind::Is, ast::Kind::IsNot,
    ast::Kind::In, ast::Kind::NotIn};

struct Classes {
    std::array<NodeClass, static_cast<std::size_t>(N::Count)> nodes;
    // The host's object of each operator and context kind, by kind.
    std::array<nb::object, static_cast<std::size_t>(ast::Kind::Other) + 1> shared;

    nb::handle shared_of(ast::Kind k) const {
        const nb::object& obj = shared[static_cast<std::size_t>(k)];
        if (!obj.is_valid()) give_up();
        return obj;
    }
};

// A direct-mapped table of short identifiers (a clash replaces the entry),
// holding a reference to each interned str so that it stays the one the host
// hands out for that text.
struct ShortName {
    std::uint64_t key = 0;
    nb::object name;
};

std::array<ShortName, 1024>& short_names() {
    static auto* table = new std::array<ShortName, 1024>();  // lives as long as the process, as the reader's classes do
    return *table;
}

bool prepare_node_class(NodeClass& nc, const NodeLayout& layout) {
    nb::handle cls = ast::node_class(layout.kind);
    if (!cls.is_valid() || !PyType_Check(cls.ptr())) return false;
    nc.type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    nb::object fields = nb::getattr(cls, "_fields", nb::none());
    nb::object attributes = nb::getattr(cls, "_attributes", nb::none());
    if (!PyTuple_Check(fields.ptr()) || !PyTuple_Check(attributes.ptr())) return false;
    nb::dict templ;
    std::vector<std::string> wanted;
    for (const char* f : layout.fields) wanted.emplace_back(f);
    std::size_t matched = 0;
    for (nb::handle f : fields) {
        if (!PyUnicode_Check(f.ptr())) return false;
        std::string name = nb::cast<std::string>(f);
        nb::object key = own(PyUnicode_InternFromString(name.c_str()));
        templ[key] = nb::none();
        bool wanted_here = false;
        for (const std::string& w : wanted) wanted_here = wanted_here || w == name;
        if (wanted_here) {
            ++matched;
        } else if (name == "type_params") {
            nc.empty_lists.push_back(key);
        } else {
            return false;  // a field these builds would not know how to fill
        }
    }
    if (matched != wanted.size()) return false;
    const Py_ssize_t n_attrs = PyTuple_GET_SIZE(attributes.ptr());
    if (n_attrs != 0 && n_attrs != 4) return false;
    nc.positioned = n_attrs == 4;
    for (nb::handle a : attributes) templ[a] = nb::none();
    for (const char* f : layout.fields) {
        nc.keys.push_back(own(PyUnicode_InternFromString(f)));
    }
    if (nc.positioned) {
        static constexpr const char* kPositions[] = {"lineno", "col_offset", "end_lineno", "end_col_offset"};
        for (std::size_t k = 0; k < 4; ++k) {
            nb::handle a = PyTuple_GET_ITEM(attributes.ptr(), static_cast<Py_ssize_t>(k));
            if (!PyUnicode_Check(a.ptr()) || nb::cast<std::string>(a) != kPositions[k]) return false;
            nc.keys.push_back(own(PyUnicode_InternFromString(kPositions[k])));
        }
    }
    nc.templ = templ;
    nc.slots = in_place_slots(nc);
    return true;
}

// -- the reader -------------------------------------------------------------

// Deeper nesting than this (brackets, unary operators, conditional
// expressions, blocks) is left to the host, whose parser has limits of its
// own and reports them; the reader's recursion stays far from the stack's end.
constexpr int kMaxNesting = 200;

class Reader {
public:
    Reader(const std::vector<Token>& toks, const Classes& c) : t_(toks), c_(c) {}

    nb::object module() {
        if (!is_name(K("def"))) give_up();
        nb::object def = function_def(nullptr);
        while (peek().kind == Tok::Newline) ++p_;
        if (peek().kind != Tok::End) give_up();
        return build(N::Module, 0, 0, {list_of({def}), new_list()});
    }

    // The module with the definition read up to its body: the definition's
    // `body` list is left empty, and `body_token` is where its block starts.
    nb::object module_without_body(std::size_t& body_token) {
        if (!is_name(K("def"))) give_up();
        nb::object def = function_def(&body_token);
        return build(N::Module, 0, 0, {list_of({def}), new_list()});
    }

    // The statements of the block that starts at `body_token`, the last thing in the text.
    nb::object body_at(std::size_t body_token) {
        p_ = body_token;
        nb::object body = block();
        while (peek().kind == Tok::Newline) ++p_;
        if (peek().kind != Tok::End) give_up();
        return body;
    }

private:
    const std::vector<Token>& t_;
    const Classes& c_;
    std::size_t p_ = 0;
    int depth_ = 0;
    // Identifiers met so far (views into the source being read), at most kKeptNames.
    static constexpr std::size_t kKeptNames = 64;
    std::vector<std::pair<std::string_view, nb::object>> names_;

    struct Nested {
        explicit Nested(int& depth) : depth_(depth) {
            if (++depth_ > kMaxNesting) give_up();
        }
        ~Nested() { --depth_; }
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;
        int& depth_;
    };

    const Token& peek(std::size_t ahead = 0) const { return t_[std::min(p_ + ahead, t_.size() - 1)]; }
    bool is_op(std::uint64_t op, std::size_t ahead = 0) const {
        const Token& t = peek(ahead);
        return t.kind == Tok::Op && t.key == op;
    }
    bool is_name(std::uint64_t name) const {
        const Token& t = peek();
        return t.kind == Tok::Name && t.key == name;
    }
    void expect_op(std::uint64_t op) {
        if (!is_op(op)) give_up();
        ++p_;
    }
    void expect_name(std::uint64_t name) {
        if (!is_name(name)) give_up();
        ++p_;
    }

    static nb::object new_list() { return untracked(own(PyList_New(0))); }
    static nb::object list_of(std::initializer_list<nb::handle> items) {
        nb::object l = new_list();
        for (nb::handle h : items)
            if (PyList_Append(l.ptr(), h.ptr()) != 0) own(nullptr);
        return l;
    }
    static void append(nb::handle list, nb::handle item) {
        if (PyList_Append(list.ptr(), item.ptr()) != 0) own(nullptr);
    }
    static nb::object text(std::string_view s) {
        return own(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "strict"));
    }
    // A string literal's value: its text with the escapes the tokenizer let
    // through (newline, tab, carriage return, backslash, quotes) decoded.
    static nb::object string_value(std::string_view raw) {
        if (raw.find('\\') == std::string_view::npos) return text(raw);
        std::string decoded;
        decoded.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\') {
                decoded.push_back(raw[i]);
                continue;
            }
            const char e = raw[++i];
            decoded.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e);
        }
        return text(decoded);
    }
    // An identifier as the host's interned str. A model names the same few
    // identifiers again and again, so the host's (program-sized) table of
    // interned strings is not asked each time: identifiers of up to eight
    // bytes (most of a model's names) are kept across reads by their packed
    // text, longer ones for the rest of this read.
    nb::object name_text(std::string_view s) {
        const std::uint64_t key = key_of(s);
        ShortName* shared_entry = nullptr;
        if (s.size() <= 8) {
            shared_entry = &short_names()[static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 54)];
            if (shared_entry->key == key && shared_entry->name.is_valid()) return shared_entry->name;
        } else {
            for (const auto& [text, name] : names_)
                if (text == s) return name;
        }
        PyObject* p = PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
        if (p != nullptr) PyUnicode_InternInPlace(&p);
        nb::object name = own(p);
        if (shared_entry != nullptr) {
            shared_entry->key = key;
            shared_entry->name = name;
        } else if (names_.size() < kKeptNames) {
            names_.emplace_back(s, name);
        }
        return name;
    }
    nb::handle shared(ast::Kind k) const { return c_.shared_of(k); }

    // The last token a rule consumed, passing over line ends and indentation
    // as the host does when it places the end of a node.
    std::size_t last_consumed() const {
        std::size_t e = p_;
        while (e > 0) {
            --e;
            Tok k = t_[e].kind;
            if (k != Tok::Newline && k != Tok::Indent && k != Tok::Dedent) return e;
        }
        return 0;
    }

    // The text's last token that is no line end or indentation: where a
    // definition whose block runs to the end of the text ends.
    std::size_t last_token_of_text() const {
        std::size_t e = t_.size();
        while (e > 0) {
            --e;
            Tok k = t_[e].kind;
            if (k != Tok::Newline && k != Tok::Indent && k != Tok::Dedent && k != Tok::End) return e;
        }
        return 0;
    }

    nb::object build(N n, std::size_t first, std::size_t last, std::initializer_list<nb::handle> values) {
        const NodeClass& nc = c_.nodes[static_cast<std::size_t>(n)];
        nb::object dict = own(PyDict_Copy(nc.templ.ptr()));
        DictStrEntry* entries =
            nc.slots.empty() ? nullptr : str_entries(dict.ptr(), PyDict_GET_SIZE(nc.templ.ptr()));
        if (entries != nullptr) {
            fill_in_place(nc, entries, first, last, values);
        } else {
            fill_by_key(nc, dict.ptr(), first, last, values);
        }
        untrack(dict.ptr());
        nb::object node = own(PyType_GenericNew(nc.type, nullptr, nullptr));
        if (PyObject_GenericSetDict(node.ptr(), dict.ptr(), nullptr) != 0) own(nullptr);
        return untracked(std::move(node));
    }
    // Writes each value into its entry of a fresh copy of the template (whose
    // values are all None).
    void fill_in_place(const NodeClass& nc, DictStrEntry* entries, std::size_t first, std::size_t last,
                       std::initializer_list<nb::handle> values) const {
        std::size_t k = 0;
        auto put = [&](PyObject* v) {  // takes a new reference
            DictStrEntry& e = entries[nc.slots[k++]];
            PyObject* old = e.value;
            e.value = v;
            Py_DECREF(old);
        };
        for (nb::handle v : values) put(Py_NewRef(v.ptr()));
        if (nc.positioned) {
            const Token& a = t_[first];
            const Token& b = t_[last];
            for (int pos : {a.line, a.col, b.end_line, b.end_col}) put(own(PyLong_FromLong(pos)).release().ptr());
        }
        for (std::size_t j = 0; j < nc.empty_lists.size(); ++j) put(new_list().release().ptr());
    }
    void fill_by_key(const NodeClass& nc, PyObject* dict_ptr, std::size_t first, std::size_t last,
                     std::initializer_list<nb::handle> values) const {
        nb::handle dict(dict_ptr);
        std::size_t k = 0;
        for (nb::handle v : values)
            if (PyDict_SetItem(dict.ptr(), nc.keys[k++].ptr(), v.ptr()) != 0) own(nullptr);
        if (nc.positioned) {
            const Token& a = t_[first];
            const Token& b = t_[last];
            const int pos[4] = {a.line, a.col, b.end_line, b.end_col};
            for (int j = 0; j < 4; ++j) {
                nb::object v = own(PyLong_FromLong(pos[j]));
                if (PyDict_SetItem(dict.ptr(), nc.keys[k++].ptr(), v.ptr()) != 0) own(nullptr);
            }
        }
        for (const nb::object& key : nc.empty_lists)
            if (PyDict_SetItem(dict.ptr(), key.ptr(), new_list().ptr()) != 0) own(nullptr);
    }
    nb::object build_here(N n, std::size_t first, std::initializer_list<nb::handle> values) {
        return build(n, first, last_consumed(), values);
    }

    // -- definitions and blocks ------------------------------------------

    // With `body_token`, the block is left unread: the definition gets an
    // empty `body` list and ends at the text's last token (its block runs to
    // the end of the text), and `body_token` is where the block starts.
    nb::object function_def(std::size_t* body_token) {
        const std::size_t first = p_;
        expect_name(K("def"));
        if (peek().kind != Tok::Name || peek().keyword) give_up();
        nb::object name = name_text(peek().text);
        ++p_;
        expect_op(K("("));
        nb::object args = new_list(), defaults = new_list();
        while (!is_op(K(")"))) {
            if (peek().kind != Tok::Name || peek().keyword) give_up();  // '*', '/', '**'
            const std::size_t a0 = p_;
            nb::object arg_name = name_text(peek().text);
            ++p_;
            nb::object annotation = nb::none();
            if (is_op(K(":"))) {
                ++p_;
                annotation = expression();
            }
            append(args, build_here(N::arg, a0, {arg_name, annotation, nb::none()}));
            if (is_op(K("="))) {
                ++p_;
                append(defaults, expression());
            } else if (PyList_GET_SIZE(defaults.ptr()) != 0) {
                give_up();  // a parameter without a default after one with
            }
            if (!is_op(K(","))) break;
            ++p_;
        }
        expect_op(K(")"));
        nb::object returns = nb::none();
        if (is_op(K("->"))) {
            ++p_;
            returns = expression();
        }
        expect_op(K(":"));
        nb::object arguments = build(N::arguments, 0, 0,
                                     {new_list(), args, nb::none(), new_list(), new_list(), nb::none(), defaults});
        if (body_token != nullptr) {
            // A block on lines of its own whose first statement starts at its
            // first token (a decorated definition starts at its `def`).
            if (peek().kind != Tok::Newline || peek(1).kind != Tok::Indent || is_op(K("@"), 2)) give_up();
            *body_token = p_;
            return build(N::FunctionDef, first, last_token_of_text(),
                         {name, arguments, new_list(), new_list(), returns, nb::none()});
        }
        nb::object body = block();
        return build_here(N::FunctionDef, first, {name, arguments, body, new_list(), returns, nb::none()});
    }

    nb::object block() {
        if (peek().kind != Tok::Newline || peek(1).kind != Tok::Indent) give_up();  // `if x: y` on one line
        p_ += 2;
        nb::object body = new_list();
        while (peek().kind != Tok::Dedent) {
            if (peek().kind == Tok::End) give_up();
            append(body, statement());
        }
        ++p_;
        return body;
    }

    void end_of_line() {
        if (peek().kind != Tok::Newline) give_up();  // `;` and anything else after a statement
        ++p_;
    }

    nb::object statement() {
        Nested nested(depth_);
        const Token& t = peek();
        const std::size_t first = p_;
        if (t.kind != Tok::Name && !(t.kind == Tok::Op && (t.key == K("(") || t.key == K("[") || t.key == K("-") ||
                                                           t.key == K("+") || t.key == K("~") || t.key == K("..."))) &&
            t.kind != Tok::Number && t.kind != Tok::String)
            give_up();
        if (t.kind == Tok::Name) {
            const std::uint64_t w = t.key;
            if (w == K("if")) return if_statement(false);
            if (w == K("while")) return while_statement();
            if (w == K("for")) return for_statement();
            if (w == K("pass") || w == K("break") || w == K("continue")) {
                ++p_;
                end_of_line();
                N n = w == K("pass") ? N::Pass : w == K("break") ? N::Break : N::Continue;
                return build(n, first, first, {});
            }
            if (w == K("return")) {
                ++p_;
                nb::object value = nb::none();
                if (peek().kind != Tok::Newline) value = star_expressions();
                nb::object node = build_here(N::Return, first, {value});
                end_of_line();
                return node;
            }
            if (w == K("assert")) {
                ++p_;
                nb::object test = expression();
                nb::object msg = nb::none();
                if (is_op(K(","))) {
                    ++p_;
                    msg = expression();
                }
                nb::object node = build_here(N::Assert, first, {test, msg});
                end_of_line();
                return node;
            }
            // Other statements, and names that open a statement of their own
            // in some contexts (`match`, `case`, `type`).
            if (t.keyword && w != K("not") && w != K("None") && w != K("True") && w != K("False")) give_up();
            if (w == K("match") || w == K("case") || w == K("type")) give_up();
        }
        return simple_statement();
    }

    nb::object simple_statement() {
        const std::size_t first = p_;
        const bool opens_with_bracket = is_op(K("("));
        nb::object head = star_expressions();
        if (is_op(K("="))) {
            nb::object targets = new_list();
            nb::object value = head;
            while (is_op(K("="))) {
                ++p_;
                store(value);
                append(targets, value);
                value = star_expressions();
            }
            nb::object node = build_here(N::Assign, first, {targets, value, nb::none()});
            end_of_line();
            return node;
        }
        if (is_op(K(":"))) {
            ast::Kind k = ast::kind(head);
            if (k != ast::Kind::Name && k != ast::Kind::Attribute && k != ast::Kind::Subscript) give_up();
            // A target opening with a bracket is annotated only when the
            // brackets hold all of it: the host refuses `(a).b: int`.
            if (opens_with_bracket && !(t_[p_ - 1].kind == Tok::Op && t_[p_ - 1].key == K(")"))) give_up();
            ++p_;
            store(head);
            nb::object annotation = expression();
            nb::object value = nb::none();
            if (is_op(K("="))) {
                ++p_;
                value = star_expressions();
            }
            const bool simple = k == ast::Kind::Name && !opens_with_bracket;
            nb::object node = build_here(N::AnnAssign, first, {head, annotation, value, nb::int_(simple ? 1 : 0)});
            end_of_line();
            return node;
        }
        if (peek().kind == Tok::Op && peek().text.size() >= 2 && peek().text.back() == '=' &&
            peek().key != K("==") && peek().key != K("!=") && peek().key != K("<=") && peek().key != K(">=")) {
            ast::Kind k = ast::kind(head);
            if (k != ast::Kind::Name && k != ast::Kind::Attribute && k != ast::Kind::Subscript) give_up();
            std::string_view op = peek().text.substr(0, peek().text.size() - 1);
            ++p_;
            store(head);
            nb::object value = star_expressions();
            nb::object node = build_here(N::AugAssign, first, {head, shared(binary_kind(key_of(op))), value});
            end_of_line();
            return node;
        }
        nb::object node = build_here(N::Expr, first, {head});
        end_of_line();
        return node;
    }

    // A target of an assignment or loop: the outer node stores, elements of
    // a tuple or list target store too.
    void store(nb::handle node) {
        ast::Kind k = ast::kind(node);
        if (k != ast::Kind::Name && k != ast::Kind::Attribute && k != ast::Kind::Subscript &&
            k != ast::Kind::Tuple && k != ast::Kind::List)
            give_up();
        PyObject* dict = PyObject_GenericGetDict(node.ptr(), nullptr);
        nb::object d = own(dict);
        if (PyDict_SetItem(d.ptr(), KX_NAME("ctx").ptr(), shared(ast::Kind::Store).ptr()) != 0) own(nullptr);
        untrack(dict);  // the store above had the host track it again
        if (k == ast::Kind::Tuple || k == ast::Kind::List) {
            PyObject* elts = PyDict_GetItemWithError(d.ptr(), KX_NAME("elts").ptr());
            if (elts == nullptr || !PyList_Check(elts)) own(nullptr);
            for (Py_ssize_t j = 0; j < PyList_GET_SIZE(elts); ++j) store(PyList_GET_ITEM(elts, j));
        }
    }

    nb::object if_statement(bool elif) {
        const std::size_t first = p_;
        expect_name(elif ? K("elif") : K("if"));
        nb::object test = named_expression();
        expect_op(K(":"));
        nb::object body = block();
        nb::object orelse = new_list();
        if (is_name(K("elif"))) {
            append(orelse, if_statement(true));
        } else if (is_name(K("else"))) {
            ++p_;
            expect_op(K(":"));
            orelse = block();
        }
        return build_here(N::If, first, {test, body, orelse});
    }

    nb::object while_statement() {
        const std::size_t first = p_;
        expect_name(K("while"));
        nb::object test = named_expression();
        expect_op(K(":"));
        nb::object body = block();
        nb::object orelse = else_block();
        return build_here(N::While, first, {test, body, orelse});
    }

    nb::object else_block() {
        if (!is_name(K("else"))) return new_list();
        ++p_;
        expect_op(K(":"));
        return block();
    }

    nb::object for_statement() {
        const std::size_t first = p_;
        expect_name(K("for"));
        // The target: names, attributes or subscripts, a bare tuple of them.
        const std::size_t t0 = p_;
        nb::object head = star_target();
        nb::object target =
            bare_tuple(t0, head, [&] { return is_name(K("in")); }, [&] { return star_target(); });
        store(target);
        expect_name(K("in"));
        nb::object iter = star_expressions();
        expect_op(K(":"));
        nb::object body = block();
        nb::object orelse = else_block();
        return build_here(N::For, first, {target, iter, body, orelse, nb::none()});
    }

    // One element of a loop target: a primary expression, so that `in` ends it.
    nb::object star_target() { return primary(); }

    // -- expressions -----------------------------------------------------

    // The rest of a comma list without brackets whose first element is
    // `head`, read from `first`: a tuple of its elements (a trailing comma
    // is part of it), or `head` itself when no comma follows.
    template <class Ends, class Element>
    nb::object bare_tuple(std::size_t first, nb::object head, Ends ends, Element element) {
        if (!is_op(K(","))) return head;
        nb::object elts = list_of({head});
        while (is_op(K(","))) {
            ++p_;
            if (ends()) break;
            append(elts, element());
        }
        return build_here(N::Tuple, first, {elts, shared(ast::Kind::Load)});
    }

    nb::object star_expressions() {
        const std::size_t first = p_;
        nb::object head = expression();
        return bare_tuple(first, head, [&] { return ends_expression_list(); }, [&] { return expression(); });
    }

    bool ends_expression_list() const {
        const Token& t = peek();
        if (t.kind == Tok::Newline || t.kind == Tok::End) return true;
        return t.kind == Tok::Op && (t.key == K("=") || t.key == K(")") || t.key == K("]") || t.key == K(":") ||
                                     (t.text.size() >= 2 && t.text.back() == '=' && t.key != K("==") &&
                                      t.key != K("!=") && t.key != K("<=") && t.key != K(">=")));
    }

    nb::object named_expression() {
        if (peek().kind == Tok::Name && is_op(K(":="), 1)) give_up();
        return expression();
    }

    nb::object expression() {
        Nested nested(depth_);
        if (is_name(K("lambda"))) give_up();
        const std::size_t first = p_;
        nb::object body = disjunction();
        if (!is_name(K("if"))) return body;
        ++p_;
        nb::object test = disjunction();
        expect_name(K("else"));
        nb::object orelse = expression();
        return build_here(N::IfExp, first, {test, body, orelse});
    }

    nb::object bool_chain(std::uint64_t word, ast::Kind op, nb::object (Reader::*operand)()) {
        const std::size_t first = p_;
        nb::object a = (this->*operand)();
        if (!is_name(word)) return a;
        nb::object values = list_of({a});
        while (is_name(word)) {
            ++p_;
            append(values, (this->*operand)());
        }
        return build_here(N::BoolOp, first, {shared(op), values});
    }
    nb::object disjunction() { return bool_chain(K("or"), ast::Kind::Or, &Reader::conjunction); }
    nb::object conjunction() { return bool_chain(K("and"), ast::Kind::And, &Reader::inversion); }

    nb::object inversion() {
        Nested nested(depth_);
        if (!is_name(K("not"))) return comparison();
        const std::size_t first = p_;
        ++p_;
        nb::object operand = inversion();
        return build_here(N::UnaryOp, first, {shared(ast::Kind::Not), operand});
    }

    // The comparison operator at the cursor, and how many tokens it takes.
    std::pair<ast::Kind, int> compare_op() const {
        const Token& t = peek();
        if (t.kind == Tok::Op) {
            if (t.key == K("==")) return {ast::Kind::Eq, 1};
            if (t.key == K("!=")) return {ast::Kind::NotEq, 1};
            if (t.key == K("<")) return {ast::Kind::Lt, 1};
            if (t.key == K("<=")) return {ast::Kind::LtE, 1};
            if (t.key == K(">")) return {ast::Kind::Gt, 1};
            if (t.key == K(">=")) return {ast::Kind::GtE, 1};
        } else if (t.kind == Tok::Name) {
            if (t.key == K("in")) return {ast::Kind::In, 1};
            if (t.key == K("is")) {
                const Token& u = peek(1);
                if (u.kind == Tok::Name && u.key == K("not")) return {ast::Kind::IsNot, 2};
                return {ast::Kind::Is, 1};
            }
            if (t.key == K("not")) {
                const Token& u = peek(1);
                if (u.kind == Tok::Name && u.key == K("in")) return {ast::Kind::NotIn, 2};
            }
        }
        return {ast::Kind::Other, 0};
    }

    nb::object comparison() {
        const std::size_t first = p_;
        nb::object left = bitwise_or();
        auto [op, width] = compare_op();
        if (width == 0) return left;
        nb::object ops = new_list(), comparators = new_list();
        while (width != 0) {
            p_ += static_cast<std::size_t>(width);
            append(ops, shared(op));
            append(comparators, bitwise_or());
            std::tie(op, width) = compare_op();
        }
        return build_here(N::Compare, first, {left, ops, comparators});
    }

    static ast::Kind binary_kind(std::uint64_t op) {
        static constexpr std::pair<std::uint64_t, ast::Kind> kBinary[] = {
            {K("+"), ast::Kind::Add}, {K("-"), ast::Kind::Sub}, {K("*"), ast::Kind::Mult}, {K("@"), ast::Kind::MatMult},
            {K("/"), ast::Kind::Div}, {K("//"), ast::Kind::FloorDiv}, {K("%"), ast::Kind::Mod}, {K("**"), ast::Kind::Pow},
            {K("<<"), ast::Kind::LShift}, {K(">>"), ast::Kind::RShift}, {K("|"), ast::Kind::BitOr}, {K("^"), ast::Kind::BitXor},
            {K("&"), ast::Kind::BitAnd}};
        for (const auto& [key, kind] : kBinary)
            if (key == op) return kind;
        give_up();
    }

    // One left-associative level of binary operators.
    nb::object binary_level(std::initializer_list<std::uint64_t> ops, nb::object (Reader::*operand)()) {
        const std::size_t first = p_;
        nb::object left = (this->*operand)();
        for (;;) {
            const Token& t = peek();
            bool found = false;
            if (t.kind == Tok::Op)
                for (std::uint64_t op : ops) found = found || t.key == op;
            if (!found) return left;
            ast::Kind k = binary_kind(t.key);
            ++p_;
            nb::object right = (this->*operand)();
            left = build_here(N::BinOp, first, {left, shared(k), right});
        }
    }
    nb::object bitwise_or() { return binary_level({K("|")}, &Reader::bitwise_xor); }
    nb::object bitwise_xor() { return binary_level({K("^")}, &Reader::bitwise_and); }
    nb::object bitwise_and() { return binary_level({K("&")}, &Reader::shift_expr); }
    nb::object shift_expr() { return binary_level({K("<<"), K(">>")}, &Reader::sum); }
    nb::object sum() { return binary_level({K("+"), K("-")}, &Reader::term); }
    nb::object term() { return binary_level({K("*"), K("/"), K("//"), K("%"), K("@")}, &Reader::factor); }

    nb::object factor() {
        Nested nested(depth_);
        const Token& t = peek();
        if (t.kind == Tok::Op && (t.key == K("-") || t.key == K("+") || t.key == K("~"))) {
            const std::size_t first = p_;
            ast::Kind k = t.key == K("-") ? ast::Kind::USub : t.key == K("+") ? ast::Kind::UAdd : ast::Kind::Invert;
            ++p_;
            nb::object operand = factor();
            return build_here(N::UnaryOp, first, {shared(k), operand});
        }
        return power();
    }

    nb::object power() {
        const std::size_t first = p_;
        if (is_name(K("await"))) give_up();
        nb::object base = primary();
        if (!is_op(K("**"))) return base;
        ++p_;
        nb::object exponent = factor();
        return build_here(N::BinOp, first, {base, shared(ast::Kind::Pow), exponent});
    }

    nb::object primary() {
        Nested nested(depth_);
        const std::size_t first = p_;
        nb::object node = atom();
        for (;;) {
            if (is_op(K("."))) {
                ++p_;
                if (peek().kind != Tok::Name || peek().keyword) give_up();
                nb::object attr = name_text(peek().text);
                ++p_;
                node = build_here(N::Attribute, first, {node, attr, shared(ast::Kind::Load)});
            } else if (is_op(K("("))) {
                ++p_;
                nb::object args = new_list(), keywords = new_list();
                while (!is_op(K(")"))) {
                    if (is_op(K("*")) || is_op(K("**"))) give_up();
                    if (peek().kind == Tok::Name && is_op(K("="), 1)) {
                        const std::size_t k0 = p_;
                        if (peek().keyword) give_up();
                        nb::object arg = name_text(peek().text);
                        p_ += 2;
                        nb::object value = expression();
                        append(keywords, build_here(N::keyword, k0, {arg, value}));
                    } else {
                        if (PyList_GET_SIZE(keywords.ptr()) != 0) give_up();
                        append(args, named_expression());
                        if (is_name(K("for")) || is_name(K("async"))) give_up();  // a generator argument
                    }
                    if (!is_op(K(","))) break;
                    ++p_;
                }
                expect_op(K(")"));
                node = build_here(N::Call, first, {node, args, keywords});
            } else if (is_op(K("["))) {
                ++p_;
                const std::size_t s0 = p_;
                nb::object head = slice_item();
                nb::object index =
                    bare_tuple(s0, head, [&] { return is_op(K("]")); }, [&] { return slice_item(); });
                expect_op(K("]"));
                node = build_here(N::Subscript, first, {node, index, shared(ast::Kind::Load)});
            } else {
                return node;
            }
        }
    }

    nb::object slice_item() {
        if (is_op(K(":")) || is_op(K("*"))) give_up();
        nb::object e = named_expression();
        if (is_op(K(":"))) give_up();  // a slice
        return e;
    }

    nb::object atom() {
        const Token& t = peek();
        const std::size_t first = p_;
        switch (t.kind) {
            case Tok::Name: {
                if (t.key == K("True") || t.key == K("False") || t.key == K("None")) {
                    ++p_;
                    nb::handle v = t.key == K("True") ? Py_True : t.key == K("False") ? Py_False : Py_None;
                    return build(N::Constant, first, first, {v, nb::none()});
                }
                if (t.keyword) give_up();
                ++p_;
                return build(N::Name, first, first, {name_text(t.text), shared(ast::Kind::Load)});
            }
            case Tok::Number: {
                ++p_;
                std::string digits(t.text);
                nb::object value;
                if (digits.find_first_of(".eE") != std::string::npos) {
                    double d = PyOS_string_to_double(digits.c_str(), nullptr, nullptr);
                    if (d == -1.0 && PyErr_Occurred()) own(nullptr);
                    value = own(PyFloat_FromDouble(d));
                } else {
                    value = own(PyLong_FromString(digits.c_str(), nullptr, 10));
                }
                return build(N::Constant, first, first, {value, nb::none()});
            }
            case Tok::String: {
                ++p_;
                if (peek().kind == Tok::String) give_up();  // implicit concatenation
                return build(N::Constant, first, first, {string_value(t.text), nb::none()});
            }
            case Tok::Op: {
                if (t.key == K("...")) {
                    ++p_;
                    return build(N::Constant, first, first, {Py_Ellipsis, nb::none()});
                }
                if (t.key == K("(")) return parenthesized();
                if (t.key == K("[")) return list_display();
                give_up();
            }
            default:
                give_up();
        }
    }

    nb::object parenthesized() {
        const std::size_t first = p_;
        expect_op(K("("));
        if (is_op(K(")"))) {
            ++p_;
            return build_here(N::Tuple, first, {new_list(), shared(ast::Kind::Load)});
        }
        if (is_name(K("yield")) || is_op(K("*"))) give_up();
        nb::object e = named_expression();
        if (is_name(K("for")) || is_name(K("async"))) give_up();  // a generator expression
        if (is_op(K(")"))) {
            ++p_;
            return e;  // a group keeps the inner node's own place
        }
        if (!is_op(K(","))) give_up();
        nb::object elts = list_of({e});
        while (is_op(K(","))) {
            ++p_;
            if (is_op(K(")"))) break;
            if (is_op(K("*"))) give_up();
            append(elts, named_expression());
        }
        expect_op(K(")"));
        return build_here(N::Tuple, first, {elts, shared(ast::Kind::Load)});
    }

    nb::object list_display() {
        const std::size_t first = p_;
        expect_op(K("["));
        nb::object elts = new_list();
        while (!is_op(K("]"))) {
            if (is_op(K("*"))) give_up();
            append(elts, named_expression());
            if (is_name(K("for")) || is_name(K("async"))) give_up();  // a comprehension
            if (!is_op(K(","))) break;
            ++p_;
        }
        expect_op(K("]"));
        return build_here(N::List, first, {elts, shared(ast::Kind::Load)});
    }
};

nb::object read(std::string_view source, const Classes& c) {
    std::vector<Token> tokens = tokenize(source);
    Reader reader(tokens, c);
    return reader.module();
}

// Two trees are equal node for node: the same classes, the same namespace
// keys in the same order, equal leaves of the same types.
bool same_tree(nb::handle a, nb::handle b) {
    if (Py_TYPE(a.ptr()) != Py_TYPE(b.ptr())) return false;
    if (PyList_Check(a.ptr())) {
        const Py_ssize_t n = PyList_GET_SIZE(a.ptr());
        if (n != PyList_GET_SIZE(b.ptr())) return false;
        for (Py_ssize_t i = 0; i < n; ++i)
            if (!same_tree(PyList_GET_ITEM(a.ptr(), i), PyList_GET_ITEM(b.ptr(), i))) return false;
        return true;
    }
    if (PyObject_IsInstance(a.ptr(), module_attr("ast", "AST").ptr()) == 1) {
        nb::object da = own(PyObject_GenericGetDict(a.ptr(), nullptr));
        nb::object db = own(PyObject_GenericGetDict(b.ptr(), nullptr));
        if (PyDict_GET_SIZE(da.ptr()) != PyDict_GET_SIZE(db.ptr())) return false;
        Py_ssize_t ia = 0, ib = 0;
        PyObject *ka, *va, *kb, *vb;
        while (PyDict_Next(da.ptr(), &ia, &ka, &va)) {
            if (!PyDict_Next(db.ptr(), &ib, &kb, &vb)) return false;
            if (PyUnicode_Compare(ka, kb) != 0 || !same_tree(va, vb)) return false;
        }
        return true;
    }
    int eq = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (eq < 0) PyErr_Clear();
    return eq == 1;
}

// Every construct the reader builds, in one function.
constexpr std::string_view kSample =
    "def sample(a: int, b: list[float], c: 'Queue', d: float = 1.5, e=None,) -> tuple[int, float]:\n"
    "    \"\"\"Text \xc3\xbc\n    more.\"\"\"\n"
    "    x: int = a + 1 - 2 * 3 / 4 // 5 % 6 ** -7 @ c\n"
    "    y = z = (a << 1) >> 2 | 3 ^ 4 & ~5  # comment \xe2\x86\x92\n"
    "\n"
    "    x += +1\n"
    "    (w): float\n"
    "    c.f.g[0, 1] = [1, 2.0, 3e5, .5, 'q', \"r\", ..., None, False, True, ()]\n"
    "    a, b = b, a,\n"
    "    if not a == b != c < d <= e > x >= y and y is z or z is not a or a in b and b not in c:\n"
    "        pass\n"
    "    elif f(a, b=1, c=(2, 3), d=(a)):\n"
    "        return\n"
    "    else:\n"
    "        return (a if b else c), d\n"
    "    while x < 10:\n"
    "        x -= 1\n"
    "        continue\n"
    "    else:\n"
    "        x *= 2\n"
    "    for i, v in enumerate(b):\n"
    "        break\n"
    "    else:\n"
    "        assert x, 'message'\n"
    "    for k in range(3):\n"
    "        x //= 2\n"
    "        x /= 2\n"
    "        x %= 2\n"
    "        x **= 2\n"
    "        x <<= 1\n"
    "        x >>= 1\n"
    "        x &= 1\n"
    "        x |= 1\n"
    "        x ^= 1\n"
    "        x @= 1\n"
    "    q = g(\n"
    "        x,  # comment\n"
    "        y,\n"
    "    )\n"
    "    assert q\n"
    "    ...\n"
    "    q = 'a\\n\\t\\r\\\\\\'\"' + \"\\\"q\\\"\" + '''it\\'s'''\n"
    "    return -a ** 2, (a)(b)[c].d, [], 12345678901234567890\n";

bool prepare_classes(Classes& c) {
    for (std::size_t i = 0; i < c.nodes.size(); ++i)
        if (!prepare_node_class(c.nodes[i], layout_of(static_cast<N>(i)))) return false;
    // The host's operator and context objects, from its own tree of the sample.
    nb::object host_tree = host_parse(nb::str(kSample.data(), kSample.size()));
    nb::handle walk = module_attr("ast", "walk");
    for (nb::handle node : nb::iter(walk(host_tree))) {
        const ast::Kind k = ast::kind(node);
        nb::object& slot = c.shared[static_cast<std::size_t>(k)];
        for (ast::Kind s : kSharedKinds)
            if (s == k && !slot.is_valid()) slot = nb::borrow(node);
    }
    // Every operator and context kind appears in the sample.
    for (ast::Kind s : kSharedKinds)
        if (!c.shared[static_cast<std::size_t>(s)].is_valid()) return false;
    // In use only when the sample reads into the host's own tree of it.
    try {
        return same_tree(read(kSample, c), host_tree);
    } catch (const NotCovered&) {
        return false;
    }
}

// The reader's node classes, or none when the reader is not to be used.
struct PreparedReader {
    std::unique_ptr<Classes> classes;
};

PreparedReader* prepare_reader() {
    auto prepared = std::make_unique<PreparedReader>();
    auto c = std::make_unique<Classes>();
    bool ok = false;
    // What the host's code raises here (ast.walk is Python code: a signal
    // handler's exception, an interrupt) is no answer about the text being
    // read: it is passed through to the caller, whatever its class, and a
    // later read prepares again. A host whose classes or sample tree differ
    // from what the reader builds is told by checks, not by an error. While
    // the interpreter finalizes, the host's walk may fail to import what it
    // uses: a text first read then is left to the host's parser.
    try {
        ok = !interpreter_finalizes() && prepare_classes(*c);
    } catch (const NotCovered&) {
    } catch (nb::python_error& e) {
        pass_through(e);
        throw;
    }
    if (ok) prepared->classes = std::move(c);
    return prepared.release();
}

// Prepared once, on first use, and kept for the life of the process, as the
// host's classes are. Preparing runs host code, during which another thread
// may ask: it waits for the first.
constinit BuiltOnce<PreparedReader> g_prepared_reader{"function reader's node classes"};

// The reader's node classes; null when the reader is not used.
const Classes* reader_classes() { return g_prepared_reader.get(prepare_reader)->classes.get(); }

// The UTF-8 text of a str, or nothing (the error cleared) when it has none.
std::optional<std::string_view> utf8_of(nb::handle source) {
    if (!PyUnicode_Check(source.ptr())) return std::nullopt;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(source.ptr(), &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string_view(utf8, static_cast<std::size_t>(size));
}

}  // namespace

nb::object read_function_tree(nb::handle source) {
    auto text = utf8_of(source);
    const Classes* classes = text ? reader_classes() : nullptr;
    if (classes == nullptr) return nb::object();
    try {
        return read(*text, *classes);
    } catch (const NotCovered&) {
        return nb::object();
    }
}

nb::object host_parse(nb::handle source) {
    return module_attr("builtins", "compile")(source, "<unknown>", "exec", nb::int_(PyCF_ONLY_AST),
                                              nb::arg("dont_inherit") = true);
}

nb::object parse_function_source(nb::handle source) {
    nb::object tree = read_function_tree(source);
    return tree.is_valid() ? tree : host_parse(source);
}

struct TokenList {
    std::vector<Token> tokens;
};

DeferredBody::DeferredBody(nb::object source, nb::object definition, std::size_t body_token,
                           std::shared_ptr<TokenList> tokens)
    : source_(std::move(source)), definition_(std::move(definition)), body_token_(body_token),
      tokens_(std::move(tokens)) {}

void DeferredBody::read() {
    if (read_) return;
    nb::object statements;
    if (const Classes* classes = tokens_ ? reader_classes() : nullptr) {
        try {
            statements = Reader(tokens_->tokens, *classes).body_at(body_token_);
        } catch (const NotCovered&) {
            statements = nb::object();
        }
    }
    if (!statements.is_valid()) {
        // Statements the reader does not cover: the host's tree of the same
        // text has the same definition, whose body is taken.
        nb::object tree = host_parse(source_);
        nb::object defs = tree.attr(KX_NAME("body"));
        if (nb::len(defs) != 1 || ast::kind(defs[0]) != ast::Kind::FunctionDef)
            raise(PyExc_ValueError, "the source text of a function no longer reads as its definition");
        statements = defs[0].attr(KX_NAME("body"));
    }
    nb::object body = definition_.attr(KX_NAME("body"));
    if (!PyList_Check(body.ptr())) raise(PyExc_ValueError, "a function definition's body is no longer a list");
    const Py_ssize_t end = PyList_GET_SIZE(body.ptr());
    if (PyList_SetSlice(body.ptr(), end, end, statements.ptr()) != 0) throw nb::python_error();
    read_ = true;
    tokens_.reset();
}

std::optional<FunctionHead> read_function_head(nb::handle source) {
    auto text = utf8_of(source);
    const Classes* classes = text ? reader_classes() : nullptr;
    if (classes == nullptr) return std::nullopt;
    try {
        auto list = std::make_shared<TokenList>();
        list->tokens = tokenize(*text);
        std::vector<Token>& tokens = list->tokens;
        std::size_t body_token = 0;
        nb::object tree = Reader(tokens, *classes).module_without_body(body_token);
        // The block's first statement starts at the token after the line end and indentation.
        const Token& first = tokens[std::min(body_token + 2, tokens.size() - 1)];
        const std::int64_t line = first.line, col = first.col;
        nb::object definition = tree.attr(KX_NAME("body"))[0];
        // Kept until the block is read: sized to what the text holds.
        tokens.shrink_to_fit();
        return FunctionHead{tree, std::make_shared<DeferredBody>(nb::borrow(source), definition, body_token, list),
                            line, col};
    } catch (const NotCovered&) {
        return std::nullopt;
    }
}

bool function_reader_in_use() { return reader_classes() != nullptr; }

}  // namespace kx::host
