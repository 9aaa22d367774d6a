import pytest

from kestrix.interpreter.function_registry import FunctionRegistry, TempTypeSequence

GETTERS = ["get_signature", "get_instructions", "get_guarantees_return", "get_ast", "get_temp_types",
           "get_source_code", "get_filename", "get_function_object", "get_param_names"]


def add(reg, name, tag=None):
    tag = tag or name
    reg.add_function(name, f"obj:{tag}", f"ast:{tag}", [f"src:{tag}"], f"file:{tag}", {"sig": tag}, [f"p:{tag}"])


@pytest.fixture
def reg():
    return FunctionRegistry()


def test_empty_registry(reg):
    assert all(getattr(reg, g)("f") is None for g in GETTERS)
    assert reg.has_function("f") is False
    assert reg._key("f") is None and reg.resolve_name("f") is None and reg.get_function_index("f") is None
    assert reg.variants_of("f") == [] and reg.get_template("f") is None
    assert reg.list_registered_functions() == [] and reg.list_base_names() == [] and list(reg.iter_in_order()) == []


@pytest.mark.parametrize("name", [None, 3, ("f",)])
def test_lookups_of_values_that_are_no_names(reg, name):
    add(reg, "f")
    assert all(getattr(reg, g)(name) is None for g in GETTERS)
    assert reg.has_function(name) is False and reg.get_function_index(name) is None
    assert reg._key(name) is None and reg.resolve_name(name) is None
    assert reg.variants_of(name) == [] and reg.get_template(name) is None
    with pytest.raises(ValueError) as info:
        reg.set_instructions(name, {}, {})
    assert str(info.value) == f"Cannot set instructions for unregistered function '{name}'"


def test_stored_items_are_the_objects_given(reg):
    sig, ast_node, lines, names = {"inputs": []}, object(), ["def f():", "  pass"], ["a"]
    reg.add_function("f", len, ast_node, lines, "m.py", sig, names)
    assert reg.get_signature("f") is sig and reg.get_ast("f") is ast_node
    assert reg.get_source_code("f") is lines and reg.get_param_names("f") is names
    assert reg.get_function_object("f") is len and reg.get_filename("f") == "m.py"
    assert reg.get_instructions("f") is None and reg.get_temp_types("f") is None
    assert reg.get_guarantees_return("f") is True


def test_single_variant_resolves_by_base_name(reg):
    add(reg, "f$Int")
    assert reg.has_function("f$Int") and reg.has_function("f")
    assert reg.resolve_name("f") == "f$Int" and reg._key("f") == "f$Int"
    assert reg.get_function_index("f") == 0 and reg.get_ast("f") == "ast:f$Int"


def test_second_variant_makes_the_base_ambiguous(reg):
    add(reg, "f$Int")
    add(reg, "f$Float")
    assert not reg.has_function("f")
    assert all(getattr(reg, g)("f") is None for g in GETTERS)
    assert (reg.get_function_index("f$Int"), reg.get_function_index("f$Float")) == (0, 1)
    assert reg.variants_of("f") == ["f$Int", "f$Float"]
    assert reg.list_base_names() == ["f"]


def test_exact_name_wins_over_base_resolution(reg):
    add(reg, "g")
    add(reg, "g$Int")
    assert reg.resolve_name("g") == "g" and reg.get_function_index("g") == 0


def test_second_registration_of_a_name_changes_nothing(reg):
    add(reg, "f", "first")
    add(reg, "f", "second")
    add(reg, "h")
    assert reg.get_signature("f") == {"sig": "first"} and reg.get_ast("f") == "ast:first"
    assert reg._function_name_to_index == {"f": 0, "h": 1}


def test_base_is_the_text_before_the_first_dollar(reg):
    add(reg, "h$l1_Int$Float")
    assert reg.variants_of("h") == ["h$l1_Int$Float"] and reg.resolve_name("h") == "h$l1_Int$Float"


def test_variants_of_returns_a_copy(reg):
    add(reg, "f$Int")
    reg.variants_of("f").append("junk")
    assert reg.variants_of("f") == ["f$Int"]


def test_parallel_lists_and_maps_are_exposed(reg):
    add(reg, "k$Int")
    add(reg, "m")
    asts = reg._function_asts
    add(reg, "k$Float")
    assert reg._function_asts is asts and asts == ["ast:k$Int", "ast:m", "ast:k$Float"]
    for field in ["_function_asts", "_function_instructions", "_function_param_names", "_function_signatures",
                  "_function_temp_types", "_function_source_code", "_function_filenames", "_function_objects",
                  "_function_guarantees_return"]:
        assert len(getattr(reg, field)) == 3
    assert list(reg._function_name_to_index.items()) == [("k$Int", 0), ("m", 1), ("k$Float", 2)]
    assert reg._base_to_variants == {"k": ["k$Int", "k$Float"], "m": ["m"]}
    assert reg.list_base_names() == ["k", "m"]


def test_name_maps_read_once_stay_the_registrys_own_and_follow_later_registrations(reg):
    add(reg, "k$Int")
    by_name, by_base = reg._function_name_to_index, reg._base_to_variants
    add(reg, "m")
    add(reg, "k$Float")
    assert reg._function_name_to_index is by_name and reg._base_to_variants is by_base
    assert list(by_name.items()) == [("k$Int", 0), ("m", 1), ("k$Float", 2)]
    assert list(by_base.items()) == [("k", ["k$Int", "k$Float"]), ("m", ["m"])]


def test_many_names_keep_their_indices(reg):
    names = [f"f{i}" if i % 3 else f"g{i // 9}$T{i % 9}" for i in range(3000)]
    for name in names:
        add(reg, name)
    assert [reg.get_function_index(n) for n in names] == list(range(len(names)))
    assert reg.get_function_index("f3000") is None and reg.variants_of("g0") == ["g0$T0", "g0$T3", "g0$T6"]
    assert list(reg._function_name_to_index.values()) == list(range(len(names)))


def test_templates(reg):
    add(reg, "f$Int")
    add(reg, "f$Float")
    assert reg.get_template("f") is None
    first, second = {"t": 1}, {"t": 2}
    reg.register_template("f", first)
    reg.register_template("f", second)
    assert reg.get_template("f") is second and reg._base_templates == {"f": second}
    reg.register_template("lonely", first)
    assert not reg.has_function("lonely")


def test_list_registered_functions_sorts_by_code_point(reg):
    for name in ["b", "a$Int", "B", "a"]:
        add(reg, name)
    assert reg.list_registered_functions() == ["B", "a", "a$Int", "b"]


def test_iter_in_order_snapshots_at_its_first_step(reg):
    add(reg, "a")
    add(reg, "b")
    gen = reg.iter_in_order()
    assert next(gen) == ("a", 0)
    add(reg, "c")
    assert list(gen) == [("b", 1)]
    assert list(reg.iter_in_order()) == [("a", 0), ("b", 1), ("c", 2)]


def test_set_instructions_unregistered(reg):
    with pytest.raises(ValueError, match=r"^Cannot set instructions for unregistered function 'nope'$"):
        reg.set_instructions("nope", {}, {})


def test_set_instructions_through_single_variant(reg):
    add(reg, "f$Int")
    blocks = {"blocks": [], "guarantees_return": True}
    reg.set_instructions("f", blocks, {})
    assert reg.get_instructions("f$Int") is blocks
    assert isinstance(reg.get_temp_types("f$Int"), TempTypeSequence) and len(reg.get_temp_types("f$Int")) == 0


@pytest.mark.parametrize(
    "blocks, expected",
    [({"blocks": []}, True), ({"guarantees_return": False}, False), ({"guarantees_return": 0}, False),
     ({"guarantees_return": "yes"}, True), (["not a dict"], True), (None, True)],
)
def test_guarantees_return_is_read_from_the_block_structure(reg, blocks, expected):
    add(reg, "f")
    reg.set_instructions("f", blocks, {})
    assert reg.get_guarantees_return("f") is expected


def test_mapping_temp_types_are_stored_in_temp_order(reg):
    add(reg, "f")
    reg.set_instructions("f", {}, {2: "c", 0: "a", 1: "b"})
    stored = reg.get_temp_types("f")
    assert type(stored) is TempTypeSequence and list(stored) == ["a", "b", "c"]


def test_sequence_temp_types_are_stored_as_the_same_object(reg):
    add(reg, "f")
    seq = TempTypeSequence(["a"])
    reg.set_instructions("f", {}, seq)
    assert reg.get_temp_types("f") is seq


def test_refused_temp_types_leave_the_function_unchanged(reg):
    add(reg, "f")
    first = {"guarantees_return": False}
    reg.set_instructions("f", first, {0: "a"})
    with pytest.raises(ValueError, match=r"^Temp types for 'f' missing entry at index 1$"):
        reg.set_instructions("f", {"guarantees_return": True}, {0: "a", 2: "c"})
    assert reg.get_instructions("f") is first
    assert list(reg.get_temp_types("f")) == ["a"] and reg.get_guarantees_return("f") is False


def test_set_instructions_again_replaces_all_three_items(reg):
    add(reg, "f")
    reg.set_instructions("f", {"guarantees_return": False}, {0: "a"})
    second = {"blocks": []}
    reg.set_instructions("f", second, {0: "x", 1: "y"})
    assert reg.get_instructions("f") is second and list(reg.get_temp_types("f")) == ["x", "y"]
    assert reg.get_guarantees_return("f") is True


class TestTempTypeSequence:
    seq = TempTypeSequence(["a", "b", "c"])

    @pytest.mark.parametrize("probe, expected", [(0, True), (2, True), (3, False), (-1, False), ("a", False),
                                                 (1.0, False), (None, False)])
    def test_membership_is_by_temp_number(self, probe, expected):
        assert (probe in self.seq) is expected

    def test_mapping_view(self):
        assert self.seq.get(1) == "b" and self.seq.get(-1) is None and self.seq.get(3, "d") == "d"
        assert self.seq.keys() == range(3)
        assert list(self.seq.items()) == [(0, "a"), (1, "b"), (2, "c")]
        values = self.seq.values()
        values.append("z")
        assert list(self.seq) == ["a", "b", "c"] and self.seq[-1] == "c"
        with pytest.raises(IndexError):
            self.seq[3]

    def test_is_a_list(self):
        s = TempTypeSequence()
        assert not s and isinstance(s, list)
        s.append("t")
        assert len(s) == 1 and s


def test_registry_is_collected_with_a_cycle():
    import gc
    import weakref

    class Holder:
        pass

    reg = FunctionRegistry()
    holder = Holder()
    holder.reg = reg
    reg.add_function("f", holder, None, [], None, {}, [])
    ref = weakref.ref(holder)
    del holder, reg
    gc.collect()
    assert ref() is None
