# SPDX-License-Identifier: GPL-3.0-or-later
"""Serves a folder over HTTP on 127.0.0.1 for the update tests.

Prints the chosen port on the first line of stdout. A file F may be held
back mid-body: when F.hold exists (holding a byte count N), the server sends
the headers and the first N bytes, then waits until F.go exists (at most
30 s) before it sends the rest.
"""
import functools
import http.server
import os
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass

    def copyfile(self, source, outputfile):
        path = self.translate_path(self.path)
        hold = path + ".hold"
        if not os.path.exists(hold):
            return super().copyfile(source, outputfile)
        with open(hold) as f:
            first = int(f.read().strip() or "0")
        outputfile.write(source.read(first))
        outputfile.flush()
        deadline = time.monotonic() + 30
        while not os.path.exists(path + ".go") and time.monotonic() < deadline:
            time.sleep(0.01)
        while True:
            piece = source.read(4096)
            if not piece:
                break
            outputfile.write(piece)


def main():
    directory = sys.argv[1]
    handler = functools.partial(Handler, directory=directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
