"""The soundness of a saved Word package, as Word judges it rather than python-docx.

python-docx opens files that Word refuses: a part that is not well-formed XML, an element whose
namespace prefix is not declared, a relationship id that resolves to nothing, to a part missing
from the package, or to a part of the wrong kind (a picture pointing at the font table).
"""

import posixpath
import zipfile

from lxml import etree

R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PACKAGE_RELS = "http://schemas.openxmlformats.org/package/2006/relationships"
CONTENT_TYPES = "http://schemas.openxmlformats.org/package/2006/content-types"

# The relationship kind an element's reference must have, by the element's local name.
EXPECTED_KIND = {
    ("blip", "embed"): "image",
    ("imagedata", "id"): "image",
    ("hyperlink", "id"): "hyperlink",
    ("hlinkClick", "id"): "hyperlink",
    ("headerReference", "id"): "header",
    ("footerReference", "id"): "footer",
}


def rels_name(part):
    folder, name = posixpath.split(part)
    return posixpath.join(folder, "_rels", name + ".rels")


def read_relationships(archive, part):
    """{id: (kind, target part or URL, external)} of a part."""
    name = rels_name(part)
    if name not in archive.namelist():
        return {}
    relationships = {}
    for rel in etree.fromstring(archive.read(name)):
        external = rel.get("TargetMode") == "External"
        target = rel.get("Target")
        if not external:
            target = posixpath.normpath(posixpath.join(posixpath.dirname(part), target)).lstrip("/")
        relationships[rel.get("Id")] = (rel.get("Type").rsplit("/", 1)[-1], target, external)
    return relationships


def package_problems(source):
    """Every fault of the package at source (a path or a binary file object), as texts."""
    problems = []
    with zipfile.ZipFile(source) as archive:
        names = set(archive.namelist())
        types = etree.fromstring(archive.read("[Content_Types].xml"))
        defaults = {d.get("Extension").lower() for d in types.iter("{%s}Default" % CONTENT_TYPES)}
        overrides = {o.get("PartName").lstrip("/") for o in types.iter("{%s}Override" % CONTENT_TYPES)}
        for name in sorted(names):
            if name.endswith("/"):
                continue
            if name not in overrides and name.rsplit(".", 1)[-1].lower() not in defaults:
                problems.append("%s has no content type" % name)
            if not name.endswith((".xml", ".rels")):
                continue
            try:
                root = etree.fromstring(archive.read(name))
            except etree.XMLSyntaxError as error:
                problems.append("%s is not well-formed: %s" % (name, error))
                continue
            if name.endswith(".rels"):
                continue
            relationships = read_relationships(archive, name)
            for element in root.iter():
                if not isinstance(element.tag, str):
                    continue
                for attribute, value in element.attrib.items():
                    if not attribute.startswith("{%s}" % R):
                        continue
                    local = attribute.split("}")[1]
                    where = "%s %s@r:%s=%s" % (name, etree.QName(element).localname, local, value)
                    if value not in relationships:
                        problems.append(where + " resolves to nothing")
                        continue
                    kind, target, external = relationships[value]
                    expected = EXPECTED_KIND.get((etree.QName(element).localname, local))
                    if expected and kind != expected:
                        problems.append("%s is a %s relationship, not %s" % (where, kind, expected))
                    if not external and target not in names:
                        problems.append("%s points to the missing part %s" % (where, target))
    return problems


def assert_sound_docx(source):
    """Fails with every fault found when the Word package at source is not sound."""
    problems = package_problems(source)
    assert not problems, "unsound Word package:\n" + "\n".join(problems)
