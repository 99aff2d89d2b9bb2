"""The failure of a KVOODB operation, raised or collected as a warning."""

import errno as _errno


class Error(Exception):
    """A failure of a database, a file or an element.

    code:   the system's error code, the one numbering of the tool's
            messages (2 a file that does not exist, 5 access denied, 112 a
            full disk, ...); 0 for a condition of the data that has none (a
            column count that does not fit the type, an unknown type code)
    text:   the system's text for the code, or the condition's own text
    path:   the file concerned (for an output, the path the caller gave)
    prefix: what was being done ("Error opening KVOODB file: ", ...)
    errno:  the POSIX errno of the same meaning as code, or None

    An error whose code has the meaning of one of OSError's subclasses is
    also an instance of it, as open() raises it: a missing file is a
    FileNotFoundError, access denied a PermissionError, and so on.

    str(error) is the line the command line prints: "<path>: <prefix><text>".
    """

    def __new__(cls, code=0, text="", path="", prefix=""):
        if cls is Error:
            cls = _OS_CLASSES.get(_ERRNO_OF_CODE.get(code), Error)
        return super().__new__(cls)

    def __init__(self, code=0, text="", path="", prefix=""):
        Exception.__init__(self, code, text, path, prefix)
        self.code = code
        self.text = text
        self.path = path
        self.prefix = prefix
        self.errno = _ERRNO_OF_CODE.get(code)
        if isinstance(self, OSError):
            self.strerror = text
            self.filename = path

    def __reduce__(self):
        # Made again through Error, which picks the class for the code.
        return (Error, self.args[:4])

    def __str__(self):
        message = self.prefix + self.text
        return f"{self.path}: {message}" if self.path else message

    def __repr__(self):
        return f"kvoodb.Error({self.code!r}, {self.text!r}, {self.path!r}, {self.prefix!r})"

    def __eq__(self, other):
        return isinstance(other, Error) and self.args[:4] == other.args[:4]

    def __hash__(self):
        return hash(self.args[:4])


class KvoodbWarning(UserWarning):
    """A file or element that could not be read while the rest went on.
    `error` is the kvoodb.Error that was met."""

    def __init__(self, error):
        super().__init__(str(error))
        self.error = error

    def __reduce__(self):
        return (KvoodbWarning, (self.error,))


def _errno_of_code():
    """System code -> errno, inverted from the platform's own mapping of
    errno values to codes; where several errno values share a code, the
    one open() reports for it is taken."""
    from . import _kvoodb

    found = {}
    for value in sorted(_errno.errorcode):
        found.setdefault(_kvoodb.error_from_errno(value), value)
    # The code of every errno without a counterpart is that of EIO.
    found[_kvoodb.error_from_errno(_errno.EIO)] = _errno.EIO
    found.update({2: _errno.ENOENT, 3: _errno.ENOENT, 5: _errno.EACCES})
    return found


def _os_class(number):
    """The subclass of Error and of the OSError subclass for `number`."""
    base = OSError(number, "").__class__
    if base is OSError:
        return None
    return type(base.__name__, (Error, base), {"__module__": "kvoodb", "__doc__": Error.__doc__})


_ERRNO_OF_CODE = _errno_of_code()
_OS_CLASSES = {n: c for n in set(_ERRNO_OF_CODE.values()) if (c := _os_class(n)) is not None}
