"""A walk with no depth limit down a chain of pages far deeper than any call stack, made
by the fault server on request."""

import unittest

from harness import VornTestCase
from faultserver import FaultServer, chain_pages


class DeepChain(VornTestCase):

    def test_a_hundred_thousand_levels(self):
        count = 100_000
        with FaultServer(default=chain_pages(count), threaded=False) as srv:
            r = self.vorn("-r", "-q", "-l", "inf", "--delete-after", "-e", "robots=off",
                          srv.url("/chain/1.html"), timeout=900)
            self.assertExit(r, 0)
            self.assertEqual(len(srv.requests), count)
            self.assertEqual(srv.requests[-1].path, f"/chain/{count}.html")
        self.assertEqual(self.local_files(), [])


if __name__ == "__main__":
    unittest.main()
