"""The sandbox's GET /metrics read by the Prometheus client library's own
parser of the text format, after calls through zeep, and the admin API's count
of them, as a shop's Python tests would use both.

    sandbox_metrics_test.py ZKT_SANDBOX
"""

import json
import sys
import tempfile
import urllib.request

import zeep
from prometheus_client.parser import text_string_to_metric_families

from sandbox_process import Sandbox, report

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def samples(base):
    with urllib.request.urlopen(base + '/metrics', timeout=10) as response:
        check(response.headers['Content-Type'].startswith('text/plain; version=0.0.4'),
              'content type ' + response.headers['Content-Type'])
        text = response.read().decode('utf-8')
    found = {}
    for family in text_string_to_metric_families(text):
        for sample in family.samples:
            found[(sample.name, tuple(sorted(sample.labels.items())))] = sample.value
    return found


def admin(base, method, path, body=None):
    request = urllib.request.Request(base + '/__admin/' + path, method=method,
                                     data=None if body is None else json.dumps(body).encode())
    with urllib.request.urlopen(request, timeout=10) as response:
        return json.loads(response.read())


def main():
    with tempfile.TemporaryDirectory() as folder, Sandbox(sys.argv[1], folder) as sandbox:
        shop = zeep.Client(sandbox.base + '/zamkosarix/services/ZAMKosarix?wsdl')
        for _ in range(3):
            shop.service.tranzakcioAzonositoGeneralas(posId='#02299991')
        admin(sandbox.base, 'PUT', 'rules', [{'match': {'operation': 'ping'},
                                              'do': {'http_status': 503}}])
        try:
            shop.service.ping()
            failures.append('ping answered despite the rule')
        except zeep.exceptions.TransportError:
            pass

        found = samples(sandbox.base)
        operation = ('operation', 'tranzakcioAzonositoGeneralas')
        check(found.get(('zkt_sandbox_requests_total', (operation, ('outcome', 'ok')))) == 3,
              'requests_total of the id generation')
        check(found.get(('zkt_sandbox_requests_total',
                         (('operation', 'ping'), ('outcome', 'error')))) == 1,
              'requests_total of the refused ping')
        check(found.get(('zkt_sandbox_request_duration_seconds_count', (operation,))) == 3,
              'duration count')
        check(found.get(('zkt_sandbox_request_duration_seconds_bucket',
                         (('le', '+Inf'), operation))) == 3, 'the +Inf bucket')
        check(found.get(('zkt_sandbox_waiting_starts', ())) == 0, 'waiting starts')
        check(found.get(('zkt_sandbox_open_connections', ()), 0) >= 1, 'open connections')
        check(('zkt_sandbox_payments', (('state', 'SIKERES'),)) not in found,
              'no payment yet')

        count = admin(sandbox.base, 'POST', 'requests/count',
                      {'operation': 'tranzakcioAzonositoGeneralas', 'posId': '#02299991'})
        check(count == {'count': 3}, f'count {count}')
    return report(failures, 'the metrics parsed and counted the calls')


if __name__ == '__main__':
    sys.exit(main())
