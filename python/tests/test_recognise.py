"""corviso.recognise on files and arrays, against the corviso program's own files."""

import os
import re
import wave

import mir_eval
import numpy as np
import pytest

import corviso
from conftest import program, run

# Every format of the command line's --format.
ALL_FORMATS = ",".join(f for f in corviso.FORMATS if f not in ("sco", "pcp"))


def read_wav(path):
    """The samples of a 16-bit WAV file as int16 [n, channels], and its sample rate."""
    with wave.open(path) as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, w.getnchannels())
        return data, w.getframerate()


def program_files(tmp_path, song, *options):
    """Runs corviso on song with options into tmp_path; returns {extension: bytes of the file}."""
    out = str(tmp_path) + "/"
    run([program("corviso")] + list(options) + [song, out])
    stem = os.path.splitext(os.path.basename(song))[0]
    return {name[len(stem):]: open(os.path.join(out, name), "rb").read()
            for name in os.listdir(out) if name.startswith(stem + ".")}


@pytest.mark.parametrize("song", ["a", "b", "mp3"])
def test_path_equals_program_json(songs, song, tmp_path):
    if song not in songs:
        pytest.skip("lame is not installed")
    expected = program_files(tmp_path, songs[song], "--accurate", "-k", "--format", "json")[".json"]
    r = corviso.recognise(songs[song])
    assert r.to_json().encode() == expected
    assert r.key is not None and r.engine == "accurate"


@pytest.mark.parametrize("song,convert", [
    ("a", lambda x: x),                                        # int16 [n, 2]
    ("a", lambda x: x.astype(np.float64) / 32768.0),           # float64 [n, 2]
    ("b", lambda x: (x[:, 0] / np.float32(32768)).astype(np.float32)),  # float32 [n]
])
def test_array_equals_path(songs, song, convert):
    samples, rate = read_wav(songs[song])
    from_file = corviso.recognise(songs[song])
    from_array = corviso.recognise(convert(samples), rate)
    assert from_array.source == ""
    assert from_array.to_json() == from_file.to_json().replace('"source": "%s"' % songs[song], '"source": ""')
    assert from_array.segments == from_file.segments
    np.testing.assert_array_equal(from_array.chroma().treble, from_file.chroma().treble)


@pytest.mark.parametrize("engine,options,extra", [
    ("accurate", ["--accurate", "-k", "-v", "5"], ["pcp"]),
    ("standard", ["-k", "-o", "-v", "7", "-n", "3", "-p", "--transpose", "-3", "--simplify", "majmin",
                  "--beats-per-bar", "3"], ["sco", "pcp"]),
])
def test_save_every_format_equals_program_files(songs, tmp_path, engine, options, extra):
    (tmp_path / "program").mkdir()
    expected = program_files(tmp_path / "program", songs["a"], *options, "--format", ALL_FORMATS)
    kwargs = dict(engine=engine, key=True)
    if engine == "standard":
        kwargs.update(smooth=True, chords_per_block=3, show_probability=True, transpose=-3, simplify="majmin",
                      beats_per_bar=3)
    r = corviso.recognise(songs["a"], **kwargs)
    saved = tmp_path / "saved"
    saved.mkdir()
    formats = ALL_FORMATS.split(",") + extra
    assert sorted(corviso._corviso.format_extension(f) for f in formats) == sorted(expected)
    for f in formats:
        ext = corviso._corviso.format_extension(f)
        path = r.save(str(saved / ("a" + ext)))  # the format from the name
        assert open(path, "rb").read() == expected[ext], f
        assert r.text(f).encode() == expected[ext], f
    assert not [n for n in os.listdir(saved) if ".part-" in n]


def test_result_fields_and_mir_eval(songs, tmp_path):
    r = corviso.recognise(songs["a"])
    assert [s.harte for s in r.segments] == ["C:maj", "A:min", "F:maj", "G:7", "N"]
    assert [s.label for s in r.segments] == ["CMaj", "AMin", "FMaj", "GMaj7", "N"]
    assert [s.symbol for s in r.segments] == ["C", "Am", "F", "G7", "N"]
    assert r.segments[1].bass == "A" and r.segments[-1].bass is None
    assert all(0 <= s.confidence <= 100 for s in r.segments)
    assert r.key.name == "C major" and r.key.text == "Cdur"
    assert r.sample_rate == 44100 and r.duration == pytest.approx(9.0)
    assert r.segments[-1].end == pytest.approx(9.0)
    assert abs(r.tuning_cents) < 20

    c = r.chroma()
    assert c.treble.shape == c.bass.shape == (len(c.times), 12) and c.treble.dtype == np.float32
    assert np.all(np.diff(c.times) > 0)
    # The chroma of the first chord holds C, E and G above the rest.
    first = c.treble[(c.times > 0.5) & (c.times < 1.5)].mean(axis=0)
    assert set(np.argsort(first)[-3:]) == {0, 4, 7}

    # intervals/labels are the .lab file as mir_eval reads it, and mir_eval scores them.
    lab = tmp_path / "a.lab"
    r.save(str(lab))
    ref_intervals, ref_labels = mir_eval.io.load_labeled_intervals(str(lab))
    np.testing.assert_allclose(r.intervals, ref_intervals)
    assert r.labels == ref_labels
    truth_intervals = np.array([[0, 2], [2, 4], [4, 6], [6, 8], [8, 9]], dtype=float)
    truth_labels = ["C:maj", "A:min", "F:maj", "G:7", "N"]
    scores = mir_eval.chord.evaluate(truth_intervals, truth_labels, r.intervals, r.labels)
    assert scores["majmin"] > 0.9

    d = r.to_dict()
    assert d["segments"][0]["harte"] == "C:maj" and d["key"]["name"] == "C major"
    import json
    json.dumps(d)  # plain values only


def test_beats_bars_and_keys(songs):
    r = corviso.recognise(songs["long1"])
    if len(r.beats) == 0:
        pytest.skip("the engine found no beats in this song")
    assert r.beats.dtype == np.float64 and np.all(np.diff(r.beats) > 0)
    assert len(r.beat_positions) == len(r.beats)
    if len(r.downbeats):
        # The downbeats are the beats numbered 1 in their bar.
        firsts = [t for t, (bar, beat) in zip(r.beats, r.beat_positions) if beat == 1]
        np.testing.assert_allclose(r.downbeats, firsts)
        assert re.fullmatch(r"\d+/\d+", r.time_signature) and r.tempo_bpm > 0
    if r.key_regions:
        assert r.key_regions[0].start == 0 and r.key_regions[-1].end == pytest.approx(r.duration)
        assert all(k.mode in ("major", "minor") for k in r.key_regions)
    d = r.to_dict()
    assert d["beats"] == r.beats.tolist() and d["time_signature"] == r.time_signature


def test_standard_engine_and_options(songs, tmp_path):
    expected = program_files(tmp_path, songs["b"], "-b", "250", "-a", "1", "-w", "1024", "--format", "lab")
    r = corviso.recognise(songs["b"], engine="standard", key=False, block_ms=250, algorithm=1, window_size=1024)
    assert r.to_lab().encode() == expected[".lab"]
    assert r.key is None and r.chroma().bass is None and r.tuning_cents is None

    beats = tmp_path / "beats.txt"
    beats.write_text("0\n1.5\n3\n4.5\n6\n")
    expected = program_files(tmp_path, songs["b"], "--accurate", "-b", str(beats), "--format", "json")
    r = corviso.recognise(songs["b"], key=False, beat_file=beats)
    assert r.to_json().encode() == expected[".json"]


def test_templates(songs, tmp_path):
    tpl = tmp_path / "t.tpl"
    tpl.write_text("Maj 1 0 0 0 1 0 0 1 0 0 0 0\nWeird 1 0 0 0 0 0 0 0 0 0 0 0\n")
    expected = program_files(tmp_path, songs["a"], "--templates", str(tpl), "--format", "lab")
    with pytest.warns(UserWarning, match="Weird"):
        r = corviso.recognise(songs["a"], engine="standard", key=False, templates=str(tpl))
    assert r.to_lab().encode() == expected[".lab"]


BAD_ARGUMENTS = [
    # (source, samplerate, options, exception, text in the message)
    (np.zeros(0, np.float32), 44100, {}, ValueError, "empty"),
    (np.array([0.0, np.nan, 0.0], np.float32), 44100, {}, ValueError, "finite"),
    (np.array([[0.0, 0.0], [np.inf, 0.0]], np.float64), 44100, {}, ValueError, "finite"),
    (np.zeros(100, np.int32), 44100, {}, TypeError, "int32"),
    (np.zeros(100, np.float32), 0, {}, ValueError, "samplerate"),
    (np.zeros(100, np.float32), None, {}, ValueError, "samplerate"),
    (np.zeros((2, 1000), np.float32), 44100, {}, ValueError, "channels"),
    (np.zeros((10, 10, 10), np.float32), 44100, {}, ValueError, "shape"),
    ([0.0, 0.1], 44100, {}, TypeError, "numpy array"),
    ("SONG", 44100, {}, ValueError, "samplerate is for arrays"),
    ("SONG", None, {"engine": "fast"}, ValueError, "engine"),
    ("SONG", None, {"key": "yes"}, ValueError, "key"),
    ("SONG", None, {"algorithm": 4}, ValueError, "algorithm"),
    ("SONG", None, {"window_size": 1000}, ValueError, "window_size"),
    ("SONG", None, {"block_ms": 50}, ValueError, "block_ms"),
    ("SONG", None, {"block_ms": 200, "beat_detector": 2}, ValueError, "give one"),
    ("SONG", None, {"beats_per_bar": 0}, ValueError, "beats_per_bar"),
    ("SONG", None, {"transpose": 13}, ValueError, "transpose"),
    ("SONG", None, {"simplify": "triads"}, ValueError, "simplify"),
    ("SONG", None, {"chords_per_block": -1}, ValueError, "chords_per_block"),
    ("SONG", None, {"kee": True}, TypeError, "kee"),
]


@pytest.mark.parametrize("source,samplerate,options,exception,text", BAD_ARGUMENTS)
def test_bad_arguments_raise(songs, source, samplerate, options, exception, text):
    if isinstance(source, str):
        source = songs["a"]
    with pytest.raises(exception, match=text):
        corviso.recognise(source, samplerate, **options)


def test_failures_raise_corviso_error(songs, tmp_path):
    not_sound = tmp_path / "notes.wav"
    not_sound.write_text("not a sound\n")
    bad_beats = tmp_path / "beats.txt"
    bad_beats.write_text("0\nabc\n")
    cases = [
        (lambda: corviso.recognise(str(tmp_path / "missing.wav")), "sound", str(tmp_path / "missing.wav")),
        (lambda: corviso.recognise(str(tmp_path)), "sound", str(tmp_path)),
        (lambda: corviso.recognise(str(not_sound)), "sound", str(not_sound)),
        (lambda: corviso.recognise(songs["a"], beat_file=str(tmp_path / "none.txt")), "input", None),
        (lambda: corviso.recognise(songs["a"], beat_file=str(bad_beats)), "label format", None),
        (lambda: corviso.recognise(songs["a"], templates=str(tmp_path / "none.tpl")), "input", None),
        (lambda: corviso.recognise(songs["a"]).save(str(tmp_path / "no" / "a.lab")), "output",
         str(tmp_path / "no" / "a.lab")),
    ]
    for call, kind, path in cases:
        with pytest.raises(corviso.Error) as info:
            call()
        assert info.value.kind == kind, info.value
        assert info.value.message
        if path is not None:
            assert info.value.path == path
    r = corviso.recognise(songs["a"])
    with pytest.raises(ValueError, match="unknown format 'midi'"):
        r.save(str(tmp_path / "a.lab"), format="midi")
    with pytest.raises(ValueError, match="cannot tell the format"):
        r.save(str(tmp_path / "a.midi"))
    with pytest.raises(ValueError, match="standard"):
        r.text("sco")


def test_save_failures_carry_their_reason_and_print_nothing(songs, tmp_path, capfd):
    r = corviso.recognise(songs["a"])
    capfd.readouterr()
    for path, reason in ((str(tmp_path / "no" / "a.lab"), "No such file or directory"),
                         ("/dev/full", "No space left on device")):
        with pytest.raises(corviso.Error) as info:
            r.save(path, format="lab")
        assert reason in info.value.message, info.value.message
        assert info.value.path == path
    assert capfd.readouterr().err == ""
