"""Sysfs-shaped trees for the Linux layer, made the way the kernel lays them out.

    tree = SysfsTree(root)                 # root/sys, root/proc, root/dev
    bridge = tree.pci('0000:00:01.0', 0x1022, 0x7458)
    mv = tree.pci('0000:01:01.0', 0x11ab, 0x6081, 0x11ab, 0x11ab, parent=bridge, driver='sata_mv')
    tree.ata_disk(mv, port=0)              # ataN/hostN/targetN:0:0/N:0:0:0 and block/sdX
    tree.sas_disk(sas, target=3, sas_address='0x5000c50000000003')
    tree.dmi(product='Tessark V2100')

The program reads such a tree with VESK_LINUX_ROOT=root. Hosts, ATA ports,
block device names (sda, ..., sdz, sdaa, ...) and sg nodes are numbered in
the order the disks are added, as the kernel numbers them in the order it
finds them.
"""

import os


def block_name(n):
    """sda for 0, sdz for 25, sdaa for 26, ..."""
    letters = ''
    n += 1
    while n > 0:
        n, r = divmod(n - 1, 26)
        letters = chr(ord('a') + r) + letters
    return 'sd' + letters


class SysfsTree:
    def __init__(self, root):
        self.root = root
        self.sys = os.path.join(root, 'sys')
        for d in ('devices', 'block', 'class/scsi_host', 'class/ata_port', 'bus/pci/drivers'):
            os.makedirs(os.path.join(self.sys, d), exist_ok=True)
        os.makedirs(os.path.join(root, 'proc'), exist_ok=True)
        os.makedirs(os.path.join(root, 'dev'), exist_ok=True)
        self.hosts = 0
        self.ata_ports = 0
        self.disks = 0
        self.host_of = {}  # controller directory -> its SCSI host number (SAS)

    def _write(self, rel, text):
        path = os.path.join(self.sys, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as f:
            f.write(text)

    def _link(self, rel, target):
        path = os.path.join(self.sys, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(target, path)

    @staticmethod
    def _up(rel):
        """The relative way from the directory of `rel` up to the sysfs root."""
        return '/'.join(['..'] * (rel.count('/')))

    def pci(self, address, vendor, device, subsystem_vendor=0, subsystem_device=0, parent=None, driver=None):
        """A PCI function below a bridge (`parent`) or its bus's root; its
        directory below the sysfs root."""
        if parent is None:
            parent = 'devices/pci%s' % address[:7]
        rel = parent + '/' + address
        for name, value in (('vendor', vendor), ('device', device), ('subsystem_vendor', subsystem_vendor),
                            ('subsystem_device', subsystem_device)):
            self._write(rel + '/' + name, '0x%04x\n' % value)
        if driver:
            os.makedirs(os.path.join(self.sys, 'bus/pci/drivers', driver), exist_ok=True)
            self._link(rel + '/driver', self._up(rel + '/driver') + '/bus/pci/drivers/' + driver)
        return rel

    def _host(self, below):
        n = self.hosts
        self.hosts += 1
        host = below + '/host%d' % n
        self._write(host + '/scsi_host/host%d/uevent' % n, '')
        self._link('class/scsi_host/host%d' % n, '../../' + host + '/scsi_host/host%d' % n)
        return n, host

    def _disk(self, target_dir, address, vendor):
        name = block_name(self.disks)
        sg = 'sg%d' % self.disks
        self.disks += 1
        dev = target_dir + '/' + address
        self._write(dev + '/vendor', vendor + '\n')
        self._write(dev + '/scsi_disk/%s/uevent' % address, '')
        self._write(dev + '/scsi_generic/%s/uevent' % sg, '')
        self._write(dev + '/block/%s/dev' % name, '8:%d\n' % (16 * self.disks))
        self._link(dev + '/block/%s/device' % name, '../../../' + address)
        self._link('block/' + name, '../' + dev + '/block/' + name)
        return name

    def ata_disk(self, controller, port, vendor='ATA'):
        """A disk on port `port` (0-based) of an ATA controller: an ATA port
        ataN of its own with port_no port + 1 and a SCSI host of its own."""
        self.ata_ports += 1
        ata = 'ata%d' % self.ata_ports
        self._write('class/ata_port/%s/port_no' % ata, '%d\n' % (port + 1))
        n, host = self._host(controller + '/' + ata)
        return self._disk(host + '/target%d:0:0' % n, '%d:0:0:0' % n, vendor)

    def sas_disk(self, controller, target, sas_address, vendor='SEAGATE'):
        """A SAS end device at Linux target `target` of the controller's one
        SCSI host."""
        if controller not in self.host_of:
            self.host_of[controller] = self._host(controller)
        n, host = self.host_of[controller]
        end = host + '/port-%d:%d/end_device-%d:%d' % (n, target, n, target)
        self._write(end + '/sas_device/end_device-%d:%d/sas_address' % (n, target), sas_address + '\n')
        return self._disk(end + '/target%d:0:%d' % (n, target), '%d:0:%d:0' % (n, target), vendor)

    def virtio_disk(self, function, name='vda'):
        """A virtio block device of a PCI function (virtio_blk: no SCSI)."""
        n = sum(1 for e in os.listdir(os.path.join(self.sys, function)) if e.startswith('virtio'))
        dev = function + '/virtio%d' % n
        self._write(dev + '/block/%s/dev' % name, '254:0\n')
        self._link(dev + '/driver', self._up(dev + '/driver') + '/bus/virtio/drivers/virtio_blk')
        self._link(dev + '/block/%s/device' % name, '../../../virtio%d' % n)
        self._link('block/' + name, '../' + dev + '/block/' + name)
        return name

    def ata_cd(self, controller, port, name='sr0'):
        """A CD drive on an ATA port: a SCSI device the sd driver does not hold."""
        self.ata_ports += 1
        ata = 'ata%d' % self.ata_ports
        self._write('class/ata_port/%s/port_no' % ata, '%d\n' % (port + 1))
        n, host = self._host(controller + '/' + ata)
        address = '%d:0:0:0' % n
        dev = host + '/target%d:0:0/%s' % (n, address)
        self._write(dev + '/type', '5\n')
        self._write(dev + '/block/%s/dev' % name, '11:0\n')
        self._link(dev + '/block/%s/device' % name, '../../../' + address)
        self._link('block/' + name, '../' + dev + '/block/' + name)
        return name

    def usb_disk(self, function, vendor='Kingston'):
        """A disk on USB: usbN/N-1/N-1:1.0 with a SCSI host of its own."""
        usb = function + '/usb1/1-1/1-1:1.0'
        n, host = self._host(usb)
        return self._disk(host + '/target%d:0:0' % n, '%d:0:0:0' % n, vendor)

    def virtual_block(self, name):
        """A block device of the kernel's own making (loop, ram, dm)."""
        rel = 'devices/virtual/block/' + name
        self._write(rel + '/dev', '7:0\n')
        self._link('block/' + name, '../' + rel)
        return name

    def dmi(self, vendor='Tessark', product='', version='', serial=''):
        for name, value in (('sys_vendor', vendor), ('product_name', product), ('product_version', version),
                            ('product_serial', serial)):
            self._write('class/dmi/id/' + name, value + '\n')
