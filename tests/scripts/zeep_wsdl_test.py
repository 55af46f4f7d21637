"""The sandbox's two WSDL documents read by zeep, a SOAP library of its own:
the operations, the parts of their messages and the service address, then a
call of every operation of both services through what zeep made of them,
with zeep allowed to load nothing but the sandbox's own documents (no schema
from the web).

    zeep_wsdl_test.py ZKT_SANDBOX
"""

import sys
import tempfile

import zeep

from sandbox_process import Sandbox, report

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


class SandboxOnly(zeep.Transport):
    """Loads documents from the sandbox only: a fetch from elsewhere fails the
    test instead of reaching for the network."""

    def __init__(self, base):
        super().__init__()
        self.base = base

    def load(self, url):
        if not url.startswith(self.base):
            failures.append('zeep fetched ' + url)
            raise zeep.exceptions.TransportError('not from the sandbox: ' + url)
        return super().load(url)


def read_contract(base, path):
    client = zeep.Client(base + path + '?wsdl', transport=SandboxOnly(base))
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


POS = '#02299991'
START_DOCUMENT = ('<?xml version="1.0" encoding="UTF-8"?><StartWorkflow><input>'
                  '<isPOSID>#02299991</isPOSID></input></StartWorkflow>')


def call(what, operation):
    """Calls, noting a failure; a SOAP fault counts as an answer zeep read."""
    try:
        return operation()
    except zeep.exceptions.Fault:
        return None
    except Exception as error:  # pylint: disable=broad-except
        failures.append(f'{what}: {type(error).__name__}: {error}')
        return None


def call_every_middleware_operation(client):
    service = client.service
    call('ping', service.ping)
    template = 'KOSARIXTRANZAZONGENERALAS'
    state = call('startWorkflowSynch', lambda: service.startWorkflowSynch(template, START_DOCUMENT))
    check(state is not None and state.templateName == template, f'startWorkflowSynch: {state}')
    check(state is not None and isinstance(state.result, bytes), 'the result as base64Binary')
    call('startWorkflowSynchOrg',
         lambda: service.startWorkflowSynchOrg(template, START_DOCUMENT, 'org'))
    instance = call('startWorkflow', lambda: service.startWorkflow(template, START_DOCUMENT))
    call('startWorkflowOrg', lambda: service.startWorkflowOrg(template, START_DOCUMENT, 'org'))
    call('startProcess', lambda: service.startProcess(template, START_DOCUMENT))
    found = call('getWorkflowState', lambda: service.getWorkflowState(instance))
    check(found is not None and found.instanceId == instance, f'getWorkflowState: {found}')


def call_every_merchant_operation(client):
    service = client.service
    call('ping', service.ping)
    answer = call('tranzakcioAzonositoGeneralas',
                  lambda: service.tranzakcioAzonositoGeneralas(posId=POS))
    check(answer is not None and answer.valaszKod == 'SIKER', f'id generation: {answer}')
    check(answer is not None and len(answer.azonosito or '') == 18, 'an id of 18 digits')
    two_party = answer.azonosito if answer else ''
    paid = call('fizetesiTranzakcioKetszereplos', lambda: service.fizetesiTranzakcioKetszereplos(
        posId=POS, azonosito=two_party, osszeg='2500', devizanem='HUF', nyelvkod='HU',
        regisztraltUgyfelId='', kartyaszam='4908366099900425', cvc2cvv2='823',
        kartyaLejarat='1230', vevoNev='Teszt Elek', vevoPostaCim='', vevoIPCim='',
        ertesitoMail='', ertesitoTel='', ketlepcsosFizetes=True, kereskedoiKozlemeny=''))
    check(paid is not None and paid.valaszKod, f'two-party payment: {paid}')
    call('fizetesiTranzakcioLezaras', lambda: service.fizetesiTranzakcioLezaras(
        posId=POS, azonosito=two_party, jovahagyo=True, osszeg='2500'))
    call('fizetesJovairas', lambda: service.fizetesJovairas(
        posId=POS, tranzakcioAzonosito=two_party, osszeg='100'))
    three_party = service.tranzakcioAzonositoGeneralas(posId=POS).azonosito
    listed = call('fizetesiTranzakcio', lambda: service.fizetesiTranzakcio(
        posId=POS, azonosito=three_party, osszeg='1000', devizanem='HUF', nyelvkod='HU',
        nevKell=False, orszagKell=False, megyeKell=False, telepulesKell=False,
        iranyitoszamKell=False, utcaHazszamKell=False, mailCimKell=False, kozlemenyKell=False,
        vevoVisszaigazolasKell=False, ugyfelRegisztracioKell=False, regisztraltUgyfelId='',
        shopMegjegyzes='', backURL='', ketlepcsosFizetes=False, kereskedoiKozlemeny=''))
    check(listed is not None, 'three-party payment (paid at once by --auto-pay)')
    query = call('tranzakcioStatuszLekerdezes', lambda: service.tranzakcioStatuszLekerdezes(
        posId=POS, azonosito=two_party, maxRekordSzam=10, idoszakEleje='', idoszakVege=''))
    # The answer's array names its type SOAP-ENC:Array, so zeep reads its
    # records as the encoding's Array: any elements, each typed by xsi:type.
    records = query.kosarixFizetesAdatok if query is not None else None
    items = getattr(records, '_value_1', None) if records is not None else None
    check(items and items[0]['azonosito'] == two_party, f'the query lists the payment: {query}')


def main():
    sandbox_executable = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder, \
            Sandbox(sandbox_executable, folder, '--auto-pay') as sandbox:
        for path in EXPECTED:
            client, _ = read_contract(sandbox.base, path)
            if path.endswith('ZAMKosarix'):
                call_every_merchant_operation(client)
            else:
                call_every_middleware_operation(client)
        # The fault a start of an unknown template gets is in the contract.
        mw_client, _ = read_contract(sandbox.base, '/mwaccesspublic/services/MWAccess')
        try:
            mw_client.service.startWorkflowSynch(arg0='NINCSILYEN', arg1='<StartWorkflow/>')
            failures.append('an unknown template was started')
        except zeep.exceptions.Fault as fault:
            check('NINCSILYEN' in fault.message, f'fault: {fault.message}')
    return report(failures, 'zeep read both contracts and called every operation through them')


if __name__ == '__main__':
    sys.exit(main())
