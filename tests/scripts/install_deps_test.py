#!/usr/bin/python3
"""scripts/install-deps: the packages of each mode, and the services they
bring, which are never left switched on.

Run by ctest with the source folder as its one argument."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = None
# Test and benchmark tools: `make check` installs them, `make run` never.
TEST_TOOLS = ["nginx-light", "nghttp2-proxy", "wrk", "chromium", "xvfb", "libgtest-dev", "libbenchmark-dev",
              "python3-aiosmtpd", "apache2-utils", "imagemagick"]
# What building the two programs needs.
PROGRAM_NEEDS = ["g++", "cmake", "libsqlite3-dev", "libcurl4-openssl-dev", "libssl-dev", "libgtk-3-dev",
                 "libwebkit2gtk-4.1-dev", "node-qrcode-generator"]


def install_deps(*args, env=None):
    return subprocess.run([os.path.join(SOURCE, "scripts", "install-deps"), *args], capture_output=True,
                          text=True, env=env, timeout=1800)


def listed(mode):
    run = install_deps("--list", mode)
    assert run.returncode == 0, run.stderr
    return [line for line in run.stdout.splitlines() if line]


def installed_packages():
    """Installed packages from dpkg's status file: name -> (priority, names it depends on)."""
    packages = {}
    provided = {}
    with open("/var/lib/dpkg/status", encoding="utf-8", errors="replace") as f:
        for stanza in f.read().split("\n\n"):
            fields = {}
            key = None
            for line in stanza.splitlines():
                if line[:1] in (" ", "\t") and key:
                    fields[key] += " " + line.strip()
                elif ":" in line:
                    key, _, value = line.partition(":")
                    fields[key] = value.strip()
            if not fields.get("Status", "").endswith(" installed"):
                continue
            depends = []
            for field in ("Depends", "Pre-Depends"):
                for alternative in re.split(r"[,|]", fields.get(field, "")):
                    name = re.sub(r"\(.*?\)|:\w+", "", alternative).strip()
                    if name:
                        depends.append(name)
            name = fields["Package"]
            packages[name] = (fields.get("Priority", "optional"), depends)
            for p in re.split(r",", fields.get("Provides", "")):
                p = re.sub(r"\(.*?\)", "", p).strip()
                if p:
                    provided.setdefault(p, []).append(name)
    return packages, provided


def brought_units(names):
    """The systemd units that `names` and the optional packages they pull in
    ship: the base system's own (priority required, important or standard)
    were there before any of ours."""
    packages, provided = installed_packages()
    seen = set()
    todo = list(names)
    while todo:
        name = todo.pop()
        for real in [name] + provided.get(name, []):
            if real in seen or real not in packages:
                continue
            seen.add(real)
            todo.extend(packages[real][1])
    units = []
    for name in sorted(seen):
        if packages[name][0] in ("required", "important", "standard"):
            continue
        for listing in glob.glob("/var/lib/dpkg/info/%s.list" % name) + glob.glob("/var/lib/dpkg/info/%s:*.list" % name):
            with open(listing, encoding="utf-8", errors="replace") as f:
                for path in f.read().splitlines():
                    if re.match(r"^(/usr)?/lib/systemd/system/[^/]+\.(service|socket|timer)$", path):
                        units.append((name, os.path.basename(path)))
    return units


class InstallDepsModes(unittest.TestCase):
    def test_the_run_mode_lists_what_the_programs_need_and_installs_nothing(self):
        # Stand-ins for every program that would change the machine: the
        # listing must call none of them.
        with tempfile.TemporaryDirectory() as stubs:
            calls = os.path.join(stubs, "calls")
            for program in ("apt-get", "sudo", "systemctl", "update-rc.d", "tee", "chmod"):
                path = os.path.join(stubs, program)
                with open(path, "w", encoding="utf-8") as f:
                    f.write('#!/bin/sh\necho "%s $*" >> %s\nexit 1\n' % (program, calls))
                os.chmod(path, 0o755)
            env = dict(os.environ, PATH=stubs + ":" + os.environ["PATH"])
            run = install_deps("--list", "run", env=env)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertFalse(os.path.exists(calls), "the listing changed the machine")
        packages = [p for p in run.stdout.splitlines() if p not in ("nodejs", "npm")]
        for need in PROGRAM_NEEDS:
            self.assertIn(need, packages)
        for tool in TEST_TOOLS:
            self.assertNotIn(tool, packages)
        check = listed("check")
        self.assertEqual([p for p in check if p in packages], packages, "the check mode installs the run mode's too")
        for tool in TEST_TOOLS:
            self.assertIn(tool, check)

    def test_a_mode_that_is_not_one_is_refused(self):
        for args in ([], ["install"], ["--list"], ["run", "check"]):
            with self.subTest(args=args):
                run = install_deps(*args)
                self.assertEqual(run.returncode, 2)
                self.assertIn("usage: scripts/install-deps [--list] run|check", run.stderr)


class InstallDepsServices(unittest.TestCase):
    def test_no_service_of_the_packages_is_enabled_or_running_afterwards(self):
        if not shutil.which("systemctl"):
            self.skipTest("systemctl is not installed: this machine has no systemd units to look at")
        run = install_deps("check")
        self.assertEqual(run.returncode, 0, run.stderr)
        running = os.path.isdir("/run/systemd/system")
        units = sorted(set(brought_units(listed("check"))))
        self.assertTrue(set(brought_units(listed("run"))) <= set(units))
        names = [unit for _, unit in units]
        # One answer a line, in the order asked.
        enabled = subprocess.run(["systemctl", "is-enabled", *names], capture_output=True, text=True).stdout.split()
        active = []
        if running:
            active = subprocess.run(["systemctl", "is-active", *names], capture_output=True, text=True).stdout.split()
        self.assertEqual(len(enabled), len(names))
        for i, (package, unit) in enumerate(units):
            with self.subTest(package=package, unit=unit):
                self.assertNotEqual(enabled[i], "enabled")
                if running:
                    self.assertNotEqual(active[i], "active")
        if not running:
            print("systemd is not running here: units were checked for being enabled, not for running")


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main(verbosity=2)
