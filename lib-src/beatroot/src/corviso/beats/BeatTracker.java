package corviso.beats;

import java.io.File;
import java.io.IOException;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.List;
import java.util.Locale;
import javax.sound.sampled.UnsupportedAudioFileException;

/**
 * Beat tracker started by the analyzer as
 * <pre>java -jar lib-src/beatroot/beatroot-0.5.3.jar -b -o BEATFILE INPUT</pre>
 *
 * <ol>
 * <li>Reads INPUT (WAV, AIFF, AU); for an INPUT ending in ".mp3" it reads the WAV file that the
 *     analyzer decoded beside it, INPUT + ".wav" (e.g. song.mp3.wav).</li>
 * <li>Computes the onset envelope ({@link OnsetEnvelope}), the tempo ({@link TempoEstimator}) and
 *     the beats ({@link BeatPlacer}).</li>
 * <li>Writes BEATFILE: one line per beat, the time in seconds with a decimal comma, a tab and the
 *     label 1, e.g. "2,005\t1".</li>
 * </ol>
 * The option -b (batch mode) is accepted; the tracker always runs without a user interface.
 * Exit status: 0 after writing the beat file, 1 when the input or the beat file fails, 2 for bad
 * arguments.
 */
public final class BeatTracker {
    private static final String USAGE = "usage: java -jar beatroot-0.5.3.jar [-b] -o BEATFILE INPUT";

    private BeatTracker() {
    }

    public static void main(String[] args) {
        System.exit(run(args));
    }

    static int run(String[] args) {
        String output = null;
        String input = null;
        for (int i = 0; i < args.length; i++) {
            String a = args[i];
            if (a.equals("-b")) {
                continue;
            } else if (a.equals("-o")) {
                if (i + 1 >= args.length) {
                    return usageError("option -o needs a file name");
                }
                output = args[++i];
            } else if (a.startsWith("-") && a.length() > 1) {
                return usageError("unknown option " + a);
            } else if (i != args.length - 1) {
                return usageError("the input file must be the last argument");
            } else {
                input = a;
            }
        }
        if (output == null || output.isEmpty()) {
            return usageError("no beat file given (-o BEATFILE)");
        }
        if (input == null || input.isEmpty()) {
            return usageError("no input file given");
        }

        File audioFile = new File(input.endsWith(".mp3") ? input + ".wav" : input);
        if (!audioFile.isFile()) {
            return failure("cannot read " + audioFile.getPath() + ": file not found");
        }
        AudioInput audio;
        try {
            audio = AudioInput.read(audioFile);
        } catch (UnsupportedAudioFileException e) {
            return failure("cannot read " + audioFile.getPath() + ": not a supported sound file");
        } catch (IOException | IllegalArgumentException e) {
            return failure("cannot read " + audioFile.getPath() + ": " + e.getMessage());
        }

        OnsetEnvelope onset = OnsetEnvelope.compute(audio.samples, audio.sampleRate);
        double period = onset.isFlat() ? 0 : TempoEstimator.period(onset.values, onset.frameRate);
        List<Integer> beats = BeatPlacer.place(onset.values, period);

        StringBuilder text = new StringBuilder();
        for (int frame : beats) {
            double seconds = onset.offset + frame / onset.frameRate;
            text.append(String.format(Locale.ROOT, "%.3f", seconds).replace('.', ',')).append("\t1\n");
        }
        try (Writer w = new OutputStreamWriter(Files.newOutputStream(new File(output).toPath()),
                StandardCharsets.UTF_8)) {
            w.write(text.toString());
        } catch (IOException | RuntimeException e) {
            return failure("cannot write beat file " + output);
        }

        if (beats.isEmpty()) {
            System.out.println("beattracker: no beats found in " + audioFile.getPath());
        } else {
            System.out.println(String.format(Locale.ROOT, "beattracker: %d beats, tempo %.1f BPM, written to %s",
                    beats.size(), 60.0 * onset.frameRate / period, output));
        }
        return 0;
    }

    private static int usageError(String message) {
        System.err.println("beattracker: " + message);
        System.err.println(USAGE);
        return 2;
    }

    private static int failure(String message) {
        System.err.println("beattracker: " + message);
        return 1;
    }
}
