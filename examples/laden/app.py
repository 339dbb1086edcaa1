"""Der Laden: eine Seite und ein Gesundheitspfad. Startet auch ohne Datenbank, damit der
Probelauf vor der Umschaltung gelingt."""
import http.server
import os


class Laden(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        text = b"ok\n" if self.path == "/gesund" else "Willkommen im Laden.\n".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.end_headers()
        self.wfile.write(text)


if __name__ == "__main__":
    port = int(os.environ.get("PORT", "8000"))
    http.server.ThreadingHTTPServer(("", port), Laden).serve_forever()
