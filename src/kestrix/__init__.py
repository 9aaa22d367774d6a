"""Kestrix modelling toolkit: the Morvel compiler front end lives in kestrix.interpreter."""
