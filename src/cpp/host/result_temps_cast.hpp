// The nanobind conversion of kx::ResultTemps. Every unit that converts one must
// see it: host/host.hpp includes this file, and so does
// interpreter/result_temps.hpp in any unit that has seen nanobind before it.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/vector.h>

#include "interpreter/records/result_temps.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Crosses to the host as a list of ints, the way std::vector<std::int64_t> does.
namespace nanobind::detail {

template <>
struct type_caster<kx::ResultTemps> {
    using List = std::vector<std::int64_t>;
    NB_TYPE_CASTER(kx::ResultTemps, make_caster<List>::Name)

    bool from_python(handle src, uint8_t flags, cleanup_list* cleanup) noexcept {
        make_caster<List> list;
        if (!list.from_python(src, flags, cleanup)) return false;
        value = kx::ResultTemps(std::move(list.value));
        return true;
    }

    static handle from_cpp(const kx::ResultTemps& temps, rv_policy, cleanup_list*) noexcept {
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(temps.size()));
        if (list == nullptr) return handle();
        for (std::size_t i = 0; i < temps.size(); ++i) {
            PyObject* item = PyLong_FromLongLong(temps[i]);
            if (item == nullptr) {
                Py_DECREF(list);
                return handle();
            }
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
        }
        return list;
    }
};

}  // namespace nanobind::detail
