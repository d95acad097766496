// `corviso --live`: chords of a sound as it plays, printed as they are recognised.
//
// Use:
//  1. corviso --live song.wav                  // a sound file played through the engine in real time:
//                                              // "0.000<TAB>N", "0.480<TAB>C", "2.470<TAB>Am", ...
//  2. arecord -f S16_LE -r 44100 | corviso --live - --rate 44100 --channels 1 --sample-format s16
//                                              // raw PCM on standard input (s16 little-endian or f32)
//  3. corviso --live                           // the default capture device (PortAudio); --device 2 another
//  4. corviso --live song.wav out/ --format json --pace 0
//        // JSON lines ({"type":"chord","time":2.47,"chord":"Am","harte":"A:min","heard":2.74}, key, beat,
//        // tuning, end), as fast as the file reads; the final labels in out/song.txt and out/song.lab
//  5. corviso --list-devices                   // capture devices: "0<TAB>USB Audio<TAB>2 channels<TAB>48000 Hz"
//
// isLiveCommand(argc, argv) tells whether the arguments ask for live mode (--live or --list-devices
// anywhere); runLiveCommand parses them and runs to the end of the input or a Ctrl-C (SIGINT, SIGTERM),
// after which the last chords are decided and printed and the label files written. Every line is flushed
// at once. Statuses: 0 after a clean end (end of input or Ctrl-C), 1 for a command-line error or when a
// capture device is needed and there is none, 2 when the sound cannot be read (a file that does not
// open, a device that fails) or a label file cannot be written.
#pragma once

bool isLiveCommand(int argc, char** argv);
int runLiveCommand(int argc, char** argv);
