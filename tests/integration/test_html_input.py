"""Links of an HTML input file (-i FILE -F), with and without a base, from nginx."""

import os
import unittest

from harness import VornTestCase, payload
from servers import NginxServer


class HtmlInput(VornTestCase):

    def setUp(self):
        super().setUp()
        self.srv = NginxServer(self.docroot).start()
        self.addCleanup(self.srv.stop)
        self.files = {name: payload(1000 + i, 40 + i)
                      for i, name in enumerate(["a.bin", "d/b.bin", "c.bin", "d/r.bin", "n.bin"])}
        for name, data in self.files.items():
            self.serve(name, data)

    def page(self, text):
        path = os.path.join(self.tmp, "pages.html")
        with open(path, "w") as fh:
            fh.write(text)
        return path

    def requests(self, count):
        """The requests made so far, sorted, once there are COUNT."""
        return sorted(e["request"] for e in self.srv.wait_log(count))

    def test_relative_links_with_a_base(self):
        page = self.page(
            '<html><a href="a.bin">a</a> <img src=" d/b.bin#frag ">\n'
            f'<a href="{self.srv.url("/c.bin")}">c</a> <a href="mailto:me@h">m</a>\n'
            '<a href="#top">top</a> <a href="">empty</a> <a href="  ">blank</a>\n'
            '<meta http-equiv="refresh" content="0; URL=n.bin"></html>\n')
        r = self.vorn("-nv", "-F", "-B", self.srv.url("/"), "-i", page)
        self.assertExit(r, 0)
        for name in ("a.bin", "b.bin", "c.bin", "n.bin"):
            self.assertSaved(name, self.files[name if name != "b.bin" else "d/b.bin"], result=r)
        self.assertEqual(self.requests(4), ["GET /a.bin HTTP/1.0", "GET /c.bin HTTP/1.0",
                                           "GET /d/b.bin HTTP/1.0", "GET /n.bin HTTP/1.0"])

    def test_a_base_in_the_document(self):
        page = self.page(f'<base href="{self.srv.url("/d/")}"><a href=r.bin>r</a>')
        r = self.vorn("-nv", "-F", "-i", page)
        self.assertExit(r, 0)
        self.assertSaved("r.bin", self.files["d/r.bin"], result=r)
        self.assertEqual(self.requests(1), ["GET /d/r.bin HTTP/1.0"])

    def test_links_without_a_base_are_reported(self):
        page = self.page(f'<a href="a.bin">a</a><a href="{self.srv.url("/c.bin")}">c</a>'
                         '<img src="d/b.bin">')
        r = self.vorn("-nv", "-F", "-i", page)
        self.assertExit(r, 0)
        self.assertLogHas(r, f"Error ({page}): Link a.bin without a base provided.\n")
        self.assertLogHas(r, f"Error ({page}): Link d/b.bin without a base provided.\n")
        self.assertEqual(self.local_files(), ["c.bin"])
        self.assertEqual(self.requests(1), ["GET /c.bin HTTP/1.0"])

        r = self.vorn("-nv", "-F", "-B", "rel/", "-i", page)
        self.assertLogHas(r, f"Error ({page}): Base rel/ relative, without referer URL.\n")

    def test_standard_input(self):
        r = self.vorn("-nv", "-F", "-B", self.srv.url("/d/"), "-i", "-",
                      input=b"<a href=r.bin><a href=/a.bin>")
        self.assertExit(r, 0)
        self.assertSaved("r.bin", self.files["d/r.bin"], result=r)
        self.assertSaved("a.bin", self.files["a.bin"], result=r)


if __name__ == "__main__":
    unittest.main()
