#!/usr/bin/env python3
"""scripts/install-deps.sh and scripts/build.sh with stand-ins for the tools
they call (apt-get, dpkg-query, cmake) first on PATH.

install-deps.sh: a lock of apt or dpkg held by another package manager is
waited for (apt-get is asked to wait for dpkg's lock, and a run that fails on
a lock is tried again a bounded number of times) and a lock that stays held
ends the script with a message saying so; any other failure of apt-get ends
it at once with apt-get's exit code; nothing is asked of apt when nothing is
missing.
build.sh: the job count is the number of processors, whatever
OMP_NUM_THREADS says.

usage: install_build_scripts.py <repository>
"""
import os
import stat
import subprocess
import sys
import tempfile

LOCK_MESSAGE = ("E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process "
                "4242 (unattended-upgr)\nE: Unable to acquire the dpkg frontend lock "
                "(/var/lib/dpkg/lock-frontend), is another process using it?")


def tool(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/usr/bin/env bash\n" + body)
    os.chmod(path, os.stat(path).st_mode | stat.S_IEXEC)


def apt_world(folder, locked_calls, failure=None, installed=False):
    """Stand-ins in folder/bin: dpkg-query finds every package missing (or
    installed); apt-get logs its arguments to folder/calls, fails with the
    lock message on its first locked_calls calls and then succeeds, or, with
    failure (a message), fails with it every time."""
    bin_dir = os.path.join(folder, "bin")
    os.makedirs(bin_dir)
    tool(bin_dir, "dpkg-query", "echo -n '%s'\n" % ("install ok installed" if installed
                                                    else "unknown ok not-installed"))
    tool(bin_dir, "sudo", 'exec "$@"\n')
    fail = ("echo '%s' >&2; exit 100\n" % failure) if failure else ""
    tool(bin_dir, "apt-get",
         'echo "$*" >> "%s/calls"\n'
         'n=$(wc -l < "%s/calls")\n'
         'if [ "$n" -le %d ]; then echo "%s" >&2; exit 100; fi\n%s'
         "exit 0\n" % (folder, folder, locked_calls, LOCK_MESSAGE, fail))
    return bin_dir


def run(script, bin_dir, extra_env):
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
               TAVRO_APT_LOCK_PAUSE="0", TAVRO_APT_LOCK_TRIES="3", **extra_env)
    return subprocess.run(["bash", script], env=env, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=120)


def calls(folder):
    path = os.path.join(folder, "calls")
    return open(path).read().splitlines() if os.path.exists(path) else []


def main(argv):
    repo = os.path.abspath(argv[0])
    install = os.path.join(repo, "scripts", "install-deps.sh")
    failures, failed_cases = [], set()

    def check(ok, what, result=None):
        if not ok:
            failed_cases.add(what.split(":")[0])
            failures.append(what + ("" if result is None else
                                    "\n--- stdout\n%s--- stderr\n%s" % (result.stdout, result.stderr)))

    # (name, locked calls, other failure, installed, expected exit code,
    #  expected apt-get calls, a text stderr must hold)
    cases = [
        ("lock held for two calls of update", 2, None, False, 0,
         ["update", "update", "update", "install"], "another package manager holds apt's lock"),
        ("lock held throughout", 99, None, False, 100,
         ["update"] * 3, "still held after 3 tries"),
        ("an unknown package, no lock", 0, "E: Unable to locate package giflib-tools", False, 100,
         ["update"], "failed with exit code 100"),
        ("nothing missing", 0, None, True, 0, [], ""),
    ]
    for name, locked, failure, installed, code, expected, text in cases:
        with tempfile.TemporaryDirectory() as folder:
            bin_dir = apt_world(folder, locked, failure, installed)
            result = run(install, bin_dir, {})
            made = calls(folder)
            check(result.returncode == code, "%s: exit code %d, expected %d"
                  % (name, result.returncode, code), result)
            check([c.split()[2] if len(c.split()) > 2 else c for c in made] == expected,
                  "%s: apt-get calls %s, expected %s" % (name, made, expected), result)
            check(all(c.startswith("-o DPkg::Lock::Timeout=") for c in made),
                  "%s: apt-get not asked to wait for dpkg's lock: %s" % (name, made))
            check(text in result.stderr, "%s: no %r on stderr" % (name, text), result)

    # build.sh: a stand-in cmake logs its arguments.
    with tempfile.TemporaryDirectory() as folder:
        bin_dir = os.path.join(folder, "bin")
        os.makedirs(bin_dir)
        tool(bin_dir, "cmake", 'echo "$*" >> "%s/calls"\n' % folder)
        processors = subprocess.run(["nproc"], capture_output=True, text=True,
                                    env={k: v for k, v in os.environ.items()
                                         if not k.startswith("OMP_")}).stdout.strip()
        result = run(os.path.join(repo, "scripts", "build.sh"), bin_dir,
                     {"OMP_NUM_THREADS": "1", "OMP_THREAD_LIMIT": "1"})
        builds = [c for c in calls(folder) if c.startswith("--build")]
        check(result.returncode == 0 and builds == ["--build build -j %s" % processors],
              "build.sh with OMP_NUM_THREADS=1: %s, expected -j %s" % (builds, processors),
              result)

    for failure in failures:
        print("FAIL: " + failure)
    total = len(cases) + 1
    print("%d passed, %d failed" % (total - len(failed_cases), len(failed_cases)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
