"""Annotations whose evaluation raises in code that the model runs beyond its
own functions: a function of the modelling package, and the standard
library's JSON decoder called by a function of the model."""

import json

from kestrix.modelling import hash_mix_float


def _settings() -> dict:
    return json.loads("{no settings")


def mixed(x: "hash_mix_float(0, None)") -> float:
    return x


def configured(x: "_settings()") -> float:
    return x
