"""What the comparisons of the layers share: places on the globe, the probe's lines, running a layer
command of viz4-inspect with its places, and the checks of a probed value against a decoded one."""
import json
import math
import os
import random
import re
import select
import signal
import subprocess
import tempfile
import threading
import time

EARTH_KM = 6371.0


def destination(lat, lon, bearing, km):
    """The place km along the great circle from (lat, lon) at bearing (degrees from true north)."""
    p1, l1, t, d = math.radians(lat), math.radians(lon), math.radians(bearing), km / EARTH_KM
    p2 = math.asin(math.sin(p1) * math.cos(d) + math.cos(p1) * math.sin(d) * math.cos(t))
    l2 = l1 + math.atan2(math.sin(t) * math.sin(d) * math.cos(p1), math.cos(d) - math.sin(p1) * math.sin(p2))
    return math.degrees(p2), (math.degrees(l2) + 540) % 360 - 180


PROBE_NUMBER = re.compile(r"^\s*([<>])?\s*([-+]?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?)\s*(.*?)\s*$")


def parse_probe(line):
    """A probe line as (bound, number, unit): bound '>' or '<' where the probe says the value lies
    beyond what it shows; number None for a line without one (a class name, "RF")."""
    if line is None:
        return None, None, None
    m = PROBE_NUMBER.match(line)
    if not m:
        return None, None, line.strip()
    number, unit = float(m.group(2)), m.group(3).replace("\x7f", "°")
    # Velocities may be written as speeds toward or away from the radar: toward is negative.
    for word, sign in ((" Incoming", -1), (" Outgoing", 1)):
        if unit.endswith(word):
            number, unit = sign * abs(number), unit[: -len(word)]
    return m.group(1), number, unit


class Session:
    """One viz4-inspect COMMAND process kept for file after file (its --requests mode: the renderer and
    loaders started once, each file read as if alone). A run that does not end in time, or a process that
    ends, is that run's failure; the next run starts a new process."""

    def __init__(self, inspect, command):
        self.inspect, self.command, self.proc, self.buf = inspect, command, None, b""
        self.log = tempfile.TemporaryFile()

    def start(self):
        self.buf = b""
        self.proc = subprocess.Popen([self.inspect, self.command, "--requests"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.log, start_new_session=True)

    def stop(self):
        if self.proc is not None:
            if self.proc.poll() is None:
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.proc.wait()
            self.proc.stdin.close()
            self.proc.stdout.close()
            self.proc = None

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.stdin.close()  # the end of the requests: the process ends by itself
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                pass
        self.stop()
        self.log.close()

    def stderr_tail(self):
        self.log.seek(0, os.SEEK_END)
        self.log.seek(max(0, self.log.tell() - 400))
        return self.log.read().decode("utf-8", "replace").strip()[-160:]

    def ask(self, args, timeout):
        """The lines one run prints, its status, and why it failed (None when it ended)."""
        if self.proc is None or self.proc.poll() is not None:
            self.stop()
            self.start()
        try:
            self.proc.stdin.write(("\t".join(args) + "\n").encode())
            self.proc.stdin.flush()
        except OSError:
            self.stop()
            return [], None, "viz4-inspect " + self.command + " ended before the run: " + self.stderr_tail()
        lines, deadline, fd = [], time.monotonic() + timeout, self.proc.stdout.fileno()
        while True:
            nl = self.buf.find(b"\n")
            if nl >= 0:
                line, self.buf = self.buf[:nl], self.buf[nl + 1:]
                if line.startswith(b'{"end":'):
                    return lines, json.loads(line)["end"], None
                lines.append(line.decode("utf-8", "replace"))
                continue
            left = deadline - time.monotonic()
            if left <= 0:
                self.stop()
                return lines, None, f"viz4-inspect {self.command} did not end within {timeout} s"
            if select.select([fd], [], [], left)[0]:
                chunk = os.read(fd, 1 << 16)
                if not chunk:
                    status = self.proc.wait()
                    self.stop()
                    return lines, None, (f"viz4-inspect {self.command} ended (status {status}): "
                                         + self.stderr_tail())
                self.buf += chunk


_sessions = threading.local()
_every_session, _sessions_lock = [], threading.Lock()


def session(tools, command):
    """This thread's session of the command."""
    mine = getattr(_sessions, "by_command", None)
    if mine is None:
        mine = _sessions.by_command = {}
    if command not in mine:
        mine[command] = Session(tools["inspect"], command)
        with _sessions_lock:
            _every_session.append(mine[command])
    return mine[command]


def close_sessions():
    """Ends every session's process (at the end of a run)."""
    with _sessions_lock:
        for s in _every_session:
            s.close()
        _every_session.clear()
    _sessions.by_command = {}


def run_lines(tools, command, args, result, timeout=300):
    """The JSON lines viz4-inspect COMMAND prints for one run of ARGS; None (the failure kept in result)
    when the run does not end in time or the process ends."""
    lines, status, failure = session(tools, command).ask(args, timeout)
    out = []
    for line in lines:
        try:
            out.append(json.loads(line))
        except ValueError:
            continue
    if failure and not out:
        result.ours_failed(failure)
        return None
    if failure:
        result.ours_failed(failure)
    return out


def run_places(tools, command, path, places, result, extra=(), timeout=300):
    """The JSON line viz4-inspect COMMAND prints for PATH read at the places ((lat, lon) pairs); None
    (the failure kept in result) when it prints none or does not end in time."""
    at = ";".join(f"{lat:.6f},{lon:.6f}" for lat, lon in places)
    lines = run_lines(tools, command, [f"--at={at}", *extra, path], result, timeout)
    if lines is None:
        return None
    if not lines:
        result.ours_failed(f"viz4-inspect {command} printed no JSON")
        return None
    return lines[0]


def seeded(path):
    """A random source fixed by the file's name, so that a run picks the same places again."""
    return random.Random(path.split("/")[-1])


UNIT_ALIASES = {
    "dbz": {"dbz"}, "m/s": {"m/s", "mps"}, "kt": {"kt", "kts", "knots"}, "mph": {"mph"}, "in": {"in", '"', "inch", "inches"},
    "kft": {"kft"}, "db": {"db"}, "%": {"%"}, "deg/km": {"°/km", "deg/km"}, "kg/m2": {"kg/m²", "kg/m2", "kg/m^2"},
    "deg": {"°", "deg"}, "k": {"k"}, "f": {"°f", "f"}, "c": {"°c", "c"}, "mm": {"mm"}, "mm/hr": {"mm/hr", "mm/h"}, "in/hr": {"in/hr"},
}


def unit_key(unit):
    """The unit a text names (a key of UNIT_ALIASES), or the text itself."""
    u = (unit or "").replace("\x7f", "°").strip().lower()
    for key, names in UNIT_ALIASES.items():
        if u in names:
            return key
    return u


# Factors from a unit to another that a layer may show its values in (the user's setting: velocities in
# miles per hour, temperatures in Fahrenheit ...): value in `to` = value in `frm` x factor (+ offset).
CONVERSIONS = {("kt", "mph"): (1.15078, 0), ("m/s", "kt"): (1.943844, 0), ("m/s", "mph"): (2.236936, 0),
               ("mph", "kt"): (1 / 1.15078, 0), ("mph", "m/s"): (1 / 2.236936, 0), ("kt", "m/s"): (1 / 1.943844, 0), ("c", "f"): (1.8, 32),
               ("k", "f"): (1.8, -459.67), ("k", "c"): (1, -273.15), ("mm", "in"): (1 / 25.4, 0),
               ("in", "mm"): (25.4, 0), ("m", "kft"): (1 / 304.8, 0), ("km", "kft"): (1 / 0.3048, 0)}


def convert(value, frm, to):
    """A value in unit frm written in unit to; None when no rule converts between them."""
    a, b = unit_key(frm), unit_key(to)
    if a == b:
        return value
    if (a, b) not in CONVERSIONS or value is None:
        return None
    f, o = CONVERSIONS[(a, b)]
    return value * f + o


def same_unit(ours, theirs):
    """Ours names the unit theirs is (case and the degree sign's form aside), or one the layer may show
    it in (see CONVERSIONS)."""
    if ours is None or theirs is None:
        return ours == theirs
    a, b = unit_key(ours), unit_key(theirs)
    return a == b or (b, a) in CONVERSIONS
