"""A customer pays a three-party payment in a real browser: headless Chromium,
driven through its DevTools protocol on a pipe, types the card fields into the
sandbox's payment page and submits them while `zkt send three-party` waits;
zkt gets the approved answer and the page of what the sandbox holds shows the
payment. Screenshots of the three pages go to SCREENSHOTS.

    chromium_payment_test.py ZKT_SANDBOX ZKT SCREENSHOTS
"""

import base64
import fcntl
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

from sandbox_process import Sandbox, row, write_ini, zkt_environment

POS_ID = '#02299991'
CARD = {'kartyaszam': '4111 1111 1111 1111', 'lejarat': '1230', 'cvc': '123'}
BUYER = {'nev': 'Teszt Elek', 'orszag': 'Magyarország', 'megye': 'Pest',
         'telepules': 'Budapest', 'utcaHazszam': 'Fő utca 1.', 'iranyitoszam': '1011',
         'kozlemeny': 'Köszönöm', 'mailCim': 'teszt.elek@example.com'}
STEP_SECONDS = 20
ZKT_SECONDS = 30
CHROMIUM_FLAGS = [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--remote-debugging-pipe', '--window-size=900,1000', '--hide-scrollbars',
]


class Browser:
    """Chromium with its DevTools protocol on descriptors 3 (commands in) and
    4 (answers and events out), each message ended by a NUL byte."""

    def __init__(self, profile, log_path):
        commands_read, commands_write = os.pipe()
        answers_read, answers_write = os.pipe()
        # Above 4, so that placing them at 3 and 4 in the child overwrites neither.
        child_in = fcntl.fcntl(commands_read, fcntl.F_DUPFD, 10)
        child_out = fcntl.fcntl(answers_write, fcntl.F_DUPFD, 10)
        os.close(commands_read)
        os.close(answers_write)

        def arrange():
            os.dup2(child_in, 3)
            os.dup2(child_out, 4)

        executable = shutil.which('chromium') or shutil.which('chromium-browser')
        if not executable:
            raise RuntimeError('chromium is not installed (scripts/install-deps installs it)')
        with open(log_path, 'wb') as log:
            self.process = subprocess.Popen(
                [executable, *CHROMIUM_FLAGS, '--user-data-dir=' + profile, 'about:blank'],
                preexec_fn=arrange, pass_fds=(3, 4), stdin=subprocess.DEVNULL,
                stdout=log, stderr=log)
        os.close(child_in)
        os.close(child_out)
        self.commands = commands_write
        self.answers = answers_read
        self.buffer = b''
        self.next_id = 0
        self.session = None
        targets = self.call('Target.getTargets')['targetInfos']
        page = next(t for t in targets if t['type'] == 'page')
        self.session = self.call('Target.attachToTarget',
                                 targetId=page['targetId'], flatten=True)['sessionId']

    def _message(self, deadline):
        while b'\0' not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.answers], [], [], left)[0]:
                raise TimeoutError('Chromium did not answer in time')
            chunk = os.read(self.answers, 65536)
            if not chunk:
                raise RuntimeError('Chromium ended')
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b'\0', 1)
        return json.loads(message)

    def call(self, method, **params):
        self.next_id += 1
        command = {'id': self.next_id, 'method': method, 'params': params}
        if self.session:
            command['sessionId'] = self.session
        os.write(self.commands, json.dumps(command).encode() + b'\0')
        deadline = time.monotonic() + STEP_SECONDS
        while True:
            message = self._message(deadline)
            if message.get('id') == self.next_id:
                if 'error' in message:
                    raise RuntimeError(f'{method}: {message["error"]}')
                return message.get('result', {})

    def evaluate(self, expression):
        result = self.call('Runtime.evaluate', expression=expression, returnByValue=True)
        if 'exceptionDetails' in result:
            raise RuntimeError(f'{expression}: {result["exceptionDetails"]}')
        return result['result'].get('value')

    def wait_for(self, expression, what):
        deadline = time.monotonic() + STEP_SECONDS
        while time.monotonic() < deadline:
            try:
                if self.evaluate(expression):
                    return
            except RuntimeError:
                pass  # the page is between two documents
            time.sleep(0.1)
        raise TimeoutError(what + ': not within %d s' % STEP_SECONDS)

    def open(self, url):
        self.call('Page.navigate', url=url)
        self.wait_for(f'document.readyState === "complete" && location.href === {json.dumps(url)}',
                      'loading ' + url)

    def click(self, selector):
        box = self.evaluate(
            f'JSON.stringify(document.querySelector({json.dumps(selector)}).getBoundingClientRect())')
        box = json.loads(box)
        x, y = box['x'] + box['width'] / 2, box['y'] + box['height'] / 2
        for event in ('mousePressed', 'mouseReleased'):
            self.call('Input.dispatchMouseEvent', type=event, x=x, y=y, button='left',
                      clickCount=1)

    def type(self, text):
        for character in text:
            self.call('Input.dispatchKeyEvent', type='keyDown', text=character, key=character,
                      unmodifiedText=character)
            self.call('Input.dispatchKeyEvent', type='keyUp', key=character)

    def screenshot(self, path):
        size = self.call('Page.getLayoutMetrics')['cssContentSize']
        shot = self.call('Page.captureScreenshot', format='png', captureBeyondViewport=True,
                         clip={'x': 0, 'y': 0, 'width': size['width'],
                               'height': size['height'], 'scale': 1})
        with open(path, 'wb') as png:
            png.write(base64.b64decode(shot['data']))

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        os.close(self.commands)
        os.close(self.answers)


def text_of(browser, selector):
    return browser.evaluate(
        f'(document.querySelector({json.dumps(selector)}) || {{}}).innerText || ""')


def pay_in_browser(browser, page_url, screenshots):
    # The page shows the form once the start has registered the payment.
    deadline = time.monotonic() + STEP_SECONDS
    while True:
        browser.open(page_url)
        if browser.evaluate('!!document.querySelector("input[name=kartyaszam]")'):
            break
        if time.monotonic() > deadline:
            raise TimeoutError('the payment page never showed its form')
        time.sleep(0.2)
    asked = browser.evaluate('[...document.querySelectorAll("form input:not([type=hidden])")]'
                             '.map(input => input.name)')
    for name in asked:
        text = CARD.get(name) or BUYER.get(name)
        if text is None:
            raise RuntimeError('the page asks for an unknown field ' + name)
        browser.click(f'input[name={name}]')
        browser.type(text)
        typed = browser.evaluate(f'document.querySelector("input[name={name}]").value')
        if typed != text:
            raise RuntimeError(f'{name}: typed {text!r}, the field holds {typed!r}')
    browser.screenshot(os.path.join(screenshots, 'payment-page.png'))
    browser.click('button[value=fizetes]')
    browser.wait_for('document.querySelector("h1") && '
                     'document.querySelector("h1").innerText === "Sikeres fizetés"',
                     'the outcome of the payment')
    browser.screenshot(os.path.join(screenshots, 'payment-result.png'))
    return text_of(browser, 'body')


def main():
    sandbox_executable, zkt, screenshots = (os.path.abspath(a) for a in sys.argv[1:4])
    os.makedirs(screenshots, exist_ok=True)
    failures = []
    with tempfile.TemporaryDirectory() as folder, \
            Sandbox(sandbox_executable, folder, '--pay-timeout', '120') as sandbox:
        ini = write_ini(sandbox_executable, sandbox, folder)
        environment = zkt_environment(folder)
        generated = subprocess.run([zkt, 'send', 'id-gen', '--ini', ini], cwd=folder,
                                   env=environment, capture_output=True, text=True,
                                   timeout=ZKT_SECONDS)
        transaction_id = row(generated.stdout, 'tranz.azon')
        if generated.returncode != 0 or not transaction_id:
            raise RuntimeError('id generation failed: ' + generated.stderr)

        with open(os.path.join(folder, 'zkt.out'), 'w+') as out, \
                open(os.path.join(folder, 'zkt.err'), 'w+') as err:
            waiting = subprocess.Popen(
                [zkt, 'send', 'three-party', '--set', 'tranz.azon=' + transaction_id,
                 '--ini', ini], cwd=folder, env=environment, stdout=out, stderr=err)
            browser = Browser(os.path.join(folder, 'profile'),
                              os.path.join(folder, 'chromium.log'))
            try:
                page_url = (f'{sandbox.base}/webshop/fizetes?posId=%2302299991'
                            f'&azonosito={transaction_id}')
                result = pay_in_browser(browser, page_url, screenshots)
                if 'Authorizációs kód' not in result:
                    failures.append('the outcome shows no authorisation code: ' + result)

                try:
                    waiting.wait(timeout=ZKT_SECONDS)
                except subprocess.TimeoutExpired:
                    waiting.kill()
                    waiting.wait()
                    failures.append('zkt send three-party was still waiting')
                out.seek(0)
                err.seek(0)
                answer = out.read()
                if waiting.returncode != 0 or 'message: SIKER' not in answer.splitlines():
                    failures.append(f'zkt send three-party ({waiting.returncode}): '
                                    f'{answer} {err.read()}')
                if row(answer, 'tranz.azon') != transaction_id:
                    failures.append('the answer is about another payment: ' + answer)

                browser.open(sandbox.base + '/')
                payments = text_of(browser, '#payments')
                line = next((l for l in payments.splitlines() if transaction_id in l), '')
                for expected in (POS_ID, 'three-party', 'SIKERES', '411111******1111'):
                    if expected not in line:
                        failures.append(f'the page of payments lacks {expected!r}: {line!r}')
                if '4111111111111111' in browser.evaluate('document.body.innerHTML'):
                    failures.append('the page of payments shows a whole card number')
                browser.screenshot(os.path.join(screenshots, 'payments.png'))
            finally:
                browser.close()
                if waiting.poll() is None:
                    waiting.kill()
                    waiting.wait()
    for failure in failures:
        print('FAILED:', failure)
    if not failures:
        print('paid in Chromium; screenshots in', screenshots)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
