#!/usr/bin/env python3
"""The system log of a Linux host that keeps only the systemd journal.

    journal_log.py --vesk BIN [--journal-remote PATH]

A sysfs-shaped tree with a SAS disk and an ATA disk and a journal under
var/log/journal (made from journal export text by Debian's
systemd-journal-remote): with no /var/log/messages, syslog or kern.log,
/var/adm/messages is the kernel lines of the journal, one line per entry,
"<P>Mmm dd hh:mm:ss HOST kernel: MESSAGE". The scan counts the kernel's
warnings and errors that name a disk; an entry of information level and
an entry of another transport (not the kernel's) do not count, the latter
is not even a line of that log. -z says which source was read. With a
/var/log/syslog beside the journal, the file is the log.
"""

import argparse
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sysfs_tree import SysfsTree  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402

HEADER = ('                                                                         \n'
          'Device    Serial        Vendor   Model             Rev  Temperature     \n'
          '------    ------        ------   -----             ---- -----------     \n')
BOOT = '0123456789abcdef0123456789abcdef'
# 2026-01-05 00:00:00 UTC and on.
START = 1767571200


def entry(seconds, transport, priority, message):
    """One entry of the journal export format; a message with a line feed
    in it as a binary field (its length, then its bytes)."""
    text = ('__REALTIME_TIMESTAMP=%d\n__MONOTONIC_TIMESTAMP=%d\n_BOOT_ID=%s\n_TRANSPORT=%s\nPRIORITY=%d\n'
            'SYSLOG_FACILITY=0\n_HOSTNAME=guest\n'
            % ((START + seconds) * 1000000, (seconds + 5) * 1000000, BOOT, transport, priority)).encode()
    data = message.encode()
    if b'\n' in data:
        text += b'MESSAGE\n' + struct.pack('<Q', len(data)) + data + b'\n'
    else:
        text += b'MESSAGE=' + data + b'\n'
    return text + b'\n'


def run(vesk, root, args):
    p = spawn.run([vesk] + args, env=spawn.vesk_env(linux_root=root, TZ='UTC'), timeout=60).decoded()
    return p.status, p.out, p.err


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--vesk', required=True)
    ap.add_argument('--journal-remote', default='/lib/systemd/systemd-journal-remote')
    args = ap.parse_args()
    if not os.access(args.journal_remote, os.X_OK):
        print('FAIL %s is missing (Debian systemd-journal-remote; tools/setup-deps --tests installs it)'
              % args.journal_remote)
        return 1
    problems = []
    with tempfile.TemporaryDirectory(prefix='vesk_journal_') as root:
        t = SysfsTree(root)
        sas = t.pci('0000:00:04.0', 0x1000, 0x0054, 0x1000, 0x8000, driver='mptsas')
        t.sas_disk(sas, 0, '0x5000c50000000001')  # sda: c0t0, its path before the AHCI's
        t.ata_disk(t.pci('0000:00:03.0', 0x8086, 0x2922, 0x1af4, 0x1100, driver='ahci'), 2)  # sdb on ata1: c1t2
        journal = os.path.join(root, 'var/log/journal')
        os.makedirs(journal)
        export = (entry(0, 'kernel', 6, 'sd 0:0:0:0: [sda] Attached SCSI disk') +
                  entry(1, 'kernel', 3, 'blk_update_request: I/O error, dev sda, sector 2048 op 0x0:(READ)') +
                  entry(2, 'syslog', 3, 'smartd: I/O error, dev sda') +
                  entry(3, 'kernel', 4, 'ata1.00: exception Emask 0x0 SAct 0x0\nSErr 0x0 action 0x6') +
                  entry(4, 'kernel', 3, 'sd 0:0:0:0: [sda] tag#0 Sense Key : Medium Error [current]'))
        made = spawn.run([args.journal_remote, '-o', os.path.join(journal, 'system.journal'), '-'],
                         input=export, timeout=60)
        if made.status != 0:
            print('FAIL systemd-journal-remote: %s' % made.err.decode('utf-8', 'replace'))
            return 1
        lines = ['<3>Jan  5 00:00:01 guest kernel: blk_update_request: I/O error, dev sda, sector 2048 op 0x0:(READ)\n',
                 '<4>Jan  5 00:00:03 guest kernel: ata1.00: exception Emask 0x0 SAct 0x0 SErr 0x0 action 0x6\n',
                 '<3>Jan  5 00:00:04 guest kernel: sd 0:0:0:0: [sda] tag#0 Sense Key : Medium Error [current]\n']
        blocks = ''.join('\nWarning from: \n' + l + '\n' for l in lines)
        totals = 'Total WARNING occurrence = 3 [Storage Device related = 3 ] \n\n'
        got = run(args.vesk, root, ['-f', '/var/adm/messages'])
        if got[:2] != (0, blocks + totals + HEADER):
            problems.append('the journal scanned: %r' % (got,))
        status, out, err = run(args.vesk, root, ['-z', '-f', '/var/adm/messages'])
        for want in ('/var/adm/messages is the kernel lines of the systemd journal\n',
                     '/var/adm/messages : WARNING Total = 3 [Storage Device = 3 ] \n', '\tc0t0\t2\n', '\tc1t2\t1\n'):
            if want not in out:
                problems.append('-z: %r missing from %r' % (want, out))
        with open(os.path.join(root, 'var/log/syslog'), 'w') as f:
            f.write('Jan  5 00:00:09 guest kernel: [    9.1] Buffer I/O error on dev sdb, logical block 0\n')
        status, out, err = run(args.vesk, root, ['-z', '-f', '/var/adm/messages'])
        for want in ('/var/adm/messages is %s/var/log/syslog\n' % root, '\tc1t2\t1\n',
                     'WARNING Total = 1 [Storage Device = 1 ] \n'):
            if want not in out:
                problems.append('a log file beside the journal: %r missing from %r' % (want, out))
    for p in problems:
        print('FAIL ' + p)
    failed = len({p.split(':')[0] for p in problems})
    print('%d passed, %d failed' % (3 - failed, failed))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
