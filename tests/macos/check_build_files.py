#!/usr/bin/env python3
"""The macOS build script and its CI workflow, checked where there is no Mac:
the script's shell code by shellcheck and by its own dry run, the workflow by a
YAML parser, and the two against each other."""

import os
import re
import shlex
import subprocess
import unittest

import yaml

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "macos-build.sh")
WORKFLOW = os.path.join(ROOT, ".github", "workflows", "macos.yml")


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"^project\(TarnwickApp VERSION ([0-9.]+)", f.read(), re.M).group(1)


def script(*args):
    return subprocess.run(["bash", SCRIPT, *args], capture_output=True, text=True, cwd="/")


def dry_run(*args):
    """The commands the script would run, each as its argument list."""
    ran = script("--dry-run", *args)
    if ran.returncode != 0:
        raise AssertionError("dry run failed: " + ran.stderr)
    return [shlex.split(line[2:]) for line in ran.stdout.splitlines() if line.startswith("+ ")]


def index_of(commands, prefix):
    for i, command in enumerate(commands):
        if command[: len(prefix)] == prefix:
            return i
    raise AssertionError("no command starting %r in %r" % (prefix, commands))


class BuildScript(unittest.TestCase):
    def test_shellcheck_finds_nothing(self):
        ran = subprocess.run(["shellcheck", SCRIPT], capture_output=True, text=True)
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        self.assertEqual(ran.stdout, "")

    def test_steps_come_in_order(self):
        commands = dry_run()
        steps = [
            ["brew", "install"],
            ["cmake", "-S", "."],
            ["cmake", "--build", "build-macos", "-j"],
            ["ctest", "--test-dir", "build-macos"],
            ["cmake", "--install", "build-macos"],
            ["<brew --prefix qt>/bin/macdeployqt", "build-macos/dmg/Tarnwick.app"],
            ["codesign", "--force"],
            ["hdiutil", "create"],
        ]
        at = [index_of(commands, step) for step in steps]
        self.assertEqual(at, sorted(at), commands)

        brew = commands[at[0]]
        for formula in ("qt", "tomlplusplus", "nlohmann-json", "icu4c", "googletest"):
            self.assertIn(formula, brew)
        configure = commands[at[1]]
        self.assertIn("-DTARNWICK_BUILD_TESTS=ON", configure)
        self.assertIn("-DICU_ROOT=<brew --prefix icu4c>", configure)
        builds = [c for c in commands if c[:2] == ["cmake", "--build"]]
        self.assertEqual([c[c.index("--target") + 1:] for c in builds],
                         [["TarnwickApp", "fake_tarnwick"],
                          ["tarnwick_unit_tests", "tarnwick_qt_tests"]])
        self.assertEqual(commands[at[-1]][-1], "build-macos/Tarnwick-%s.dmg" % project_version())

    def test_options(self):
        commands = dry_run("--skip-tests", "--server", "/opt/x/tarnwick", "--build-dir", "out dir")
        configure = commands[index_of(commands, ["cmake", "-S"])]
        self.assertIn("-DTARNWICK_BUILD_TESTS=OFF", configure)
        self.assertIn("-DTARNWICK_BUNDLED_SERVER=/opt/x/tarnwick", configure)
        self.assertFalse([c for c in commands if c[0] == "ctest"])
        self.assertEqual(commands[-1][-1], "out dir/Tarnwick-%s.dmg" % project_version())

    def test_refusals(self):
        for args, message in ((["--bogus"], "unknown option"), (["--server"], ""),
                              ([], "macOS only")):
            if not args and os.uname().sysname == "Darwin":
                continue
            ran = script(*args)
            self.assertEqual(ran.returncode, 2, args)
            self.assertIn(message, ran.stderr)


class Workflow(unittest.TestCase):
    def setUp(self):
        with open(WORKFLOW) as f:
            self.workflow = yaml.safe_load(f)

    def test_runs_the_script_on_a_mac_and_keeps_its_disk_image(self):
        # YAML 1.1 reads the bare key `on` as true.
        triggers = self.workflow.get("on", self.workflow.get(True))
        self.assertIn("pull_request", triggers)
        self.assertIn("push", triggers)
        (job,) = self.workflow["jobs"].values()
        self.assertTrue(job["runs-on"].startswith("macos-"), job["runs-on"])
        runs = [s for s in job["steps"] if "scripts/macos-build.sh" in s.get("run", "")]
        self.assertEqual(len(runs), 1, job["steps"])
        args = shlex.split(runs[0]["run"])
        script_args = args[args.index("scripts/macos-build.sh") + 1:]

        # The artifact is the disk image this very invocation makes.
        dmg = dry_run(*script_args)[-1][-1]
        uploads = [s for s in job["steps"] if s.get("uses", "").startswith("actions/upload-artifact")]
        self.assertEqual(len(uploads), 1)
        pattern = uploads[0]["with"]["path"]
        self.assertRegex(dmg, "^" + re.escape(pattern).replace(r"\*", ".*") + "$")


if __name__ == "__main__":
    unittest.main()
