#include "host/ast_view.hpp"
#include "host/first_use.hpp"
#include "host/interned_names.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <nanobind/stl/string.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kx::ast {

namespace {

constexpr const char* kKindNames[] = {
#define KX_AST_NAME(name) #name,
    KX_AST_KINDS(KX_AST_NAME)
#undef KX_AST_NAME
    "Other"};

constexpr std::size_t kKindCount = static_cast<std::size_t>(Kind::Other);

// Kinds by class address in an open-addressing table: asked for every node
// the compiler visits, so one probe into a few contiguous cache lines beats a
// node-based hash map whose buckets scatter across the heap.
class KindByType {
public:
    KindByType() : slots_(256) {}

    const Kind* find(PyTypeObject* tp) const {
        for (std::size_t i = home(tp, slots_.size());; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& s = slots_[i];
            if (s.type == tp) return &s.kind;
            if (s.type == nullptr) return nullptr;
        }
    }

    void insert(PyTypeObject* tp, Kind k) {
        if (find(tp) != nullptr) return;
        if ((count_ + 1) * 2 > slots_.size()) grow();
        place(slots_, tp, k);
        ++count_;
    }

private:
    struct Slot {
        PyTypeObject* type = nullptr;
        Kind kind = Kind::Other;
    };

    static std::size_t home(PyTypeObject* tp, std::size_t size) {
        auto h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(tp)) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h >> 32) & (size - 1);
    }

    static void place(std::vector<Slot>& slots, PyTypeObject* tp, Kind k) {
        std::size_t i = home(tp, slots.size());
        while (slots[i].type != nullptr) i = (i + 1) & (slots.size() - 1);
        slots[i] = Slot{tp, k};
    }

    void grow() {
        std::vector<Slot> bigger(slots_.size() * 2);
        for (const Slot& s : slots_)
            if (s.type != nullptr) place(bigger, s.type, s.kind);
        slots_.swap(bigger);
    }

    std::vector<Slot> slots_;  // size a power of two, at most half full
    std::size_t count_ = 0;
};

struct KindTable {
    std::vector<PyObject*> classes;  // indexed by Kind, null when missing
    KindByType by_type;
};

KindTable* build_kind_table() {
    auto tab = std::make_unique<KindTable>();
    nb::handle ast_mod = host::module("ast");
    tab->classes.assign(kKindCount, nullptr);
    for (std::size_t i = 0; i < kKindCount; ++i) {
        PyObject* cls = PyObject_GetAttrString(ast_mod.ptr(), kKindNames[i]);
        if (!cls) {
            PyErr_Clear();
            continue;
        }
        tab->classes[i] = cls;  // strong reference kept for the process lifetime
        if (PyType_Check(cls)) tab->by_type.insert(reinterpret_cast<PyTypeObject*>(cls), static_cast<Kind>(i));
    }
    return tab.release();
}

// Made on first use; an attribute lookup on the ast module may run host code,
// so a thread that asks meanwhile waits for the first.
constinit host::BuiltOnce<KindTable> g_kind_table{"table of syntax-node classes"};

KindTable& table() { return *g_kind_table.get(build_kind_table); }


}  // namespace

Kind kind(nb::handle node) {
    KindTable& t = table();
    PyTypeObject* tp = Py_TYPE(node.ptr());
    if (const Kind* known = t.by_type.find(tp)) return *known;
    // A subclass of an ast class: walk its MRO once and remember the answer.
    Kind found = Kind::Other;
    PyObject* mro = tp->tp_mro;
    if (mro && PyTuple_Check(mro)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
            if (const Kind* base = t.by_type.find(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)))) {
                found = *base;
                break;
            }
        }
    }
    if (found != Kind::Other) t.by_type.insert(tp, found);
    return found;
}

#if PY_VERSION_HEX < 0x030C0000
namespace {
// Whether `tp` is one of the host's own ast classes (not a subclass). The
// answer for a class seen before is found in a small table indexed by the
// class's address; the kind table is asked on a miss.
bool is_own_ast_class(PyTypeObject* tp) {
    static PyTypeObject* seen[64] = {};
    PyTypeObject*& slot = seen[(reinterpret_cast<std::uintptr_t>(tp) >> 6) & 63u];
    if (slot == tp) return true;
    const KindTable& t = table();
    const Kind* known = t.by_type.find(tp);
    if (known == nullptr || t.classes[static_cast<std::size_t>(*known)] != reinterpret_cast<PyObject*>(tp))
        return false;
    slot = tp;  // the ast classes live as long as the process (the kind table holds them)
    return true;
}
}  // namespace
#endif

nb::object field(nb::handle node, nb::handle name) {
#if PY_VERSION_HEX < 0x030C0000
    PyTypeObject* tp = Py_TYPE(node.ptr());
    if (is_own_ast_class(tp)) {
        PyObject** slot = _PyObject_GetDictPtr(node.ptr());
        if (slot != nullptr && *slot != nullptr) {
            PyObject* value = PyDict_GetItemWithError(*slot, name.ptr());
            if (value != nullptr) return nb::borrow(value);
            if (PyErr_Occurred()) throw nb::python_error();
        }
    }
#endif
    return node.attr(name);
}

const char* kind_name(Kind k) { return kKindNames[static_cast<std::size_t>(k)]; }

nb::handle node_class(Kind k) {
    auto i = static_cast<std::size_t>(k);
    if (i >= kKindCount) return nb::handle();
    return table().classes[i];
}

std::optional<std::int64_t> int_attr(nb::handle node, nb::handle name) {
    nb::object owned;
    try {
        owned = field(node, name);
    } catch (nb::python_error&) {
        return std::nullopt;
    }
    PyObject* v = owned.ptr();
    if (!PyLong_Check(v)) return std::nullopt;
    long long x = PyLong_AsLongLong(v);
    if (x == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return x;
}

std::optional<std::int64_t> int_attr(nb::handle node, const char* name) {
    nb::object key = nb::steal(PyUnicode_FromString(name));
    if (!key.is_valid()) throw nb::python_error();
    return int_attr(node, key);
}

std::optional<std::int64_t> lineno(nb::handle node) { return int_attr(node, KX_NAME("lineno")); }
std::optional<std::int64_t> col_offset(nb::handle node) { return int_attr(node, KX_NAME("col_offset")); }
std::optional<std::int64_t> end_lineno(nb::handle node) { return int_attr(node, KX_NAME("end_lineno")); }
std::optional<std::int64_t> end_col_offset(nb::handle node) {
    return int_attr(node, KX_NAME("end_col_offset"));
}

std::string unparse(nb::handle node) {
    return nb::cast<std::string>(host::module_attr("ast", "unparse")(node));
}

std::string class_name(nb::handle node) {
    return host::py_str(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(node.ptr()))).attr(KX_NAME("__name__")));
}

std::string str_field(nb::handle node, nb::handle field) {
    nb::object value = ast::field(node, field);
    if (!PyUnicode_Check(value.ptr()))
        host::raise_type_error(
            diag_text<Diag::ast_field_not_text>(class_name(node), host::py_str(field), class_name(value)));
    return host::py_str(value);
}

std::string str_field(nb::handle node, const char* field) {
    nb::object key = nb::steal(PyUnicode_FromString(field));
    if (!key.is_valid()) throw nb::python_error();
    return str_field(node, key);
}

std::vector<std::string> name_ids(nb::handle node) {
    std::vector<std::string> ids;
    // Breadth first, as ast.walk goes.
    std::vector<nb::object> queue{nb::borrow(node)};
    for (std::size_t at = 0; at < queue.size(); ++at) {
        const nb::object n = queue[at];
        if (kind(n) == Kind::Name) ids.push_back(str_field(n, KX_NAME("id")));
        for_each_child(n, [&](nb::handle child) { queue.push_back(nb::borrow(child)); });
    }
    return ids;
}

}  // namespace kx::ast
