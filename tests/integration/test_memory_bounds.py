"""Memory in proportion to what is kept, not to what a server sends: an FTP listing is cut
at its bounds (bytes and entries), and the links of an HTML page are read in bounded
pieces, however large the page. The peak is the process's own VmHWM (as GNU time reads
it from its wait4), asserted far under the size of what the server sent."""

import os
import unittest

from harness import VornTestCase
from ftpfault import FtpFaultServer  # noqa: E402 (harness puts the servers on the path)
from servers import NginxServer, ProftpdServer

MIB = 1 << 20
LIST_BYTES = 16 * MIB          # FTP_LS_MAX_BYTES
LIST_ENTRIES = 100_000         # FTP_LS_MAX_ENTRIES
ANON = ["-e", "passwd=tester@example.org"]


def listing_lines(first, count):
    return "".join(f"-rw-r--r--   1 ftp      ftp             7 Sep  9  2001 file{n:07d}\r\n"
                   for n in range(first, first + count)).encode()


def endless_listing(limit=1 << 30):
    """A listing that goes on for LIMIT bytes (a gigabyte): no directory is that long."""
    def chunks():
        sent, n = 0, 0
        while sent < limit:
            block = listing_lines(n, 2000)
            n += 2000
            sent += len(block)
            yield block
    return chunks


class ListingBounds(VornTestCase):

    def test_an_endless_listing_is_cut_at_its_bound(self):
        with FtpFaultServer(listings={"pub": endless_listing()}) as srv:
            index, index_peak = self.vorn_peak("-t", "3", srv.url("pub/"))
            walk, walk_peak = self.vorn_peak("-r", "-t", "3", srv.url("pub/"), cwd=self.mkdir("walk"))
            sent = srv.listing_bytes
            lists = srv.commands().count("LIST")
        cut = ("the listing is longer than 16,777,216 bytes; it is cut there and not used, "
               "closing control connection.\n")
        self.assertExit(index, 1)
        self.assertLogHas(index, f".listing: {cut}")
        self.assertFalse(os.path.exists(self.local("index.html")))
        self.assertLogHas(walk, cut)
        # Not retried: one LIST for each run.
        self.assertEqual(lists, 2)
        self.assertFalse(os.path.exists(self.local(".listing")))
        # The server got 16 MiB and more of the listing to the socket each time; the
        # process held a small part of one.
        self.assertGreater(sent, 2 * LIST_BYTES)
        print(f"\nendless listing: peak {index_peak} KiB (index page), {walk_peak} KiB (-r); "
              f"{sent // MIB} MiB sent", flush=True)
        self.assertLess(index_peak, LIST_BYTES // 1024 // 2)
        self.assertLess(walk_peak, LIST_BYTES // 1024 // 2)

    def test_too_many_entries_from_proftpd(self):
        anon = self.mkdir("anon")
        big = os.path.join(anon, "big")
        os.makedirs(big)
        for n in range(LIST_ENTRIES + 1):
            os.close(os.open(os.path.join(big, f"f{n:06d}"), os.O_CREAT | os.O_WRONLY, 0o644))
        fits = os.path.join(anon, "fits")
        os.makedirs(fits)
        for n in range(LIST_ENTRIES):
            os.close(os.open(os.path.join(fits, f"f{n:06d}"), os.O_CREAT | os.O_WRONLY, 0o644))
        with ProftpdServer(anon) as srv:
            over, _ = self.vorn_peak(*ANON, srv.url("/big/"))
            just, peak = self.vorn_peak(*ANON, srv.url("/fits/"))
        self.assertExit(over, 1)
        self.assertLogHas(over, ".listing: the listing has more than 100,000 entries; it is not used.\n")
        self.assertFalse(os.path.exists(self.local("index.html.1")))
        self.assertExit(just, 0)
        with open(self.local("index.html"), encoding="latin-1") as fh:
            page = fh.read()
        self.assertEqual(page.count("File        <a href="), LIST_ENTRIES)
        print(f"\n100,000 entries: peak {peak} KiB for a page of {len(page) // 1024} KiB", flush=True)
        # The entries are kept (about 130 bytes each); the page is written line by line.
        self.assertLess(peak * 1024, 32 * MIB)


class PageBounds(VornTestCase):
    """A page of 256 MiB: its links are read in pieces and at most 100,000 of them kept,
    and -k rewrites it a piece at a time."""

    PAGE = 256 * MIB

    def write_page(self, rel, head, unit, tail=b""):
        path = os.path.join(self.docroot, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        block = unit * (MIB // len(unit))
        with open(path, "wb") as fh:
            fh.write(head)
            written = len(head)
            while written < self.PAGE:
                fh.write(block)
                written += len(block)
            fh.write(tail)
        return written + len(tail)

    def test_a_page_of_links(self):
        # Ten million links to pages of a directory the walk leaves out (-X), after one
        # to a page it saves, which -k then converts.
        size = self.write_page("big.html", b'<a href="/a.html">a</a>\n',
                               b'<a href="/p/0000000.html">x</a>\n')
        self.serve("a.html", b"<p>a</p>\n")
        with NginxServer(self.docroot) as srv:
            r, peak = self.vorn_peak("-r", "-k", "-nH", "-X", "/p", "-e", "robots=off",
                                     srv.url("/big.html"))
        self.assertExit(r, 0)
        self.assertLogHas(r, "big.html: only the first 100,000 links of the page are kept (or "
                             "33,554,432 bytes of them); the rest are left out.\n")
        self.assertEqual(os.path.getsize(self.local("big.html")), size - len("/a.html") + len("a.html"))
        with open(self.local("big.html"), "rb") as fh:
            want = b'<a href="a.html">a</a>\n<a href="/p/0000000.html">x</a>\n'
            self.assertEqual(fh.read(len(want)), want)
        os.unlink(self.local("big.html"))
        print(f"\n256 MiB page of links: peak {peak} KiB", flush=True)
        self.assertLess(peak * 1024, 96 * MIB)

    def test_a_page_of_one_endless_value(self):
        # "<a href=" and no end: the value is read to the end of the page, never kept.
        self.write_page("v.html", b"<a href=", b"a" * 4096)
        with NginxServer(self.docroot) as srv:
            r, peak = self.vorn_peak("-r", "-nH", "-e", "robots=off", srv.url("/v.html"))
        self.assertExit(r, 0)
        self.assertEqual(r.err.count("--  http"), 1, r)  # no link followed: only the page itself
        os.unlink(self.local("v.html"))
        print(f"\n256 MiB page of one value: peak {peak} KiB", flush=True)
        self.assertLess(peak * 1024, 96 * MIB)


if __name__ == "__main__":
    unittest.main()
