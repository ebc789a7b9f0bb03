#!/usr/bin/env python3
"""What the executable is made of, read from the linker's map.

    size_breakdown.py <link map> <stripped exe> [--detail N]

Every input section the map places in the image is charged to one of four parts: the program's
own code (objects and archives of this build), the C++ runtime (libstdc++, libsupc++, libgcc and
its unwinder, and src/std_runtime.cpp, the pieces of it the program supplies), the C runtime (the mingw-w64 start-up and CRT libraries, winpthreads, and the
import thunks and tables of the system DLLs) and the resources. What no input section accounts for
(headers, section padding, base relocations) is shown apart. Sizes are the bytes of the input
sections; the stripped file adds alignment to 512 bytes per section and the PE headers.
--detail N also lists the N largest archive members and the N largest program functions.
"""
import argparse
import os
import re
import sys
from collections import defaultdict

# The size of the best single-header WebView2 peer measured beside it.
GOAL = 250_368

# Output sections that hold bytes in the file (.bss has none).
FILE_SECTIONS = ('.text', '.data', '.rdata', '.pdata', '.xdata', '.idata', '.CRT', '.tls',
                 '.rsrc', '.reloc')

CXX_RUNTIME = ('libstdc++', 'libsupc++', 'libgcc.a', 'libgcc_eh.a', 'crtbegin.o', 'crtend.o')
CRT = ('crt2', 'libmingw32.a', 'libmingwex.a', 'libmsvcrt', 'libucrt', 'libmoldname.a',
       'libpthread.a', 'libwinpthread')

OUTPUT_RE = re.compile(r'^(\.[A-Za-z_]+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)')
INPUT_RE = re.compile(r'^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$')
INPUT_NAME_ONLY_RE = re.compile(r'^ (\S+)$')
INPUT_CONT_RE = re.compile(r'^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$')


# The program's own replacements of C++ runtime pieces (src/std_runtime.cpp) count as runtime.
OWN_RUNTIME = ('std_runtime.cpp.obj',)


def part_of(path, out_section):
    if out_section == '.rsrc' or path.endswith('.res'):
        return 'resources'
    if path.endswith(OWN_RUNTIME):
        return 'C++ runtime'
    base = os.path.basename(path.split('(')[0])
    if any(base.startswith(p) or base == p for p in CXX_RUNTIME):
        return 'C++ runtime'
    if any(base.startswith(p) for p in CRT):
        return 'CRT'
    if path.startswith('/usr/') and base.startswith('lib') and base.endswith('.a'):
        return 'CRT'  # import library of a system DLL: thunks and import tables
    if path == 'dll stuff' or path.startswith('linker stubs'):
        return 'other'
    return 'program'


def read_map(path):
    """Yields (output section, input section name, size, file) for each placed input section."""
    out = None
    pending = None
    with open(path, encoding='utf-8', errors='replace') as f:
        lines = f.read().split('Linker script and memory map', 1)[-1].splitlines()
    for line in lines:
        m = OUTPUT_RE.match(line)
        if m:
            out = m.group(1)
            pending = None
            continue
        if out not in FILE_SECTIONS:
            continue
        m = INPUT_RE.match(line)
        if m and not m.group(4).startswith('0x'):
            yield out, m.group(1), int(m.group(3), 16), m.group(4).strip()
            pending = None
            continue
        m = INPUT_NAME_ONLY_RE.match(line)
        if m and not line.startswith(' *'):
            pending = m.group(1)
            continue
        if pending:
            m = INPUT_CONT_RE.match(line)
            if m and not m.group(3).startswith('0x') and not m.group(3).startswith('_'):
                yield out, pending, int(m.group(2), 16), m.group(3).strip()
            elif m and m.group(3) and ' ' not in m.group(3).strip() and '/' in m.group(3):
                yield out, pending, int(m.group(2), 16), m.group(3).strip()
            pending = None


def short(path):
    path = re.sub(r'^.*/(lib[^/]+\.a)', r'\1', path)
    return re.sub(r'^.*/CMakeFiles/[^/]+\.dir/', '', path)


def kib(n):
    return f'{n / 1024:7.1f} KiB'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('map')
    ap.add_argument('exe')
    ap.add_argument('--detail', type=int, default=0)
    args = ap.parse_args()

    parts = defaultdict(int)
    by_section = defaultdict(lambda: defaultdict(int))
    members = defaultdict(int)
    functions = defaultdict(int)
    for out, name, size, path in read_map(args.map):
        part = part_of(path, out)
        parts[part] += size
        by_section[part][out] += size
        members[(part, short(path))] += size
        if part == 'program' and out == '.text':
            functions[name] += size

    file_size = os.path.getsize(args.exe)
    accounted = sum(parts.values())
    print(f'CartTorvanel.exe (stripped): {file_size} bytes ({file_size / 1024:.1f} KiB); '
          f'goal: at most {GOAL} bytes (the best single-header WebView2 peer) -> '
          f'{"met" if file_size <= GOAL else "NOT met"}')
    for part in ('program', 'C++ runtime', 'CRT', 'resources', 'other'):
        if not parts[part]:
            continue
        secs = ', '.join(f'{s} {by_section[part][s] / 1024:.1f}'
                         for s in sorted(by_section[part], key=lambda s: -by_section[part][s])
                         if by_section[part][s] >= 512)
        label = {'program': "program's own code", 'other': 'linker (relocations)'}.get(part, part)
        print(f'  {label:22s}{kib(parts[part])}   ({secs})')
    print(f'  {"headers and padding":22s}{kib(file_size - accounted)}')
    if args.detail:
        print(f'\nlargest archive members and objects:')
        for (part, member), size in sorted(members.items(), key=lambda kv: -kv[1])[:args.detail]:
            print(f'  {kib(size)}  {part:12s} {member}')
        print(f'\nlargest program functions (.text):')
        for name, size in sorted(functions.items(), key=lambda kv: -kv[1])[:args.detail]:
            print(f'  {kib(size)}  {name}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
