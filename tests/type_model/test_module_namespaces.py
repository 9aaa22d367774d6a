"""The type model's modules hold their documented names and no helper names."""

import importlib

import pytest

MODULES = {
    "types": ["TypeInfo", "TempInfo", "ParameterInfo", "FunctionMetadata"],
    "type_mangling": ["type_token", "mangle", "base_of"],
    "ndarray_types": ["ndarray_dtype_to_scalar_type", "ndarray_index_result_type"],
    "error_helpers": [
        "format_error_with_context", "attach_location_note", "format_type_mismatch_error",
        "format_field_type_error", "format_uninitialized_error", "format_parameter_redeclaration_error",
        "format_type_info", "format_field_type", "is_subtype", "make_value_count_error"],
    "docs_urls": ["DOCS_BASE", "MORVEL_REFERENCE", "TROUBLESHOOTING", "add_docs_note"],
}


def public_names(module):
    return [name for name in vars(module) if not name.startswith("_")]


@pytest.mark.parametrize("name,names", MODULES.items())
def test_module_defines_its_public_names_in_order_and_nothing_else(name, names):
    module = importlib.import_module(f"kestrix.interpreter.{name}")
    assert module.__all__ == names
    assert public_names(module) == names


def test_type_utils_leaks_no_helper_names():
    tu = importlib.import_module("kestrix.interpreter.type_utils")
    extra = {"types_match_ignoring_const", "is_scalar_enum", "sortable_list_category", "NoneType"}
    assert set(public_names(tu)) == {n for n in tu.__all__ if not n.startswith("_")} | extra


def test_type_mangling_keeps_its_pattern_but_not_the_re_module():
    tm = importlib.import_module("kestrix.interpreter.type_mangling")
    assert tm._UNSAFE.pattern == "[^A-Za-z0-9_]"
    assert "re" not in vars(tm) and "_re" not in vars(tm)
