"""Reads the main page's debug section with Python's html.parser, as a browser would build it,
and checks what the browser application relies on: one hidden-by-stylesheet container holding
the log box, its controls, 27 record-type blocks with empty tables in their order, and the
log's script last. Prints each fault found, or "OK"."""

import sys
from html.parser import HTMLParser

CODES = ("DS OC SC SD SR GR GN VS DT DG SN DN LSN LDN DR TA TM PI PR MCF ES WO CD CX FT "
         "SYNC ERR").split()
VOID = {"br", "input", "meta", "img", "hr", "link"}


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent = tag, dict(attrs), parent
        self.attr_list = attrs
        self.children = []  # Nodes and texts in their order

    def elements(self, tag=None):
        for child in self.children:
            if isinstance(child, Node):
                if tag is None or child.tag == tag:
                    yield child
                yield from child.elements(tag)

    def kids(self):
        return [c for c in self.children if isinstance(c, Node)]

    def text(self):
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)


class Tree(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("#root", [], None)
        self.at = self.root
        self.faults = []
        self.comments = []

    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs, self.at)
        self.at.children.append(node)
        if tag not in VOID:
            self.at = node

    def handle_startendtag(self, tag, attrs):
        self.at.children.append(Node(tag, attrs, self.at))

    def handle_endtag(self, tag):
        if self.at.tag != tag:
            self.faults.append(f"end tag </{tag}> closes <{self.at.tag}>")
            return
        self.at = self.at.parent

    def handle_data(self, data):
        self.at.children.append(data)

    def handle_comment(self, data):
        self.comments.append(data)


def check(text):
    tree = Tree()
    tree.feed(text)
    tree.close()
    faults = tree.faults
    if tree.at is not tree.root:
        faults.append(f"<{tree.at.tag}> left open")
    if tree.comments != [" DEBUG SECTION"]:
        faults.append(f"comments {tree.comments}")
    top = tree.root.kids()
    if [n.tag for n in top] != ["div"] or top[0].attrs != {"id": "debug-div"}:
        return faults + ["not one container div#debug-div (only its id: the stylesheet hides it)"]
    ids = [n.attrs["id"] for n in tree.root.elements() if "id" in n.attrs]
    if len(ids) != len(set(ids)):
        faults.append("ids not unique")
    by_id = {n.attrs["id"]: n for n in tree.root.elements() if "id" in n.attrs}
    div = top[0]
    if [n.tag for n in div.kids()] != ["div", "div", "script"] or div.kids()[1] is not by_id.get(
            "echo-log"):
        faults.append("container is not spacer, echo-log, script")
    log = by_id.get("consoleLog")
    if log is None or log.tag != "div" or log.children:
        faults.append("consoleLog is not an empty div")
    clear = by_id.get("clearLogBut")
    if clear is None or clear.tag != "button" or clear.text() != "Clear log" or \
            "onclick" in clear.attrs or "type" in clear.attrs:
        faults.append("clearLogBut")
    flag = by_id.get("checkLogFlag")
    if flag is None or flag.tag != "input" or flag.attr_list != [
            ("id", "checkLogFlag"), ("type", "checkbox"), ("name", ""), ("value", "false"),
            ("onclick", "fnupdate_logflag(this)")]:
        faults.append("checkLogFlag is not an unchecked checkbox of value \"false\"")
    update_all = [b for b in div.elements("button") if b.text() == "[F2] UPDATE ALL"]
    if len(update_all) != 1 or update_all[0].attrs != {"type": "button",
                                                       "onclick": "fnshow_update_all(true)"}:
        faults.append("update-all button")

    blocks = [n for n in div.elements("div") if n.attrs.get("class") == "outter"]
    if len(blocks) != len(CODES):
        faults.append(f"{len(blocks)} blocks")
    for code, block in zip(CODES, blocks):
        x = code.lower()
        inner, button = (block.kids() + [None, None])[:2]
        tables = inner.kids() if inner is not None else []
        want = [("t_%s_idx" % x, "t1", code + "_KEY", "tb1"), ("t_%s" % x, "t2", code, "tb2")]
        got = [(t.attrs.get("id"), t.attrs.get("class"),
                t.kids()[0].text() if t.kids() and t.kids()[0].tag == "caption" else None,
                t.kids()[1].attrs.get("class") if len(t.kids()) == 2 and t.kids()[1].tag ==
                "tbody" and not t.kids()[1].children else None) for t in tables]
        if len(block.kids()) != 2 or inner.attrs != {"class": "inner"} or got != want:
            faults.append(f"block {code}: {got}")
        if button is None or button.attrs != {"class": "updatelogbutton",
                                              "onclick": f"fnshow_update('{code}',true)"} \
                or button.text() != "UPDATE":
            faults.append(f"update button of {code}")
    tables = list(div.elements("table"))
    bodies = [t for t in div.elements("tbody") if not t.children]
    if len(tables) != 54 or len(bodies) != 54:
        faults.append(f"{len(tables)} tables, {len(bodies)} empty bodies")
    script = div.kids()[-1]
    if script.attrs != {"type": "text/javascript"} or \
            "function debug_print(message)" not in script.text() or \
            "function clearLog()" not in script.text():
        faults.append("script")
    return faults


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        faults = check(f.read())
    for fault in faults:
        print("FAULT", fault)
    if not faults:
        print("OK")


if __name__ == "__main__":
    main()
