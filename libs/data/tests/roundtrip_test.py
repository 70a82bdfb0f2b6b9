#!/usr/bin/env python3
"""Round trips of the JSON and XML modules against Python's json and
xml.etree.ElementTree.

Python writes a JSON text and an XML parameter file; a WMLScript package
written here reads them through the modules, checks every value it reads
against what Python computes by the modules' conversion rules, writes them
back (decode + encode, parse + saveToFile) and writes documents it builds
itself. Python then parses what the script wrote and compares the trees:
the copies with the originals, the built documents with trees written out
by hand below.

usage: roundtrip_test.py --qxtest QXTEST --qxvm QXVM --stubs STUBS_DIR
"""
import argparse
import json
import math
import os
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "tests"))
import qxtestkit  # noqa: E402

# ---- the documents Python writes ----

JSON_TREE = {
    "name": "Terminal \u00e9 \u20ac \U0001F600",
    "quote": "a \"b\" \\ c / d\n\t\r\b\f\u0001",
    "ints": [0, 1, -1, 2147483647, -2147483647, 123456789],
    "floats": [1.5, -2.25, 0.1, 3.14159265358979, -0.000125, 1e-7, 12345.678901],
    "big": [1e10, -1e10, 2.0, -0.0, 1e300, -2147483648],
    "flags": [True, False, None],
    "empty": {},
    "emptyList": [],
    "nested": {"level1": {"level2": {"list": [1, [2, [3, {"deep": "yes"}]]]}}},
    "mixed": [{"id": 1, "v": "one"}, {"id": 2, "v": None}, "s", 4.5],
}


def xml_tree():
    root = ET.Element("params", {"version": "3", "note": 'a "q" <b> & c\td\ne\rf'})
    root.text = "\n  "
    primary = ET.SubElement(root, "host", {"name": "srv-1", "port": "443"})
    primary.text = "primary & <main> ]]>"
    primary.tail = "\n  "
    backup = ET.SubElement(root, "host", {"name": "srv-2"})
    backup.text = "backup"
    backup.tail = "\n  "
    menu = ET.SubElement(root, "menu", {"title": "Relat\u00f3rio \u20ac"})
    for i, label in enumerate(["D\u00e9bito", "Cr\u00e9dito", "Voucher \u00bd"]):
        item = ET.SubElement(menu, "item", {"n": str(i)})
        item.text = label
    mixed = ET.SubElement(menu, "item", {"n": "mixed"})
    mixed.text = "a"
    bold = ET.SubElement(mixed, "b")
    bold.text = "bold"
    bold.tail = "c"
    ET.SubElement(root, "empty")
    deep = root
    for level in range(60):
        deep = ET.SubElement(deep, "level", {"depth": str(level)})
    deep.text = "bottom"
    return root


# ---- what the script builds, as Python sees it ----

BUILT_JSON = {
    "text": "caf\u00e9 \"q\" \\ /\n",
    "int": -42,
    "yes": True,
    "no": False,
    "list": [1, "two", False, [3, "x"], {"k": [1, 2]}],
    "array": [7, "seven"],
    "doc": {"nested": {"deeper": True}},
}


def built_xml():
    root = ET.Element("config", {"version": "2", "note": 'a "quoted" <value> & more\ttab\nline'})
    net = ET.SubElement(root, "net", {"host": "10.0.0.1"})
    net.text = "port & <443>"
    net.tail = "text with ]]> and 'single'"
    empty = ET.SubElement(root, "empty")
    empty.tail = "caf\u00e9"
    return root


# ---- WMLScript text ----

def literal(value):
    """A WMLScript literal for a string (UTF-8 bytes), integer or boolean."""
    if value is None:
        return "invalid"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return "(-2147483647 - 1)" if value == -2147483648 else str(value)
    out = []
    for byte in value.encode("utf-8"):
        ch = chr(byte)
        if 32 <= byte < 127 and ch not in '"\\':
            out.append(ch)
        else:
            out.append("\\x%02X" % byte)
    return '"' + "".join(out) + '"'


def json_number(value):
    """What get and getAt give for a JSON number: the integer (saturated) when
    it has no fraction, else the "%f" text with a comma."""
    if value == 0 or float(value).is_integer() or math.isinf(value):
        return max(-2147483648, min(2147483647, int(value)))
    return ("%f" % value).replace(".", ",")


def json_checks(expr, value, where, out):
    if isinstance(value, dict):
        out.append('e += check(%s, J#isJson(%s), true);' % (literal(where), expr))
        out.append('e += check(%s, J#count(%s), %d);' % (literal(where + " count"), expr, len(value)))
        for i, (key, member) in enumerate(value.items()):
            out.append('e += check(%s, J#getKey(%s, %d), %s);' % (literal(where + " key"), expr, i, literal(key)))
            json_checks("J#get(%s, %s)" % (expr, literal(key)), member, where + "/" + key, out)
    elif isinstance(value, list):
        out.append('e += check(%s, List.count(%s), %d);' % (literal(where + " count"), expr, len(value)))
        for i, element in enumerate(value):
            json_checks("List.get(%s, %d)" % (expr, i), element, "%s[%d]" % (where, i), out)
    elif isinstance(value, (int, float)) and not isinstance(value, bool):
        out.append('e += check(%s, %s, %s);' % (literal(where), expr, literal(json_number(value))))
    else:
        out.append('e += check(%s, %s, %s);' % (literal(where), expr, literal(value)))


def xml_checks(expr, element, where, out):
    texts = (element.text or "") + "".join(child.tail or "" for child in element)
    out.append('e += check(%s, X#getTag(%s), %s);' % (literal(where + " tag"), expr, literal(element.tag)))
    out.append('e += check(%s, X#count(%s), %d);' % (literal(where + " count"), expr, len(element)))
    out.append('e += check(%s, X#getText(%s), %s);' % (literal(where + " text"), expr, literal(texts)))
    for name, value in element.attrib.items():
        out.append('e += check(%s, X#getAttribute(%s, %s), %s);' %
                   (literal(where + " @" + name), expr, literal(name), literal(value)))
    for i, child in enumerate(element):
        xml_checks("X#childAt(%s, %d)" % (expr, i), child, "%s/%s[%d]" % (where, child.tag, i), out)


SCRIPT = r'''
// Written by roundtrip_test.py: reads and writes the documents Python made.
use url J "package://libs#json/json.wmlsc";
use url X "package://libs#xml/xml.wmlsc";
use url S "package://vm#stream/stream.wmlsc";
use url F "package://vm#stream/file.wmlsc";
use url D "package://vm#stream/data.wmlsc";

function show(v) {
  var t = typeof v;
  if (t == 4) return "invalid";
  if (t == 6) return "(external)";
  if (t == 2) return "\"" + v + "\"";
  return "" + v;
}

function check(what, got, want) {
  if (typeof got == typeof want) {
    if (typeof got == 4) return "";
    if (got == want) return "";
  }
  return what + ": expected " + show(want) + ", got " + show(got) + "; ";
}

function done(errors) {
  if (errors == "") return true;
  return errors;
}

// A host file as a string.
function readAll(name) {
  var f = F#create(name, 128);
  var n = S#available(f);
  var b = Buffer.create(n);
  var at = 0;
  while (at < n) {
    var want = n - at;
    if (want > 16384) want = 16384;
    var got = S#read(f, b, at, want);
    if (got <= 0) break;
    at += got;
  }
  return Buffer.getAsString(b, 0, at);
}

function writeAll(name, text) {
  F#erase(name, 128);
  var f = F#create(name, 129);
  return D#writeString(f, text) == String.length(text);
}

extern function testJsonThrough() {
  var d = J#decode(readAll("py.json"));
  if (!J#isJson(d)) return "py.json does not decode";
  return writeAll("through.json", J#encode(d));
}

extern function testJsonRead() {
  var e = "";
  var d = J#decode(readAll("py.json"));
@JSON_CHECKS@
  return done(e);
}

extern function testJsonBuilt() {
  var d = J#create();
  var e = "";
  e += check("text", J#add(d, "text", "caf\xC3\xA9 \"q\" \\ /\n"), true);
  e += check("int", J#add(d, "int", -42), true);
  e += check("yes", J#add(d, "yes", true), true);
  e += check("no", J#add(d, "no", false), true);
  e += check("skip", J#add(d, "skip", invalid), true);
  var inner = List.create();
  List.add(inner, 3);
  List.add(inner, "x");
  var l = List.create();
  List.add(l, 1);
  List.add(l, "two");
  List.add(l, false);
  List.add(l, inner);
  List.add(l, J#decode("{\"k\":[1,2]}"));
  e += check("list", J#add(d, "list", l), true);
  var a = J#createArray();
  J#add(a, invalid, 7);
  J#add(a, invalid, "seven");
  e += check("array", J#add(d, "array", a), true);
  e += check("doc", J#add(d, "doc", J#decode("{\"nested\":{\"deeper\":true}}")), true);
  e += check("written", writeAll("built.json", J#encode(d)), true);
  return done(e);
}

extern function testXmlThrough() {
  var d = X#parse(F#create("py.xml", 128));
  if (!X#isXml(d)) return "py.xml does not parse";
  F#erase("through.xml", 128);
  return X#saveToFile(d, F#create("through.xml", 129));
}

extern function testXmlRead() {
  var e = "";
  var d = X#parse(F#create("py.xml", 128));
@XML_CHECKS@
  e += check("first host by path", X#getAttribute(X#getChild(d, "params/host"), "name"), "srv-1");
  e += check("first item anywhere", X#getAttribute(X#getChild(d, "item"), "n"), "0");
  e += check("bold by path", X#getText(X#getChild(d, "menu/item/b")), invalid);
  e += check("bold anywhere", X#getText(X#getChild(d, "b")), "bold");
  e += check("deepest", X#getText(X#getChild(d, "level/level/level/level")), "");
  return done(e);
}

extern function testXmlBuilt() {
  var root = X#create("config");
  X#setAttribute(root, "version", "2");
  X#setAttribute(root, "note", "a \"quoted\" <value> & more\ttab\nline");
  var net = X#create("net");
  X#setAttribute(net, "host", "10.0.0.1");
  X#addChild(net, "port & <443>");
  X#addChild(root, net);
  X#addChild(root, "text with ]]> and 'single'");
  X#addChild(root, X#create("empty"));
  X#addChild(root, "caf\xC3\xA9");
  return writeAll("built.xml", X#toString(root));
}
'''


def script_text(xml_reference):
    json_lines, xml_lines = [], []
    json_checks("d", JSON_TREE, "json", json_lines)
    xml_checks("d", xml_reference, "params", xml_lines)
    indent = "  "
    return (SCRIPT.replace("@JSON_CHECKS@", "\n".join(indent + line for line in json_lines))
                  .replace("@XML_CHECKS@", "\n".join(indent + line for line in xml_lines)))


# ---- comparing trees ----

def same_xml(a, b, where, problems):
    if a.tag != b.tag:
        problems.append("%s: tag %r, expected %r" % (where, b.tag, a.tag))
    if a.attrib != b.attrib:
        problems.append("%s: attributes %r, expected %r" % (where, b.attrib, a.attrib))
    if (a.text or "") != (b.text or ""):
        problems.append("%s: text %r, expected %r" % (where, b.text, a.text))
    if (a.tail or "") != (b.tail or ""):
        problems.append("%s: tail %r, expected %r" % (where, b.tail, a.tail))
    if len(a) != len(b):
        problems.append("%s: %d children, expected %d" % (where, len(b), len(a)))
    for i, (x, y) in enumerate(zip(a, b)):
        same_xml(x, y, "%s/%s[%d]" % (where, x.tag, i), problems)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    qxtestkit.qxtest_arguments(parser)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="qx-roundtrip-")
    run = None
    try:
        package = os.path.join(work, "roundtrip")
        os.mkdir(package)
        with open(os.path.join(package, "py.json"), "w", encoding="ascii") as f:
            json.dump(JSON_TREE, f, indent=1)
        with open(os.path.join(package, "py.xml"), "wb") as f:
            f.write(ET.tostring(xml_tree(), encoding="ISO-8859-1"))
        # What a reader makes of py.xml is the reference (line ends, for one, are normalised).
        reference = ET.parse(os.path.join(package, "py.xml")).getroot()
        with open(os.path.join(package, "roundtrip.wmls"), "w", encoding="utf-8") as f:
            f.write(script_text(reference))

        run = qxtestkit.KeptRun(args, package)
        if not run.ok:
            return 1

        problems = []
        with open(run.path("through.json"), encoding="utf-8") as f:
            if json.load(f) != JSON_TREE:
                problems.append("through.json differs from py.json")
        with open(run.path("built.json"), encoding="utf-8") as f:
            got = json.load(f)
            if got != BUILT_JSON:
                problems.append("built.json is %r, expected %r" % (got, BUILT_JSON))
        same_xml(reference, ET.parse(run.path("through.xml")).getroot(), "through.xml", problems)
        same_xml(built_xml(), ET.parse(run.path("built.xml")).getroot(), "built.xml", problems)
        return qxtestkit.report_problems(problems, "round trips agree with Python's json and xml.etree")
    finally:
        qxtestkit.remove_scratch(work, run)


if __name__ == "__main__":
    sys.exit(main())
