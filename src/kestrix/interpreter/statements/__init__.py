"""Statements compilers of the Morvel front end."""
