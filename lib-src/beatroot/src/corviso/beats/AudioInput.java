package corviso.beats;

import java.io.File;
import java.io.IOException;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.UnsupportedAudioFileException;

/**
 * Reads a sound file (WAV, AIFF, AU: whatever javax.sound.sampled reads) as one mono signal,
 * the mean of all channels, with samples in -1..1.
 */
final class AudioInput {
    final float[] samples;
    final float sampleRate;

    private AudioInput(float[] samples, float sampleRate) {
        this.samples = samples;
        this.sampleRate = sampleRate;
    }

    static AudioInput read(File file) throws IOException, UnsupportedAudioFileException {
        try (AudioInputStream source = AudioSystem.getAudioInputStream(file)) {
            AudioFormat in = source.getFormat();
            int channels = in.getChannels();
            float rate = in.getSampleRate();
            if (channels < 1 || !(rate > 0)) {
                throw new UnsupportedAudioFileException("no channels or no sample rate");
            }
            AudioFormat pcm16 = new AudioFormat(AudioFormat.Encoding.PCM_SIGNED, rate, 16, channels,
                    2 * channels, rate, false);
            AudioInputStream stream = source;
            if (!in.matches(pcm16)) {
                if (!AudioSystem.isConversionSupported(pcm16, in)) {
                    throw new UnsupportedAudioFileException("unsupported sample format " + in);
                }
                stream = AudioSystem.getAudioInputStream(pcm16, source);
            }
            try {
                byte[] bytes = stream.readAllBytes();
                int frames = bytes.length / (2 * channels);
                float[] mono = new float[frames];
                int pos = 0;
                for (int f = 0; f < frames; f++) {
                    float sum = 0f;
                    for (int c = 0; c < channels; c++) {
                        int v = (bytes[pos] & 0xff) | (bytes[pos + 1] << 8);
                        sum += v / 32768f;
                        pos += 2;
                    }
                    mono[f] = sum / channels;
                }
                return new AudioInput(mono, rate);
            } finally {
                if (stream != source) {
                    stream.close();
                }
            }
        }
    }
}
