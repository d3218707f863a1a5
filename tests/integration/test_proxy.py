"""Proxies: chosen from http_proxy or the httpproxy setting, skipped by no_proxy and -Y off, squid in the middle."""

import os
import unittest

from harness import OLD_TIME, VornTestCase, payload
from servers import PROXY_PASSWORD, PROXY_USER, NginxServer, SquidServer


class ThroughSquid(VornTestCase):

    @classmethod
    def setUpClass(cls):
        cls.squid = SquidServer().start()
        cls.auth_squid = SquidServer(auth=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.squid.stop()
        cls.auth_squid.stop()

    def setUp(self):
        super().setUp()
        self.body = payload(40_000, 21)
        self.serve("p/file.bin", self.body, mtime=OLD_TIME)
        self.origin = NginxServer(self.docroot).start()
        self.addCleanup(self.origin.stop)
        self.target = self.origin.url("/p/file.bin")

    def proxied_requests(self, squid, before):
        return [e for e in squid.access_log()[before:] if e["url"] == self.target]

    def test_proxy_choice(self):
        proxy = self.squid.proxy_url()
        cases = [
            # (name, args, env, through the proxy)
            ("http_proxy", [], {"http_proxy": proxy}, True),
            ("httpproxy setting", ["-e", f"httpproxy={proxy}"], None, True),
            ("setting over the environment", ["-e", f"httpproxy={proxy}"],
             {"http_proxy": "http://127.0.0.1:1/"}, True),
            ("no_proxy names the host", [], {"http_proxy": proxy, "no_proxy": "127.0.0.1"}, False),
            ("no_proxy is a suffix match", [], {"http_proxy": proxy, "no_proxy": "example.com,.0.1"},
             False),
            ("no_proxy of other hosts", [], {"http_proxy": proxy, "no_proxy": "example.com"}, True),
            ("noproxy setting", ["-e", f"httpproxy={proxy}", "-e", "noproxy=127.0.0.1"], None,
             False),
            ("-Y off", ["-Y", "off"], {"http_proxy": proxy}, False),
            ("--proxy=off", ["--proxy=off"], {"http_proxy": proxy}, False),
        ]
        for i, (name, args, env, proxied) in enumerate(cases):
            with self.subTest(name):
                cwd = self.mkdir(f"case-{i}")
                squid_before = len(self.squid.access_log())
                origin_before = len(self.origin.access_log())
                r = self.vorn(*args, self.target, env=env, cwd=cwd)
                if proxied:
                    self.squid.wait_log(squid_before + 1)   # squid may log a moment later
                self.assertExit(r, 0)
                with open(f"{cwd}/file.bin", "rb") as fh:
                    self.assertEqual(fh.read(), self.body)
                self.assertEqual(len(self.origin.access_log()) - origin_before, 1)
                seen = self.proxied_requests(self.squid, squid_before)
                if proxied:
                    self.assertIn("Proxy request sent, awaiting response... 200 OK\n", r.err)
                    self.assertEqual([(e["method"], e["status"]) for e in seen], [("GET", "200")])
                else:
                    self.assertIn("HTTP request sent, awaiting response... 200 OK\n", r.err)
                    self.assertEqual(seen, [])

    def test_proxy_credentials(self):
        squid = self.auth_squid
        port = squid.port
        cases = [
            ("options", ["--proxy-user", PROXY_USER, "--proxy-passwd", PROXY_PASSWORD],
             squid.proxy_url(), True),
            ("commands", ["-e", f"proxyuser={PROXY_USER}", "-e", f"proxypasswd={PROXY_PASSWORD}"],
             squid.proxy_url(), True),
            ("in the proxy URL", [], f"http://{PROXY_USER}:{PROXY_PASSWORD}@127.0.0.1:{port}/", True),
            ("wrong password", ["--proxy-user", PROXY_USER, "--proxy-passwd", "bad"],
             squid.proxy_url(), False),
            ("none", [], squid.proxy_url(), False),
        ]
        for i, (name, args, proxy, ok) in enumerate(cases):
            with self.subTest(name):
                cwd = self.mkdir(f"cred-{i}")
                before = len(squid.access_log())
                r = self.vorn("-t", "2", *args, self.target, env={"http_proxy": proxy}, cwd=cwd)
                squid.wait_log(before + 1)
                seen = self.proxied_requests(squid, before)
                if ok:
                    self.assertExit(r, 0)
                    with open(f"{cwd}/file.bin", "rb") as fh:
                        self.assertEqual(fh.read(), self.body)
                    self.assertEqual(int(os.stat(f"{cwd}/file.bin").st_mtime), OLD_TIME)
                    self.assertEqual([(e["status"], e["user"]) for e in seen], [("200", PROXY_USER)])
                else:
                    self.assertExit(r, 1)
                    self.assertIn("ERROR 407: Proxy Authentication Required.\n", r.err)
                    self.assertEqual([e["status"] for e in seen], ["407"])
                self.assertNotIn(PROXY_PASSWORD, r.err + r.out)
        # The proxy's credentials stay with the proxy.
        self.assertTrue(all(e["authorization"] == "" for e in self.origin.access_log()))

    def test_unusable_proxy_settings(self):
        cases = [
            ("ftp://127.0.0.1/", "Proxy ftp://127.0.0.1/: Must be HTTP.\n"),
            ("http://", "Proxy http://: Invalid host name.\n"),
            ("http://127.0.0.1:0/", "Proxy http://127.0.0.1:0/: Invalid port specification.\n"),
        ]
        for proxy, message in cases:
            with self.subTest(proxy):
                r = self.vorn(self.target, env={"http_proxy": proxy})
                self.assertExit(r, 1)
                self.assertIn(message, r.err)
                self.assertEqual(self.local_files(), [])
        self.assertEqual(self.origin.access_log(), [])


if __name__ == "__main__":
    unittest.main()
