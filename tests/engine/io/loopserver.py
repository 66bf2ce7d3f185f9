#!/usr/bin/python3
# A loopback server for the download tests. Usage:
#   loopserver.py http  DIR [CERT KEY]   -> HTTP (HTTPS with a certificate) on 127.0.0.1
#   loopserver.py ftp   DIR USER PASSWORD
# Prints the port it listens on, then serves until killed. Over HTTP, files of
# DIR are served with their length, and these paths behave on purpose:
#   /nolength/NAME   the file without a Content-Length, the connection closed at the end
#   /cut/NAME        announces the file's length, sends half and closes
#   /redirect/NAME   302 to /NAME
#   /slow/NAME       announces the length, sends a byte and waits a minute
#   /trickle/NAME    announces the length, then two bytes a second
#   /steady/NAME     announces the length, then 50 bytes every 10 ms
#   /claims/NAME     announces a length of a terabyte, sends the file and closes
#   /html/NAME       answers 200 with a web page
#   /empty/NAME      answers 200 with an empty body
# As a proxy it takes absolute addresses alike, and answers 401 to a request
# that carries credentials for the server.
import http.server
import os
import ssl
import sys
import time

mode, root = sys.argv[1], sys.argv[2]

if mode == 'ftp':
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
    import logging
    logging.disable(logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_user(sys.argv[3], sys.argv[4], root, perm='elr')
    handler = FTPHandler
    handler.authorizer = authorizer
    server = FTPServer(('127.0.0.1', 0), handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever()
    sys.exit(0)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path
        if path.startswith('http://'):
            if self.headers.get('Authorization'):
                self.send_response(401)
                self.send_header('Content-Length', '0')
                self.end_headers()
                return
            path = '/' + path[7:].split('/', 1)[1]
        parts = path.split('/')
        kind, name = (parts[1], parts[2]) if len(parts) > 2 else ('', parts[1])
        path = os.path.join(root, name)
        if kind == 'redirect':
            self.send_response(302)
            self.send_header('Location', '/' + name)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        if kind in ('html', 'empty'):
            body = b'<!DOCTYPE html>\n<html><body>Sign in first</body></html>' if kind == 'html' else b''
            self.send_response(200)
            self.send_header('Content-Type', 'text/html')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if not os.path.isfile(path):
            body = b'<html>not here</html>'
            self.send_response(404)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        data = open(path, 'rb').read()
        self.send_response(200)
        if kind == 'nolength':
            self.send_header('Connection', 'close')
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
            return
        if kind == 'claims':
            self.send_header('Content-Length', str(10 ** 12))
            self.send_header('Connection', 'close')
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
            return
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        if kind in ('trickle', 'steady'):
            step, pause = (2, 1.0) if kind == 'trickle' else (50, 0.01)
            try:
                for at in range(0, len(data), step):
                    self.wfile.write(data[at:at + step])
                    self.wfile.flush()
                    time.sleep(pause)
            except OSError:
                pass
            self.close_connection = True
            return
        if kind == 'cut':
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if kind == 'slow':
            self.wfile.write(data[:1])
            self.wfile.flush()
            time.sleep(60)
            return
        self.wfile.write(data)


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
