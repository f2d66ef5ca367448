"""What vesk should print in the bed, written from the layouts (the QEMU
command line) and the program's output formats; never from its output."""

import re
import subprocess

from layouts import DISK_SECTORS, GPT_PARTS, MBR_PARTS, name

PART_NAMES = {0x83: 'LinuxNative', 0x0C: 'ExtWin95', 0xEE: 'EFI'}

# QEMU's NVMe controller: its model number, and the composite temperature
# it reports (323 K) with its warning threshold (343 K).
NVME_MODEL = 'QEMU NVMe Ctrl'
NVME_CELSIUS = 323 - 273


def qemu_version():
    """The firmware revision QEMU's NVMe controller gives: its own version."""
    out = subprocess.run(['qemu-system-x86_64', '--version'], capture_output=True, text=True).stdout
    m = re.search(r'version (\S+)', out)
    return m.group(1) if m else ''


def fahrenheit(c):
    return c * 9 // 5 + 32


def temperature(c, t=None):
    """The inventory's temperature text of a disk: NVMe namespaces report
    their controller's; SATA disks answer the temperature page from their
    SMART data (T, the emulation's value); the emulated SCSI disks answer no
    log page."""
    if c.kind == 'nvme':
        return ' %d C (%d F)' % (NVME_CELSIUS, fahrenheit(NVME_CELSIUS))
    if c.ata and t is not None:
        return ' %d C (%d F)' % (t, fahrenheit(t))
    return ' None'


def f(fmt, *a):
    return fmt % a


def header(aflag):
    pieces = [
        ('%-8s  ', '      ', 'Device', '------'),
        ('%-12s  ', '      ', 'Serial', '------'),
        ('%-6s ', '      ', 'Vendor', '------'),
        ('%-14s  ', '       ', '  Model', '  -----'),
        ('%-4s ', ' ' * 12, '    Rev ', '    ----'),
        ('%-4s ', '       ', 'Temperature', '-----------'),
    ]
    last = ('fdisk', 'Type', '----') if aflag else ('     ', '    ', '    ')
    out = ''
    for line in range(3):
        out += ''.join(p[0] % p[1 + line] for p in pieces) + '%-4s\n' % last[line]
    return out


def serial_field(serial):
    """The serial number the INQUIRY record carries: trailing blanks dropped,
    the last 12 characters of a longer one."""
    s = serial.rstrip(' ')
    return s[-12:] if len(s) > 12 else s


def identity(c, d):
    """(vendor, product, revision, serial) as INQUIRY gives them."""
    if c.kind == 'nvme':
        # The translation: vendor NVMe, the model number's first 16
        # characters, the firmware revision's first 4, the controller's serial.
        return ('NVMe    ', NVME_MODEL.ljust(16)[:16], qemu_version().ljust(4)[:4], serial_field(c.serial))
    if not c.ata:
        return (d.vendor.ljust(8)[:8], d.product.ljust(16)[:16], d.rev.ljust(4)[:4],
                serial_field(d.serial))
    # libata: vendor ATA, the model cut to 16, the firmware revision.
    return ('ATA     ', d.model.ljust(16)[:16], d.rev.ljust(4)[:4], serial_field(d.serial))


def part_type(d):
    if d.label == 'gpt':
        return 'EFI '
    if d.label == 'mbr':
        return ''.join(PART_NAMES[int(t, 16)] + ' ' for _, _, t in MBR_PARTS)
    return 'None '


def row(n, c, d, aflag, t=None):
    vendor, product, rev, serial = identity(c, d)
    out = f('%-8s  ', name(n, d)) + f('%-12s  ', serial) + f('%-6s ', vendor)
    out += f('%-14s  ', product) + f('%-4s', rev) + f('%-10s', temperature(c, t))
    # A disk whose reads fail shows as one without a label.
    out += f(' %-8s\n', part_type(d) if not d.fault else 'None ') if aflag else '\n'
    return out


def inventory(lay, aflag=False, t=None):
    return header(aflag) + ''.join(row(n, c, d, aflag, t) for n, c, d in lay.disks())


def summary(lay, aflag, temp=None):
    drives = []          # [(vendor, product), count] in first-met order
    parts = []
    for n, c, d in lay.disks():
        vendor, product, _, _ = identity(c, d)
        for e in drives:
            if e[0] == (vendor, product):
                e[1] += 1
                break
        else:
            drives.append([(vendor, product), 1])
        kind = part_type(d) if not d.fault else 'None '
        for e in parts:
            if e[0] == kind:
                e[1] += 1
                break
        else:
            parts.append([kind, 1])
    out = '\nSummary:\n\tVendor\t\tModel\t\t\tCount\n\t------\t\t-----\t\t\t-----\n'
    for (v, p), k in drives:
        out += '\t%s\t%s\t%2d\n' % (v, p, k)
    out += '\n\t\t\tTotal Storage Devices = %d\n' % sum(k for _, k in drives)
    out += '\n\n'
    if aflag:
        out += '\tPartition Type\t\t\t\t\t\tCount\n\t--------------\t\t\t\t\t\t-----\n'
        for t, k in parts:
            out += '\t%-40s\t\t%2d\n' % (t, k)
        out += '\n\t\t\tTotal partition type = %d\n' % sum(k for _, k in parts)
        # The SATA disks report the emulation's temperature, the NVMe
        # namespaces their controller's.
        temps = [NVME_CELSIUS if c.kind == 'nvme' else temp for n, c, d in lay.disks()
                 if c.kind == 'nvme' or (c.ata and temp)]
        if temps:
            out += '\n\tCurrent Temperature: Min = %d C (%d F), Max = %d C (%d F)\n' % (
                min(temps), fahrenheit(min(temps)), max(temps), fahrenheit(max(temps)))
        out += '\n'
    return out


def scaled(blocks):
    """One column of a slice line: a size in K, M, G... (blocks of 512)."""
    count = blocks * 512 // 1024
    units = 'KMGTPE'
    u = 0
    save = 0
    while count >= 1024 and u < len(units) - 1:
        u += 1
        save = count
        count = (count + 512) // 1024
    if save and save // 1024 < 10:
        import struct
        v = struct.unpack('f', struct.pack('f', save / 1024.0))[0]
        return ' %2.1f%c ' % (v, units[u])
    return '%4d%c ' % (count, units[u])


def gpt_entries():
    """Size of every entry of the partition table up to its last used one
    (the label's partitions as the Linux host decodes them)."""
    return [size for _, size in GPT_PARTS]


def slice_line(d):
    if d.label == 'gpt':
        cols = [scaled(s) for s in gpt_entries()] + [scaled(0)]
    else:
        cols = ['   -  '] * 10
    return ''.join(cols) + scaled(DISK_SECTORS)


def vtoc(what, d):
    return ('        0     1     2     3     4     5     6     7     8     9   total\n'
            + '%s %s\n' % (what, slice_line(d)))


def devtree(lay):
    """-i: every attached disk, by driver instance (path order)."""
    disks = []
    for n, c in enumerate(lay.numbered()):
        for d in c.disks:
            if d.present:
                disks.append((c.disk_path(d), 'c%dt%dd%d' % (n, d.target, d.lun)))
    disks.sort(key=lambda x: x[0].encode())
    return ''.join('%s sd%d %s\n' % (cx, i, p) for i, (p, cx) in enumerate(disks))


def adapters(lay):
    """The Fusion-MPT adapters in port order: (port name, controller)."""
    mpts = sorted([c for c in lay.controllers if c.kind == 'mpt'], key=lambda c: c.path.encode())
    ports = [('mpt%d' % i, c) for i, c in enumerate(mpts)]
    return sorted(ports, key=lambda p: p[0].encode())


def adapter_list(lay, fw):
    out = '\n     HBA Port Name     Chip Vendor/Type/Rev    MPT Rev Firmware Rev  IOC\n'
    for i, (pname, c) in enumerate(adapters(lay)):
        # The emulated SAS1068 is revision 0 (A0), message version 0x0105;
        # its firmware version is the one the kernel reports; IOC Facts
        # number every emulated adapter 0.
        out += '%2d.  %-16s  LSI Logic %-12s    %03x      %08x     %x\n' % (
            i + 1, pname, 'SAS1068 A0', 0x105, fw, 0)
    return out


def number_of(lay, c):
    return lay.numbered().index(c)


def target_list(lay):
    out = ''
    for i, (pname, c) in enumerate(adapters(lay)):
        n = number_of(lay, c)
        for d in sorted(c.disks, key=lambda d: d.target):
            if d.present:
                out += '%2d %2d %-9s \n' % (i, d.target, 'c%dt%dd0' % (n, d.target))
    return out


def smart_list(lay):
    out = ''
    for i, (pname, c) in enumerate(adapters(lay)):
        n = number_of(lay, c)
        for d in sorted(c.disks, key=lambda d: d.target):
            if d.present:
                # SAS disks: no SATA pass-through, no page.
                out += 'c%dt%dd0\n======\nSMART data not available.\n' % (n, d.target)
    return out


SMART_NAMES = {1: 'Raw read error rate', 3: 'Spin up time', 4: 'Start/Stop count',
               5: 'Reallocated sector count', 9: 'Power on hours count',
               12: 'Device power cycle count', 190: 'Airflow Temperature (WDC)',
               194: 'Temperature'}


def smart_report(page):
    """print_smart_data of a 512-byte page."""
    def u16(o):
        return page[o] | page[o + 1] << 8
    if u16(0) == 0:
        return 'SMART data not available.\n'
    out = 'Revision: %d\n' % u16(0)
    out += 'Offline status %d\n' % page[362]
    out += 'Selftest status %d\n' % page[363]
    out += 'Seconds to collect %d\n' % u16(364)
    out += 'Time in minutes to run short selftest %d\n' % page[372]
    out += 'Time in minutes to run extended selftest %d\n' % page[373]
    out += 'Offline capability %d\n' % page[367]
    out += 'SMART capability %d\n' % u16(368)
    out += 'Error logging capability %d\n' % page[370]
    out += 'Checksum 0x%02x\n' % page[511]
    out += '%-34s %-6s %-7s %-5s %16s\n' % ('Identification', 'Status', 'Current', 'Worst', 'Raw data')
    for i in range(30):
        e = page[2 + 12 * i: 14 + 12 * i]
        if e[0] == 0:
            continue
        nm = SMART_NAMES.get(e[0], 'Unknown')
        status = e[1] | e[2] << 8
        raw = e[5:11]
        if e[0] == 194:
            out += '%3d %-30s 0x%-4x %7d %5d %3d/%3d/%3d (degrees C cur/min/max)\n' % (
                e[0], nm, status, e[3], e[4], raw[0] | raw[1] << 8, raw[2] | raw[3] << 8,
                raw[4] | raw[5] << 8)
        else:
            out += '%3d %-30s 0x%-4x %7d %5d %16d\n' % (
                e[0], nm, status, e[3], e[4], int.from_bytes(raw, 'little'))
    return out + '\n'
