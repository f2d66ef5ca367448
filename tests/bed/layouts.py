"""The layouts of the test bed: what QEMU is given, and from that alone, what
the host should call every controller and disk."""

import os
import subprocess
from dataclasses import dataclass, field

from guest import AHCI_NODE, BRIDGE_NODE, MPTSAS_NODE, NVME_NODE, PIIX_NODE, VIRTIO_SCSI_NODE

# Every disk has the same size: a whole number of cylinders of 255 heads and
# 63 sectors, and of 1 MiB.
DISK_SECTORS = 255 * 63 * 2048


@dataclass
class Disk:
    target: int              # scsi-id on the adapter, port on the AHCI controller, NVMe namespace ID
    serial: str
    vendor: str = 'SEAGATE'  # SAS disks only
    product: str = 'ST4000NM0023'
    model: str = ''          # SATA disks only
    rev: str = 'B0A1'
    label: str = ''          # '', 'gpt' or 'mbr'
    wwn: int = 0
    present: bool = True     # False: the image is there, its -device left out
    lun: int = 0             # the LUN; on an IDE channel the device number (1: slave)
    fault: str = ''          # '', 'throttled' (hardly answers reads) or 'unreadable' (reads fail)


@dataclass
class Controller:
    kind: str                # 'mpt', 'ahci', 'nvme', 'piix' (the machine's IDE) or 'virtio' (virtio-scsi)
    slot: int                # PCI device number on its bus
    disks: list = field(default_factory=list)
    bridge: int = -1         # slot of the PCI bridge it sits behind, or -1
    serial: str = ''         # an NVMe controller's serial number (its namespaces have it)

    @property
    def ata(self):
        return self.kind in ('ahci', 'piix')

    @property
    def path(self):
        node = {'mpt': MPTSAS_NODE, 'ahci': AHCI_NODE, 'nvme': NVME_NODE, 'piix': PIIX_NODE,
                'virtio': VIRTIO_SCSI_NODE}[self.kind]
        if self.kind == 'piix':
            # The machine's own IDE controller: function 1 of the PCI-ISA bridge.
            return '/pci@0,0/%s@1,1' % node
        if self.bridge >= 0:
            return '/pci@0,0/%s@%x/%s@%x' % (BRIDGE_NODE, self.bridge, node, self.slot)
        return '/pci@0,0/%s@%x' % (node, self.slot)

    def disk_path(self, d):
        if self.ata:
            return '%s/disk@%x,%x' % (self.path, d.target, d.lun)
        # An NVMe namespace is disk@NSID,0 below its controller.
        if self.kind == 'nvme':
            return '%s/disk@%x,0' % (self.path, d.target)
        return '%s/sd@%x,%x' % (self.path, d.target, d.lun)


@dataclass
class Layout:
    name: str
    controllers: list
    smbios: tuple = (('manufacturer', 'Bed Works'), ('product', 'Bed Rack 50'),
                     ('version', '2.1'), ('serial', 'BR50-0001'))

    def numbered(self):
        """Controllers that get a number, in number order: those with disks
        and every Fusion-MPT adapter, by byte order of their paths."""
        cs = [c for c in self.controllers
              if c.kind == 'mpt' or any(d.present for d in c.disks)]
        return sorted(cs, key=lambda c: c.path.encode())

    def disks(self):
        """(controller number, controller, disk) of every present disk, by
        name byte order of its p0 link."""
        out = []
        for n, c in enumerate(self.numbered()):
            for d in c.disks:
                if d.present:
                    out.append((n, c, d))
        return sorted(out, key=lambda x: name(x[0], x[2]).encode())

    def present_count(self):
        return sum(1 for c in self.controllers for d in c.disks if d.present)

    def scsi_count(self):
        """Present disks the kernel's SCSI layer holds (not the NVMe ones)."""
        return sum(1 for c in self.controllers if c.kind != 'nvme' for d in c.disks if d.present)

    def nvme_count(self):
        return sum(1 for c in self.controllers if c.kind == 'nvme' for d in c.disks if d.present)

    def qemu_devices(self, images):
        args = []
        bridges = sorted({c.bridge for c in self.controllers if c.bridge >= 0})
        for b in bridges:
            args += ['-device', 'pci-bridge,id=br%x,chassis_nr=%d,bus=pci.0,addr=0x%x' % (b, b, b)]
        for i, c in enumerate(self.controllers):
            bus = 'pci.0' if c.bridge < 0 else 'br%x' % c.bridge
            cid = 'c%d' % i
            if c.kind == 'mpt':
                args += ['-device', 'mptsas1068,id=%s,bus=%s,addr=0x%x' % (cid, bus, c.slot)]
            elif c.kind == 'ahci':
                args += ['-device', 'ahci,id=%s,bus=%s,addr=0x%x' % (cid, bus, c.slot)]
            elif c.kind == 'virtio':
                args += ['-device', 'virtio-scsi-pci,id=%s,bus=%s,addr=0x%x' % (cid, bus, c.slot)]
            for d in c.disks:
                img = images[(i, d.target, d.lun)]
                did = '%sd%dl%d' % (cid, d.target, d.lun)
                args += ['-drive', drive(did, img, d.fault, os.path.dirname(img))]
                if not d.present:
                    continue
                if c.kind == 'nvme' and d is c.disks[0]:
                    # The controller with its first namespace, ID 1.
                    dev = 'nvme,id=%s,bus=%s,addr=0x%x,serial=%s,drive=%s' % (cid, bus, c.slot, c.serial, did)
                elif c.kind == 'nvme':
                    dev = 'nvme-ns,drive=%s,bus=%s,nsid=%d' % (did, cid, d.target)
                elif c.kind in ('mpt', 'virtio'):
                    dev = ('scsi-hd,drive=%s,bus=%s.0,scsi-id=%d,lun=%d,serial=%s,vendor=%s,'
                           'product=%s,ver=%s' % (did, cid, d.target, d.lun, d.serial, d.vendor,
                                                  d.product, d.rev))
                    if d.wwn:
                        dev += ',wwn=0x%x' % d.wwn
                    if d.fault == 'throttled':
                        # No write cache: nothing to flush when the guest powers off.
                        dev += ',write-cache=off'
                elif c.kind == 'piix':
                    dev = ('ide-hd,drive=%s,bus=ide.%d,unit=%d,serial=%s,model=%s,ver=%s'
                           % (did, d.target, d.lun, d.serial, d.model, d.rev))
                else:
                    dev = ('ide-hd,drive=%s,bus=%s.%d,serial=%s,model=%s,ver=%s'
                           % (did, cid, d.target, d.serial, d.model, d.rev))
                args += ['-device', dev]
        return args

    def make_images(self, work):
        images = {}
        for i, c in enumerate(self.controllers):
            for d in c.disks:
                p = os.path.join(work, '%s-c%d-t%d-l%d.img' % (self.name, i, d.target, d.lun))
                if os.path.exists(p):
                    os.unlink(p)
                with open(p, 'wb') as f:
                    f.truncate(DISK_SECTORS * 512)
                label(p, d.label)
                images[(i, d.target, d.lun)] = p
        return images


# A throttled disk lets its first read through (the kernel's look for a
# partition table when the disk appears) and then 16 bytes a second: every
# later read waits for minutes. Its controller's module is loaded without
# waiting for the kernel's look, which waits as long.
THROTTLE = 'throttling.bps-total=16'

# Reads of an unreadable disk fail with EIO.
BLKDEBUG = '[inject-error]\nevent = "read_aio"\nerrno = "5"\n'


def drive(did, img, fault, work):
    if fault == 'throttled':
        return 'if=none,id=%s,file=%s,format=raw,cache=unsafe,%s' % (did, img, THROTTLE)
    if fault == 'unreadable':
        cfg = os.path.join(work, 'blkdebug.conf')
        with open(cfg, 'w') as f:
            f.write(BLKDEBUG)
        return ('if=none,id=%s,format=raw,file.driver=blkdebug,file.config=%s,'
                'file.image.driver=file,file.image.filename=%s' % (did, cfg, img))
    return 'if=none,id=%s,file=%s,format=raw,cache=unsafe' % (did, img)


# The labelled disks: partitions in sectors (start, size).
GPT_PARTS = [(2048, 409600), (411648, 1024000)]
MBR_PARTS = [(2048, 204800, '83'), (206848, 409600, '0c')]


def label(path, kind):
    if kind == 'gpt':
        cmd = ['sgdisk', '-o']
        for i, (start, size) in enumerate(GPT_PARTS, 1):
            cmd += ['-n', '%d:%d:%d' % (i, start, start + size - 1), '-t', '%d:8300' % i]
        subprocess.run(cmd + [path], check=True, stdout=subprocess.DEVNULL)
    elif kind == 'mbr':
        cmd = ['parted', '-s', path, 'mklabel', 'msdos']
        for start, size, _ in MBR_PARTS:
            cmd += ['mkpart', 'primary', '%ds' % start, '%ds' % (start + size - 1)]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        # parted names the type after a file system it finds; set the ids.
        with open(path, 'r+b') as f:
            for i, (_, _, t) in enumerate(MBR_PARTS):
                f.seek(446 + 16 * i + 4)
                f.write(bytes([int(t, 16)]))


def name(n, d):
    return 'c%dt%dd%dp0' % (n, d.target, d.lun)


def fleet_name(n, d):
    """The name JSON and metrics give the disk: cXtY, cXtYdL for a LUN other than 0."""
    return 'c%dt%d' % (n, d.target) + ('d%d' % d.lun if d.lun else '')


def sas(target, serial, **kw):
    return Disk(target=target, serial=serial, wwn=0x5000c50000000000 + kw.pop('wwn_low', target), **kw)


def layout_a():
    mpt = Controller('mpt', 0x10, [
        sas(0, 'Z1X0A001', label='gpt', wwn_low=0x100),
        sas(1, 'Z1X0A002', label='mbr', wwn_low=0x101),
        sas(2, 'Z1X0A003', wwn_low=0x102),
        sas(3, 'Z1X0A004', vendor='HITACHI', product='HUS156060VLS600', rev='A5C0',
            wwn_low=0x103),
        sas(4, 'ABCDEFGHIJKLMNOPQRST', wwn_low=0x104),   # longer than the serial field
        sas(5, 'Z1X0A006', wwn_low=0x105),
        sas(6, 'Z1X0A007', wwn_low=0x106),
        sas(7, 'Z1X0A008', wwn_low=0x107),
    ])
    sata = Controller('ahci', 0x11, [
        Disk(target=0, serial='WD-WCC4E0000001', model='WDC WD40EFRX-68N32N0', rev='82.0'),
        Disk(target=1, serial='S1234567', model='ST2000DM001', rev='CC26'),
    ])
    # One NVMe controller: its own namespace 1 and a second one, namespace 3
    # (the kernel calls it nvme0n2), with a GPT. A serial of 20 characters,
    # the most the controller holds.
    nvme_serial = 'NVME0SERIAL123456789'
    nvme = Controller('nvme', 0x12, [
        Disk(target=1, serial=nvme_serial),
        Disk(target=3, serial=nvme_serial, label='gpt'),
    ], serial=nvme_serial)
    return Layout('a', [mpt, sata, nvme])


def layout_b():
    cs = []
    for a in range(6):
        disks = [sas(t, 'W%d%02dK%04d' % (a, t, 37 * a + t), wwn_low=0x200 + 8 * a + t)
                 for t in range(8)]
        cs.append(Controller('mpt', 0x10 + a, disks))
    cs.append(Controller('ahci', 0x1a, [
        Disk(target=0, serial='WD-WCC4E0000048', model='WDC WD40EFRX-68N32N0', rev='82.0'),
        Disk(target=1, serial='WD-WCC4E0000049', model='WDC WD40EFRX-68N32N0', rev='82.0'),
    ]))
    return Layout('b', cs)


def layout_c():
    """Gaps: targets left out, a disk removed (its image there, its device
    left out), an adapter without disks, an AHCI controller without disks,
    an adapter behind a PCI bridge, device numbers 9 and 0x10 (so byte order
    is not numeric order)."""
    return Layout('c', [
        Controller('mpt', 0x9, [
            sas(0, 'GAP09T0', wwn_low=0x300),
            sas(2, 'GAP09T2', wwn_low=0x302),
            sas(5, 'GAP09T5', wwn_low=0x305),
            sas(6, 'GAP09T6', wwn_low=0x306, present=False),
        ]),
        Controller('mpt', 0x10, [
            sas(7, 'GAP10T7', wwn_low=0x317),
        ]),
        Controller('mpt', 0x12),                    # no disks, still an adapter
        Controller('mpt', 0x1, [sas(3, 'BRIDGED3', wwn_low=0x333)], bridge=0x14),
        Controller('ahci', 0x13),                   # no disks: no number
        Controller('ahci', 0x15, [
            Disk(target=3, serial='PORT3SATA', model='ST2000DM001', rev='CC26'),
        ]),
    ], smbios=(('manufacturer', 'Gap Systems'), ('product', 'Gapped 7'),
               ('version', '0.9'), ('serial', 'GAP-7')))


def layout_d():
    """Disks the others lack: a throttled one and unreadable ones (SATA and
    SAS), the two disks of one IDE channel, two LUNs of one virtio-scsi
    target."""
    return Layout('d', [
        Controller('ahci', 0x10, [
            Disk(target=0, serial='TEMP0SATA', model='ST2000DM001', rev='CC26', label='gpt'),
            Disk(target=1, serial='BADREADSATA', model='ST2000DM001', rev='CC26', label='gpt',
                 fault='unreadable'),
        ]),
        Controller('mpt', 0x11, [
            sas(0, 'GOODSAS0', wwn_low=0x400, label='mbr'),
            sas(1, 'BADREADSAS1', wwn_low=0x401, label='gpt', fault='unreadable'),
        ]),
        Controller('piix', 0x01, [
            Disk(target=0, lun=0, serial='IDEMASTER', model='ST3500418AS', rev='CC38'),
            Disk(target=0, lun=1, serial='IDESLAVE', model='ST3500418AS', rev='CC38'),
        ]),
        Controller('virtio', 0x12, [
            Disk(target=4, lun=0, serial='LUN0DISK', vendor='QEMU', product='QEMU HARDDISK', rev='2.5+'),
            Disk(target=4, lun=1, serial='LUN1DISK', vendor='QEMU', product='QEMU HARDDISK', rev='2.5+'),
        ]),
        # A SCSI host of its own: the kernel's error handling of the
        # throttled disk holds that host alone.
        Controller('virtio', 0x13, [
            Disk(target=0, serial='SLOWSCSI', vendor='QEMU', product='QEMU HARDDISK', rev='2.5+',
                 fault='throttled'),
        ]),
    ], smbios=(('manufacturer', 'Odd Disks'), ('product', 'Mixed 4'),
               ('version', '1.0'), ('serial', 'ODD-4')))


LAYOUTS = {'a': layout_a, 'b': layout_b, 'c': layout_c, 'd': layout_d}
