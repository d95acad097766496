"""This toolkit's chord names in Harte syntax, read from the one vocabulary table of the C++ library
(src/vocabulary/ChordVocabulary.cpp), so that the evaluation scripts name chords exactly as the programs do.

Use:
 1. import vocabulary
 2. vocabulary.to_harte("CMaj") == "C:maj", to_harte("BbMin7") == "Bb:min7", to_harte("CMaj6/E") == "C:maj6/3",
    to_harte("AMin/C") == "A:min/b3", to_harte("N") == "N", to_harte("C:maj(9)/3") == "C:maj(9)/3" (Harte
    stays), to_harte("CMaj/AMin") == "C:maj" (the first of two alternatives), to_harte("HMaj") == "X"
 2. vocabulary.QUALITIES["Maj6"] == ("maj6", [0, 4, 7, 9], ["1", "3", "5", "6"])
"""
import os
import re

_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "vocabulary", "ChordVocabulary.cpp")
_ROW = re.compile(r'\{"(\w+)", "(\w+)", "[^"]*", \{([\d, ]+)\}, \{([^}]*)\}, (?:true|false)\}')
_PLAIN_DEGREES = ["1", "b2", "2", "b3", "3", "4", "b5", "5", "b6", "6", "b7", "7"]
_NOTES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def _read_table():
    table = {}
    with open(_TABLE) as f:
        for name, harte, intervals, degrees in _ROW.findall(f.read()):
            table[name] = (harte, [int(i) for i in intervals.split(",")],
                           [d.strip().strip('"') for d in degrees.split(",")])
    if "Maj" not in table:
        raise RuntimeError("no chord qualities found in " + _TABLE)
    return table


QUALITIES = _read_table()


def _note(text):
    """Pitch class of a note name ("C", "F#", "Bb"), or None."""
    if not text or text[0] not in _NOTES or len(text) > 2:
        return None
    pc = _NOTES[text[0]]
    if len(text) == 2:
        if text[1] not in "#b":
            return None
        pc += 1 if text[1] == "#" else -1
    return pc % 12


def alternatives(text):
    """The alternatives of a label's chord text: a bare note name after '/' stays with the chord before it."""
    out = []
    for part in text.split("/"):
        if out and _note(part) is not None:
            out[-1] += "/" + part
        else:
            out.append(part)
    return out


def to_harte(label):
    """A chord of a label file (this toolkit's name, or already Harte) in Harte syntax; "X" if unknown."""
    label = label.split(" %%")[0].strip()
    if ":" in label:
        return label
    if label in ("N", ""):
        return "N"
    chord = alternatives(label)[0]
    if chord == "N":
        return "N"
    name, _, bass = chord.partition("/")
    root = name[:2] if len(name) > 1 and name[1] in "#b" else name[:1]
    quality = QUALITIES.get(name[len(root):])
    if _note(root) is None or quality is None:
        return "X"
    harte = root + ":" + quality[0]
    if bass:
        interval = (_note(bass) - _note(root)) % 12
        if interval:
            degrees = dict(zip(quality[1], quality[2]))
            harte += "/" + degrees.get(interval, _PLAIN_DEGREES[interval])
    return harte


if __name__ == "__main__":
    for example in ("CMaj", "BbMin7", "CMaj6/E", "AMin/C", "N", "C:maj(9)/3", "CMaj/AMin", "HMaj", "GSus4",
                    "C#HDim7/E", "CDim7/A", "CMaj/D"):
        print(example, to_harte(example))
