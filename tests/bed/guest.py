"""The guest of the test bed: Debian's kernel with its own modules, a static
busybox and a static vesk in an initramfs, booted under QEMU's software
emulation with emulated disk controllers.

Builds the initramfs, the disk images and the QEMU command line of a layout,
boots it once, lets the guest run a list of commands and brings their output
back: the guest writes a gzip'd tar of its output directory, base64-encoded,
to its second serial port, which QEMU writes into a file.
"""

import base64
import gzip
import io
import lzma
import os
import re
import subprocess
import tarfile
import time

# The kernel modules the bed needs; each is loaded after what it depends on.
MODULES = ['sd_mod', 'sg', 'ahci', 'mptsas', 'mptctl']

# PCI identities QEMU gives its emulated devices; the host numbers a PCI node
# by its subsystem identity (or its own when there is none).
MPTSAS_NODE = 'pci1000,8000'
AHCI_NODE = 'pci1af4,1100'
BRIDGE_NODE = 'pci1b36,1'
PIIX_NODE = 'pci1af4,1100'
VIRTIO_SCSI_NODE = 'pci1af4,8'
NVME_NODE = 'pci1af4,1100'
# The modules of an NVMe controller, for a layout that has one.
NVME_MODULES = ['nvme']


def kernel():
    """The newest installed kernel: (version, path of the image)."""
    found = []
    for name in os.listdir('/boot'):
        m = re.fullmatch(r'vmlinuz-(.+)', name)
        if m and os.path.isdir('/lib/modules/' + m.group(1)):
            found.append(m.group(1))
    if not found:
        raise RuntimeError('no kernel in /boot with modules in /lib/modules')

    def key(v):
        return [int(p) if p.isdigit() else p for p in re.split(r'(\d+)', v)]
    found.sort(key=key)
    return found[-1], '/boot/vmlinuz-' + found[-1]


def modprobe():
    for d in os.environ.get('PATH', '').split(':') + ['/usr/sbin', '/sbin']:
        if d and os.access(os.path.join(d, 'modprobe'), os.X_OK):
            return os.path.join(d, 'modprobe')
    raise RuntimeError('modprobe is missing (Debian kmod)')


def module_files(version, more=()):
    """Module files in load order, from modprobe's dependency list."""
    order = []
    for m in MODULES + list(more):
        out = subprocess.run([modprobe(), '-S', version, '--show-depends', m],
                             check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            words = line.split()
            if len(words) >= 2 and words[0] == 'insmod' and words[1] not in order:
                order.append(words[1])
    return order


def module_bytes(path):
    with open(path, 'rb') as f:
        data = f.read()
    if path.endswith('.xz'):
        return lzma.decompress(data)
    if path.endswith('.gz'):
        return gzip.decompress(data)
    if path.endswith('.zst'):
        return subprocess.run(['zstd', '-dc', path], check=True, capture_output=True).stdout
    return data


class Cpio:
    """An initramfs: a newc cpio archive, every file owned by root."""

    def __init__(self):
        self.out = io.BytesIO()
        self.ino = 1
        self.dirs = set()

    def _entry(self, name, mode, data=b''):
        head = '070701' + ''.join('%08x' % v for v in (
            self.ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0))
        self.ino += 1
        self.out.write(head.encode() + name.encode() + b'\0')
        self._pad()
        self.out.write(data)
        self._pad()

    def _pad(self):
        self.out.write(b'\0' * (-self.out.tell() % 4))

    def dir(self, name):
        parts = name.strip('/').split('/')
        for i in range(1, len(parts) + 1):
            d = '/'.join(parts[:i])
            if d not in self.dirs:
                self.dirs.add(d)
                self._entry(d, 0o040755)

    def file(self, name, data, mode=0o644):
        name = name.strip('/')
        if '/' in name:
            self.dir(name.rsplit('/', 1)[0])
        if isinstance(data, str):
            data = data.encode()
        self._entry(name, 0o100000 | mode, data)

    def symlink(self, name, target):
        name = name.strip('/')
        if '/' in name:
            self.dir(name.rsplit('/', 1)[0])
        self._entry(name, 0o120777, target.encode())

    def finish(self):
        self._entry('TRAILER!!!', 0)
        return gzip.compress(self.out.getvalue(), compresslevel=1)


# The guest's /init: mounts, modules, waits for the disks the layout has,
# then runs /bed/plan and sends /out back over the second serial port.
INIT = r'''#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mount -t tracefs tracefs /sys/kernel/tracing 2>/dev/null
mkdir -p /out
while read m args; do
    insmod /lib/modules/$m $args 2>/dev/null || echo "insmod $m failed" >> /out/boot.log
done < /lib/modules/order
want=$(cat /bed/disks)
i=0
while [ $i -lt 600 ]; do
    n=$(ls /sys/class/scsi_disk | wc -l)
    [ "$n" -ge "$want" ] && break
    sleep 0.1
    i=$((i+1))
done
# Disks scanned: wait for their probing to end (every block device there).
j=0
while [ $j -lt 100 ]; do
    b=$(ls -d /sys/block/sd* 2>/dev/null | wc -l)
    [ "$b" -ge "$n" ] && break
    sleep 0.1
    j=$((j+1))
done
cut -d' ' -f1 /proc/uptime > /out/ready
echo "disks $n of $want" >> /out/boot.log
hostname bed
cat /proc/mpt/ioc*/info > /out/mpt-info 2>/dev/null
cd /
sh /bed/plan > /out/plan.log 2>&1
cut -d' ' -f1 /proc/uptime > /out/done
dmesg > /out/dmesg
cat /proc/modules > /out/modules
stty -F /dev/ttyS1 raw -echo 2>/dev/null
tar cf - out | gzip | base64 > /dev/ttyS1
echo BED-END > /dev/ttyS1
poweroff -f
'''

# One command of the plan: its output in /out/runs/NAME/.
RUN = r'''mkdir -p /out/runs/{name}
t0=$(cut -d' ' -f1 /proc/uptime)
{command} < /dev/null > /out/runs/{name}/stdout 2> /out/runs/{name}/stderr
echo $? > /out/runs/{name}/status
t1=$(cut -d' ' -f1 /proc/uptime)
echo "$t0 $t1" > /out/runs/{name}/time
'''


def sh_quote(word):
    if re.fullmatch(r'[A-Za-z0-9_./=,:+-]+', word):
        return word
    return "'" + word.replace("'", "'\\''") + "'"


def plan_line(name, argv, user='root'):
    """Shell text that runs vesk with ARGV as USER and keeps its output."""
    words = ' '.join(sh_quote(a) for a in ['vesk'] + list(argv))
    if user == 'root':
        command = words
    else:
        command = 'su %s -s /bin/sh -c %s' % (user, sh_quote(words))
    return RUN.format(name=name, command=command)


def static_elf(data):
    """Whether a 64-bit ELF program has no interpreter (is linked statically)."""
    import struct
    if data[:4] != b'\x7fELF' or data[4] != 2:
        return False
    phoff, = struct.unpack_from('<Q', data, 0x20)
    size, count = struct.unpack_from('<HH', data, 0x36)
    return all(struct.unpack_from('<I', data, phoff + i * size)[0] != 3 for i in range(count))


def build_initramfs(path, vesk, plan, disks, extra=(), modules=(), no_wait=()):
    """EXTRA: (guest path, bytes, mode) of further files; MODULES: further
    kernel modules, loaded after the bed's own; NO_WAIT: modules whose
    loading does not wait for the disks they find to be probed."""
    version, _ = kernel()
    c = Cpio()
    for d in ('proc', 'sys', 'dev', 'tmp', 'root', 'etc', 'sbin', 'usr/bin', 'usr/sbin', 'out'):
        c.dir(d)
    with open('/bin/busybox', 'rb') as f:
        busybox = f.read()
    if not static_elf(busybox):
        raise RuntimeError('/bin/busybox is not linked statically (Debian busybox-static has one)')
    c.file('bin/busybox', busybox, 0o755)
    order = []
    for m in module_files(version, modules):
        name = os.path.basename(m)
        for ext in ('.xz', '.gz', '.zst'):
            if name.endswith(ext):
                name = name[:-len(ext)]
        c.file('lib/modules/' + name, module_bytes(m))
        order.append(name + (' async_probe' if name[:-3] in no_wait else ''))
    c.file('lib/modules/order', '\n'.join(order) + '\n')
    with open(vesk, 'rb') as f:
        c.file('usr/bin/vesk', f.read(), 0o755)
    c.file('init', INIT, 0o755)
    c.file('etc/passwd', 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/sh\n')
    c.file('etc/group', 'root:x:0:\nnogroup:x:65534:\n')
    c.file('etc/hosts', '127.0.0.1 localhost\n127.0.1.1 bed\n')
    c.file('bed/plan', plan)
    c.file('bed/disks', '%d\n' % disks)
    for name, data, mode in extra:
        c.file(name, data, mode)
    with open(path, 'wb') as f:
        f.write(c.finish())


def sent(path):
    """The guest's output has arrived whole."""
    try:
        with open(path, 'rb') as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 64))
            return b'BED-END' in f.read()
    except OSError:
        return False


def boot(work, initrd, devices, smbios, timeout, memory=512):
    """Boots the guest; returns (seconds, the output tree as {path: bytes},
    the console text)."""
    _, image = kernel()
    console = os.path.join(work, 'console.log')
    data = os.path.join(work, 'out.b64')
    for p in (console, data):
        if os.path.exists(p):
            os.unlink(p)
    cmd = ['qemu-system-x86_64', '-accel', 'tcg', '-machine', 'pc', '-m', str(memory),
           '-nodefaults', '-vga', 'none', '-display', 'none', '-no-reboot',
           '-serial', 'file:' + console, '-serial', 'file:' + data,
           '-kernel', image, '-initrd', initrd,
           '-append', 'console=ttyS0 quiet panic=-1 8250.nr_uarts=2',
           '-smbios', 'type=1,' + ','.join('%s=%s' % kv for kv in smbios)] + devices
    start = time.monotonic()
    with open(os.path.join(work, 'qemu.err'), 'wb') as err:
        q = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        # The guest powers off once it has sent its output; a guest whose
        # power-off waits for a disk (the kernel still probing a throttled
        # one) is stopped once its output is complete.
        ended = None
        while q.poll() is None and time.monotonic() - start < timeout:
            if ended is None and sent(data):
                ended = time.monotonic()
            if ended is not None and time.monotonic() - ended > 2:
                break
            time.sleep(0.1)
        if q.poll() is None:
            q.kill()
        q.wait()
    seconds = time.monotonic() - start
    text = ''
    if os.path.exists(console):
        with open(console, 'rb') as f:
            text = f.read().decode('utf-8', 'replace')
    files = {}
    if os.path.exists(data):
        with open(data, 'rb') as f:
            raw = f.read()
        raw = raw.split(b'BED-END')[0].replace(b'\r', b'')
        try:
            blob = gzip.decompress(base64.b64decode(raw))
            with tarfile.open(fileobj=io.BytesIO(blob)) as tar:
                for m in tar.getmembers():
                    if m.isfile():
                        files[m.name] = tar.extractfile(m).read()
        except Exception as e:  # a guest that died midway
            files['error'] = str(e).encode()
    return seconds, files, text
