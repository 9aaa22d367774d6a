#include "bindings/registry.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kx::bind {

namespace {
std::vector<std::pair<std::string, BindFn>>& entries() {
    static std::vector<std::pair<std::string, BindFn>> list;
    return list;
}
}  // namespace

Registrar::Registrar(const char* name, BindFn fn) { entries().emplace_back(name, fn); }

void run_all(nb::module_& root) {
    auto list = entries();
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [name, fn] : list) fn(root);
}

nb::module_ submodule(nb::module_& root, const char* dotted) {
    nb::module_ current = root;
    std::string path(dotted);
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t dot = path.find('.', start);
        std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (nb::hasattr(current, part.c_str())) {
            current = nb::borrow<nb::module_>(current.attr(part.c_str()));
        } else {
            current = current.def_submodule(part.c_str());
        }
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return current;
}

}  // namespace kx::bind

NB_MODULE(_native, m) {
    m.doc() = "Compiler core of the Kestrix Morvel front end";
    kx::bind::run_all(m);
}
