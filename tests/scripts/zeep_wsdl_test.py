"""The sandbox's two WSDL documents read by zeep, a SOAP library of its own:
the operations, the parts of their messages and the service address, then a
call of each service through what zeep made of them.

    zeep_wsdl_test.py ZKT_SANDBOX
"""

import sys
import tempfile

import zeep

from sandbox_process import Sandbox

LONG_THREE_PARTY = [
    'posId', 'azonosito', 'osszeg', 'devizanem', 'nyelvkod', 'nevKell', 'orszagKell',
    'megyeKell', 'telepulesKell', 'iranyitoszamKell', 'utcaHazszamKell', 'mailCimKell',
    'kozlemenyKell', 'vevoVisszaigazolasKell', 'ugyfelRegisztracioKell', 'regisztraltUgyfelId',
    'shopMegjegyzes', 'backURL', 'ketlepcsosFizetes', 'kereskedoiKozlemeny']
LONG_TWO_PARTY = [
    'posId', 'azonosito', 'osszeg', 'devizanem', 'nyelvkod', 'regisztraltUgyfelId', 'kartyaszam',
    'cvc2cvv2', 'kartyaLejarat', 'vevoNev', 'vevoPostaCim', 'vevoIPCim', 'ertesitoMail',
    'ertesitoTel', 'ketlepcsosFizetes', 'kereskedoiKozlemeny']

# service path: operation -> (input parts, output parts)
EXPECTED = {
    '/mwaccesspublic/services/MWAccess': {
        'ping': ([], []),
        'getWorkflowState': (['arg0'], ['getWorkflowStateReturn']),
        'startWorkflowSynch': (['arg0', 'arg1'], ['startWorkflowSynchReturn']),
        'startWorkflowSynchOrg': (['arg0', 'arg1', 'arg2'], ['startWorkflowSynchOrgReturn']),
        'startWorkflow': (['arg0', 'arg1'], ['startWorkflowReturn']),
        'startWorkflowOrg': (['arg0', 'arg1', 'arg2'], ['startWorkflowOrgReturn']),
        'startProcess': (['arg0', 'arg1'], ['startProcessReturn']),
    },
    '/zamkosarix/services/ZAMKosarix': {
        'ping': ([], []),
        'tranzakcioAzonositoGeneralas': (['posId'], ['tranzakcioAzonositoGeneralasReturn']),
        'tranzakcioStatuszLekerdezes': (
            ['posId', 'azonosito', 'maxRekordSzam', 'idoszakEleje', 'idoszakVege'],
            ['tranzakcioStatuszLekerdezesReturn']),
        'fizetesiTranzakcio': (LONG_THREE_PARTY, ['fizetesiTranzakcioReturn']),
        'fizetesiTranzakcioKetszereplos': (LONG_TWO_PARTY,
                                           ['fizetesiTranzakcioKetszereplosReturn']),
        'fizetesiTranzakcioLezaras': (['posId', 'azonosito', 'jovahagyo', 'osszeg'],
                                      ['fizetesiTranzakcioLezarasReturn']),
        'fizetesJovairas': (['posId', 'tranzakcioAzonosito', 'osszeg'],
                            ['fizetesJovairasReturn']),
    },
}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def parts(message):
    return [name for name, _ in message.body.type.elements] if message.body else []


def read_contract(base, path):
    client = zeep.Client(base + path + '?wsdl')
    services = list(client.wsdl.services.values())
    check(len(services) == 1, f'{path}: one service, not {len(services)}')
    port = next(iter(services[0].ports.values()))
    check(port.binding_options['address'] == base + path,
          f'{path}: address {port.binding_options["address"]}')
    operations = port.binding._operations
    expected = EXPECTED[path]
    check(sorted(operations) == sorted(expected),
          f'{path}: operations {sorted(operations)}')
    for name, (inputs, outputs) in expected.items():
        if name not in operations:
            continue
        operation = operations[name]
        check(operation.style == 'rpc', f'{path} {name}: style {operation.style}')
        check(parts(operation.input) == inputs, f'{path} {name}: input {parts(operation.input)}')
        check(parts(operation.output) == outputs,
              f'{path} {name}: output {parts(operation.output)}')
    return client, port


def main():
    sandbox_executable = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder, Sandbox(sandbox_executable, folder) as sandbox:
        for path in EXPECTED:
            client, _ = read_contract(sandbox.base, path)
            if path.endswith('ZAMKosarix'):
                answer = client.service.tranzakcioAzonositoGeneralas(posId='#02299991')
                check(answer.valaszKod == 'SIKER', f'id generation through zeep: {answer}')
                check(len(answer.azonosito or '') == 18, f'id generation: {answer.azonosito}')
            else:
                client.service.ping()  # raises on a fault
        # The fault a start of an unknown template gets is in the contract.
        mw_client, _ = read_contract(sandbox.base, '/mwaccesspublic/services/MWAccess')
        try:
            mw_client.service.startWorkflowSynch(arg0='NINCSILYEN', arg1='<StartWorkflow/>')
            failures.append('an unknown template was started')
        except zeep.exceptions.Fault as fault:
            check('NINCSILYEN' in fault.message, f'fault: {fault.message}')
    for failure in failures:
        print('FAILED:', failure)
    if not failures:
        print('zeep read both contracts and called through them')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
