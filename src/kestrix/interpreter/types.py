"""The record types of the type model, as the host sees them (plain dicts)."""

import typing as _typing

__all__ = ["TypeInfo", "TempInfo", "ParameterInfo", "FunctionMetadata"]


class TypeInfo(_typing.TypedDict):
    """The static type of a value, parameter, field or temp."""

    eo_runtime_type: str
    instance_type: str
    list_level: int
    eo_can_be_none: bool
    ndarray_dtype: _typing.NotRequired[str]
    ndarray_rank: _typing.NotRequired[int]
    is_const: _typing.NotRequired[bool]
    eo_union_members: _typing.NotRequired[list["TypeInfo"]]


class TempInfo(TypeInfo):
    """The type of one temp during compilation, with its storage class."""

    storage_class: str


class ParameterInfo(_typing.TypedDict):
    """One parameter in a function's metadata."""

    name: str
    temp_register: int
    type: TypeInfo


class FunctionMetadata(_typing.TypedDict):
    """The metadata record of one compiled function."""

    name: str
    parameters: list[ParameterInfo]
    returns: list[TypeInfo]
    block_structure: _typing.Any
    num_params: int
    num_temps: int


del _typing
