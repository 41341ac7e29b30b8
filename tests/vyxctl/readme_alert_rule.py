#!/usr/bin/env python3
"""The alert rule the README gives for vyxctl status --prometheus: promtool
takes it as a rule file, and it fires for a stop that outlasted maxtimeout
and for no other outcome.

    readme_alert_rule.py README.md

Exit 0 when it does, 77 (CTest's skip) when promtool is not installed, else 1."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

UNIT_TEST = """rule_files: [rule.yml]
evaluation_interval: 1m
tests:
  - interval: 1m
    input_series:
      - series: 'vyx_last_stop_outcome{service="app1Service",outcome="outlasted"}'
        values: '0 1'
      - series: 'vyx_last_stop_outcome{service="app1Service",outcome="graceful"}'
        values: '1 0'
    alert_rule_test:
      - eval_time: 0m
        alertname: VyxStopCutShort
        exp_alerts: []
      - eval_time: 1m
        alertname: VyxStopCutShort
        exp_alerts:
          - exp_labels: {service: app1Service, outcome: outlasted, severity: warning}
            exp_annotations:
              summary: "app1Service: the last stop outlasted maxtimeout and the server was killed"
              description: "Raise maxtimeout in VYXService.dat, or find out why the stop command takes so long."
"""


def main() -> int:
    if shutil.which("promtool") is None:
        print("promtool is not installed (scripts/bootstrap installs Debian's prometheus): skipped")
        return 77
    text = open(sys.argv[1], encoding="utf-8").read()
    rules = [b for b in re.findall(r"```yaml\n(.*?)```", text, re.S) if "alert:" in b]
    if len(rules) != 1:
        print(f"README.md: {len(rules)} alert rule blocks, not 1")
        return 1
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "rule.yml"), "w", encoding="utf-8") as f:
            f.write(rules[0])
        with open(os.path.join(folder, "test.yml"), "w", encoding="utf-8") as f:
            f.write(UNIT_TEST)
        for args in (["check", "rules", "rule.yml"], ["test", "rules", "test.yml"]):
            done = subprocess.run(["promtool", *args], cwd=folder, capture_output=True, text=True)
            print(done.stdout + done.stderr)
            if done.returncode != 0:
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
