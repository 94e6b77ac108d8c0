#!/usr/bin/env python3
"""Reads the DOM that a browser rendered (chromium --dump-dom) and prints what a person sees:

  TEXT <line>          the text of each heading, paragraph and list item, white space collapsed
                       as the browser shows it
  LINK <text>\t<href>  each link with its text and its target made absolute against --base
  ELEMENT <name>       each kind of element in the body, once

so that a shell test can look for exact lines.
"""
import argparse
import sys
from html.parser import HTMLParser
from urllib.parse import urljoin

BLOCKS = {"h1", "p", "li", "ul", "body"}


class Seen(HTMLParser):
    def __init__(self, base):
        super().__init__(convert_charrefs=True)
        self.base = base
        self.lines = []
        self.line = []
        self.links = []
        self.link = None
        self.elements = []
        self.in_body = False
        self.hidden = 0

    def flush(self):
        text = " ".join("".join(self.line).split())
        if text:
            self.lines.append(text)
        self.line = []

    def handle_starttag(self, tag, attrs):
        if tag == "body":
            self.in_body = True
        if tag in ("title", "script", "style", "head"):
            self.hidden += 1
        if self.in_body and tag not in self.elements:
            self.elements.append(tag)
        if tag in BLOCKS:
            self.flush()
        if tag == "a":
            self.link = [dict(attrs).get("href", ""), []]

    def handle_endtag(self, tag):
        if tag in ("title", "script", "style", "head"):
            self.hidden = max(0, self.hidden - 1)
        if tag == "a" and self.link:
            text = " ".join("".join(self.link[1]).split())
            self.links.append((text, urljoin(self.base, self.link[0])))
            self.link = None
        if tag in BLOCKS:
            self.flush()

    def handle_data(self, data):
        if self.hidden or not self.in_body:
            return
        self.line.append(data)
        if self.link:
            self.link[1].append(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dom")
    parser.add_argument("--base", required=True)
    args = parser.parse_args()
    seen = Seen(args.base)
    with open(args.dom, encoding="utf-8") as f:
        seen.feed(f.read())
    seen.close()
    seen.flush()
    out = sys.stdout
    for line in seen.lines:
        out.write("TEXT " + line + "\n")
    for text, href in seen.links:
        out.write("LINK " + text + "\t" + href + "\n")
    for name in seen.elements:
        out.write("ELEMENT " + name + "\n")


if __name__ == "__main__":
    main()
