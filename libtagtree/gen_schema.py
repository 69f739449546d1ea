#!/usr/bin/env python3
"""Turns the schema data files (data/*.tsv) into the constant tables of the
schema library.  Run by the build; the output is never edited by hand.

usage: gen_schema.py <data dir> <output .cpp>

The data files are tab-separated; '#' starts a comment line, '-' marks an
empty field and text fields take the escapes \\\\, \\n and \\t.
"""
import sys

NTAGS = 1112
NTABLES = 64

# value type codes
T_UINT1, T_UINT2, T_INT32, T_UINT4, T_INT64, T_UINT64, T_STRING, T_IP, T_ENUM, \
    T_OCTETS, T_OID, T_FLOAT, T_IFINDEX = range(1, 14)
OPS = {1: 'oid_uint32_ops', 2: 'oid_uint32_ops', 3: 'oid_int32_ops', 4: 'oid_uint32_ops',
       5: 'oid_int64_ops', 6: 'oid_uint64_ops', 7: 'oid_string_ops', 8: 'oid_uint32_ops',
       9: 'oid_uint32_ops', 10: 'oid_octet_string_ops', 11: 'oid_oid_ops', 12: 'oid_float_ops',
       13: 'oid_uint32_ops'}
F_ENUM = 1 << 21
F_NO_NS = 1 << 19
F_NO_DEFAULT = 1 << 20
F_CONFIGURABLE = 1 << 31
F_PLUGIN_RESTORE = 1 << 27
METAMIB_BIT = 0x40000000
META_TYPES = {1: T_ENUM, 2: T_STRING, 3: T_INT32, 4: T_FLOAT}


class DataError(Exception):
    pass


def unescape(s):
    out = []
    i = 0
    while i < len(s):
        c = s[i]
        if c == '\\' and i + 1 < len(s):
            n = s[i + 1]
            out.append({'n': '\n', 't': '\t', '\\': '\\'}.get(n, '\\' + n))
            i += 2
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def rows(path, ncols):
    with open(path, encoding='utf-8') as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line or line.startswith('#'):
                continue
            cols = line.split('\t')
            if len(cols) != ncols:
                raise DataError(f'{path}:{lineno}: {len(cols)} fields, expected {ncols}')
            yield lineno, cols


def cstr(s):
    if s is None:
        return 'nullptr'
    b = s.encode('utf-8')
    out = ['"']
    for ch in b:
        c = chr(ch)
        if c == '"' or c == '\\':
            out.append('\\' + c)
        elif 32 <= ch < 127:
            out.append(c)
        else:
            out.append('\\%03o' % ch)
    out.append('"')
    return ''.join(out)


def arcs(oid):
    return [int(a) for a in oid.split('.')]


def storage(leaf):
    """Bytes and alignment of a leaf's value inside a row."""
    ty, size = leaf['type'], leaf['size']
    if ty in (T_UINT1, T_UINT2, T_INT32, T_UINT4, T_IP, T_ENUM, T_IFINDEX, T_FLOAT):
        return 4, 4
    if ty in (T_INT64, T_UINT64):
        return 8, 8
    if ty in (T_STRING, T_OID):
        return size, 1
    if ty == T_OCTETS:
        n = leaf['row_room'] // 3
        return 8 + (n + 3) // 4 * 4, 4
    raise DataError(f'tag {leaf["tag"]}: type {ty} cannot be stored in a row')


def value_init(ty, text):
    """C++ initialiser of a value slot for a value of type ty given as text."""
    if text is None:
        return '{}'
    if ty in (T_STRING, T_OID):
        return '{.s_c = {const_cast<char *>(%s), %d}}' % (cstr(text), len(text.encode('utf-8')))
    if ty == T_OCTETS:
        if text:
            raise DataError('octet-string defaults are empty')
        return '{}'
    if ty == T_FLOAT:
        return '{.f = %sf}' % float(text)
    v = int(text, 0)
    if ty == T_INT32:
        if not -2**31 <= v < 2**31:
            raise DataError(f'{v} out of range')
        return '{.i32 = %d}' % v if v != -2**31 else '{.i32 = INT32_MIN}'
    if ty == T_INT64:
        return '{.i64 = %dLL}' % v
    if ty == T_UINT64:
        if not 0 <= v < 2**64:
            raise DataError(f'{v} out of range')
        return '{.u64 = %dULL}' % v
    if not 0 <= v < 2**32:
        raise DataError(f'{v} out of range')
    return '{.u32 = %du}' % v


# How a table's rows name the element they belong to (ROW_ELEMENT_* of
# tagtree.h), with the index words and index type each kind needs.  An
# entry without one ("-") is left for the schema-wide tests to catch.
ROW_ELEMENTS = {
    'system': (1, lambda nidx, idxt: True),
    'location': (2, lambda nidx, idxt: 1 <= nidx <= 3 and idxt == T_UINT4),
    'ifindex': (3, lambda nidx, idxt: nidx == 1 and idxt == T_IFINDEX),
    'ifindex.more': (4, lambda nidx, idxt: nidx > 1 and idxt == T_IFINDEX),
    'physifindex': (5, lambda nidx, idxt: nidx == 1 and idxt == T_UINT4),
    'chassis.slot.row': (6, lambda nidx, idxt: nidx >= 3 and idxt == T_UINT4),
}


def row_element_code(lineno, name, nidx, idxt):
    if name == '-':
        return 0
    if name not in ROW_ELEMENTS:
        raise DataError(f'nodes.tsv:{lineno}: unknown element kind {name}')
    code, fits = ROW_ELEMENTS[name]
    if not fits(nidx, idxt):
        raise DataError(f'nodes.tsv:{lineno}: element kind {name} does not fit '
                        f'{nidx} index words of type {idxt}')
    return code


def load(datadir):
    nodes = []
    for lineno, c in rows(f'{datadir}/nodes.tsv', 12):
        kind, name, oid, table, nidx, idxt, element, rowsize, rstat, extends, items, index = c
        if kind not in ('group', 'entry', 'ext'):
            raise DataError(f'nodes.tsv:{lineno}: bad kind {kind}')
        n = dict(kind=kind, name=name, oid=oid, children=[], leaves=[])
        if kind == 'entry':
            n.update(table=int(table), nidx=int(nidx), idx_type=int(idxt), row_size=int(rowsize),
                     row_element=row_element_code(lineno, element, int(nidx), int(idxt)),
                     row_status=None if rstat == '-' else int(rstat),
                     extra=[] if items == '-' else [int(x) for x in items.split(',')],
                     index_names=[] if index == '-' else index.split(','))
        if kind == 'ext':
            n['extends'] = int(extends)
        nodes.append(n)

    leaves = []
    for lineno, c in rows(f'{datadir}/leaves.tsv', 12):
        tag, name, ty, oid, off, size, flags, dflt, ns, rng, pname, secret = c
        if secret not in ('0', '1'):
            raise DataError(f'leaves.tsv:{lineno}: secret is 0 or 1, not {secret}')
        # "value/row": an octet column whose row keeps less than a value
        # holds (a published row layout outlived a wider value)
        size, _, row_room = size.partition('/')
        if row_room and (int(ty) != T_OCTETS or int(row_room) > int(size)):
            raise DataError(f'leaves.tsv:{lineno}: row room {row_room} of tag {tag}')
        leaves.append(dict(tag=int(tag), name=name, type=int(ty), oid=oid, offset=int(off),
                           size=int(size), row_room=int(row_room or size), flags=int(flags, 0),
                           default=None if dflt == '-' else unescape(dflt),
                           ns=None if ns == '-' else unescape(ns),
                           range=None if rng == '-' else rng.split('..'),
                           pname=unescape(pname), secret=secret == '1'))
    for i, l in enumerate(leaves):
        if l['tag'] != i + 1:
            raise DataError(f'leaves.tsv: tag {l["tag"]} out of order (expected {i + 1})')
    if len(leaves) != NTAGS:
        raise DataError(f'{len(leaves)} leaves, expected {NTAGS}')
    for lineno, (tag, name, _why) in rows(f'{datadir}/signed.tsv', 3):
        l = leaves[int(tag) - 1] if 0 < int(tag) <= len(leaves) else None
        if not l or l['name'] != name:
            raise DataError(f'signed.tsv:{lineno}: tag {tag} is not {name}')
        if l['type'] not in (T_UINT2, T_UINT4) or (l['range'] and int(l['range'][1]) > 0x7FFFFFFF):
            raise DataError(f'signed.tsv:{lineno}: {name} is no gauge or unsigned column of signed values')
        l['signed'] = True

    enums = {}
    for lineno, (tag, value, name, alias, display) in rows(f'{datadir}/enums.tsv', 5):
        enums.setdefault(int(tag), {})[int(value)] = (unescape(name), unescape(alias), unescape(display))
    meta = []
    for lineno, c in rows(f'{datadir}/metamib.tsv', 10):
        fid, family, name, desc, units, ty, cmd, debug, var, ro = c
        meta.append(dict(id=int(fid), family=unescape(family), name=unescape(name), desc=unescape(desc),
                         units=unescape(units), type=int(ty), cmd=unescape(cmd), debug=int(debug),
                         var=var, readonly=ro == '1'))
    meta_enums = {}
    for lineno, (fid, value, name, alias, display) in rows(f'{datadir}/metamib_enums.tsv', 5):
        meta_enums.setdefault(int(fid), {})[int(value)] = (unescape(name), unescape(alias), unescape(display))
    return nodes, leaves, enums, meta, meta_enums


def build(nodes, leaves, enums, meta):
    root = dict(kind='root', name='', oid='', children=[], leaves=[])
    allnodes = [root] + nodes
    byoid = {}
    for i, n in enumerate(allnodes):
        n['index'] = i
        if n['oid'] in byoid:
            raise DataError(f'two nodes with OID {n["oid"]}')
        byoid[n['oid']] = n

    def parent_of(oid):
        a = arcs(oid)
        for k in range(len(a) - 1, 0, -1):
            p = byoid.get('.'.join(map(str, a[:k])))
            if p:
                return p
        return root

    for n in nodes:
        n['parent'] = parent_of(n['oid'])
        n['subid'] = arcs(n['oid'])[-1]
        n['parent']['children'].append(n)
    root['subid'] = 0
    root['parent'] = None

    tables = {}
    for n in nodes:
        if n['kind'] == 'entry':
            if not 3 <= n['table'] < NTABLES or n['table'] in tables:
                raise DataError(f'bad or repeated table number {n["table"]}')
            tables[n['table']] = n

    leaf_oids = set()
    for l in leaves:
        if l['oid'] in byoid or l['oid'] in leaf_oids:
            raise DataError(f'tag {l["tag"]}: OID {l["oid"]} is taken')
        leaf_oids.add(l['oid'])
        p = parent_of(l['oid'])
        if p is root or len(arcs(l['oid'])) != len(arcs(p['oid'])) + 1:
            raise DataError(f'tag {l["tag"]}: OID {l["oid"]} has no parent node one arc above')
        l['parent'] = p
        l['subid'] = arcs(l['oid'])[-1]
        p['children'].append(l)
        p['leaves'].append(l)
        if l['type'] not in OPS:
            raise DataError(f'tag {l["tag"]}: bad type {l["type"]}')
        is_enum = l['type'] == T_ENUM
        if bool(l['flags'] & F_ENUM) != is_enum or (l['tag'] in enums) != is_enum:
            raise DataError(f'tag {l["tag"]}: enumeration flag, type and table disagree')
        if is_enum:
            longest = max(len(t.encode('utf-8')) for e in enums[l['tag']].values() for t in e)
            if longest >= l['size']:
                raise DataError(f'tag {l["tag"]}: an enumeration text does not fit in {l["size"]} bytes')
        if (l['flags'] & F_NO_NS) and (l['flags'] & F_NO_DEFAULT):
            raise DataError(f'tag {l["tag"]}: both no_ns and no_default')
    for n in allnodes:
        # OIDs are unique, so ordering by the whole OID is MIB order even
        # where a child skips arcs that have no node of their own
        n['children'].sort(key=lambda c: arcs(c['oid']))
        n['leaves'].sort(key=lambda c: c['subid'])
        for a, b in zip(n['leaves'], n['leaves'][1:]):
            a['next'] = b
            b['prev'] = a

    # rows: a table's own columns, then the columns of the entries extending it
    for n in nodes:
        if n['kind'] == 'entry':
            n['row_of'] = n
            n['items'] = list(n['leaves'])
    for n in nodes:
        if n['kind'] == 'ext':
            t = tables.get(n['extends'])
            if not t:
                raise DataError(f'{n["name"]} extends unknown table {n["extends"]}')
            n['row_of'] = t
            t['items'] += n['leaves']
    for n in nodes:
        if n['kind'] == 'entry':
            for x in n['extra']:
                n['items'] += tables[x]['leaves']

    # every stored leaf lies inside its row, and no two overlap
    for n in nodes:
        if n['kind'] != 'entry':
            continue
        spans = []
        for l in n['items']:
            if l['parent'].get('row_of') is not n or l['offset'] < 0:
                continue
            size, align = storage(l)
            if l['offset'] % align or l['offset'] + size > n['row_size']:
                raise DataError(f'tag {l["tag"]}: offset {l["offset"]}+{size} outside the '
                                f'{n["row_size"]}-byte row of table {n["table"]}')
            spans.append((l['offset'], l['offset'] + size, l['tag']))
        spans.sort()
        for a, b in zip(spans, spans[1:]):
            if b[0] < a[1]:
                raise DataError(f'tags {a[2]} and {b[2]} overlap in table {n["table"]}')
    # a row's index columns, one a location index word (a text or an
    # address kind takes one column for several words)
    byname = {l['name']: l for l in leaves}
    for n in nodes:
        if n['kind'] != 'entry':
            continue
        n['index_leaves'] = []
        for name in n['index_names']:
            if name not in byname:
                raise DataError(f'table {n["table"]}: index column {name} is no leaf')
            n['index_leaves'].append(byname[name])
        words = n['idx_type'] in (T_UINT2, T_INT32, T_UINT4, T_ENUM, T_IFINDEX)
        if not n['index_leaves'] or (words and len(n['index_leaves']) != n['nidx']):
            raise DataError(f'table {n["table"]}: {len(n["index_leaves"])} index columns for '
                            f'{n["nidx"]} index words')
    for l in leaves:
        if l['offset'] >= 0 and not l['parent'].get('row_of'):
            raise DataError(f'tag {l["tag"]}: has an offset but no row')
    return root, allnodes, tables


FIELDS = ['subid', 'parent', 'base', 'name', 'oid', 'items', 'table', 'nidx', 'idx_type', 'row_element',
          'row_size', 'row_status', 'row_of', 'pname', 'size', 'leaf', 'def', 'ns', 'range', 'prev', 'next', 'offset',
          'children']
EMPTY = {'subid': '0u', 'parent': 'nullptr', 'base': 'nullptr', 'name': 'nullptr', 'oid': 'nullptr',
         'items': 'nullptr', 'table': '0u', 'nidx': '0u', 'idx_type': '0u', 'row_element': '0u',
         'row_size': '0u',
         'row_status': 'nullptr', 'row_of': 'nullptr', 'pname': 'nullptr', 'size': '0u',
         'leaf': '{0u, 0u, nullptr, 0u, 0u, nullptr}', 'def': '{}', 'ns': '{}', 'range': 'nullptr',
         'prev': 'nullptr', 'next': 'nullptr', 'offset': '-1', 'children': 'nullptr'}


def entry_init(w, fields):
    """Every member spelled out: compilers warn about left-out ones."""
    unknown = set(fields) - set(FIELDS)
    if unknown:
        raise DataError(f'unknown fields {unknown}')
    w('    {')
    for f in FIELDS:
        w(f'        .{f} = {fields.get(f, EMPTY[f])},')
    w('    },')


def emit(out, root, allnodes, tables, leaves, enums, meta, meta_enums):
    w = out.append
    w('// Generated by libtagtree/gen_schema.py from libtagtree/data; do not edit.')
    w('#include "libtagtree/schema_data.h"')
    w('')
    w('#include <cstdint>')
    w('')
    w('namespace {')

    def node_ref(n):
        if n is None:
            return 'nullptr'
        if n.get('tag'):
            return f'&oid_leaf_array[{n["tag"] - 1}]'
        return f'&oid_node_array[{n["index"]}]'

    def enum_array(name, table):
        count = max(table) + 1
        w(f'const oid_enum {name}[{count}] = {{')
        for v in range(count):
            if v in table:
                nm, al, disp = table[v]
                w(f'    {{{cstr(nm)}, {cstr(al)}, {cstr(disp)}, "{v}"}},')
            else:
                w('    {nullptr, nullptr, nullptr, nullptr},')
        w('};')
        return count

    enum_counts = {}
    for tag in sorted(enums):
        enum_counts[tag] = enum_array(f'enum_{tag}', enums[tag])
    meta_counts = {}
    for fid in sorted(meta_enums):
        meta_counts[fid] = enum_array(f'meta_enum_{fid}', meta_enums[fid])

    for l in leaves:
        if l['range']:
            lo, hi = l['range']
            w(f'const oid_value range_{l["tag"]}[2] = {{{value_init(l["type"], lo)}, '
              f'{value_init(l["type"], hi)}}};')

    def ptr_list(name, items):
        w(f'const oid_entry *const {name}[] = {{')
        for it in items:
            w(f'    {node_ref(it)},')
        w('    nullptr,')
        w('};')

    for n in allnodes:
        if n['children']:
            ptr_list(f'children_{n["index"]}', n['children'])
        if n['kind'] == 'entry':
            ptr_list(f'items_{n["index"]}', n['items'])
            ptr_list(f'index_{n["index"]}', n['index_leaves'])
    w('}  // namespace')
    w('')

    # nodes
    w(f'const oid_entry oid_node_array[{len(allnodes)}] = {{')
    for n in allnodes:
        entry = n['kind'] == 'entry'
        f = {'subid': f'{n["subid"]}u', 'parent': node_ref(n['parent']), 'name': cstr(n['name']),
             'oid': cstr(n['oid']), 'row_of': node_ref(n.get('row_of'))}
        if entry:
            rs = n['row_status']
            f.update({'items': f'items_{n["index"]}', 'table': f'{n["table"]}u', 'nidx': f'{n["nidx"]}u',
                      'idx_type': f'{n["idx_type"]}u', 'row_element': f'{n["row_element"]}u',
                      'row_size': f'{n["row_size"]}u',
                      'row_status': f'&oid_leaf_array[{rs - 1}]' if rs else 'nullptr'})
        if n['children']:
            f['children'] = f'children_{n["index"]}'
        entry_init(w, f)
    w('};')
    w('')

    def leaf_ops(l):
        return 'oid_unsigned_ops' if l.get('signed') else OPS[l['type']]

    # leaves
    w(f'const oid_entry oid_leaf_array[{len(leaves)}] = {{')
    for l in leaves:
        ty = l['type']
        enum = f'enum_{l["tag"]}' if ty == T_ENUM else 'nullptr'
        count = enum_counts.get(l['tag'], 0)
        entry_init(w, {
            'subid': f'{l["subid"]}u', 'parent': node_ref(l['parent']), 'name': cstr(l['name']),
            'oid': cstr(l['oid']), 'pname': cstr(l['pname']), 'size': f'{l["size"]}u',
            'leaf': f'{{{l["tag"]}u, {ty}u, {enum}, {count}u, 0x{l["flags"]:08x}u, &{leaf_ops(l)}}}',
            'def': value_init(ty, l['default']), 'ns': value_init(ty, l['ns']),
            'range': f'range_{l["tag"]}' if l['range'] else 'nullptr',
            'prev': node_ref(l.get('prev')), 'next': node_ref(l.get('next')), 'offset': str(l['offset'])})
    w('};')
    w('')

    secrets = [l['tag'] for l in leaves if l['secret']]
    w(f'const uint32_t secret_tags[{len(secrets)}] = {{{", ".join(f"{t}u" for t in secrets)}}};')
    w(f'const unsigned secret_tag_count = {len(secrets)};')
    w('')

    w(f'const oid_entry *const oid_table_array[{NTABLES}] = {{')
    for t in range(NTABLES):
        w(f'    {node_ref(tables.get(t))},')
    w('};')
    w('')
    w(f'const oid_entry *const *const oid_table_index_array[{NTABLES}] = {{')
    for t in range(NTABLES):
        w(f'    index_{tables[t]["index"]},' if t in tables else '    nullptr,')
    w('};')
    w('')

    # meta-MIB features and variable nodes
    w(f'const metamib_feature metamib_features[{len(meta) + 1}] = {{')
    w('    {},')
    for i, m in enumerate(meta, 1):
        if m['id'] != i:
            raise DataError(f'metamib.tsv: id {m["id"]} out of order')
        w(f'    {{{m["id"]}, {cstr(m["family"])}, {cstr(m["name"])}, {cstr(m["desc"])}, '
          f'{cstr(m["units"])}, {m["type"]}, {cstr(m["cmd"])}, {m["debug"]}}},')
    w('};')
    w('')
    mnodes = []
    for m in meta:
        ty = META_TYPES[m['type']]
        for variant, suffix in ((1, ''), (2, '-Jumper'), (3, '-Oper')):
            if variant == 1 and m['readonly']:
                continue
            mnodes.append((m, variant, m['var'] + suffix, ty))
    w(f'const oid_entry metamib_node_array[{len(mnodes)}] = {{')
    for m, variant, name, ty in mnodes:
        flags = (F_CONFIGURABLE | F_PLUGIN_RESTORE) if variant == 1 else 0
        if ty == T_ENUM:
            flags |= F_ENUM
            enum, count = f'meta_enum_{m["id"]}', meta_counts[m['id']]
            size = max(14, max(len(t) for e in meta_enums[m['id']].values() for t in e) + 1)
            ns = '0'
        else:
            enum, count = 'nullptr', 0
            size = {T_STRING: 129, T_INT32: 12, T_FLOAT: 32}[ty]
            ns = 'N/A' if ty == T_STRING else None
        dflt = '' if ty == T_STRING else None
        tag = METAMIB_BIT | m['id'] << 2 | variant
        entry_init(w, {
            'name': cstr(name), 'pname': cstr(m['name']), 'size': f'{size}u',
            'leaf': f'{{0x{tag:08x}u, {ty}u, {enum}, {count}u, 0x{flags:08x}u, &{OPS[ty]}}}',
            'def': value_init(ty, dflt), 'ns': value_init(ty, ns)})
    w('};')
    w('')
    index = {(m['id'], v): i for i, (m, v, _, _) in enumerate(mnodes)}
    w('const oid_entry *const metamib_node_by_tag[METAMIB_FEATURES][4] = {')
    w('    {nullptr, nullptr, nullptr, nullptr},')
    for m in meta:
        refs = ['nullptr'] + [f'&metamib_node_array[{index[(m["id"], v)]}]' if (m['id'], v) in index
                              else 'nullptr' for v in (1, 2, 3)]
        w('    {' + ', '.join(refs) + '},')
    w('};')
    w('')

    def meta_list(name, picks):
        w(f'const oid_entry *const {name}[] = {{')
        for key in picks:
            if key in index:
                w(f'    &metamib_node_array[{index[key]}],')
        w('    nullptr,')
        w('};')

    meta_list('metamib_slot_children', [(26, 2), (26, 3)] + [(i, v) for i in (27, 28, 29) for v in (1, 2, 3)])
    meta_list('metamib_port_children', [(i, v) for i in range(1, 26) for v in (1, 2, 3)])
    meta_list('metamib_chassis_children', [(i, v) for i in range(30, 37) for v in (2, 3)])
    w(f'const unsigned metamib_node_count = {len(mnodes)};')


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        nodes, leaves, enums, meta, meta_enums = load(sys.argv[1])
        root, allnodes, tables = build(nodes, leaves, enums, meta)
        out = []
        emit(out, root, allnodes, tables, leaves, enums, meta, meta_enums)
    except (DataError, ValueError, KeyError) as e:
        sys.exit(f'gen_schema: {e}')
    text = '\n'.join(out) + '\n'
    try:
        with open(sys.argv[2], encoding='utf-8') as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(sys.argv[2], 'w', encoding='utf-8') as f:
        f.write(text)


if __name__ == '__main__':
    main()
