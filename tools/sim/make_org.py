#!/usr/bin/env python3
"""Writes an organisation archive as the OA server's "/quorvel/org.php" serves it.

    make_org.py OUT.zip [--users N] [--depts N] [--encoding utf8|gbk]
                        [--entry NAME] [--symlink NAME] [--seed N] [--xml]

The archive holds one XML file ("orgutf8.xml" for UTF-8, "org.xml" for a
file declared "gbk" and written in GB18030, or --entry NAME). Its root element
carries the unit ("a" id, "c" name); departments are "d" elements ("a" id,
"b" name) nested up to six levels; users are "u" elements ("a" id, "b" name,
"c" main role, "c1" further roles, "d" sex, "i" department, "j" telephone,
"k" mobile, "l" e-mail, "m" messenger number, "AVATAR", "avatar_time"), every
tenth user also listed in a second department with "o"="1", every hundredth
with "mobile_is_hidden"="1". --symlink adds a symbolic-link entry of that name.
--xml writes the bare XML file instead of the archive. The same arguments
give the same bytes.
"""
import argparse
import random
import stat
import zipfile
from xml.sax.saxutils import quoteattr


def build(users, depts, seed):
    rnd = random.Random(seed)
    parent = {}
    level = {1: 0}
    shallow = [1]
    for d in range(2, depts + 2):
        # Each department hangs below a recent one, at most six levels deep.
        parent[d] = rnd.choice(shallow[-200:])
        level[d] = level[parent[d]] + 1
        if level[d] < 6:
            shallow.append(d)
    children = {}
    for d, p in parent.items():
        children.setdefault(p, []).append(d)
    members = {}
    for u in range(1, users + 1):
        dept = 2 + (u * 7919) % depts
        members.setdefault(dept, []).append((u, False))
        if u % 10 == 0:
            second = 2 + (u * 104729) % depts
            if second != dept:
                members.setdefault(second, []).append((u, True))
    return children, members


def user_xml(u, dept, further):
    if further:
        return '<u a="%d" o="1" i="%d"/>' % (u, dept)
    attrs = {
        "a": str(u), "b": "用户%d" % u, "c": str(u % 7 + 1), "c1": "%d," % (u % 5 + 10), "d": str(u % 2),
        "i": str(dept), "j": "010-%07d" % u, "k": "13%09d" % u, "l": "u%d@example.org" % u, "m": str(100000 + u),
        "AVATAR": ("%d.png" % u) if u % 3 == 0 else "", "avatar_time": str(1700000000 + u) if u % 3 == 0 else "0",
    }
    if u % 100 == 0:
        attrs["mobile_is_hidden"] = "1"
    return "<u " + " ".join("%s=%s" % (k, quoteattr(v)) for k, v in attrs.items()) + "/>"


def xml_text(users, depts, seed, encoding):
    children, members = build(users, depts, seed)
    out = ['<?xml version="1.0" encoding="%s"?>' % ("gbk" if encoding == "gbk" else "utf-8"), '<o a="1" c="模拟单位">']

    def walk(d):
        # Iterative, in document order: (department, open) pairs.
        stack = [(d, True)]
        while stack:
            node, opening = stack.pop()
            if not opening:
                out.append("</d>")
                continue
            out.append('<d a="%d" b=%s>' % (node, quoteattr("部门%d" % node)))
            for u, further in members.get(node, []):
                out.append(user_xml(u, node, further))
            stack.append((node, False))
            for c in reversed(children.get(node, [])):
                stack.append((c, True))

    for top in children.get(1, []):
        walk(top)
    out.append("</o>")
    return "\n".join(out)


def flood(out, entry, count):
    """A small archive that expands to a huge file of "<u/>", written a piece at a time."""
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo(entry, date_time=(2026, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w") as f:
            f.write(b'<o a="1" c="x">')
            piece = b"<u/>" * 65536
            for _ in range(count // 65536):
                f.write(piece)
            f.write(b"<u/>" * (count % 65536))
            f.write(b"</o>")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--users", type=int, default=50000)
    ap.add_argument("--depts", type=int, default=2000)
    ap.add_argument("--encoding", choices=["utf8", "gbk"], default="utf8")
    ap.add_argument("--entry")
    ap.add_argument("--symlink")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--xml", action="store_true")
    ap.add_argument("--flood", type=int, help="an archive of this many empty user elements instead")
    args = ap.parse_args()
    if args.flood:
        flood(args.out, args.entry or "orgutf8.xml", args.flood)
        return
    text = xml_text(args.users, args.depts, args.seed, args.encoding)
    data = text.encode("gb18030" if args.encoding == "gbk" else "utf-8")
    if args.xml:
        with open(args.out, "wb") as f:
            f.write(data)
        return
    entry = args.entry or ("org.xml" if args.encoding == "gbk" else "orgutf8.xml")
    with zipfile.ZipFile(args.out, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo(entry, date_time=(2026, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)
        if args.symlink:
            link = zipfile.ZipInfo(args.symlink, date_time=(2026, 1, 1, 0, 0, 0))
            link.create_system = 3
            link.external_attr = (stat.S_IFLNK | 0o777) << 16
            z.writestr(link, "/etc/passwd")


if __name__ == "__main__":
    main()
