"""A function reads numbers, Booleans and enum members from its module; a
module-level name bound to anything else, and a property, are refused with
what to write instead."""

import pytest

from kestrix.program import Program

import models_module_values as m

UNDEFINED = "Variable '{0}' is used before being defined. Variable must be defined before use."
NOT_CONSTANT = ("'{0}' is a module-level name bound to a value of type '{1}', which is not a compile-time constant: a "
                "function reads only numbers, Booleans and enum members from its module. Pass the value to the "
                "function as a parameter, or make '{0}' a number, a Boolean or an enum member.")
PROPERTY = ("'{0}' is a property of class 'Shop', and properties are not compiled: write it as a method (without "
            "@property) and call it, as in s.{0}().")


def own_notes(err):
    """The notes of the refusal, without the documentation note Program adds."""
    return err.__notes__[:-1]


def first_line(err):
    return str(err).splitlines()[0]


@pytest.mark.parametrize("func, entry, name, kind", [
    (m.nth_prime, "nth_prime$Int", "PRIMES", "list"),
    (m.greeting_length, "greeting_length$Int", "GREETING", "str"),
    (m.nothing_read, "nothing_read$Int", "NOTHING", "NoneType"),
    (m.table_read, "table_read$Int", "TABLE", "dict"),
])
def test_a_module_value_that_is_no_constant_says_what_to_write(func, entry, name, kind, refused):
    err = refused(func)
    assert first_line(err) == f"In function '{entry}' ({m.__file__}), line 2: {UNDEFINED.format(name)}"
    assert own_notes(err) == [NOT_CONSTANT.format(name, kind)]


@pytest.mark.parametrize("func, name", [
    # The body binds the name, so it is local everywhere in the function.
    (m.bound_later_in_the_body, "PRIMES"),
    (m.module_read, "np"),
    (m.undefined_name, "nowhere"),
])
def test_other_undefined_names_get_no_note(func, name, refused):
    err = refused(func)
    assert first_line(err).endswith(f": {UNDEFINED.format(name)}")
    assert own_notes(err) == []


def test_a_module_number_is_a_constant():
    Program().compile(m.within_limit)


@pytest.mark.parametrize("func, entry, message, name", [
    (m.property_read, "property_read$Shop", "Field 'empty' not found in class 'Shop'", "empty"),
    (m.cached_property_read, "cached_property_read$Shop", "Field 'doubled' not found in class 'Shop'", "doubled"),
])
def test_a_property_read_is_refused_with_its_place_and_what_to_write(func, entry, message, name, refused):
    err = refused(func)
    assert str(err) == message
    assert own_notes(err)[0].startswith(f"In function '{entry}' ({m.__file__}), line 2: ")
    assert own_notes(err)[1:] == [PROPERTY.format(name)]


def test_a_property_called_as_a_method_is_refused_with_what_to_write(refused):
    err = refused(m.property_call)
    assert first_line(err) == (f"In function 'property_call$Shop' ({m.__file__}), line 2: Unknown method "
                               "'Shop.empty'. Method not found on class 'Shop'")
    assert own_notes(err) == [PROPERTY.format("empty")]


def test_a_method_read_as_a_field_gets_no_property_note(refused):
    err = refused(m.method_read)
    assert str(err) == "Field 'size' not found in class 'Shop'"
    assert len(own_notes(err)) == 1 and "error raised while compiling this statement" in own_notes(err)[0]
