"""The page in Debian's chromium, headless, driven by selenium through chromium-driver, served
from this computer by Python's http.server: the browser, the server and the page's controls as
the tests and the benchmark use them."""

import base64
import functools
import http.server
import os
import shutil
import subprocess
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Server:
    """The built site on a free port of localhost, on a thread of its own."""

    def __init__(self, site):
        handler = functools.partial(QuietHandler, directory=site)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def chromium_options(downloads, profile, width):
    options = webdriver.ChromeOptions()
    chromium = shutil.which("chromium")
    if chromium is None:
        raise RuntimeError("chromium not found on the PATH (Debian: chromium)")
    options.binary_location = chromium
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}", f"--window-size={width},900"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return options


class Browser:
    """One chromium with a fresh profile and download folder, at one page."""

    def __init__(self, url, width=1200):
        self.folder = tempfile.mkdtemp(prefix="sacorr-web-")
        self.downloads = os.path.join(self.folder, "downloads")
        os.mkdir(self.downloads)
        profile = os.path.join(self.folder, "profile")
        driver_path = shutil.which("chromedriver")
        if driver_path is None:
            raise RuntimeError("chromedriver not found on the PATH (Debian: chromium-driver)")
        service = Service(executable_path=driver_path)
        self.driver = webdriver.Chrome(options=chromium_options(self.downloads, profile, width),
                                       service=service)
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": self.downloads})
        # A headless window is never narrower than some 500 pixels: a phone's width is emulated.
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": width, "height": 900, "deviceScaleFactor": 1,
                                     "mobile": width < 600})
        self.driver.get(url)
        self.wait_for(lambda d: d.execute_script("return document.readyState") == "complete")

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.folder, ignore_errors=True)

    def wait_for(self, condition, timeout=120):
        return WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(condition)

    def element(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def state(self):
        return self.driver.execute_script("return document.body.dataset.state || ''")

    def wait_for_state(self, *states, timeout=120):
        self.wait_for(lambda d: self.state() in states, timeout)
        return self.state()

    def screenshot(self, path):
        """The whole page, not only the window, as a PNG file."""
        shot = self.driver.execute_cdp_cmd("Page.captureScreenshot",
                                           {"format": "png", "captureBeyondViewport": True})
        with open(path, "wb") as out:
            out.write(base64.b64decode(shot["data"]))

    def console_errors(self):
        return [entry for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]

    # ---- the controls ------------------------------------------------------------------------

    def choose_file(self, path):
        """Chooses the file and waits for its columns (or its refusal)."""
        self.driver.execute_script("document.body.dataset.state = 'reading'")
        self.element("data-file").send_keys(os.path.abspath(path))
        return self.wait_for_state("columns", "error")

    def set_reading(self, delimiter="", header="", decimal_comma=False, missing_drop=False):
        Select(self.element("delimiter")).select_by_value(delimiter)
        Select(self.element("header")).select_by_value(header)
        self.set_box("decimal-comma", decimal_comma)
        self.set_box("missing-drop", missing_drop)

    def set_box(self, element_id, checked):
        box = self.element(element_id)
        if box.is_selected() != checked:
            box.click()

    def set_text(self, element_id, text):
        field = self.element(element_id)
        field.clear()
        if text:
            field.send_keys(text)

    def choose_columns(self, x, y, variables):
        """Columns by number from 1."""
        Select(self.element("column-x")).select_by_value(str(x))
        Select(self.element("column-y")).select_by_value(str(y))
        for box in self.driver.find_elements(By.CSS_SELECTOR, "#variable-list input"):
            self.set_box(box.get_attribute("id"), int(box.get_attribute("value")) in variables)

    def set_options(self, classes="", max_distance="", equal_frequency=False,
                    great_circle=False, rank=False, alpha="0.05"):
        self.set_text("classes", classes)
        self.set_text("max-distance", max_distance)
        self.set_box("equal-frequency", equal_frequency)
        self.set_box("great-circle", great_circle)
        self.set_box("rank", rank)
        self.set_text("alpha", alpha)

    def run(self, timeout=300):
        """Starts the run and waits for its results or its refusal."""
        self.element("run").click()
        return self.wait_for_state("results", "error", timeout=timeout)

    def save(self, button, name):
        """Clicks the save button and returns the bytes of the file downloaded."""
        path = os.path.join(self.downloads, name)
        if os.path.exists(path):
            os.remove(path)
        self.element(button).click()
        self.wait_for(lambda d: os.path.exists(path)
                      and not os.path.exists(path + ".crdownload"), timeout=30)
        with open(path, "rb") as saved:
            return saved.read()


def command_line(binary, args, folder):
    """The command line's run in `folder`: its exit status, standard output and error."""
    done = subprocess.run([binary, *args], cwd=folder, capture_output=True)
    return done.returncode, done.stdout, done.stderr
