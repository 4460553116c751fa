"""The exceptions of the vorn package, one for every failure the library reports.

Every one is a VornError, carrying the library's status and its text; each
also belongs to the built-in family a caller would catch without knowing
vorn: damaged data is a ValueError, a failed read or write an OSError, memory
that cannot be had a MemoryError.
"""

__all__ = ["VornError", "VornDataError", "VornFileError", "VornMemoryError"]


class VornError(Exception):
    """A failure of the Vorn library: ``status`` is its number, ``reason`` its text."""

    def __init__(self, message, status=None, reason=None):
        super().__init__(message)
        self.status = status
        self.reason = reason if reason is not None else message


class VornDataError(VornError, ValueError):
    """Compressed data that is damaged, cut short, or needs another model."""


class VornFileError(VornError, OSError):
    """A read or a write of a file, or of a file object, failed."""

    def __str__(self):
        # OSError formats its arguments its own way; the message is the text.
        return self.args[0] if self.args else ""


class VornMemoryError(VornError, MemoryError):
    """The model's memory or a working buffer could not be had."""


# The library's statuses (vorn.h), by the family each belongs to: damaged,
# cut or unknown data, a model that does not fit or is not the frame's, and
# arguments the library refused are the caller's data; an internal error and
# a cancelled call are neither.
_FILE_STATUSES = {4, 5}
_MEMORY_STATUSES = {3}
_DATA_STATUSES = {1, 2, 6, 7, 10, 11, 12, 13, 14, 15}


def _error_for(status, reason, context):
    """The exception for a library status; ``context`` says what failed."""
    message = f"{context}: {reason}" if context else reason
    if status in _FILE_STATUSES:
        kind = VornFileError
    elif status in _MEMORY_STATUSES:
        kind = VornMemoryError
    elif status in _DATA_STATUSES:
        kind = VornDataError
    else:
        kind = VornError
    return kind(message, status, reason)
