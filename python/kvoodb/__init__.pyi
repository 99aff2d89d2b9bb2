import datetime
import os
from typing import Iterable, NamedTuple, Optional, Sequence, Union

import pandas as pd

from . import _kvoodb
from ._error import Error as Error
from ._error import KvoodbWarning as KvoodbWarning

__version__: str

_Path = Union[str, bytes, os.PathLike]
_Paths = Union[_Path, Iterable[_Path]]
_Types = Union[int, str, Iterable[Union[int, str]]]
_TimeOfDay = Union[datetime.time, datetime.timedelta, str]

TRAFFIC_TYPES: dict[int, str]

class Element(NamedTuple):
    name: str
    type: int
    type_name: Optional[str]
    record_size: int
    deleted: bool
    data_offset: int

class Database(_kvoodb.Database):
    def __enter__(self) -> "Database": ...
    def __exit__(self, *exc: object) -> bool: ...
    @property
    def elements(self) -> list[Element]: ...

class ExtractResult(NamedTuple):
    output: str
    lines: int
    failures: int
    warnings: list[Error]
    status: int

def read_frame(
    paths: _Paths,
    elements: Optional[Union[str, Sequence[str]]] = None,
    types: Optional[_Types] = None,
    *,
    start: Optional[_TimeOfDay] = None,
    end: Optional[_TimeOfDay] = None,
    columns: Optional[Union[str, Sequence[str]]] = None,
) -> pd.DataFrame: ...
def extract(
    paths: _Paths, elements: Optional[Union[str, Sequence[str]]] = None, output: _Path = "Output.csv"
) -> ExtractResult: ...
def write_sample_archive(folder: _Path) -> None: ...
