"""Smaller things a server can do with links, redirections and listings: a robots file
redirected to another host, a Location that names a host ("//host/x"), escapes that
make two resources one ("a%3Fx" and "a?x"), and a listing in a layout not read here."""

from harness import VornTestCase
from faultserver import FaultServer, document, redirect  # noqa: E402 (harness puts the servers on the path)
from ftpfault import FtpFaultServer  # noqa: E402
from servers import NginxServer

HTML = "text/html"


def page(text):
    return document(text.encode(), content_type=HTML)


class Redirections(VornTestCase):

    def test_a_robots_file_stays_on_hosts_the_walk_may_enter(self):
        # The other host's rules would forbid everything: followed, they would stop the walk.
        with FaultServer(host="127.0.0.2") as other:
            other.routes["/robots.txt"] = document(b"User-agent: *\nDisallow: /\n",
                                                   content_type="text/plain")
            target = other.url("/robots.txt")
            routes = {"/": page('<a href="a.html">a</a>\n'), "/a.html": page("<p>a</p>\n"),
                      "/robots.txt": redirect(302, target)}
            with FaultServer(routes) as srv:
                r = self.vorn("-r", "-nh", srv.url("/"))
                self.assertExit(r, 0)
                self.assertLogHas(r, f"Redirection to {target} not followed.\n")
                self.assertEqual(other.requests, [])
                self.assertSaved(f"127.0.0.1:{srv.port}/a.html", b"<p>a</p>\n", result=r)
                # With -H that host may be walked: its rules are the ones read, and they
                # forbid a.html.
                before = len(srv.requests)
                spans = self.vorn("-r", "-nh", "-H", srv.url("/"), cwd=self.mkdir("h"))
                self.assertExit(spans, 0)
                self.assertEqual([q.path for q in other.requests], ["/robots.txt"])
                self.assertEqual([q.path for q in srv.requests[before:]], ["/", "/robots.txt"])

    def test_a_network_path_location_names_a_host(self):
        with FaultServer({"/x": document(b"there\n")}, host="127.0.0.2") as other:
            with FaultServer({"/go": redirect(302, f"//127.0.0.2:{other.port}/x")}) as srv:
                r = self.vorn(srv.url("/go"))
                asked = [q.target for q in srv.requests]
        self.assertExit(r, 0)
        self.assertEqual(asked, ["/go"])
        self.assertEqual([q.target for q in other.requests], ["/x"])
        self.assertLogHas(r, f"Location: //127.0.0.2:{other.port}/x [following]\n")
        self.assertSaved("go", b"there\n", result=r)


class Escapes(VornTestCase):

    def test_encoded_slash_and_question_mark_stay_in_the_request(self):
        start = ('<a href="a%3Fx">escaped</a> <a href="a?x">query</a>\n'
                 '<a href="d%2Fe.html">slash</a> <a href="d/e.html">directory</a>\n')
        routes = {"/": page(start), "/a%3Fx": document(b"escaped\n"), "/a?x": document(b"query\n"),
                  "/d%2Fe.html": document(b"one name\n"), "/d/e.html": document(b"in d\n")}
        with FaultServer(routes) as srv:
            r = self.vorn("-r", "-nH", "-e", "robots=off", srv.url("/"))
            asked = sorted(q.target for q in srv.requests)
        self.assertExit(r, 0)
        self.assertEqual(asked, ["/", "/a%3Fx", "/a?x", "/d%2Fe.html", "/d/e.html"])
        self.assertSaved("a%3Fx", b"escaped\n", result=r)
        self.assertSaved("a?x", b"query\n", result=r)
        self.assertSaved("d%2Fe.html", b"one name\n", result=r)
        self.assertSaved("d/e.html", b"in d\n", result=r)

    def test_nginx_gets_the_escape_as_written(self):
        self.serve("a?x", b"a file with a question mark\n")
        with NginxServer(self.docroot) as srv:
            r = self.vorn(srv.url("/a%3Fx"))
            [entry] = srv.wait_log(1)
        self.assertExit(r, 0)
        self.assertEqual(entry["request"], "GET /a%3Fx HTTP/1.0")
        self.assertSaved("a%3Fx", b"a file with a question mark\n", result=r)


class ForeignListings(VornTestCase):

    def test_a_listing_layout_not_read_here_is_named(self):
        listings = {
            "dos": "01-31-99  10:00AM       <DIR>          pub\r\n"
                   "03-05-01  02:07PM              1234 a.txt\r\n",
            "vms": "\r\nDirectory DISK$ANON:[ANON]\r\n\r\n"
                   "README.TXT;1           2/4      5-MAR-1999 14:07:00  [ANON]  (RWED,RWED,RE,)\r\n",
        }
        with FtpFaultServer(listings=listings) as srv:
            dos = self.vorn("-r", "-nH", srv.url("dos/"))
            vms = self.vorn(srv.url("vms/"))
        self.assertLogHas(dos, "dos/.listing: the listing is in the MS-DOS layout, which is not read "
                               "here (only the Unix \"ls -l\" one is); no entries taken from it.\n")
        self.assertLogHas(vms, "the listing is in the VMS layout, which is not read here")
