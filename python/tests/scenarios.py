"""Runs of the package that must happen in a process of their own: several Python threads calling
at once, a child made by fork, the threads that a call starts. test_threads.py runs each as
`python scenarios.py NAME` and reads its last line; a scenario that hangs or crashes then fails
its test alone. Each prints "ok" or what went wrong, and exits 0 only when all went right."""

import os
import signal
import sys
import threading
import time

import numpy as np

import sacorr
from conftest import on_the_earth, survey


def bits(result):
    """Every value of a result as bytes, so that results compare to the last bit."""
    arrays = [result.card, result.upper_limit, result.moran, result.mean_distance,
              *result.moran_tests]
    parts = [array.tobytes() for array in arrays]
    parts.append(np.array([result.r, result.df, result.f, result.prob, result.p_value,
                           result.effective_n, *result.naive]).tobytes())
    return b"".join(parts)


def call(data, threads=None):
    return sacorr.test(data.v1, data.v2, data[["x", "y"]], threads=threads)


# Both routes: the matrix products up to 400 units, the pair passes above.
SIZES = [60, 400, 2000]


def expected_results():
    surveys = [survey(units, seed=units) for units in SIZES]
    return surveys, [bits(call(data, threads=1)) for data in surveys]


def engine_call_profile(entered, left, name="compute"):
    """A profile function (sys.setprofile) that calls `entered` when the thread enters the
    extension's function `name` (its computation) and `left` when it returns or raises from it."""
    def profile(frame, event, function):
        if getattr(function, "__name__", None) != name:
            return
        if event == "c_call":
            entered()
        elif event in ("c_return", "c_exception"):
            left()
    return profile


def ctrl_c_stops(long_call, small_call, name="compute"):
    """Ctrl-C during a long call raises KeyboardInterrupt from it: SIGINT, sent once the call is
    inside the extension's `name`, stops passes over the pairs that would take minutes on one
    thread. A watcher gives the call half a minute to end (the run stops within a fraction of a
    second); a call that is still inside by then has not heard Ctrl-C, and the scenario ends with
    a failure. The small call, made before and after, must give the same bits."""
    # A process started in the background of a script inherits SIGINT ignored, and Python then
    # installs no handler of its own; a user's interpreter at a terminal has the default one.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    before = bits(small_call())
    inside = threading.Event()
    ended = threading.Event()

    profile = engine_call_profile(inside.set, ended.set, name)
    def interrupt():
        inside.wait()
        time.sleep(0.2)
        os.kill(os.getpid(), signal.SIGINT)
        if not ended.wait(30):
            print("the call went on after Ctrl-C", flush=True)
            os._exit(1)

    threading.Thread(target=interrupt, daemon=True).start()
    sys.setprofile(profile)
    try:
        long_call()
    except KeyboardInterrupt:
        sys.setprofile(None)
        if not ended.is_set():
            return f"KeyboardInterrupt came from outside the extension's {name}"
        return "ok" if bits(small_call()) == before else \
            "a call after the interrupted one gave other results"
    sys.setprofile(None)
    return "the call ended without KeyboardInterrupt"


def ctrl_c_stops_a_long_call():
    """The pair passes of equal widths."""
    return ctrl_c_stops(lambda: call(survey(400_000, seed=5), threads=1),
                        lambda: call(survey(600, seed=6)))


def great_circle_call(data, threads=None, **classes):
    return sacorr.test(data.v1, data.v2, data[["lon", "lat"]], great_circle=True,
                       threads=threads, **classes)


def ctrl_c_stops_an_equal_frequency_search():
    """The passes that narrow each great-circle rank, which come before the counting pass."""
    return ctrl_c_stops(
        lambda: great_circle_call(on_the_earth(survey(400_000, seed=5)), threads=1,
                                  equal_frequency=True, classes=12),
        lambda: great_circle_call(on_the_earth(survey(3000, seed=6)), equal_frequency=True,
                                  classes=12))


def ctrl_c_stops_the_count_of_the_pairs_within():
    """The count of the pairs within the maximum distance that Sturges' rule takes, a call of
    its own before the computation's."""
    return ctrl_c_stops(
        lambda: great_circle_call(on_the_earth(survey(400_000, seed=5)), threads=1,
                                  max_distance=300.0),
        lambda: great_circle_call(on_the_earth(survey(3000, seed=6)), max_distance=300.0),
        name="class_count")


def calls_from_several_threads():
    surveys, expected = expected_results()
    wrong = []

    def caller(first):
        for round_ in range(12):
            at = (first + round_) % len(surveys)
            if bits(call(surveys[at])) != expected[at]:
                wrong.append(SIZES[at])

    callers = [threading.Thread(target=caller, args=(k,)) for k in range(6)]
    for t in callers:
        t.start()
    for t in callers:
        t.join()
    return f"different results at {sorted(set(wrong))} units" if wrong else "ok"


def child_results(surveys, expected):
    """In a child: every size again on every processor; its exit status says whether all gave
    the expected bits (0) or not (1). It never returns into the parent's code."""
    same = False
    try:
        same = all(bits(call(data)) == bits_ for data, bits_ in zip(surveys, expected))
    finally:
        os._exit(0 if same else 1)


def wait_for_child(pid, seconds=60):
    """The child's exit status, or None when it has not ended in that time (then it is killed)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return None


def forked_child(surveys, expected):
    pid = os.fork()
    if pid == 0:
        child_results(surveys, expected)
    status = wait_for_child(pid)
    if status is None:
        return "the child hung"
    return "ok" if status == 0 else f"the child ended with status {status}"


def fork_after_calls():
    """The parent's team of threads is running when it forks; the child has none of them."""
    surveys, expected = expected_results()
    for data in surveys:
        call(data)
    return forked_child(surveys, expected)


def fork_during_a_call():
    """Another thread of the parent is inside a call, its team at work, when the parent forks.
    The parent takes the interpreter's lock as soon as that thread lets it go, at the start of
    its computation: it waits a while first, which puts its fork anywhere in a computation."""
    surveys, expected = expected_results()
    stop = threading.Event()
    waits = np.random.default_rng(1).uniform(0.0, 0.004, 20)

    def busy():
        while not stop.is_set():
            for data in surveys[1:]:
                call(data)

    worker = threading.Thread(target=busy)
    worker.start()
    said = "ok"
    try:
        for wait in waits:
            time.sleep(wait)
            said = forked_child(surveys, expected)
            if said != "ok":
                break
    finally:
        stop.set()
        worker.join()
    return said


def threads_started(threads):
    """The threads of this process that one call on `threads` threads leaves, beyond those it
    found (the engine keeps its workers)."""
    data = survey(5000, seed=3)
    before = len(os.listdir("/proc/self/task"))
    call(data, threads=threads)
    return len(os.listdir("/proc/self/task")) - before


def one_thread_starts_none():
    started = threads_started(1)
    return "ok" if started == 0 else f"{started} threads started"


def four_threads_start_at_most_three():
    started = threads_started(4)
    return "ok" if 1 <= started <= 3 else f"{started} threads started"


def the_lock_is_released_during_a_call():
    """Another thread runs Python code while one is inside the engine's computation. A thread
    that held the interpreter's lock in a C function would keep every other thread out until it
    returned: the computing thread's profile marks the call, and the main thread looks. The
    interpreter is told never to take the lock from a thread by itself, so that it does not
    between the mark and the call."""
    data = survey(10000, seed=11)
    inside = threading.Event()
    sys.setswitchinterval(1000.0)

    profile = engine_call_profile(inside.set, inside.clear)
    def compute():
        sys.setprofile(profile)
        call(data, threads=1)
        sys.setprofile(None)

    computing = threading.Thread(target=compute)
    computing.start()
    seen = False
    while computing.is_alive() and not seen:
        seen = inside.is_set()
        time.sleep(0.001)
    computing.join()
    return "ok" if seen else "no other thread ran during the computation"


SCENARIOS = {f.__name__: f for f in [
    calls_from_several_threads, fork_after_calls, fork_during_a_call, one_thread_starts_none,
    four_threads_start_at_most_three, the_lock_is_released_during_a_call,
    ctrl_c_stops_a_long_call, ctrl_c_stops_an_equal_frequency_search,
    ctrl_c_stops_the_count_of_the_pairs_within]}

if __name__ == "__main__":
    said = SCENARIOS[sys.argv[1]]()
    print(said)
    sys.exit(0 if said == "ok" else 1)
