"""Named checks that a test script prints one by one, then turns into its exit code."""


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, ok, what):
        """Prints and counts one check; returns whether it held."""
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            self.failures.append(what)
        return bool(ok)

    def exit_code(self):
        if self.failures:
            print(f"{len(self.failures)} check(s) failed")
        return 1 if self.failures else 0


def run_sessions(checks, options, prefix, sessions, flags=()):
    """Parses the required --OPTIONS and the optional --FLAGS, runs each session(args, work) in one temporary
    folder and returns the exit code. A session that gives up waiting counts as a failed check."""
    import argparse
    import tempfile

    parser = argparse.ArgumentParser()
    for option in options:
        parser.add_argument("--" + option, required=True)
    for flag in flags:
        parser.add_argument("--" + flag, action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix=prefix) as work:
        for session in sessions:
            try:
                session(args, work)
            except AssertionError as gave_up:
                checks.expect(False, f"{session.__name__}: {gave_up}")
    return checks.exit_code()
