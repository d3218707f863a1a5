"""The quick-start commands and what they install.

./run installs only what building and running vorn needs, ./run --gui adds the window's
packages, and ./test (which .ci/run calls) installs the rest; scripts/install-deps holds the
one list, by group. Without the test and window packages the build still configures, with
vorn in it and the tests and pellam left out. Nothing is installed here: the commands run in a
copy of the source tree whose install-deps, cmake and ctest only note how they were called.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("VORN_SOURCE") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
INSTALL_DEPS = os.path.join(SOURCE, "scripts", "install-deps")

# What only the tests use, and what only the window uses: none of it comes with ./run.
TEST_ONLY = {"nginx", "lighttpd", "squid", "proftpd-core", "clang", "libclang-rt-dev", "xvfb",
             "xdotool", "imagemagick", "libgtest-dev", "python3", "curl", "dpkg-dev"}
WINDOW_ONLY = {"libfltk1.3-dev", "libgtk2.0-0"}


def listed(*groups):
    done = subprocess.run([INSTALL_DEPS, "--list", *groups], capture_output=True, text=True,
                          timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"install-deps --list {groups} failed: {done.stderr}")
    return done.stdout.split()


def recorder(path, log, status=0):
    """A stand-in program that appends its name and arguments to log as one line."""
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\necho "$(basename "$0") $*" >> "{log}"\nexit {status}\n')
    os.chmod(path, 0o755)


class Groups(unittest.TestCase):
    def test_each_group_lists_only_its_own(self):
        build, gui, test = listed("build"), listed("gui"), listed("test")
        self.assertIn("cmake", build)
        self.assertIn("libssl-dev", build)
        self.assertEqual(set(build) & (TEST_ONLY | WINDOW_ONLY), set())
        self.assertTrue(WINDOW_ONLY <= set(gui))
        self.assertEqual(set(gui) & TEST_ONLY, set())
        self.assertTrue(TEST_ONLY <= set(test))
        # No group at all means every group, each package once.
        everything = listed()
        self.assertEqual(everything, build + gui + test)
        self.assertEqual(len(everything), len(set(everything)))

    def test_an_unknown_group_is_refused(self):
        done = subprocess.run([INSTALL_DEPS, "--list", "tests"], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn("unknown group 'tests'", done.stderr)


class QuickStart(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="vorn-setup-")
        self.addCleanup(shutil.rmtree, self.tree, True)
        self.log = os.path.join(self.tree, "calls.log")
        for script in ("run", "test", ".ci/run"):
            os.makedirs(os.path.dirname(os.path.join(self.tree, script)), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE, script), os.path.join(self.tree, script))
        os.makedirs(os.path.join(self.tree, "scripts"))
        recorder(os.path.join(self.tree, "scripts", "install-deps"), self.log)
        bin_dir = os.path.join(self.tree, "bin")
        os.makedirs(bin_dir)
        for tool in ("cmake", "ctest"):
            recorder(os.path.join(bin_dir, tool), self.log)
        os.makedirs(os.path.join(self.tree, "build", "front"))
        recorder(os.path.join(self.tree, "build", "vorn"), self.log)
        recorder(os.path.join(self.tree, "build", "front", "pellam"), self.log)
        self.env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"])

    def calls(self, *command):
        if os.path.exists(self.log):
            os.remove(self.log)
        done = subprocess.run([os.path.join(self.tree, command[0]), *command[1:]], env=self.env,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.log) as f:
            return f.read().splitlines()

    def test_what_each_command_installs_and_runs(self):
        cases = [
            (("run", "-q", "URL"), "install-deps build", "vorn -q URL", "--target vorn"),
            (("run", "--gui", "URL"), "install-deps build gui", "pellam URL", "--target pellam"),
            (("test",), "install-deps build gui test", "ctest --output-on-failure", None),
            ((".ci/run",), "install-deps build gui test", "ctest --output-on-failure", None),
        ]
        for command, installs, runs, target in cases:
            with self.subTest(command=command):
                calls = self.calls(*command)
                self.assertEqual(calls[0], installs)
                self.assertTrue(calls[-1].startswith(runs), calls)
                if target:
                    self.assertTrue(any(c.startswith("cmake --build") and target in c
                                        for c in calls), calls)


class Configure(unittest.TestCase):
    def test_vorn_builds_without_the_test_and_window_packages(self):
        build = tempfile.mkdtemp(prefix="vorn-build-")
        self.addCleanup(shutil.rmtree, build, True)
        missing = [f"-DCMAKE_DISABLE_FIND_PACKAGE_{p}=ON" for p in ("GTest", "Python3", "X11")]
        done = subprocess.run(["cmake", "-S", SOURCE, "-B", build, *missing],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("tests left out", done.stdout)
        self.assertIn("pellam left out", done.stdout)
        targets = subprocess.run(["cmake", "--build", build, "--target", "help"],
                                 capture_output=True, text=True, timeout=300).stdout
        names = set(re.findall(r"^\.\.\. (\S+)", targets, re.M))
        self.assertIn("vorn", names)
        self.assertEqual(names & {"pellam", "front_test", "url_test", "manual_test"}, set())


if __name__ == "__main__":
    unittest.main()
