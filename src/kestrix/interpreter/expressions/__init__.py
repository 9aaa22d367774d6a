"""Expressions compilers of the Morvel front end."""
