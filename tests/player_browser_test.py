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
from selenium.webdriver.common.by import By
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
        print("%s: chords on the page %.2f s after choosing the file" % (song, int(ms) / 1000.0))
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

        # A screenshot of the player while it plays bar 3.
        seek(driver, starts[2] + 0.1)
        driver.execute_script("document.getElementById('audio').pause()")
        time.sleep(0.3)
        shot = os.path.join(build, "player_screenshot.png")
        driver.save_screenshot(shot)
        print("screenshot: " + shot)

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
        print("OK: chords followed, transposed, looped, corrected and exported; the page from disk plays")
    finally:
        if driver:
            driver.quit()
        if server:
            server.terminate()
            server.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
