"""The Morvel compiler front end.

Each public module of this package re-exports the compiled core's functions and
classes of the same name from the extension ``kestrix.interpreter._native``.
"""
