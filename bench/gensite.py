#!/usr/bin/env python3
"""Writes a generated site for the mirror benchmark.

    gensite.py DIR PAGES BASE [SEED]

DIR/www gets PAGES pages in a tree up to four directories deep. Page 0 is /index.html;
every other page is linked from the page that a 3-ary tree makes its parent, so every
page is reachable, and from a few random pages besides, about ten links per page in all.
Links are written relative ("../s1/p00017.html", "p00031.html"), root-relative
("/s1/p00017.html") and as full URLs (BASE/s1/p00017.html), some with a "#fragment".
PAGES/10 PNG images are embedded by every third page. robots.txt disallows
/private/, where PAGES/200 linked pages live; PAGES/100 links lead to another host where
nothing listens (127.0.0.2), and a few are mailto: links. The same arguments give the
same bytes. Beside www/: pages.txt, images.txt and private.txt (paths, one a line).
"""

import os
import random
import sys


def main():
    out, pages, base = sys.argv[1], int(sys.argv[2]), sys.argv[3].rstrip("/")
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    www = os.path.join(out, "www")

    def place(i):
        """URL path of page i: a directory per 50 pages, nested up to four deep."""
        if i == 0:
            return "/index.html"
        group, parts = i // 50, []
        while group and len(parts) < 4:
            parts.append(f"s{group % 7}")
            group //= 7
        return "/" + "/".join(parts + [f"p{i:05d}.html"])

    paths = [place(i) for i in range(pages)]
    private = [f"/private/q{i:04d}.html" for i in range(max(1, pages // 200))]
    images = [f"/img/i{i:04d}.png" for i in range(max(1, pages // 10))]
    links = {p: [] for p in paths + private}
    for i in range(1, pages):
        links[paths[(i - 1) // 3]].append(paths[i])
    for p in paths:
        while len(links[p]) < 10:
            links[p].append(rng.choice(paths))
    for n, q in enumerate(private):
        links[paths[rng.randrange(pages)]].append(q)
        links[q].append(paths[n % pages])
    external = [f"http://127.0.0.2:{8000 + i % 10}/ext/e{i}.html" for i in range(max(1, pages // 100))]
    for e in external:
        links[paths[rng.randrange(pages)]].append(e)

    def href(page, target):
        if "://" in target:
            return target
        style = rng.randrange(4)
        if style == 0:
            return base + target
        if style == 1:
            return target
        rel = os.path.relpath(target, os.path.dirname(page))
        return rel if style == 2 or rel.startswith("..") else "./" + rel

    embeds = {paths[k]: images[(k // 3) % len(images)] for k in range(0, pages, 3)}
    for page, targets in links.items():
        lines = [f"<html><head><title>{page}</title></head><body>", f"<h1>{page}</h1>"]
        for k, target in enumerate(targets):
            fragment = f"#s{k}" if rng.random() < 0.2 and "://" not in target else ""
            lines.append(f'<p>Text {k} of {page}: <a href="{href(page, target)}{fragment}">link {k}</a></p>')
        if page in embeds:
            lines.append(f'<img src="{href(page, embeds[page])}" alt="">')
        if rng.random() < 0.05:
            lines.append('<a href="mailto:someone@example.org">mail</a>')
        lines.append("</body></html>")
        path = os.path.join(www, page.lstrip("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as fh:
            fh.write("\n".join(lines) + "\n")
    for n, img in enumerate(images):
        path = os.path.join(www, img.lstrip("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as fh:
            fh.write(b"\x89PNG\r\n\x1a\n" + random.Random(n).randbytes(2000 + n % 3000))
    with open(os.path.join(www, "robots.txt"), "w") as fh:
        fh.write("User-agent: *\nDisallow: /private/\n")
    for name, items in (("pages.txt", paths), ("images.txt", images), ("private.txt", private)):
        with open(os.path.join(out, name), "w") as fh:
            fh.write("\n".join(items) + "\n")
    mtime = 1577836800  # 2020-01-01
    for dirpath, _dirs, files in os.walk(www):
        for f in files:
            os.utime(os.path.join(dirpath, f), (mtime, mtime))


if __name__ == "__main__":
    main()
