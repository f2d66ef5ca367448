#!/usr/bin/env python3
"""vesk --metrics against the real Prometheus components of Debian.

    fleet_test.py --vesk BIN --mkimage TOOL --examples DIR --rules FILE lint
    fleet_test.py --vesk BIN --mkimage TOOL --examples DIR --rules FILE scrape

lint: the metrics file of every bundled host passes `promtool check metrics`
and holds what the host's description says (bays, boot bays, the host, the
whole serial numbers); the example rule file passes `promtool check rules`.

scrape: a node exporter (prometheus-node-exporter) on 127.0.0.1 reads the
metrics file of a test host with its textfile collector and is scraped over
HTTP, and a second one serves an empty textfile directory (a host whose file
is missing); then a Prometheus server on 127.0.0.1 scrapes both with the
example rules loaded (their waiting times cut to a second), and its HTTP API
is asked until the alerts fire: VeskBayWarnings for the warned bay of the
test host and for no other bay, with its disk's serial; VeskDiskNotAnswering
for the bay whose disk fails INQUIRY; VeskMetricsMissing for the second
exporter. Then a failed run rewrites the file: VeskRunFailed fires, and the
warned bay's alert stays firing from the same moment (it never resolved).
Every server listens on the loopback address only and is stopped by the
test; the whole test gives up after --limit seconds.

Exit status 0 when every check passes.
"""

import argparse
import json
import os
import re
import shutil
import socket
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import descriptions  # noqa: E402
import spawn  # noqa: E402

TEXTFILE_DIR = '/var/lib/prometheus/node-exporter'
METRICS = TEXTFILE_DIR + '/vesk.prom'

# A Kestrel (controllers c0 c4 c5 c2 c6 c7 in row order, so bay 0 is c2t0,
# bay 5 is c7t4 and bay 17 is c7t5) with three disks in the kernel log: two
# warnings for the disk of bay 5, one for that of bay 17, which no longer
# answers (its bay is not present), none for bay 0.
WARNED_HOST = """\
preset kestrel nodisks
bay 0
    vendor ATA
    product BOOTDISK
    revision R1
    serial "   WD-WCAS83048812  "
    temp 31
    phygeom 60801 255 63
bay 5
    vendor ATA
    product "DATA \\"DISK\\" \\\\ 2"
    revision R2
    serial SER05-LONGER-THAN-TWELVE
    temp 40
    phygeom 60801 255 63
bay 17
    fail inquiry EIO
warning dmesg disk c7t4d0 count 2
warning dmesg disk c7t5d0
nodename fleet-7
hosts 10.1.2.7 fleet-7
command /usr/sbin/smbios <<EOF
ID    SIZE TYPE
1     78   SMB_TYPE_SYSTEM (system information)

  Manufacturer: Tessark
  Product: Tessark V2100
  Serial Number: SYS-0001

3     40   SMB_TYPE_CHASSIS (system enclosure or chassis)

  Manufacturer: Tessark
  Serial Number: CH-4711
EOF
dir var/lib/prometheus/node-exporter
mboot
"""

failures = []


def expect(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL', what, flush=True)
    return cond


class Deadline:
    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def left(self):
        return max(0.0, self.end - time.monotonic())

    def passed(self):
        return self.left() <= 0


def tool(name):
    path = shutil.which(name)
    if path is None:
        sys.exit('%s is not installed (tools/setup-deps --tests installs it)' % name)
    return path


SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)",?')


def unescape(value):
    return re.sub(r'\\(.)', lambda m: {'n': '\n'}.get(m.group(1), m.group(1)), value)


def samples(text):
    """(name, {label: value}, value) of every sample line of an exposition."""
    out = []
    for line in text.splitlines():
        if line.startswith('#') or not line:
            continue
        m = SAMPLE.match(line)
        if not m:
            out.append(('?', {'line': line}, None))
            continue
        labels = {k: unescape(v) for k, v in LABEL.findall(m.group(2) or '')}
        out.append((m.group(1), labels, float(m.group(3))))
    return out


def find(found, family, **labels):
    return [s for s in found if s[0] == family and all(s[1].get(k) == v for k, v in labels.items())]


def run_vesk(args, root, *options, clock='1797837780', metrics=True):
    return spawn.run([args.vesk, *options, *(['--metrics', METRICS] if metrics else [])],
                     env=spawn.vesk_env(root=root, VESK_CLOCK=clock, TZ='UTC0'), timeout=60).decoded()


def image_copy(src, work, name):
    root = os.path.join(work, name)
    shutil.copytree(src, root, symlinks=True)
    os.makedirs(root + TEXTFILE_DIR, exist_ok=True)
    return root


def built_image(args, work, name, description):
    root = os.path.join(work, name)
    p = spawn.mkimage(args.mkimage, description, root, timeout=60).decoded()
    if not expect(p.status == 0, 'mkimage %s: %s' % (name, p.err)):
        sys.exit(1)
    return root


def promtool_check(promtool, path):
    with open(path, 'rb') as f:
        p = spawn.run([promtool, 'check', 'metrics'], stdin=f, timeout=60).decoded()
    return p.status, (p.out + p.err).strip()


# What the descriptions of the bundled hosts say.
BUNDLED = {
    'demo': {
        'chassis': 'Kestrel', 'host': 'demo', 'address': '192.168.10.21', 'product': 'Tessark V2100',
        'chassis_serial': 'TK0712A0042', 'absent': {22, 35, 46, 17}, 'boot': {0, 1},
    },
    'wren': {'chassis': 'Wren', 'host': None},
    'jbod': {'chassis': 'JBOD', 'host': None},
}


def lint(args, work):
    promtool = tool('promtool')
    p = spawn.run([promtool, 'check', 'rules', args.rules], timeout=60).decoded()
    expect(p.status == 0, 'promtool check rules %s: %s' % (args.rules, p.out + p.err))
    for name, facts in BUNDLED.items():
        root = image_copy(os.path.join(args.examples, name), work, name)
        # The text output is the same with and without the metrics file.
        for options in (['-s', '-a', '-q'], ['-d']):
            with_file, without = run_vesk(args, root, *options), run_vesk(args, root, *options, metrics=False)
            expect((with_file.out, with_file.err, with_file.status)
                   == (without.out, without.err, without.status),
                   '%s %s: the same output with --metrics' % (name, ' '.join(options)))
        expect(with_file.status == 0, '%s: status %s, %s' % (name, with_file.status, with_file.err))
        path = root + METRICS
        if not expect(os.path.isfile(path), '%s: no metrics file' % name):
            continue
        rc, out = promtool_check(promtool, path)
        expect(rc == 0 and out == '', '%s: promtool check metrics: %s' % (name, out))
        expect(os.listdir(root + TEXTFILE_DIR) == ['vesk.prom'], '%s: only the metrics file is left: %r'
               % (name, os.listdir(root + TEXTFILE_DIR)))
        with open(path) as f:
            text = f.read()
        found = samples(text)
        expect(not find(found, '?'), '%s: unreadable lines %r' % (name, find(found, '?')))
        expect(find(found, 'vesk_run_success') and find(found, 'vesk_run_success')[0][2] == 1,
               '%s: vesk_run_success 1' % name)
        stamp = find(found, 'vesk_last_run_timestamp_seconds')
        expect(stamp and stamp[0][2] == 1797837780, '%s: the run time of the host clock: %r' % (name, stamp))
        bays = find(found, 'vesk_bay_present', chassis=facts['chassis'])
        expect(sorted(int(b[1]['slot']) for b in bays) == list(range(48)), '%s: 48 bays' % name)
        for family in ('vesk_disk_info', 'vesk_bay_present', 'vesk_bay_boot', 'vesk_disk_temperature_celsius'):
            expect(find(found, family), '%s: family %s' % (name, family))
        # -d reads the kernel messages of /usr/sbin/dmesg; without the command
        # the warnings are unknown, not zero.
        readable = os.path.exists(root + '/usr/sbin/dmesg')
        scan = find(found, 'vesk_log_scan_success')
        expect(scan and scan[0][2] == (1 if readable else 0), '%s: vesk_log_scan_success %r' % (name, scan))
        expect(bool(find(found, 'vesk_bay_warnings')) == readable, '%s: bay warnings only from a log read' % name)
        for family in ('vesk_disk_info', 'vesk_bay_present', 'vesk_run_success'):
            expect(('# TYPE %s gauge\n' % family) in text and ('# HELP %s ' % family) in text,
                   '%s: HELP and TYPE of %s' % (name, family))
        # Every disk in a bay is the bay's name; the serials are those the disks gave, whole.
        described = descriptions.read_file(os.path.join(args.examples, name + '.desc'), args.mkimage)
        for info in find(found, 'vesk_disk_info'):
            labels = info[1]
            if labels['chassis']:
                expect(find(found, 'vesk_bay_present', chassis=labels['chassis'], slot=labels['slot'],
                            name=labels['name']), '%s: the bay of %s' % (name, labels['name']))
        checked = 0
        for d in described:
            if d.chassis is None or d.serial is None:
                continue
            info = find(found, 'vesk_disk_info', chassis=d.chassis, slot=str(d.slot))
            if info:
                checked += 1
                expect(info[0][1]['serial'] == d.serial.strip(' '), '%s: %s bay %d serial %r, not %r'
                       % (name, d.chassis, d.slot, info[0][1]['serial'], d.serial.strip(' ')))
        expect(checked > 0, '%s: serials of the bays checked' % name)
        if name == 'demo':
            absent = {int(b[1]['slot']) for b in bays if b[2] == 0}
            expect(absent == facts['absent'], 'demo: absent bays %r' % sorted(absent))
            boot = {int(b[1]['slot']) for b in find(found, 'vesk_bay_boot') if b[2] == 1}
            expect(boot == facts['boot'], 'demo: boot bays %r' % sorted(boot))
            host = find(found, 'vesk_host_info')
            expect(host and host[0][1] == {'host': 'demo', 'address': '192.168.10.21', 'platform': 'Kestrel',
                                           'product': 'Tessark V2100', 'chassis_serial': 'TK0712A0042'},
                   'demo: host %r' % host)
            temp = find(found, 'vesk_disk_temperature_celsius', name='c2t0')
            expect(temp and temp[0][2] == 32, 'demo: c2t0 at 32 C: %r' % temp)
            smart = find(found, 'vesk_disk_smart_raw', name='c2t0', id='9', attribute='Power on hours count')
            expect(smart and smart[0][2] == 24412, 'demo: c2t0 power-on hours: %r' % smart)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def http_get(url, timeout=2.0):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.read().decode('utf-8')


def wait_http(url, deadline, server):
    """The body of `url` once the server answers; None when it does not in time."""
    while not deadline.passed() and server.proc.poll() is None:
        try:
            return http_get(url)
        except (urllib.error.URLError, ConnectionError, socket.timeout):
            time.sleep(0.2)
    return None


def listening_on_loopback_only(pid):
    """The TCP ports the process listens on, each with its address, from /proc."""
    inodes = set()
    for fd in os.listdir('/proc/%d/fd' % pid):
        try:
            target = os.readlink('/proc/%d/fd/%s' % (pid, fd))
        except OSError:
            continue
        if target.startswith('socket:['):
            inodes.add(target[8:-1])
    addresses = []
    for table in ('/proc/net/tcp', '/proc/net/tcp6'):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == '0A' and fields[9] in inodes:  # LISTEN
                        addresses.append(fields[1])
        except OSError:
            pass
    return addresses, all(a.startswith('0100007F:') for a in addresses)


def start_exporter(exporter, textfile_dir, work, deadline, tag='exporter'):
    for attempt in range(5):
        port = free_port()
        server = spawn.Server('node exporter', [exporter, '--web.listen-address=127.0.0.1:%d' % port,
                                          '--collector.disable-defaults', '--collector.textfile',
                                          '--collector.textfile.directory=' + textfile_dir],
                        os.path.join(work, '%s.%d.log' % (tag, attempt)))
        body = wait_http('http://127.0.0.1:%d/metrics' % port, deadline, server)
        if body is not None:
            return server, port, body
        server.stop()
    return None, None, None


PROMETHEUS_CONFIG = """\
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - %s
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ['127.0.0.1:%d', '127.0.0.1:%d']
"""


def cut_waits(rules_text):
    """The rules with every `for:` wait cut to one second."""
    return re.sub(r'^(\s*for:\s*)\S+', r'\g<1>1s', rules_text, flags=re.M)


def alerts(api):
    try:
        return json.loads(http_get(api + 'alerts'))['data']['alerts']
    except (urllib.error.URLError, ConnectionError, socket.timeout, ValueError, KeyError):
        return []


def firing(api, name):
    return [a for a in alerts(api) if a['labels'].get('alertname') == name and a['state'] == 'firing']


def wait_firing(api, deadline, names):
    """The firing alerts of each name once every one of them fires (or the time is up)."""
    found = {}
    while not deadline.passed():
        found = {n: firing(api, n) for n in names}
        if all(found.values()):
            break
        time.sleep(0.5)
    return found


def query(api, text):
    try:
        return json.loads(http_get(api + 'query?query=' + urllib.parse.quote(text)))['data']['result']
    except (urllib.error.URLError, ConnectionError, socket.timeout, ValueError, KeyError):
        return []


def start_prometheus(prometheus, config, work, deadline):
    for attempt in range(5):
        port = free_port()
        storage = os.path.join(work, 'tsdb.%d' % attempt)
        server = spawn.Server('prometheus', [prometheus, '--config.file=' + config, '--storage.tsdb.path=' + storage,
                                       '--web.listen-address=127.0.0.1:%d' % port],
                        os.path.join(work, 'prometheus.%d.log' % attempt))
        if wait_http('http://127.0.0.1:%d/-/ready' % port, deadline, server) is not None:
            return server, port
        server.stop()
    return None, None


def scrape(args, work):
    exporter_bin = tool('prometheus-node-exporter')
    prometheus_bin = tool('prometheus')
    deadline = Deadline(args.limit)
    root = built_image(args, work, 'warned', WARNED_HOST)
    p = run_vesk(args, root, '-d')
    expect(p.status == 0, 'test host: status %s, %s' % (p.status, p.err))
    expect('^##' in p.out, 'test host: the map marks a warned bay')
    servers = []
    try:
        exporter, port, body = start_exporter(exporter_bin, root + TEXTFILE_DIR, work, deadline)
        if not expect(exporter is not None, 'the node exporter answers on 127.0.0.1'):
            return
        servers.append(exporter)
        addresses, loopback = listening_on_loopback_only(exporter.proc.pid)
        expect(addresses and loopback, 'the node exporter listens on the loopback address only: %r' % addresses)
        found = samples(body)
        # The collector read the file without errors and serves the vesk families.
        error = find(found, 'node_textfile_scrape_error')
        expect(error and error[0][2] == 0, 'node_textfile_scrape_error 0: %r' % error)
        for family in ('vesk_run_success', 'vesk_last_run_timestamp_seconds', 'vesk_disk_info',
                       'vesk_disk_temperature_celsius', 'vesk_bay_present', 'vesk_bay_warnings'):
            expect(find(found, family), 'scraped family %s' % family)
        info = find(found, 'vesk_disk_info', chassis='Kestrel', slot='0')
        expect(info and info[0][1]['serial'] == 'WD-WCAS83048812' and info[0][1]['name'] == 'c2t0',
               'the disk of bay 0 with its whole serial: %r' % info)
        info = find(found, 'vesk_disk_info', chassis='Kestrel', slot='5')
        expect(info and info[0][1]['product'] == 'DATA "DISK" \\ 2'
               and info[0][1]['serial'] == 'SER05-LONGER-THAN-TWELVE',
               'quotes and backslashes of a label survive the collector: %r' % info)
        warned = find(found, 'vesk_bay_warnings', chassis='Kestrel', slot='5', name='c7t4')
        expect(warned and warned[0][2] == 2, 'bay 5 has two warnings: %r' % warned)
        expect(find(found, 'vesk_host_info', host='fleet-7', address='10.1.2.7', chassis_serial='CH-4711'),
               'the host with its chassis serial: %r' % find(found, 'vesk_host_info'))

        # A host whose node exporter serves textfiles, none of them vesk's.
        empty = os.path.join(work, 'no-metrics')
        os.makedirs(empty)
        bare, bare_port, _ = start_exporter(exporter_bin, empty, work, deadline, 'bare-exporter')
        if not expect(bare is not None, 'the second node exporter answers on 127.0.0.1'):
            return
        servers.append(bare)

        rules = os.path.join(work, 'vesk-alerts.yml')
        with open(args.rules) as f, open(rules, 'w') as out:
            out.write(cut_waits(f.read()))
        config = os.path.join(work, 'prometheus.yml')
        with open(config, 'w') as f:
            f.write(PROMETHEUS_CONFIG % (rules, port, bare_port))
        prometheus, pport = start_prometheus(prometheus_bin, config, work, deadline)
        if not expect(prometheus is not None, 'Prometheus answers on 127.0.0.1'):
            return
        servers.append(prometheus)
        addresses, loopback = listening_on_loopback_only(prometheus.proc.pid)
        expect(addresses and loopback, 'Prometheus listens on the loopback address only: %r' % addresses)
        api = 'http://127.0.0.1:%d/api/v1/' % pport
        host = '127.0.0.1:%d' % port
        fired = wait_firing(api, deadline, ('VeskBayWarnings', 'VeskDiskNotAnswering', 'VeskMetricsMissing'))
        warned = fired.get('VeskBayWarnings', [])
        expect(len(warned) == 1, 'VeskBayWarnings fires once: %r' % warned)
        if warned:
            labels = warned[0]['labels']
            expect(labels.get('chassis') == 'Kestrel' and labels.get('slot') == '5' and labels.get('name') == 'c7t4'
                   and labels.get('instance') == host and labels.get('serial') == 'SER05-LONGER-THAN-TWELVE'
                   and labels.get('device') == 'c7t4d0p0',
                   'the alert names the warned bay, its host and its disk: %r' % labels)
            expect('fleet-7' in warned[0]['annotations'].get('description', '')
                   and 'SER05-LONGER-THAN-TWELVE' in warned[0]['annotations'].get('description', ''),
                   'the description names the host and the serial: %r' % warned[0]['annotations'])
        # The bay whose disk stopped answering is warned but not present: no
        # warnings alert for it, but it does not answer.
        result = query(api, 'vesk_bay_warnings{slot="17"}')
        expect(result and result[0]['value'][1] == '1', 'Prometheus holds the warnings of bay 17: %r' % result)
        dead = [a['labels'] for a in fired.get('VeskDiskNotAnswering', [])]
        expect(len(dead) == 1 and dead[0].get('slot') == '17' and dead[0].get('name') == 'c7t5'
               and dead[0].get('instance') == host, 'VeskDiskNotAnswering for bay 17 alone: %r' % dead)
        missing = [a['labels'].get('instance') for a in fired.get('VeskMetricsMissing', [])]
        expect(missing == ['127.0.0.1:%d' % bare_port], 'VeskMetricsMissing for the exporter without vesk: %r'
               % missing)

        # A failed run: the warned bay's alert holds from the same moment on.
        since = warned[0]['activeAt'] if warned else None
        p = run_vesk(args, root, '-f', '/var/adm/nonexistent', clock='1797838080')
        expect(p.status == 1, 'the failed run ends with status 1: %s %s' % (p.status, p.err))
        failed = wait_firing(api, deadline, ('VeskRunFailed',))
        expect([a['labels'].get('instance') for a in failed.get('VeskRunFailed', [])] == [host],
               'VeskRunFailed fires for the test host: %r' % failed)
        expect([r['value'][1] for r in query(api, 'vesk_run_success')] == ['0'], 'the failed run was scraped')
        still = firing(api, 'VeskBayWarnings')
        expect([a['activeAt'] for a in still] == [since] and since is not None,
               'VeskBayWarnings stays firing through the failed run, active since %r: %r' % (since, still))
    finally:
        for s in reversed(servers):
            s.stop()
        for s in servers:
            expect(s.proc.returncode is not None, '%s stopped' % s.name)
    expect(not deadline.passed(), 'within %d seconds' % args.limit)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--vesk', required=True)
    ap.add_argument('--mkimage', required=True)
    ap.add_argument('--examples', required=True)
    ap.add_argument('--rules', required=True)
    ap.add_argument('--limit', type=float, default=100)
    ap.add_argument('mode', choices=['lint', 'scrape'])
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        (lint if args.mode == 'lint' else scrape)(args, work)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
