"""What a server can make of the names vorn saves under: no file saved in a run is
replaced with another URL's document (a decoded NUL, two servers of one host, an FTP index
page over a page of the walk)."""

import os

from harness import VornTestCase
from faultserver import FaultServer, document  # noqa: E402 (harness puts the servers on the path)
from servers import NginxServer, ProftpdServer

HTML = "text/html"
ANON = ["-e", "passwd=tester@example.org"]


def page(text):
    return document(text.encode(), content_type=HTML)


class OneNameOneUrl(VornTestCase):

    def test_an_encoded_nul_stays_in_the_name(self):
        # "x%00y.html" once ended the local name at the NUL, which left "index.html": the
        # start page was replaced and the links after it were never read.
        start = '<a href="x%00y.html">nul</a> <a href="after.html">after</a>\n'
        routes = {"/": page(start), "/x%00y.html": page("<p>nul</p>\n"),
                  "/after.html": page("<p>after</p>\n")}
        with FaultServer(routes) as srv:
            r = self.vorn("-r", "-nH", "-e", "robots=off", srv.url("/"))
        self.assertExit(r, 0)
        self.assertSaved("index.html", start.encode(), result=r)
        self.assertSaved("x%00y.html", b"<p>nul</p>\n", result=r)
        self.assertSaved("after.html", b"<p>after</p>\n", result=r)
        self.assertEqual(self.local_files(), ["after.html", "index.html", "x%00y.html"])

    def test_two_servers_of_one_host_keep_two_trees(self):
        with FaultServer({"/": page("<p>one</p>\n")}) as one, \
                FaultServer({"/": page("<p>two</p>\n")}) as two:
            r = self.vorn("-r", "-e", "robots=off", one.url("/"), two.url("/"))
        self.assertExit(r, 0)
        self.assertSaved(f"127.0.0.1:{one.port}/index.html", b"<p>one</p>\n", result=r)
        self.assertSaved(f"127.0.0.1:{two.port}/index.html", b"<p>two</p>\n", result=r)

    def test_links_into_another_port_convert_to_its_tree(self):
        with FaultServer() as srv, FaultServer() as other:
            srv.routes["/a.html"] = page(f'<a href="{other.url("/b.html")}">b</a>\n'
                                         '<a href="/a.html">self</a>\n')
            other.routes["/b.html"] = page(f'<a href="{srv.url("/a.html")}">back</a>\n')
            r = self.vorn("-r", "-k", "-e", "robots=off", srv.url("/a.html"))
        self.assertExit(r, 0)
        mine, theirs = f"127.0.0.1:{srv.port}", f"127.0.0.1:{other.port}"
        # The ":" of a tree's name is encoded: a first segment "127.0.0.1:P" would read
        # as a scheme to a browser.
        self.assertSaved(f"{mine}/a.html", (f'<a href="../127.0.0.1%3A{other.port}/b.html">b</a>\n'
                                            '<a href="a.html">self</a>\n').encode(), result=r)
        self.assertSaved(f"{theirs}/b.html",
                         f'<a href="../127.0.0.1%3A{srv.port}/a.html">back</a>\n'.encode(),
                         result=r)

    def test_an_ftp_index_page_keeps_off_a_page_of_the_walk(self):
        # Without host directories the HTTP page of pub/ and the FTP index page of pub/
        # have one name; the page the walk saved first stays, the index goes beside it.
        anon = self.mkdir("anon")
        os.makedirs(os.path.join(anon, "pub"))
        with open(os.path.join(anon, "pub", "f.txt"), "wb") as fh:
            fh.write(b"over ftp\n")
        ftp = ProftpdServer(anon).start()
        self.addCleanup(ftp.stop)
        listing = ftp.url("/pub/")
        self.serve("index.html", f'<a href="pub/">pub</a> <a href="{listing}">ftp</a>\n'.encode())
        self.serve("pub/index.html", b"<p>the web page of pub</p>\n")
        with NginxServer(self.docroot) as srv:
            r = self.vorn(*ANON, "-r", "-nH", "--follow-ftp", srv.url("/"))
        self.assertExit(r, 0)
        self.assertSaved("pub/index.html", b"<p>the web page of pub</p>\n", result=r)
        index = self.read_local("pub/index.html.1").decode()
        self.assertIn("Index of /pub on 127.0.0.1:", index)
        self.assertIn("f.txt</a>", index)
