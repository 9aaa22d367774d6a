"""The record types of the type model, as the host sees them (plain dicts)."""


from typing import Any, NotRequired, TypedDict


class TypeInfo(TypedDict):
    """The static type of a value, parameter, field or temp."""

    eo_runtime_type: str
    instance_type: str
    list_level: int
    eo_can_be_none: bool
    ndarray_dtype: NotRequired[str]
    ndarray_rank: NotRequired[int]
    is_const: NotRequired[bool]
    eo_union_members: NotRequired[list["TypeInfo"]]


class TempInfo(TypeInfo):
    """The type of one temp during compilation, with its storage class."""

    storage_class: str


class ParameterInfo(TypedDict):
    """One parameter in a function's metadata."""

    name: str
    temp_register: int
    type: TypeInfo


class FunctionMetadata(TypedDict):
    """The metadata record of one compiled function."""

    name: str
    parameters: list[ParameterInfo]
    returns: list[TypeInfo]
    block_structure: Any
    num_params: int
    num_temps: int
