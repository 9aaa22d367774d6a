"""A package whose modules hold the classes of the generated models of
tests/builtins/test_bi_pop_notes_followed.py: the models import them, through
the package, the module, or names imported from it."""
