"""How long the page takes, in Debian's chromium through the same driver as its test: runs of
2,000 and 20,000 planar units and of 20,000 by longitude and latitude, each from the click on
"Run the test" to the results shown (the page's own clock), the best of a few. Beside them the
command line's run of the same file on one processor, timed in turn, for the ratio. A benchmark,
not a test: it prints and asserts nothing.

    benchmark.py SITE BINARY [REPEATS]
"""

import os
import subprocess
import sys
import tempfile
import time

import browser
import page_test

ELAPSED = """
const done = arguments[arguments.length - 1];
const start = performance.now();
const observer = new MutationObserver(() => {
  const state = document.body.dataset.state;
  if (state === "results" || state === "error") {
    observer.disconnect();
    done([state, performance.now() - start]);
  }
});
observer.observe(document.body, { attributes: true, attributeFilter: ["data-state"] });
document.getElementById("run").click();
"""


def page_seconds(page, path, great_circle, repeats):
    best = None
    for _ in range(repeats):
        page.driver.get(page.driver.current_url)
        page.choose_file(path)
        page.choose_columns(1, 2, [3, 4])
        page.set_options(great_circle=great_circle)
        page.driver.set_script_timeout(600)
        state, milliseconds = page.driver.execute_async_script(ELAPSED)
        if state != "results":
            raise RuntimeError(f"{path}: {page.element('data-file-error').text}")
        best = milliseconds / 1000 if best is None else min(best, milliseconds / 1000)
    return best


def command_line_seconds(binary, path, great_circle, repeats):
    args = ["taskset", "-c", "0", binary, "--format", "json", "--tests", "--columns", "1,2,3,4",
            *(["--great-circle"] if great_circle else []), path]
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        subprocess.run(args, check=True, capture_output=True)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    site, binary = sys.argv[1], os.path.abspath(sys.argv[2])
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    data = tempfile.mkdtemp(prefix="sacorr-web-bench-")
    runs = []
    for units, great_circle in [(2000, False), (20000, False), (20000, True)]:
        path = os.path.join(data, f"{'sphere' if great_circle else 'plane'}{units}.csv")
        (page_test.sphere_survey if great_circle else page_test.planar_survey)(path, units, units)
        runs.append((units, great_circle, path))
    server = browser.Server(site)
    page = browser.Browser(server.url)
    try:
        print("units   distances     page (s)   command line, 1 processor (s)   ratio")
        for units, great_circle, path in runs:
            in_page = page_seconds(page, path, great_circle, repeats)
            native = command_line_seconds(binary, path, great_circle, repeats)
            kind = "great-circle" if great_circle else "planar"
            print(f"{units:6d}  {kind:12s}  {in_page:9.3f}   {native:14.3f}"
                  f"                  {in_page / native:5.1f}")
    finally:
        page.close()
        server.close()


if __name__ == "__main__":
    main()
