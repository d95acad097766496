"""The options of corviso.recognise: checked once, as the command line checks its own.

Every option of ``corviso`` that changes the analysis is a keyword argument here, with the command
line's default, except ``engine`` and ``key``, which default to the accurate engine and key detection.
Options that choose files (-v, --format) belong to Result.save(); options of folder runs (--jobs,
--skip-existing) to corviso.batch() and corviso.dask.recognise_collection().
"""

import numbers
import os

# name -> (command-line option, default)
DEFAULTS = {
    "engine": ("--accurate", "accurate"),
    "key": ("-k", True),
    "smooth": ("-o", False),
    "algorithm": ("-a", 3),
    "block_ms": ("-b MS", None),
    "beat_detector": ("-b 1..99", 0),
    "beat_file": ("-b FILE", None),
    "window_size": ("-w", 0),
    "chords_per_block": ("-n", 1),
    "show_probability": ("-p", False),
    "beats_per_bar": ("--beats-per-bar", None),
    "transpose": ("--transpose", 0),
    "simplify": ("--simplify", None),
    "templates": ("--templates", None),
}


def _is_int(v):
    return isinstance(v, numbers.Integral) and not isinstance(v, bool)


def _is_bool(v):
    return isinstance(v, bool) or type(v).__name__ == "bool_"


def _int(name, v, lo, hi, what):
    if not _is_int(v) or not lo <= v <= hi:
        raise ValueError("%s must be %s, not %r" % (name, what, v))
    return int(v)


def _path(name, v):
    if v is None:
        return None
    if not isinstance(v, (str, os.PathLike)):
        raise ValueError("%s must be a file path, not %r" % (name, v))
    p = os.fspath(v)
    if not isinstance(p, str) or not p:
        raise ValueError("%s must be a non-empty file path, not %r" % (name, v))
    return p


def check(options):
    """The options dict for the core, every value checked; ValueError names the first bad one."""
    unknown = sorted(set(options) - set(DEFAULTS))
    if unknown:
        raise TypeError("unknown option %s (known: %s)" % (", ".join(map(repr, unknown)), ", ".join(DEFAULTS)))
    o = {name: options.get(name, default) for name, (_, default) in DEFAULTS.items()}
    out = {}
    if o["engine"] not in ("accurate", "standard"):
        raise ValueError("engine must be 'accurate' or 'standard', not %r" % (o["engine"],))
    out["engine"] = o["engine"]
    for name, core in (("key", "detect_key"), ("smooth", "smooth"), ("show_probability", "show_probability")):
        if not _is_bool(o[name]):
            raise ValueError("%s must be True or False, not %r" % (name, o[name]))
        out[core] = bool(o[name])
    out["algorithm"] = _int("algorithm", o["algorithm"], 1, 3,
                            "1 (one peak per mountain), 2 (all peaks) or 3 (integrate)")
    out["block_ms"] = None if o["block_ms"] is None else _int(
        "block_ms", o["block_ms"], 100, 2**31 - 1, "a block length of at least 100 ms")
    out["beat_detector"] = _int("beat_detector", o["beat_detector"], 0, 99,
                                "0 (none), 1 (external tracker), 2 (band energy) or 3..99 (sound energy)")
    out["beat_file"] = _path("beat_file", o["beat_file"])
    given = [n for n in ("block_ms", "beat_file") if out[n] is not None] + (
        ["beat_detector"] if out["beat_detector"] else [])
    if len(given) > 1:
        raise ValueError("block_ms, beat_detector and beat_file choose the blocks: give one of them, not %s"
                         % " and ".join(given))
    w = o["window_size"]
    if not _is_int(w) or not (w == 0 or (32 <= w <= 65536 and w & (w - 1) == 0)):
        raise ValueError("window_size must be 0 (chosen from the sample rate) or a power of two from 32 to 65536, "
                         "not %r" % (w,))
    out["window_size"] = int(w)
    out["chords_per_block"] = _int("chords_per_block", o["chords_per_block"], 0, 2**31 - 1,
                                   "0 (all) or a number of chords")
    out["beats_per_bar"] = None if o["beats_per_bar"] is None else _int(
        "beats_per_bar", o["beats_per_bar"], 1, 64, "1 to 64")
    out["transpose"] = _int("transpose", o["transpose"], -12, 12, "-12 to 12 semitones")
    if o["simplify"] not in (None, "majmin", "sevenths"):
        raise ValueError("simplify must be None, 'majmin' or 'sevenths', not %r" % (o["simplify"],))
    out["simplify"] = o["simplify"]
    out["templates"] = _path("templates", o["templates"])
    return out
