"""python3 -m corviso SONG... [--format lab,json,...] [-o DIR]: chords of sound files.

One song without -o: the text of its first format on standard output (by default the Harte .lab).
With -o DIR (or several songs): every format of every song as DIR/NAME.EXT, each written under a
temporary name and renamed when complete. Songs that would share a NAME (a.wav, a.mp3) keep their whole
file names (DIR/a.wav.lab, DIR/a.mp3.lab); a song with the file name of an earlier one (x/a.wav, y/a.wav)
would overwrite its files and is not analysed (a failure). The accurate engine and key detection are the defaults.

Exit status: 0 when every song was recognised and written, 1 for a command-line error, 2 when a song
failed (the other songs are still done; "corviso: SONG: REASON" on standard error).
"""

import argparse
import os
import sys

import corviso


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        # A command-line error ends with status 1, as with the other corviso programs.
        self.print_usage(sys.stderr)
        self.exit(1, "%s: error: %s\n" % (self.prog, message))


def _formats(text):
    names = [f for f in text.split(",")]
    for f in names:
        if f not in corviso.FORMATS:
            raise argparse.ArgumentTypeError("unknown format %r (known: %s)" % (f, ", ".join(corviso.FORMATS)))
    return list(dict.fromkeys(names))


def _parser():
    p = _Parser(prog="python3 -m corviso", description="Recognises the chords of sound files (MP3 included).")
    p.add_argument("songs", nargs="+", metavar="SONG", help="sound files")
    p.add_argument("--format", type=_formats, default=["lab"],
                   help="comma-separated outputs: %s (default lab)" % ", ".join(corviso.FORMATS))
    p.add_argument("-o", "--out", metavar="DIR", help="write DIR/NAME.EXT files instead of standard output")
    p.add_argument("-j", "--jobs", type=int, default=None, help="songs analysed at once (default: the cores)")
    p.add_argument("--standard", action="store_true", help="the standard engine instead of the accurate one")
    p.add_argument("--no-key", action="store_true", help="no key detection")
    p.add_argument("-b", dest="blocks", metavar="MS|N|FILE",
                   help="blocks: MS >= 100 ms, beat detector N (1..99), or the times of a beat FILE")
    return p


def _block_options(blocks):
    if blocks is None:
        return {}
    try:
        n = int(blocks)
    except ValueError:
        return {"beat_file": blocks}
    return {"block_ms": n} if n > 99 else {"beat_detector": n}




def main(argv=None):
    args = _parser().parse_args(argv)
    options = dict(engine="standard" if args.standard else "accurate", key=not args.no_key)
    options.update(_block_options(args.blocks))
    if args.out is None and len(args.songs) > 1:
        _parser().error("several songs need -o DIR")
    if args.out is not None and not os.path.isdir(args.out):
        _parser().error("the output folder %s does not exist" % args.out)
    if args.jobs is not None and args.jobs < 1:
        _parser().error("--jobs must be at least 1")
    if "sco" in args.format and options["engine"] == "accurate":
        _parser().error("the CSound score (sco) needs --standard")
    status = 0
    songs = args.songs
    stems = {}
    if args.out is not None:
        # The core's plan: a.wav and a.mp3 keep their whole names; a song that would overwrite another
        # song's files is not analysed.
        planned, warnings = corviso._corviso.plan_songs(songs, os.path.join(args.out, ""))
        for w in warnings:
            print("corviso: warning: %s" % w, file=sys.stderr)
        songs = []
        for song, (stem, reason) in zip(args.songs, planned):
            if stem is None:
                print("corviso: %s" % reason, file=sys.stderr)
                status = 2
            else:
                songs.append(song)
                stems[song] = stem
    try:
        # In the order given, so that the messages come out the same every run.
        results = corviso.batch(songs, jobs=args.jobs, ordered=True, **options) if songs else []
    except (ValueError, TypeError) as e:
        _parser().error(str(e))
    for r in results:
        if isinstance(r, corviso.Error):
            print("corviso: %s" % r.message, file=sys.stderr)
            status = 2
            continue
        try:
            if args.out is None:
                sys.stdout.write(r.text(args.format[0]))
            else:
                stem = stems[r.source]
                for fmt in args.format:
                    r.save(stem + corviso._corviso.format_extension(fmt), format=fmt)
        except corviso.Error as e:
            print("corviso: %s: %s" % (r.source, e.message), file=sys.stderr)
            status = 2
    sys.stdout.flush()
    return status


if __name__ == "__main__":
    sys.exit(main())
