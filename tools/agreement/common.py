"""What every comparison keeps: the fields compared and every disagreement with both readings."""
import json
import subprocess


def close(a, b, rel=1e-6, abs_=1e-6):
    if a is None or b is None:
        return a is None and b is None
    try:
        return abs(float(a) - float(b)) <= max(abs_, rel * max(abs(float(a)), abs(float(b))))
    except (TypeError, ValueError):
        return a == b


class Result:
    def __init__(self, path):
        self.path = path
        self.fields = 0
        self.disagreements = []  # (field, ours, theirs, note)
        self.failure = None  # ("ours" | "other" | "both", text)
        self.other_asked = False  # whether the other decoder was given the file at all
        self.other_summary = ""  # what the other decoder read, shown beside a refusal of ours
        self.reached = set()  # the kinds of data (codes, packings, phenomena) the file holds (coverage.json)

    def check(self, field, ours, theirs, tol=None, note=None):
        self.fields += 1
        same = tol(ours, theirs) if tol else ours == theirs
        if not same:
            self.disagreements.append((field, ours, theirs, note))
        return same

    def disagree(self, field, ours, theirs, note=None):
        self.fields += 1
        self.disagreements.append((field, ours, theirs, note))

    def ours_failed(self, text):
        if self.failure and self.failure[0] == "other":
            self.failure = ("both", f"ours: {text}; theirs: {self.failure[1]}")
        else:
            self.failure = ("ours", text)

    def other_failed(self, text):
        self.other_asked = True
        if self.failure and self.failure[0] == "ours":
            self.failure = ("both", f"ours: {self.failure[1]}; theirs: {text}")
        else:
            self.failure = ("other", text)

    def other_read(self):
        self.other_asked = True

    @property
    def neither(self):
        """Both decoders refuse the file: no agreement, and no disagreement either."""
        return self.failure is not None and self.failure[0] == "both"

    @property
    def agrees(self):
        return self.failure is None and not self.disagreements


def inspect_json(tools, command, path, result, timeout=900):
    """The first JSON line viz4-inspect COMMAND prints for PATH; None (with the failure kept in
    result) when it prints none."""
    p = subprocess.run([tools["inspect"], command, path], capture_output=True, text=True, timeout=timeout)
    try:
        return json.loads(p.stdout.splitlines()[0])
    except (IndexError, ValueError):
        result.ours_failed(f"viz4-inspect {command} printed no JSON")
        return None
