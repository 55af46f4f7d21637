"""zkt-sandbox and zkt as processes for the Python tests: a sandbox on a free
port of 127.0.0.1, stopped when done, and zkt runs against it."""

import os
import re
import signal
import subprocess
import time

START_SECONDS = 10


class Sandbox:
    def __init__(self, executable, folder, *arguments):
        self.folder = folder
        self.out_path = os.path.join(folder, 'sandbox.out')
        self.err_path = os.path.join(folder, 'sandbox.err')
        with open(self.out_path, 'wb') as out, open(self.err_path, 'wb') as err:
            self.process = subprocess.Popen(
                [executable, '--port', '0', '--db', ':memory:', *arguments],
                stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        self.base = self._wait_for_url()

    def _wait_for_url(self):
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            found = re.search(r'listening on (https?://\S+) ', self.output())
            if found:
                return found.group(1)
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise RuntimeError('zkt-sandbox did not start: ' + self.errors())

    def output(self):
        with open(self.out_path, encoding='utf-8', errors='replace') as out:
            return out.read()

    def errors(self):
        with open(self.err_path, encoding='utf-8', errors='replace') as err:
            return err.read()

    def port(self):
        return int(self.base.rsplit(':', 1)[1])

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()


def write_ini(sandbox_executable, sandbox, folder):
    """The tool's INI with the sandbox's addresses, as the sandbox writes it."""
    text = subprocess.run([sandbox_executable, '--print-ini', '--port', str(sandbox.port())],
                          check=True, capture_output=True, text=True, timeout=10).stdout
    path = os.path.join(folder, 'ZAMKosarixTool.ini')
    with open(path, 'w', encoding='utf-8') as ini:
        ini.write(text)
    return path


def zkt_environment(folder):
    """No certificate database of the user's: the start documents go unsigned;
    and the test's own history, not the user's."""
    return dict(os.environ, ZKT_CERT_DB=os.path.join(folder, 'no-database'),
                ZKT_HISTORY=os.path.join(folder, 'history.sqlite'))


def row(output, name):
    """The value of a name=value row of zkt's output; None when there is none."""
    for line in output.splitlines():
        if line.startswith(name + '='):
            return line[len(name) + 1:]
    return None


def report(failures, passed):
    """Prints each failure, or what passed; the exit status of the test."""
    for failure in failures:
        print('FAILED:', failure)
    if not failures:
        print(passed)
    return 1 if failures else 0
