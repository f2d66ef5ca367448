#!/usr/bin/env python3
"""The bed's reading of a guest's capture, without a guest: the tar stream
taken apart safely, an image kept as it was written, serial numbers found in
every shape they take, and the redacted inventory judged by its columns."""

import io
import os
import sys
import tarfile
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import capture  # noqa: E402


def member(name, kind=tarfile.REGTYPE, data=b'', link='', mode=0o644):
    m = tarfile.TarInfo(name)
    m.type = kind
    m.mode = mode
    m.linkname = link
    m.size = len(data) if kind == tarfile.REGTYPE else 0
    return m, (io.BytesIO(data) if kind == tarfile.REGTYPE else None)


def tar_of(members):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode='w', format=tarfile.USTAR_FORMAT) as t:
        for m, f in members:
            t.addfile(m, f)
    out.seek(0)
    return tarfile.open(fileobj=out, mode='r:')


class Extraction(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dest = os.path.join(self.tmp.name, 'dest')
        self.outside = os.path.join(self.tmp.name, 'outside')
        os.mkdir(self.dest)
        os.mkdir(self.outside)

    def tearDown(self):
        self.tmp.cleanup()

    def test_refused_members(self):
        # (members, the name the fault names); nothing may land outside.
        cases = [
            ([member('/etc/evil', data=b'x')], '/etc/evil'),
            ([member('cap/../../outside/evil', data=b'x')], 'cap/../../outside/evil'),
            ([member('cap/sda', tarfile.BLKTYPE)], 'cap/sda'),
            ([member('cap/tty', tarfile.CHRTYPE)], 'cap/tty'),
            ([member('cap/pipe', tarfile.FIFOTYPE)], 'cap/pipe'),
            ([member('cap/f', data=b'x'), member('cap/hard', tarfile.LNKTYPE, link='cap/f')], 'cap/hard'),
            ([member('cap', tarfile.DIRTYPE, mode=0o755),
              member('cap/up', tarfile.SYMTYPE, link=self.outside),
              member('cap/up/evil', data=b'x')], 'cap/up/evil'),
            ([member('cap/f', data=b'x'), member('cap/f', data=b'y')], 'cap/f'),
        ]
        for members, name in cases:
            with self.subTest(name=name), tempfile.TemporaryDirectory(dir=self.tmp.name) as dest:
                faults = capture.extract(tar_of(members), dest)
                self.assertTrue(any(name in f for f in faults), faults)
                self.assertEqual(os.listdir(self.outside), [])

    def test_image_kept_as_written(self):
        link = '../../devices/pci@0,0/pci1000,8000@10/sd@0,0:q,raw'
        members = [
            member('cap', tarfile.DIRTYPE, mode=0o755),
            member('cap/dev/rdsk', tarfile.DIRTYPE, mode=0o755),
            member('cap/dev/rdsk/c0t0d0p0', tarfile.SYMTYPE, link=link),
            member('cap/dev/rdsk/gone', tarfile.SYMTYPE, link='../../../../outside'),
            member('cap/usr/sbin/smbios', data=b'  Product: P\n', mode=0o755),
            member('cap/sbin/biosdev', data=b'', mode=0o644),
        ]
        faults = capture.extract(tar_of(members), self.dest)
        root = os.path.join(self.dest, 'cap')
        self.assertEqual(faults, [])
        self.assertEqual(capture.tree_faults(root), [])
        self.assertEqual(os.readlink(os.path.join(root, 'dev/rdsk/c0t0d0p0')), link)
        self.assertEqual(os.readlink(os.path.join(root, 'dev/rdsk/gone')), '../../../../outside')
        self.assertTrue(os.stat(os.path.join(root, 'usr/sbin/smbios')).st_mode & 0o100)
        self.assertFalse(os.stat(os.path.join(root, 'sbin/biosdev')).st_mode & 0o100)
        with open(os.path.join(root, 'usr/sbin/smbios'), 'rb') as f:
            self.assertEqual(f.read(), b'  Product: P\n')

    def test_no_tar_stream(self):
        raw = os.path.join(self.tmp.name, 'raw')
        with open(raw, 'wb') as f:
            f.write(b'\x01' * 1024)
        self.assertTrue(capture.read_images(raw, self.dest))


class Identities(unittest.TestCase):
    def test_found_in_every_shape(self):
        serial = 'Z1X0A001'
        wwn = 0x5000c50000000100
        hexed = ' '.join('%02X' % b for b in serial.encode())
        swapped = ''.join('%02x' % b for b in b'1Z0X0A10')
        little = wwn.to_bytes(8, 'little').hex()
        # (file content, whether the serial or the WWN is in it)
        cases = [
            ('scsi vpd 80 00 80 00 08 ' + hexed + '\n', 'serial'),
            ('scsi vpd 80 0080\n0008' + hexed.replace(' ', '') + '\n', 'serial'),
            ('sata 0 1 smart 00' + swapped + '00\n', 'serial'),
            ('Serial Number: Z1X0A001\n', 'serial'),
            ('config 0 ' + little + '\n', 'wwn'),
            ('devid id1,sd@n5000C50000000100\n', 'wwn'),
            ('scsi vpd 80 00 80 00 08 5a 31 58 30 41 30 30 32\n', None),
            ('sector 0 5000c500\n', None),
        ]
        needles = {'s': capture.serial_forms(serial), 'w': capture.wwn_forms(wwn)}
        for text, which in cases:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as root:
                os.makedirs(os.path.join(root, 'devices'))
                with open(os.path.join(root, 'devices', 'sd@0,0:q,raw'), 'w') as f:
                    f.write(text)
                found = capture.places(root, needles)
                self.assertEqual(bool(found['s']), which == 'serial')
                self.assertEqual(bool(found['w']), which == 'wwn')

    def test_found_in_names_and_links(self):
        with tempfile.TemporaryDirectory() as root:
            os.symlink('../../devices/scsi_vhci/disk@g5000c50000000100:q,raw', os.path.join(root, 'l'))
            os.mkdir(os.path.join(root, 'w5000c50000000101,0'))
            found = capture.places(root, {1: capture.wwn_forms(0x5000c50000000100),
                                          2: capture.wwn_forms(0x5000c50000000101)})
            self.assertEqual(found, {1: ['l (the link target)'], 2: ['w5000c50000000101,0 (the name)']})


class SameBays(unittest.TestCase):
    LIVE = ('Device    Serial\n'
            'c0t0d0p0  Z1X0A001      SEAGATE ST4000NM0023    B0A1 None\n'
            'c0t4d0p0  IJKLMNOPQRST  SEAGATE ST4000NM0023    B0A1 None\n')

    def test_only_serials_change(self):
        serials = ['Z1X0A001', 'IJKLMNOPQRST']
        cases = [
            (self.LIVE.replace('Z1X0A001', 'Q7R2B944').replace('IJKLMNOPQRST', 'AAAABBBBCCCC'), 0),
            (self.LIVE.replace('IJKLMNOPQRST', 'AAAABBBBCCCC'), 1),           # one left as it was
            (self.LIVE.replace('Z1X0A001', 'Q7R2B9').replace('IJKLMNOPQRST', 'AAAABBBBCCCC'), 1),
            (self.LIVE.replace('Z1X0A001', 'Q7R2B944').replace('IJKLMNOPQRST', 'AAAABBBBCCCC')
             .replace('B0A1', 'XXXX', 1), 1),                                  # another column
            (self.LIVE.replace('Z1X0A001', 'Q7R2B944').replace('IJKLMNOPQRST', 'AAAABBBBCCCC')
             .replace('Device', 'Devices'), 1),                                # the header
        ]
        for text, faults in cases:
            with self.subTest(text=text):
                self.assertEqual(len(capture.same_bays(self.LIVE, text, serials)), faults)
        self.assertTrue(capture.same_bays(self.LIVE, self.LIVE.splitlines(True)[0], serials))


if __name__ == '__main__':
    unittest.main()
