#!/usr/bin/python3
"""The chord player in headless Chromium, as a user drives it.

    /usr/bin/python3 tests/player_browser_test.py BUILD_DIR            # the test (CTest runs it)
    /usr/bin/python3 tests/player_browser_test.py BUILD_DIR --song a.mp3 # time from choosing a song to its chords

Starts corviso_serve on a free loopback port with a temporary library, opens the page, uploads a rendered
song through the file input, waits for the analysis, plays it muted, sets the playback time into several
chord spans and checks the current chord against the analysis's JSON, transposes, loops bars, corrects a
chord and checks that the export carries it; a file that is not audio gets its message. The screenshot of
the player is left in BUILD_DIR/player_screenshot.png.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--autoplay-policy=no-user-gesture-required", "--window-size=1400,1050"]

# 2 s per chord; the key is C major, so the names transposed up a semitone are spelled with flats.
SONG = "0\tCMaj\n2\tAMin\n4\tFMaj\n6\tGMaj7\n8\tCMaj\n10\tAMin\n12\tDMin\n14\tGMaj\n16\tCMaj\n18\n"


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def start_server(build, library):
    server = subprocess.Popen([os.path.join(build, "corviso_serve"), "--port", "0", "--library", library,
                               "--jobs", "2"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = server.stdout.readline().strip()
    check(line.startswith("corviso_serve: http://127.0.0.1:"), "no URL from corviso_serve: " + line)
    return server, line.split(" ", 1)[1]


def get(url):
    with urllib.request.urlopen(url, timeout=20) as r:
        return r.read().decode("utf-8")


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for f in FLAGS + ["--user-data-dir=" + profile]:
        options.add_argument(f)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def wait(driver, condition, what, seconds=60):
    try:
        return WebDriverWait(driver, seconds, poll_frequency=0.05).until(lambda d: condition(d))
    except Exception:
        message = driver.find_element(By.ID, "message").text
        fail("timed out waiting for " + what + (" (page says: " + message + ")" if message else ""))


def upload(driver, path):
    driver.execute_script("delete document.body.dataset.chordsAfterMs; delete document.body.dataset.ready;")
    driver.find_element(By.ID, "file-input").send_keys(path)


def seek(driver, t):
    """Sets the playback time and waits until the seek is done and the page has drawn twice."""
    driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const a = document.getElementById('audio');
        const drawn = () => requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
        a.addEventListener('seeked', drawn, { once: true });
        a.currentTime = arguments[0];
        setTimeout(() => done(false), 3000);""", t)


def current(driver):
    el = driver.find_element(By.ID, "current-chord")
    return el.text.strip()


def press(driver, key):
    """A key pressed with the focus on the page itself (not on a control)."""
    driver.execute_script("document.activeElement && document.activeElement.blur()")
    ActionChains(driver).send_keys(key).perform()


def now(driver):
    return driver.execute_script("return document.getElementById('audio').currentTime")


def lab_rows(text):
    """The .lab export as (start, end, label) rows."""
    rows = []
    for line in text.splitlines():
        start, end, label = line.split()
        rows.append((float(start), float(end), label))
    return rows


def same_rows(a, b):
    """Two .lab tables alike to the millisecond the file is written with."""
    return len(a) == len(b) and all(abs(x[0] - y[0]) < 0.0015 and abs(x[1] - y[1]) < 0.0015 and x[2] == y[2]
                                    for x, y in zip(sorted(a), sorted(b)))


def beat_cell(driver, t):
    return [c for c in driver.find_elements(By.CSS_SELECTOR, "#sheet .beat")
            if abs(float(c.get_attribute("data-time")) - t) < 1e-6][0]


def beat_text(driver, t):
    return beat_cell(driver, t).text.strip()


# Guitar chords as guitarists learn them (frets low E to high E), by Harte label.
STANDARD_SHAPES = {
    "C:maj": "x32010", "A:maj": "x02220", "G:maj": "320003", "E:maj": "022100", "D:maj": "xx0232",
    "F:maj": "133211", "Bb:maj": "x13331", "B:maj": "x24442", "Eb:maj": "x68886", "Ab:maj": "466544",
    "A:min": "x02210", "E:min": "022000", "D:min": "xx0231", "B:min": "x24432", "F#:min": "244222",
    "C#:min": "x46654", "G:min": "355333", "C:min": "x35543",
    "C:7": "x32310", "D:7": "xx0212", "E:7": "020100", "G:7": "320001", "A:7": "x02020", "B:7": "x21202",
    "F:7": "131211", "Bb:7": "x13131",
    "A:min7": "x02010", "E:min7": "020000", "D:min7": "xx0211", "B:min7": "x24232", "F#:min7": "242222",
    "C:maj7": "x32000", "F:maj7": "xx3210", "G:maj7": "320002", "D:maj7": "xx0222", "A:maj7": "x02120",
    "A:min6": "x02212", "G:maj6": "320000", "Bb:maj6": "x13333",
    "D:sus4": "xx0233", "A:sus4": "x02230", "E:sus4": "022200", "D:sus2": "xx0230", "A:sus2": "x02200",
    "B:hdim7": "x2323x", "F#:hdim7": "2x221x", "C:dim7": "x3424x", "G:dim7": "3x232x", "C:aug": "x3211x",
    "C:maj/3": "032010", "C:maj/5": "332010", "D:maj/3": "200232", "G:maj/3": "x20003",
    "A:min/b7": "302210", "F:maj/5": "x33211", "Bb:maj/3": "xx0331",
}
STRINGS = [4, 9, 2, 7, 11, 4]


def check_guitar_shapes(driver):
    """Every chord the page can show has a guitar shape that sounds it (the fifth may go from chords of
    four tones, a bass outside the chord counted) within four frets; the common ones are the standard
    open and barre chords."""
    got = driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        Promise.all([import('/chords.js'), import('/diagrams.js')]).then(([chords, diagrams]) => {
          const standard = {};
          for (const label of arguments[0]) {
            const s = diagrams.guitarShape(chords.parseHarte(label));
            standard[label] = s ? s.frets.map((f) => (f < 0 ? 'x' : String(f))).join('') : null;
          }
          const all = [];
          chords.vocabulary().forEach((q, quality) => {
            for (let root = 0; root < 12; root++)
              for (let bass = -1; bass < 12; bass++) {
                if (bass === root) continue;
                const c = { root, quality, bass };
                const s = diagrams.guitarShape(c);
                all.push([chords.chordToName(c), chords.chordTones(c), c.bass < 0 ? root : bass, (root + 7) % 12,
                          s && s.frets]);
              }
          });
          done({ standard, all });
        }, (e) => done(String(e)));""", list(STANDARD_SHAPES))
    check(isinstance(got, dict), "the page's modules: %s" % got)
    wrong = {k: (got["standard"][k], v) for k, v in STANDARD_SHAPES.items() if got["standard"][k] != v}
    check(not wrong, "guitar shapes (shown, standard): %s" % wrong)
    bad = []
    for name, tones, bass, fifth, frets in got["all"]:
        if frets is None:
            continue  # the diagram says "no shape"
        sounding = [(s, f) for s, f in enumerate(frets) if f >= 0]
        pitches = [(STRINGS[s] + f) % 12 for s, f in sounding]
        missing = set(tones) - set(pitches)
        fretted = [f for f in frets if f > 0]
        if (len(sounding) < 3 or pitches[0] != bass or not set(pitches) <= set(tones)
                or not (missing <= {fifth} and (not missing or len(tones) >= 4))
                or (fretted and max(fretted) - min(fretted) > 3) or len(set(fretted)) > 4):
            bad.append((name, frets))
    shown = sum(1 for row in got["all"] if row[4] is not None)
    check(not bad, "shapes that do not sound their chord or do not fit a hand: %s" % bad[:20])
    check(shown >= 0.99 * len(got["all"]), "chords without a guitar shape: %d of %d" % (len(got["all"]) - shown, len(got["all"])))


def measure(build, song):
    """Prints the time from choosing the song in the page to its chords on the page."""
    work = tempfile.mkdtemp(prefix="corviso_player_")
    server, url = start_server(build, os.path.join(work, "library"))
    driver = browser(os.path.join(work, "profile"))
    try:
        driver.get(url)
        upload(driver, os.path.abspath(song))
        wait(driver, lambda d: d.execute_script("return document.body.dataset.chordsAfterMs"), "the chords", 120)
        ms = driver.execute_script("return document.body.dataset.chordsAfterMs")
        up, done = driver.execute_script(
            "return [document.body.dataset.uploadedAfterMs, document.body.dataset.analysedAfterMs]")
        # The server's processor time (its own and its finished children's, the MP3 decoder when it runs
        # one): on a busy machine the wall times grow, this does not.
        with open("/proc/%d/stat" % server.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        tick = os.sysconf("SC_CLK_TCK")
        print("%s: chords on the page %.2f s after choosing the file (uploaded %.2f s, analysed %.2f s; "
              "server processor time %.2f s, its programs %.2f s)" % (
                  song, int(ms) / 1000.0, int(up) / 1000.0, int(done) / 1000.0,
                  (int(fields[11]) + int(fields[12])) / tick, (int(fields[13]) + int(fields[14])) / tick))
    finally:
        driver.quit()
        server.terminate()
        server.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


def main():
    build = sys.argv[1]
    if len(sys.argv) > 3 and sys.argv[2] == "--song":
        return measure(build, sys.argv[3])
    work = tempfile.mkdtemp(prefix="corviso_player_")
    server = driver = None
    try:
        labels = os.path.join(work, "song.txt")
        wav = os.path.join(work, "Demo Song.wav")
        with open(labels, "w") as f:
            f.write(SONG)
        subprocess.run([os.path.join(build, "render_chords"), labels, wav], check=True, capture_output=True)
        notes = os.path.join(work, "notes.txt")
        with open(notes, "w") as f:
            f.write("these are my notes, not a song\n")

        server, url = start_server(build, os.path.join(work, "library"))
        driver = browser(os.path.join(work, "profile"))
        driver.get(url)
        check("corviso" in driver.title, "page title: " + driver.title)

        # Not audio: the page says so and stays usable.
        upload(driver, notes)
        wait(driver, lambda d: "not a sound file" in d.find_element(By.ID, "message").text, "the not-audio message")

        upload(driver, wav)
        wait(driver, lambda d: d.execute_script("return document.body.dataset.chordsAfterMs"), "the analysis")
        songs = json.loads(get(url + "api/songs"))
        check(len(songs) == 1 and songs[0]["state"] == "done", "library: %s" % songs)
        song_id = songs[0]["id"]
        result = json.loads(get(url + "api/songs/%s/result" % song_id))
        segments = [s for s in result["segments"] if s["label"] != "N"]
        check(len(segments) >= 8, "segments: %s" % [s["label"] for s in segments])
        # Tempo and meter as the analysis gives them, none made up where it found no beats.
        beats = len(result.get("beats") or []) >= 2
        tempo = "%d bpm" % round(result["tempo_bpm"]) if result.get("tempo_bpm") else None if beats else "–"
        meter = result.get("time_signature") or ("4/4 (assumed)" if beats else "–")
        shown = [driver.find_element(By.ID, i).text for i in ("info-tempo", "info-meter")]
        check(shown[1] == meter and (tempo is None or shown[0] == tempo),
              "tempo and meter shown %s, the analysis: tempo %s, meter %s, %d beats" % (
                  shown, result.get("tempo_bpm"), result.get("time_signature"), len(result.get("beats") or [])))

        # Playback, muted; the current chord follows the playback time.
        ok = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const a = document.getElementById('audio');
            a.muted = true;
            a.play().then(() => done(true), (e) => done(String(e)));""")
        check(ok is True, "playback did not start: %s" % ok)
        # Checked paused: a slow machine's round trips would let the music move on between seek and look.
        driver.execute_script("document.getElementById('audio').pause()")
        for s in segments[1:7]:
            t = (s["start"] + s["end"]) / 2
            seek(driver, t)
            check(current(driver) == s["label"], "at %.2f s the page shows %s, the analysis %s (audio: %s)" % (
                t, current(driver), s["label"], driver.execute_script(
                    "const a = document.getElementById('audio'); return [a.currentTime, a.seekable.length, a.readyState, a.paused, a.error && a.error.message];")))
            highlighted = driver.find_elements(By.CSS_SELECTOR, ".bar.current .beat.now")
            check(len(highlighted) == 1, "no highlighted beat at %.2f s" % t)

        # Transposed up a semitone: C -> Db and Am -> Bbm (the key of Db writes flats).
        Select(driver.find_element(By.ID, "transpose")).select_by_value("1")
        spelled = {"C": "Db", "Am": "Bbm", "F": "Gb", "G7": "Ab7"}
        for s in segments[:4]:
            seek(driver, (s["start"] + s["end"]) / 2)
            check(current(driver) == spelled.get(s["label"]), "transposed %s shows %s" % (s["label"], current(driver)))
        check("Db major" in driver.find_element(By.ID, "info-key").text, "key: " + driver.find_element(By.ID, "info-key").text)
        Select(driver.find_element(By.ID, "transpose")).select_by_value("0")

        # Loop bars 2 to 3: playing past the end of bar 3 returns to the start of bar 2.
        starts = driver.execute_script(
            "return [...document.querySelectorAll('#sheet .bar')].map(b => Number(b.querySelector('.beat').dataset.time));")
        check(len(starts) >= 5, "bars: %s" % starts)
        for field, value in (("loop-from", "2"), ("loop-to", "3")):
            el = driver.find_element(By.ID, field)
            el.clear()
            el.send_keys(value)
        driver.find_element(By.ID, "loop").click()
        loop_start, loop_end = starts[1], starts[3]
        seek(driver, loop_end - 0.4)
        driver.execute_script("document.getElementById('audio').play()")
        seen = []
        deadline = time.time() + 4
        while time.time() < deadline:
            seen.append(driver.execute_script("return document.getElementById('audio').currentTime"))
            if len(seen) > 2 and seen[-1] < seen[-2] - 0.1:
                break
            time.sleep(0.05)
        check(len(seen) > 2 and seen[-1] < seen[-2] - 0.1 and loop_start - 0.05 <= seen[-1] < loop_start + 0.6,
              "no return to %.2f s after %.2f s: %s" % (loop_start, loop_end, seen[-6:]))
        check(max(seen) < loop_end + 0.3, "played past the loop end %.2f: %s" % (loop_end, max(seen)))
        driver.find_element(By.ID, "loop").click()
        driver.execute_script("document.getElementById('audio').pause()")

        # A screenshot of the player while it plays bar 3.
        seek(driver, starts[2] + 0.1)
        driver.execute_script("document.getElementById('audio').pause()")
        time.sleep(0.3)
        shot = os.path.join(build, "player_screenshot.png")
        driver.save_screenshot(shot)
        print("screenshot: " + shot)

        # Keyboard: arrows go a bar on or back (back to the bar's own start when well into it), space
        # plays and pauses, L switches the loop (in a bar past the first four with the fields untouched:
        # that bar alone).
        seek(driver, starts[2] + 0.7)
        press(driver, Keys.ARROW_RIGHT)
        check(abs(now(driver) - starts[3]) < 0.02, "→ from bar 3: %.2f, bar 4 starts %.2f" % (now(driver), starts[3]))
        press(driver, Keys.ARROW_LEFT)
        check(abs(now(driver) - starts[2]) < 0.02, "← at the start of bar 4: %.2f, not bar 3 at %.2f" % (now(driver), starts[2]))
        seek(driver, starts[2] + 0.7)
        press(driver, Keys.ARROW_LEFT)
        check(abs(now(driver) - starts[2]) < 0.02, "← within bar 3: %.2f, not its start %.2f" % (now(driver), starts[2]))
        press(driver, Keys.SPACE)
        wait(driver, lambda d: not d.execute_script("return document.getElementById('audio').paused"), "space to play", 5)
        press(driver, Keys.SPACE)
        wait(driver, lambda d: d.execute_script("return document.getElementById('audio').paused"), "space to pause", 5)
        # With the play button focused (clicked), space pauses once, not once by the page and again by the button.
        driver.find_element(By.ID, "play").click()
        wait(driver, lambda d: not d.execute_script("return document.getElementById('audio').paused"), "the play button", 5)
        ActionChains(driver).send_keys(Keys.SPACE).perform()
        time.sleep(0.3)
        check(driver.execute_script("return document.getElementById('audio').paused"), "space on the focused play button")
        for field, value in (("loop-from", "1"), ("loop-to", "4")):
            driver.execute_script("document.getElementById(arguments[0]).value = arguments[1]", field, value)
        seek(driver, starts[4] + 0.2)
        press(driver, "l")
        looped = driver.execute_script(
            "return [...document.querySelectorAll('#sheet .bar.looped')].map(b => Number(b.dataset.bar))")
        fields = [driver.find_element(By.ID, f).get_attribute("value") for f in ("loop-from", "loop-to")]
        check("on" in driver.find_element(By.ID, "loop").get_attribute("class") and looped == [4] and fields == ["5", "5"],
              "L in bar 5: loop %s, bars %s, fields %s" % (driver.find_element(By.ID, "loop").text, looped, fields))
        press(driver, "L")
        check("on" not in driver.find_element(By.ID, "loop").get_attribute("class"), "L again: the loop is still on")
        check(not driver.find_elements(By.CSS_SELECTOR, "#sheet .bar.looped"), "L again: bars still marked")

        # The guitar diagrams, every chord the page can show.
        check_guitar_shapes(driver)

        # Correct the first chord to Dm7; the .lab export carries it.
        driver.find_element(By.ID, "correct").click()
        driver.find_element(By.CSS_SELECTOR, '#sheet .bar[data-bar="0"] .beat').click()
        wait(driver, lambda d: d.find_element(By.ID, "chord-editor").is_displayed(), "the chord editor", 10)
        Select(driver.find_element(By.ID, "edit-root")).select_by_value("2")
        quality = driver.execute_script(
            "return [...document.querySelectorAll('#edit-quality option')].find(o => o.textContent.includes('(Min7)')).value")
        Select(driver.find_element(By.ID, "edit-quality")).select_by_value(quality)
        driver.find_element(By.ID, "edit-apply").click()
        wait(driver, lambda d: d.execute_script("return document.body.dataset.saved"), "the saved correction", 10)
        lab = get(url + "api/songs/%s/export/lab" % song_id)
        first = [line for line in lab.splitlines() if line.split()[2] != "N"][0]
        check(first.endswith("D:min7"), "export after the correction: " + lab.splitlines()[0:3].__str__())

        # Split a chord at a beat inside it (E minor from there on), then merge the two again.
        before = lab_rows(lab)
        beats = driver.execute_script(
            "return [...document.querySelectorAll('#sheet .beat')].map(b => Number(b.dataset.time));")
        inside = [(t, r) for t in beats for r in before
                  if r[2] not in ("N", "E:min") and r[0] + 0.3 < t < r[1] - 0.3]
        check(inside, "no beat inside a chord: beats %s, chords %s" % (beats, before))
        t, row = inside[len(inside) // 2]

        def edit(button, root=None, quality=None):
            driver.execute_script("document.body.dataset.saved = ''")
            cell = beat_cell(driver, t)
            driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", cell)
            cell.click()
            wait(driver, lambda d: d.find_element(By.ID, "chord-editor").is_displayed(), "the chord editor", 10)
            if root is not None:
                Select(driver.find_element(By.ID, "edit-root")).select_by_value(root)
                Select(driver.find_element(By.ID, "edit-quality")).select_by_value(quality)
            driver.find_element(By.ID, button).click()
            wait(driver, lambda d: d.execute_script("return document.body.dataset.saved"), "the saved " + button, 10)
            return lab_rows(get(url + "api/songs/%s/export/lab" % song_id))

        # Escape closes the chord editor and changes nothing.
        beat_cell(driver, t).click()
        wait(driver, lambda d: d.find_element(By.ID, "chord-editor").is_displayed(), "the chord editor", 10)
        ActionChains(driver).send_keys(Keys.ESCAPE).perform()
        wait(driver, lambda d: not d.find_element(By.ID, "chord-editor").is_displayed(), "Escape to close the editor", 5)
        minor = driver.execute_script(
            "return [...document.querySelectorAll('#edit-quality option')].find(o => o.textContent.includes('(Min)')).value")
        split = edit("edit-split", "4", minor)
        expected = [r for r in before if r != row] + [(row[0], t, row[2]), (t, row[1], "E:min")]
        check(same_rows(split, expected), "split at %.3f: %s, expected %s" % (t, split, expected))
        check(beat_text(driver, t) == "Em", "the sheet after the split shows %s at %.3f" % (beat_text(driver, t), t))
        merged = edit("edit-merge")
        check(same_rows(merged, before), "merged again: %s, before the split %s" % (merged, before))
        links = [a.get_attribute("href") for a in driver.find_elements(By.CSS_SELECTOR, "#export-links a")]
        check(any(h.endswith("/export/lab") for h in links), "export links: %s" % links)

        # The page of `corviso --format html`, opened from disk beside the song: read-only, the same chords.
        run = subprocess.run([os.path.join(build, "corviso"), "--accurate", "-k", "--format", "html", wav, work + "/"],
                             capture_output=True, text=True)
        check(run.returncode == 0, "corviso --format html: " + run.stdout[-500:] + run.stderr[-500:])
        driver.get("file://" + os.path.join(work, "Demo Song.html"))
        wait(driver, lambda d: d.execute_script("return document.body.dataset.ready"), "the page from disk", 20)
        check(not driver.find_element(By.ID, "upload-controls").is_displayed(), "the page from disk offers uploads")
        for s in segments[1:4]:
            seek(driver, (s["start"] + s["end"]) / 2)
            check(current(driver) == s["label"], "page from disk: %s, analysis %s" % (current(driver), s["label"]))
        print("OK: chords followed, transposed, looped, played by keys, corrected, split, merged and exported; "
              "guitar shapes standard; the page from disk plays")
    finally:
        if driver:
            driver.quit()
        if server:
            server.terminate()
            server.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
