"""What a host image description says about its disks, as the image builder
reads it: one reader of descriptions for every test.

The builder (tools/mkimage) is loaded as a module and reads the description
with its own parser, presets included, so a disk of a preset has the
identity and bay the builder gave it and a test needs no second reading of
the language.

    import descriptions
    for d in descriptions.read_file('examples/demo.desc'):
        d.name, d.path, d.serial, d.chassis, d.slot
"""

import importlib.machinery
import importlib.util
import os
from dataclasses import dataclass
from typing import Optional

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILDER = os.path.join(TOP, 'tools', 'mkimage')

_loaded = {}


def builder(path=BUILDER):
    """The image builder at PATH as a module (loaded once)."""
    path = os.path.realpath(path)
    if path not in _loaded:
        loader = importlib.machinery.SourceFileLoader('mkimage_%d' % len(_loaded), path)
        spec = importlib.util.spec_from_loader(loader.name, loader)
        module = importlib.util.module_from_spec(spec)
        loader.exec_module(module)
        _loaded[path] = module
    return _loaded[path]


@dataclass
class Disk:
    name: str                     # the host disk name, c2t0d0
    path: str                     # its physical path, without /devices
    serial: Optional[str]         # the text of its unit serial number page, as given
    chassis: Optional[str]        # 'Kestrel', 'Wren' or 'JBOD' for a disk in a bay
    slot: Optional[int]           # the bay's slot number


CHASSIS = {'kestrel': 'Kestrel', 'wren': 'Wren'}


def _bays(ctx, module):
    """{physical path: (chassis, slot)} of every bay the description's chassis
    and enclosures wire (in the layout of all six controllers)."""
    bays = {}
    k = ctx.chassis
    if k is not None:
        for h, t in k.all_ports():
            slot = k.slot(h, t)
            bays[k.bay_disk(slot)[1]] = (CHASSIS[k.preset], slot)
    for j in ctx.jbods:
        for t in range(len(module.LAYOUTS['wiring']['jbod'])):
            bays[j.disk(t)[1]] = ('JBOD', module.jbod_slot(t))
    return bays


def read(text, mkimage=BUILDER):
    """The disks of a description (text), in the order the builder made them."""
    module = builder(mkimage)
    ctx = module.read(text)
    bays = _bays(ctx, module)
    disks = []
    for d in ctx.disks:
        serial = d.serial[0].decode('latin-1') if d.serial is not None else None
        chassis, slot = bays.get(d.path, (None, None))
        disks.append(Disk(d.name, d.path, serial, chassis, slot))
    return disks


def read_file(path, mkimage=BUILDER):
    with open(path, 'rb') as f:
        return read(f.read().decode('latin-1'), mkimage)
