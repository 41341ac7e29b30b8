"""Named checks that a test script prints one by one, then turns into its exit code."""


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            self.failures.append(what)

    def exit_code(self):
        if self.failures:
            print(f"{len(self.failures)} check(s) failed")
        return 1 if self.failures else 0
