"""The table of built-in functions that the compiler recognises by identity.

Importing this module builds the table (it imports numpy and the modelling
package); the compiler builds it on its own first need as well.
"""

from kestrix.interpreter._reexport import reexport

reexport(globals(), "expressions.builtin_functions")
globals().update(_table_namespace())  # noqa: F821 - bound by reexport
