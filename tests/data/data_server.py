#!/usr/bin/env python3
"""A small web server on 127.0.0.1 for the tests of web-fed installers.

It serves the files of --root, and can misbehave on request, chosen by the first
part of the path:

  /files/NAME      the file, with its Content-Length
  /half/NAME       announces the whole file, sends half of it and closes
  /long/NAME       the file and 1000 bytes more, without a Content-Length
  /longer/NAME     the file and 1000 bytes more, announced as such
  /redirect/NAME   302 to /files/NAME
  /slow/NAME       the file in pieces of 1 KiB, 20 ms apart
  anything else    404
  /quit            ends the server

It picks a free port and writes it to --port-file (written beside, then renamed), logs
every request path to --log, and ends by itself after --life seconds whatever happens,
so no test can leave it running.
"""
import argparse
import http.server
import os
import socketserver
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--life", type=float, default=120)
    args = parser.parse_args()

    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def send_body(self, body, length=None, close=False):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if length is not None:
                self.send_header("Content-Length", str(length))
            if close or length is None:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()

        def do_GET(self):
            with log_lock, open(args.log, "a") as log:
                log.write(self.path + "\n")
            parts = self.path.lstrip("/").split("/", 1)
            if parts[0] == "quit":
                self.send_body(b"bye", 3, close=True)
                threading.Thread(target=server.shutdown, daemon=True).start()
                return
            name = os.path.basename(parts[1]) if len(parts) == 2 else ""
            path = os.path.join(args.root, name)
            mode = parts[0]
            if not name or not os.path.isfile(path) or mode not in (
                    "files", "half", "long", "longer", "redirect", "slow"):
                body = b"not here"
                self.send_response(404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            with open(path, "rb") as f:
                data = f.read()
            if mode == "files":
                self.send_body(data, len(data))
            elif mode == "half":
                self.send_body(data[: len(data) // 2], len(data), close=True)
            elif mode == "long":
                self.send_body(data + b"x" * 1000, None)
            elif mode == "longer":
                self.send_body(data + b"x" * 1000, len(data) + 1000)
            elif mode == "redirect":
                self.send_response(302)
                self.send_header("Location", "/files/" + name)
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif mode == "slow":
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                for at in range(0, len(data), 1024):
                    self.wfile.write(data[at:at + 1024])
                    self.wfile.flush()
                    time.sleep(0.02)

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            # A client that stops reading (a cancelled download) is no error here.
            pass

    server = Server(("127.0.0.1", 0), Handler)
    temporary = args.port_file + ".part"
    with open(temporary, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(temporary, args.port_file)
    # The server's life has an end of its own.
    threading.Timer(args.life, lambda: os._exit(0)).start()
    server.serve_forever()
    os._exit(0)


if __name__ == "__main__":
    main()
