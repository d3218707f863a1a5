"""A real HTML tree that nobody here wrote (the aptitude manual a Debian package installs),
served by nginx, mirrored with -r -k, and checked by a link checker of our own: every link
of the copy that points into the site resolves to a saved file with the server's bytes."""

import os
import posixpath
import shutil
import unittest
from html.parser import HTMLParser
from urllib.parse import unquote, urldefrag, urlsplit

from harness import VornTestCase
from servers import NginxServer

MANUAL = "/usr/share/doc/aptitude/html/en"
HOST = "127.0.0.1"

# The tag and attribute pairs the mirror follows; <link> (style sheets) is not among them.
LINK_ATTRIBUTES = {("a", "href"), ("img", "src"), ("frame", "src"), ("iframe", "src"),
                   ("area", "href"), ("body", "background"), ("script", "src"),
                   ("embed", "src"), ("input", "src")}


class Links(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if (tag, name) in LINK_ATTRIBUTES and value:
                self.links.append(value.strip())


def links_of(path):
    parser = Links()
    with open(path, encoding="utf-8", errors="replace") as fh:
        parser.feed(fh.read())
    return parser.links


@unittest.skipUnless(os.path.isdir(MANUAL), "aptitude-doc-en is not installed (scripts/install-deps)")
class MirroredManual(VornTestCase):

    def setUp(self):
        super().setUp()
        shutil.copytree(MANUAL, os.path.join(self.docroot, "manual"))
        self.srv = NginxServer(self.docroot).start()
        self.addCleanup(self.srv.stop)
        # A front page of our own with the links a converted copy must rewrite: full and
        # root-relative URLs into the manual.
        with open(os.path.join(self.docroot, "index.html"), "w") as fh:
            fh.write(f'<a href="/manual/index.html">manual</a>\n'
                     f'<a href="{self.srv.url("/manual/ch01.html")}#intro">chapter 1</a>\n'
                     f'<img src="{self.srv.url("/manual/images/home.gif")}">\n')

    def server_file(self, path):
        """The file of the docroot that a URL path names, or None."""
        rel = unquote(path).lstrip("/")
        full = os.path.join(self.docroot, rel)
        if os.path.isdir(full):
            full = os.path.join(full, "index.html")
        return full if os.path.isfile(full) else None

    def test_every_link_into_the_site_resolves(self):
        r = self.vorn("-r", "-k", "-l", "inf", "-nv", self.srv.url("/index.html"), timeout=300)
        self.assertExit(r, 0)
        root = os.path.join(self.cwd, f"{HOST}:{self.srv.port}")
        saved = {os.path.relpath(os.path.join(d, f), root)
                 for d, _dirs, files in os.walk(root) for f in files}
        pages = [p for p in saved if p.endswith(".html")]
        self.assertGreater(len(pages), 80)

        site = urlsplit(self.srv.url("/"))
        checked = 0
        problems = []
        for page in sorted(pages):
            for link in links_of(os.path.join(root, page)):
                target, _fragment = urldefrag(link)
                if not target:
                    continue
                parts = urlsplit(target)
                if parts.scheme or parts.netloc:
                    # An absolute link left in the copy must lead out of the site, or to
                    # something the server does not have.
                    if parts.netloc == site.netloc and self.server_file(parts.path):
                        problems.append(f"{page}: {link} still points at the server")
                    continue
                if target.startswith("/"):
                    if self.server_file(target):
                        problems.append(f"{page}: {link} is not relative to the copy")
                    continue
                local = posixpath.normpath(posixpath.join(posixpath.dirname(page), unquote(target)))
                if self.server_file("/" + local) is None:
                    continue  # a link the manual itself gets wrong
                checked += 1
                if local not in saved:
                    problems.append(f"{page}: {link} -> {local} was not saved")
                    continue
                with open(os.path.join(root, local), "rb") as fh:
                    mine = fh.read()
                if not local.endswith(".html"):
                    with open(self.server_file("/" + local), "rb") as fh:
                        self.assertEqual(mine, fh.read(), local)
        self.assertEqual(problems, [])
        self.assertGreater(checked, 1000)
        # Our own page was rewritten; the manual's relative links needed no change.
        with open(os.path.join(root, "index.html")) as fh:
            self.assertEqual(fh.read(), '<a href="manual/index.html">manual</a>\n'
                                        '<a href="manual/ch01.html#intro">chapter 1</a>\n'
                                        '<img src="manual/images/home.gif">\n')
        for page in pages:
            if page.startswith("manual/"):
                with open(os.path.join(root, page), "rb") as fh, \
                        open(os.path.join(self.docroot, page), "rb") as orig:
                    self.assertEqual(fh.read(), orig.read(), page)


if __name__ == "__main__":
    unittest.main()
