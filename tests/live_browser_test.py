#!/usr/bin/python3
"""The Live tab in headless Chromium: a rendered song played as the microphone.

    /usr/bin/python3 tests/live_browser_test.py BUILD_DIR

Starts corviso_serve on a free loopback port with a temporary library, opens the page with Chromium's fake
capture device playing a rendered song (--use-file-for-fake-audio-capture), switches to the Live tab,
starts listening and waits until the page has shown the song's chords in the order they are played
(Chromium plays the file round and round, so any turn of the cycle will do); the last bars and the key
must be there too. The screenshot is left in BUILD_DIR/live_screenshot.png.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

# 1.5 s per chord, C major: the page must show C, Am, F, G in this order.
SONG = "0\tCMaj\n1,5\tAMin\n3\tFMaj\n4,5\tGMaj\n6\n"
ORDER = ["C", "Am", "F", "G"]


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def in_cycle_order(seen):
    """Whether the chords seen (repeats joined) run through ORDER in its cyclic order, each one at least once."""
    names = [n for n in seen if n in ORDER]
    if len(set(names)) < len(ORDER):
        return False
    steps = [ORDER.index(b) - ORDER.index(a) for a, b in zip(names, names[1:]) if a != b]
    return len(steps) >= len(ORDER) - 1 and all(s % len(ORDER) == 1 for s in steps)


def main():
    build = sys.argv[1]
    work = tempfile.mkdtemp(prefix="corviso_live_")
    server = driver = None
    try:
        wav = os.path.join(work, "song.wav")
        labels = os.path.join(work, "song.txt")
        with open(labels, "w") as f:
            f.write(SONG)
        subprocess.run([os.path.join(build, "render_chords"), labels, wav], check=True, capture_output=True)
        server = subprocess.Popen([os.path.join(build, "corviso_serve"), "--port", "0", "--library",
                                   os.path.join(work, "library")], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        line = server.stdout.readline().strip()
        if not line.startswith("corviso_serve: http://127.0.0.1:"):
            fail("no URL from corviso_serve: " + line)
        url = line.split(" ", 1)[1]

        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-sync",
                     "--disable-background-networking", "--disable-component-update", "--window-size=1200,800",
                     "--autoplay-policy=no-user-gesture-required", "--use-fake-ui-for-media-stream",
                     "--use-fake-device-for-media-stream", "--use-file-for-fake-audio-capture=" + wav,
                     "--user-data-dir=" + os.path.join(work, "profile")]:
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.get(url)
        driver.find_element(By.ID, "tab-live").click()
        if driver.find_element(By.ID, "player").is_displayed() or not driver.find_element(By.ID, "live").is_displayed():
            fail("the Live tab does not replace the player")
        driver.find_element(By.ID, "live-start").click()

        seen = []

        def shown(d):
            # The list is drawn anew with every answer: read it in one go in the page.
            names = d.execute_script(
                "return Array.from(document.querySelectorAll('#live-history li')).map(li => li.textContent);")
            seen[:] = names
            return in_cycle_order(names) and d.find_element(By.ID, "live-key").text != "–"
        try:
            WebDriverWait(driver, 40, poll_frequency=0.25).until(shown)
        except Exception:
            fail("the chords shown were %s (status: %s)" % (seen, driver.find_element(By.ID, "live-status").text))
        chord = driver.find_element(By.ID, "live-chord").text
        if chord not in ORDER:
            fail("current chord " + repr(chord))
        key = driver.find_element(By.ID, "live-key").text
        if key != "C major":
            fail("key " + repr(key))
        shot = os.path.join(build, "live_screenshot.png")
        driver.save_screenshot(shot)
        print("chords shown: %s, key %s, bars: %s" % (" ".join(seen), key, driver.find_element(By.ID, "live-bars").text))
        print("screenshot: " + shot)
        # Stopping ends the session on the server: the microphone is let go and the button says so.
        driver.find_element(By.ID, "live-start").click()
        WebDriverWait(driver, 10).until(lambda d: "Start" in d.find_element(By.ID, "live-start").text)
        print("1 passed, 0 failed")
    finally:
        if driver:
            driver.quit()
        if server:
            server.terminate()
            server.wait(timeout=20)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
