from typing import Any, Literal, Optional, Sequence, Union

import dask.dataframe as dd

from . import ExtractResult, _Path, _Paths, _TimeOfDay, _Types

def read_archive(
    paths_or_glob: _Paths,
    elements: Optional[Union[str, Sequence[str]]] = None,
    types: Optional[_Types] = None,
    *,
    start: Optional[_TimeOfDay] = None,
    end: Optional[_TimeOfDay] = None,
    columns: Optional[Union[str, Sequence[str]]] = None,
    errors: Literal["raise", "skip"] = "raise",
) -> dd.DataFrame: ...
def extract(
    paths: _Paths,
    elements: Optional[Union[str, Sequence[str]]],
    output: _Path,
    client: Any = None,
    window: Optional[int] = None,
) -> ExtractResult: ...
