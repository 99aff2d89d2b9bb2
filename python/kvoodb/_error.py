"""The failure of a KVOODB operation, raised or collected as a warning."""


class Error(Exception):
    """A failure of a database, a file or an element.

    code:   the system's error code (0 for a condition of the data that has
            none: a column count that does not fit the type, an unknown type
            code)
    text:   the system's text for the code, or the condition's own text
    path:   the file concerned
    prefix: what was being done ("Error opening KVOODB file: ", ...)

    str(error) is the line the command line prints: "<path>: <prefix><text>".
    """

    def __init__(self, code, text, path="", prefix=""):
        super().__init__(code, text, path, prefix)
        self.code = code
        self.text = text
        self.path = path
        self.prefix = prefix

    def __str__(self):
        message = self.prefix + self.text
        return f"{self.path}: {message}" if self.path else message

    def __repr__(self):
        return f"kvoodb.Error({self.code!r}, {self.text!r}, {self.path!r}, {self.prefix!r})"

    def __eq__(self, other):
        return isinstance(other, Error) and self.args == other.args

    def __hash__(self):
        return hash(self.args)


class KvoodbWarning(UserWarning):
    """A file or element that could not be read while the rest went on."""
