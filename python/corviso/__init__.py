"""corviso: chord recognition for Python, numpy in and out.

    >>> import corviso
    >>> r = corviso.recognise("songs/a.wav")            # accurate engine, key detection
    >>> r.segments[0]
    Segment(start=0.0, end=2.0, label='CMaj', harte='C:maj', symbol='C', confidence=48.4, bass='C', ...)
    >>> mir_eval.chord.evaluate(ref_intervals, ref_labels, r.intervals, r.labels)

``recognise`` takes a sound file (anything the ``corviso`` program reads, MP3 included) or a numpy
array of samples; ``batch`` runs many songs at once; ``corviso.dask.recognise_collection`` spreads a
collection over a Dask cluster; ``python3 -m corviso SONG...`` is the command line.

Times are seconds, confidences percent, chroma values the engine's own (treble and bass, 12 pitch
classes from C). Bad arguments raise ValueError (TypeError for a wrong type or an unknown option);
a song that cannot be analysed, or a file that cannot be written, raises corviso.Error.
"""

import os
import queue
import threading
from typing import NamedTuple, Optional

import numpy as np

from . import _corviso
from . import _options
from ._error import Error

__all__ = ["recognise", "batch", "Result", "Segment", "Alternative", "Key", "KeyRegion", "Chroma", "Error",
           "FORMATS", "__version__"]

__version__ = _corviso.version()

#: Every output ``Result.save`` and ``Result.text`` write: the label file ("txt"), the chord files of
#: ``--format`` ("lab", "json", "audacity", "csv", "svg", "sheet", "chordpro", "musicxml", ...: the
#: command line's list), the CSound score ("sco", standard engine) and the profile dump ("pcp").
FORMATS = tuple(_corviso.format_names())


class Alternative(NamedTuple):
    """A lower-ranked chord of a segment: names as in Segment, score in percent."""
    label: str
    harte: str
    symbol: str
    score: float


class Segment(NamedTuple):
    """One chord of the song.

    start, end : float
        Seconds; a segment ends where the next one starts, the last at the song's end.
    label : str
        The chord in this toolkit's names: "CMaj", "AMin", "GMaj7" (dominant seventh), "BbMin7",
        "CMaj/E", "N" (no chord); roots with flats in flat keys.
    harte : str
        The Harte label: "C:maj", "A:min", "G:7", "C:maj/3", "N" ("X" for a learned template's chord).
    symbol : str
        The musicians' symbol: "C", "Am", "G7", "C/E", "N".
    confidence : float or None
        The engine's confidence in the chord in percent: for the accurate engine the calibrated chance
        that it is right (segments given p are right about p of the time on real recordings; the
        alternatives' scores are posteriors), for the standard one its match score; None when the
        segment has no candidates.
    bass : str or None
        The bass note's name ("E" for C/E, the root otherwise); None for no chord.
    alternatives : tuple of Alternative
        The other candidates, best first.
    """
    start: float
    end: float
    label: str
    harte: str
    symbol: str
    confidence: Optional[float]
    bass: Optional[str]
    alternatives: tuple = ()


class Key(NamedTuple):
    """The song's key: tonic "A", mode "minor", name "A minor", confidence (None when the engine
    measures none), and text, the label file's key ("Amoll", "Cdur")."""
    tonic: str
    mode: str
    name: str
    confidence: Optional[float]
    text: str


class KeyRegion(NamedTuple):
    """A stretch of the song in one key: start and end in seconds, tonic, mode, name ("G major")."""
    start: float
    end: float
    tonic: str
    mode: str
    name: str


class Chroma(NamedTuple):
    """The chroma the chords were read from, one row per analysis frame.

    times : ndarray, shape (frames,)
        Start of each frame in seconds.
    treble : ndarray, shape (frames, 12), float32
        Treble chroma, pitch classes C, C#, ..., B (the standard engine's profile: its only chroma).
    bass : ndarray, shape (frames, 12), float32, or None
        Bass chroma (accurate engine); None for the standard engine, which has none.
    """
    times: np.ndarray
    treble: np.ndarray
    bass: Optional[np.ndarray]


def _segment(start, end, candidates, confidence=None):
    if not candidates:
        return Segment(start, end, "N", "N", "N", None, None, ())
    symbol, label, harte, score, bass = candidates[0]
    alternatives = tuple(Alternative(c[1], c[2], c[0], c[3]) for c in candidates[1:])
    return Segment(start, end, label, harte, symbol, score if confidence is None else confidence, bass, alternatives)


_EXTENSIONS = sorted(((_corviso.format_extension(f), f) for f in FORMATS), key=lambda e: -len(e[0]))


def _format_of(path):
    for ext, fmt in _EXTENSIONS:
        if path.endswith(ext):
            return fmt
    raise ValueError("cannot tell the format from the name %r: give format= (one of %s)" % (path, ", ".join(FORMATS)))


def _check_format(format):
    if format not in FORMATS:
        raise ValueError("unknown format %r (known: %s)" % (format, ", ".join(FORMATS)))


class Result:
    """What ``recognise`` found in one song.

    Attributes
    ----------
    source : str
        The sound file as given ("" for an array).
    engine : str
        "accurate" or "standard".
    sample_rate : int
        Hz.
    duration : float
        Seconds.
    segments : list of Segment
        The chords in time order.
    key : Key or None
        The song's key (None with key=False).
    key_regions : list of KeyRegion
        The keys in time order where the engine finds them (empty otherwise).
    tuning_cents : float or None
        Estimated tuning against A = 440 Hz in cents (accurate engine).
    beats : ndarray, shape (beats,)
        Seconds of the song's beats that the accurate engine's chord changes followed (empty when
        it found none, and for the standard engine).
    downbeats : ndarray, shape (bars,)
        Seconds of each bar's first beat, where the engine finds bars (else empty).
    time_signature : str or None
        "4/4", "3/4", "6/8" where found.
    tempo_bpm : float or None
        The main tempo in beats per minute where found.
    intervals : ndarray, shape (n, 2)
        Start and end seconds of each line of the Harte .lab file (``to_lab()``), which covers the
        song from 0 to its end; with ``labels`` ready for ``mir_eval.chord.evaluate``.
    labels : list of str
        The Harte labels of those lines.
    """

    def __init__(self, analysis):
        self._a = analysis
        self.source = analysis.source
        self.engine = analysis.engine
        self.sample_rate = analysis.sample_rate
        self.duration = analysis.duration
        self.segments = [_segment(*s) for s in analysis.segments()]
        k = analysis.key()
        self.key = Key(**k) if k is not None else None
        self.key_regions = [KeyRegion(*k) for k in analysis.key_regions()]
        self.tuning_cents = analysis.tuning_cents
        self.beats = analysis.beats
        self.downbeats = analysis.downbeats
        self.beat_positions = analysis.beat_positions
        self.time_signature = analysis.time_signature
        self.tempo_bpm = analysis.tempo_bpm
        self._lab = None

    def __repr__(self):
        key = self.key.name if self.key else None
        return "<corviso.Result %r: %s engine, %.3f s, %d segments, key %s>" % (
            self.source, self.engine, self.duration, len(self.segments), key)

    def _lab_lines(self):
        if self._lab is None:
            rows = [line.split(" ") for line in self.to_lab().splitlines() if line]
            self._lab = (np.array([[float(a), float(b)] for a, b, _ in rows], dtype=float).reshape(-1, 2),
                         [label for _, _, label in rows])
        return self._lab

    @property
    def intervals(self):
        return self._lab_lines()[0].copy()

    @property
    def labels(self):
        return list(self._lab_lines()[1])

    def chroma(self):
        """The chroma the chords were read from: Chroma(times, treble, bass).

        Returns
        -------
        Chroma
            times (frames,) in seconds; treble and bass (frames, 12) float32, columns C..B;
            bass is None for the standard engine.
        """
        times, treble, bass = self._a.chroma()
        return Chroma(times, treble, bass)

    def text(self, format):
        """The text of one output, exactly as ``corviso`` writes the file.

        format : one of FORMATS: "txt" (label file), "lab", "json", "audacity", "csv", "svg",
            "sheet", "sco" (CSound score, standard engine only), "pcp" (profile dump).
        """
        _check_format(format)
        if format == "sco" and self.engine == "accurate":
            raise ValueError("the CSound score ('sco') plays the standard engine's blocks: recognise with "
                             "engine='standard'")
        return self._a.text(format)

    def to_lab(self):
        """The Harte .lab file: "0.000 2.000 C:maj\\n..." (what ``corviso --format lab`` writes)."""
        return self.text("lab")

    def to_json(self):
        """The JSON chord file (what ``corviso --format json`` writes), as text."""
        return self.text("json")

    def to_dict(self):
        """Everything above as plain Python values (lists, dicts, floats, strings), e.g. for json.dump."""
        return {
            "source": self.source,
            "engine": self.engine,
            "sample_rate": self.sample_rate,
            "duration": self.duration,
            "key": self.key._asdict() if self.key else None,
            "key_regions": [k._asdict() for k in self.key_regions],
            "tuning_cents": self.tuning_cents,
            "beats": self.beats.tolist(),
            "downbeats": self.downbeats.tolist(),
            "time_signature": self.time_signature,
            "tempo_bpm": self.tempo_bpm,
            "segments": [dict(s._asdict(), alternatives=[a._asdict() for a in s.alternatives])
                         for s in self.segments],
        }

    def save(self, path, format=None):
        """Writes one output file, byte for byte what ``corviso`` writes.

        path : str or PathLike
            The file; written under a temporary name beside it and renamed when complete.
        format : str, optional
            One of FORMATS; by default taken from the name (".lab", ".json", ".audacity.txt",
            ".csv", ".svg", ".sheet.txt", ".txt", ".sco", ".pcp").

        Raises corviso.Error (kind "output") when the file cannot be written.
        """
        path = os.fspath(path)
        if format is None:
            format = _format_of(path)
        _check_format(format)
        if format == "sco" and self.engine == "accurate":
            self.text("sco")  # raises the explanation
        self._a.save(format, path)
        return path


def _samples(source, samplerate):
    """An array as the core's mono float32 samples, mixed and scaled as a sound file of it would be."""
    if samplerate is None:
        raise ValueError("an array of samples needs its samplerate (Hz)")
    if not _options._is_int(samplerate) or samplerate <= 0:
        raise ValueError("samplerate must be a positive number of Hz, not %r" % (samplerate,))
    if source.dtype not in (np.float32, np.float64, np.int16):
        raise TypeError("samples must be float32, float64 or int16, not %s" % source.dtype)
    if source.ndim not in (1, 2):
        raise ValueError("samples must have the shape [n] (mono) or [n, channels], not %s" % (source.shape,))
    if source.ndim == 2 and (source.shape[1] == 0 or source.shape[1] > source.shape[0]):
        raise ValueError("samples of shape %s: expected [n, channels] (frames first; pass array.T?)"
                         % (source.shape,))
    if source.shape[0] == 0:
        raise ValueError("no samples: the array is empty")
    if source.dtype == np.int16:
        x = source.astype(np.float32) * np.float32(1.0 / 32768.0)
    else:
        x = source.astype(np.float32)
        bad = ~np.isfinite(x)
        if bad.any():
            frame = int(np.argwhere(bad)[0][0])
            raise ValueError("samples must be finite: frame %d (%.3f s) holds %r"
                             % (frame, frame / samplerate, source.reshape(len(source), -1)[frame].tolist()))
    if x.ndim == 2:
        # Summed channel by channel and divided, as the sound file reader mixes.
        mono = x[:, 0].copy()
        for c in range(1, x.shape[1]):
            mono += x[:, c]
        x = mono / np.float32(source.shape[1]) if source.shape[1] > 1 else mono
    return np.ascontiguousarray(x, dtype=np.float32)


def recognise(source, samplerate=None, *, engine="accurate", key=True, smooth=False, algorithm=3, block_ms=None,
              beat_detector=0, beat_file=None, window_size=0, chords_per_block=1, show_probability=False,
              beats_per_bar=None, transpose=0, simplify=None, templates=None):
    """Recognises the chords of a song.

    Parameters
    ----------
    source : str, PathLike or ndarray
        A sound file (any format libsndfile reads, or MP3, decoded with lame), or samples: shape
        (n,) mono or (n, channels), dtype float32/float64 (full scale ±1.0) or int16; channels are
        mixed to mono as the sound file reader mixes them.
    samplerate : int, optional
        Hz; required with an array, not allowed with a file.
    engine : {"accurate", "standard"}
        The accurate engine (``corviso --accurate``: note transcription, chord HMM, N for no chord) or
        the standard profile matcher. Default "accurate".
    key : bool
        Detect the key and recognise the chords of that key (``-k``). Default True.
    smooth : bool
        Smooth the chord sequence, standard engine (``-o``).
    algorithm : {1, 2, 3}
        Spectrum to profile, standard engine (``-a``): 1 one peak per mountain, 2 all peaks, 3 integrate.
    block_ms : int, optional
        Fixed blocks of this many ms, at least 100 (``-b MS``); default 100 for the standard engine,
        the song's own beats for the accurate one.
    beat_detector : int
        Blocks between detected beats (``-b N``): 0 none, 1 the external Java tracker, 2 band energy,
        3..99 sound energy.
    beat_file : str or PathLike, optional
        Blocks between the times (seconds, one per line) of this file (``-b FILE``).
    window_size : int
        Analysis window in samples, standard engine (``-w``): 0 chooses it from the sample rate
        (2048 at 44100 Hz), else a power of two from 32 to 65536.
    chords_per_block : int
        Ranked chords per line of the label file ("txt") (``-n``); 0 for all.
    show_probability : bool
        Scores in the label file (``-p``).
    beats_per_bar : int, optional
        Beats per bar of the chord sheet and lead sheets, 1 to 64 (``--beats-per-bar``); by default
        the bars the engine found, else 4.
    transpose : int
        The chord files (every format but "txt") N semitones up, -12 to 12 (``--transpose``); the
        Result's own segments and key stay as recognised.
    simplify : {None, "majmin", "sevenths"}
        The chord files' chords reduced to that vocabulary (``--simplify``).
    templates : str or PathLike, optional
        Chord templates from ``corviso_train --save`` for the standard engine (``--templates``).

    Returns
    -------
    Result

    Raises
    ------
    ValueError
        A bad option value, samplerate missing or 0, an empty array, samples that are NaN or infinite.
    TypeError
        A source that is neither a path nor an ndarray, an array of another dtype, an unknown option.
    corviso.Error
        The song cannot be analysed (a missing or unreadable file: kind "sound"; a bad beat or template
        file: "input" or "label format"; blocks shorter than the window: "block size"); ``.path`` names
        the file.

    The GIL is released while the song is analysed: threads analyse songs in parallel.
    """
    options = _options.check(dict(engine=engine, key=key, smooth=smooth, algorithm=algorithm, block_ms=block_ms,
                                  beat_detector=beat_detector, beat_file=beat_file, window_size=window_size,
                                  chords_per_block=chords_per_block, show_probability=show_probability,
                                  beats_per_bar=beats_per_bar, transpose=transpose, simplify=simplify,
                                  templates=templates))
    return _recognise(source, samplerate, options)


def _recognise(source, samplerate, options):
    if isinstance(source, np.ndarray):
        samples = _samples(source, samplerate)
        if options["beat_detector"] == 1:
            raise ValueError("the external beat tracker (beat_detector=1) reads a sound file, not an array")
        return Result(_corviso.recognise_samples(samples, int(samplerate), options))
    if not isinstance(source, (str, os.PathLike)):
        raise TypeError("source must be a sound file path or a numpy array, not %s" % type(source).__name__)
    path = os.fspath(source)
    if not isinstance(path, str):
        path = os.fsdecode(path)
    if samplerate is not None:
        raise ValueError("samplerate is for arrays: a sound file carries its own")
    if not os.path.exists(path):
        raise Error("%s: no such file" % path, "sound", path)
    if os.path.isdir(path):
        raise Error("%s is a folder, not a sound file (corviso.batch takes many songs)" % path, "sound", path)
    return Result(_corviso.recognise_path(path, options))


def batch(sources, jobs=None, *, ordered=False, **options):
    """Recognises many songs at once on the core's batch runner, yielding each song's Result.

    Parameters
    ----------
    sources : iterable of str or PathLike
        Sound files.
    jobs : int, optional
        Songs analysed at once (threads of the core's batch runner; the analysis runs without the GIL).
        Default: the number of cores.
    ordered : bool, optional
        False (the default): each song is yielded as soon as it is finished, so a short song does not
        wait for a long one before it; ``Result.source`` and ``Error.path`` say which song it is.
        True: in the order given, each as soon as it and the songs before it are finished (the same
        order every run, as the programs' directory mode reports).
    **options
        The keyword options of ``recognise``, checked before any song starts.

    Yields
    ------
    Result or corviso.Error
        One per song. A song that fails yields its corviso.Error (``.path`` names it) and the run goes
        on. Closing the generator early lets the songs in flight finish and starts no more.
    """
    checked = _options.check(options)
    if jobs is None:
        jobs = os.cpu_count() or 1
    if not _options._is_int(jobs) or jobs < 1:
        raise ValueError("jobs must be a positive number of songs, not %r" % (jobs,))
    if not isinstance(ordered, bool):
        raise ValueError("ordered must be True or False, not %r" % (ordered,))
    sources = list(sources)
    for s in sources:
        if not isinstance(s, (str, os.PathLike)):
            raise TypeError("batch takes sound file paths, not %s" % type(s).__name__)
    return _batch(sources, int(jobs), checked, ordered)


class _RunFailed:
    # The run itself failed (a bad templates file): raised in the generator.
    def __init__(self, error):
        self.error = error


def _batch(sources, jobs, options, ordered):
    # The core's batch runner works on a thread of its own; each song's analysing thread hands the song
    # over through a queue as it finishes, so that this generator yields it at once (or, ordered, keeps it
    # until the songs before it are there).
    paths = [os.fspath(p) if isinstance(os.fspath(p), str) else os.fsdecode(p) for p in sources]
    items = queue.Queue()
    stop = threading.Event()
    end = object()

    def done(index, item):
        items.put((index, item))
        return not stop.is_set()

    def run():
        try:
            _corviso.batch_run(paths, options, jobs, done)
        except BaseException as e:  # noqa: B902 - raised in the generator
            items.put(_RunFailed(e))
        finally:
            items.put(end)

    runner = threading.Thread(target=run, name="corviso.batch", daemon=True)
    runner.start()
    waiting = {}
    following = 0
    try:
        while True:
            item = items.get()
            if item is end:
                break
            if isinstance(item, _RunFailed):
                raise item.error
            index, value = item
            value = value if isinstance(value, Error) else Result(value)
            if not ordered:
                yield value
                continue
            waiting[index] = value
            while following in waiting:
                yield waiting.pop(following)
                following += 1
    finally:
        stop.set()
        runner.join()
