from typing import Optional

class Error(Exception):
    code: int
    text: str
    path: str
    prefix: str
    errno: Optional[int]
    def __init__(self, code: int = 0, text: str = "", path: str = "", prefix: str = "") -> None: ...

class KvoodbWarning(UserWarning):
    error: Error
    def __init__(self, error: Error) -> None: ...
