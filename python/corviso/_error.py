"""corviso.Error: the one exception of the recognition core, as Python sees it."""


class Error(Exception):
    """A song could not be analysed or an output could not be written.

    Attributes
    ----------
    message : str
        What went wrong, e.g. ``"songs/a.wav: cannot open the sound file"``.
    kind : str
        What kind of thing failed: ``"sound"`` (the sound file cannot be read or decoded),
        ``"input"`` (a beat, time or template file cannot be opened or read), ``"label format"``
        (a bad line in such a file), ``"block size"`` (blocks that cannot hold the analysis window),
        ``"beat tracker"`` (the external beat tracker cannot run), ``"output"`` (a file cannot be
        written), ``"internal"`` (anything else that went wrong).
    path : str or None
        The file the failure is about, or None.

    Bad arguments (a wrong option value, an empty array, NaN samples) raise ValueError or TypeError
    instead: they are the caller's mistake, not the song's.
    """

    def __init__(self, message, kind="internal", path=None):
        super().__init__(message, kind, path)
        self.message = message
        self.kind = kind
        self.path = path

    def __str__(self):
        return self.message

    def __repr__(self):
        return "corviso.Error(%r, kind=%r, path=%r)" % (self.message, self.kind, self.path)

    def __reduce__(self):
        # Errors cross process boundaries (dask workers) intact.
        return (Error, (self.message, self.kind, self.path))
