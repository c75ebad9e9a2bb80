"""The example scripts of examples/ through the server, as a user's browser
would ask for them."""

import hashlib
import html
import os
import re
import shutil
import tempfile
import unittest
import urllib.parse

from served_site import EXAMPLES, ServedSite, SiteTest, warm_mode_modules


def multipart(fields, files):
    """A multipart/form-data body and its content type."""
    boundary = "----tobrin-e2e-boundary-7d3f"
    parts = []
    for name, value in fields.items():
        parts.append(b'--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n'
                     % (boundary.encode(), name.encode(), value.encode()))
    for name, (filename, data) in files.items():
        parts.append(b'--%s\r\nContent-Disposition: form-data; name="%s"; filename="%s"\r\n'
                     b"Content-Type: application/octet-stream\r\n\r\n%s\r\n"
                     % (boundary.encode(), name.encode(), filename.encode(), data))
    parts.append(b"--%s--\r\n" % boundary.encode())
    return b"".join(parts), "multipart/form-data; boundary=" + boundary


class Examples(SiteTest):

    def test_index_links_every_example(self):
        response = self.site.get("/examples/index.html")
        self.assertEqual(200, response.status, response)
        linked = set(re.findall(r'(?:href|action)="([a-z]+\.pl)', response.text()))
        on_disk = {name for name in os.listdir(os.path.join(os.environ["TOBRIN_ROOT"], "examples"))
                   if name.endswith(".pl")}
        self.assertEqual(on_disk, linked)

    def test_hello(self):
        response = self.site.get("/examples/hello.pl")
        self.assertEqual(200, response.status, response)
        self.assertEqual("text/html; charset=utf-8", response.headers.get("content-type"))
        self.assertIn("date", response.headers)
        self.assertIn("<h1>Hello from Perl</h1>", response.text())
        self.assertRegex(response.text(), r"Perl 5\.\d+\.\d+, served by \S")

    def test_form_get_and_post_escape_what_they_echo(self):
        fields = [("name", '<b>Ann & "Bo"</b>'), ("colour", "red"), ("colour", "blue")]
        query = urllib.parse.urlencode(fields)
        cases = [
            ("GET", lambda: self.site.get("/examples/form.pl?" + query)),
            ("POST", lambda: self.site.post("/examples/form.pl", query.encode(), "application/x-www-form-urlencoded")),
        ]
        for method, ask in cases:
            with self.subTest(method):
                response = ask()
                self.assertEqual(200, response.status, response)
                text = response.text()
                self.assertIn("<p>Hello, &lt;b&gt;Ann &amp; &quot;Bo&quot;&lt;/b&gt;! (%s)</p>" % method, text)
                self.assertIn("<p>Colours: red, blue</p>", text)
                self.assertNotIn("<b>Ann", text)

    def test_every_page_has_the_style_sheet_a_heading_and_the_way_back(self):
        pages = ["hello.pl", "form.pl", "upload.pl", "env.pl", "modules.pl", "command.pl", "guestbook.pl"]
        for page in pages:
            with self.subTest(page):
                text = self.site.get("/examples/" + page).text()
                self.assertIn('<link rel="stylesheet" href="style.css">', text)
                self.assertRegex(text, r"<h1>[^<]+</h1>")
                self.assertIn('<a href="index.html">', text)
        style = self.site.get("/examples/style.css")
        self.assertEqual((200, "text/css"), (style.status, style.headers.get("content-type", "").split(";")[0]))

    def test_form_keeps_what_was_typed(self):
        query = urllib.parse.urlencode([("name", 'Ann "A" <b>'), ("colour", "blue")])
        text = self.site.get("/examples/form.pl?" + query).text()
        self.assertIn('<input type="text" name="name" value="Ann &quot;A&quot; &lt;b&gt;">', text)
        self.assertIn('value="red">', text)
        self.assertIn('value="blue" checked>', text)

    def test_form_without_fields_shows_the_form_only(self):
        response = self.site.get("/examples/form.pl")
        self.assertIn('<form method="post" action="form.pl">', response.text())
        self.assertNotIn("Hello,", response.text())

    def test_upload_answers_size_and_md5(self):
        data = os.urandom(200_000) + b"\r\n--not-a-boundary\r\n" + bytes(range(256))
        body, content_type = multipart({"note": "x"}, {"file": ("data.bin", data)})
        response = self.site.post("/examples/upload.pl", body, content_type)
        self.assertEqual(200, response.status, response)
        self.assertIn("<pre>name: data.bin\nsize: %d\nmd5: %s\n</pre>" % (len(data), hashlib.md5(data).hexdigest()),
                      response.text())

    def test_upload_without_a_file_says_so(self):
        response = self.site.get("/examples/upload.pl")
        self.assertIn("No file was sent", response.text())

    def test_redirect_to_the_hello_page(self):
        response = self.site.get("/examples/redirect.pl")
        self.assertEqual(302, response.status, response)
        self.assertEqual("hello.pl", response.headers.get("location"))

    def test_cgi_variables_by_name(self):
        response = self.site.get("/examples/env.pl?a=1&b=%3C2%3E", headers=[("User-Agent", "e2e <agent>")])
        rows = dict(re.findall(r"<tr><th>(\w+)</th><td>(.*)</td></tr>", response.text()))
        expected = {
            "GATEWAY_INTERFACE": "CGI/1.1",
            "REQUEST_METHOD": "GET",
            "SCRIPT_NAME": "/examples/env.pl",
            "QUERY_STRING": "a=1&amp;b=%3C2%3E",
            "CONTENT_LENGTH": "0",
            "SERVER_PORT": str(self.site.server.port),
            "REMOTE_ADDR": "127.0.0.1",
            "HTTP_HOST": "127.0.0.1:%d" % self.site.server.port,
            "HTTP_USER_AGENT": "e2e &lt;agent&gt;",
            "HTTP_ACCEPT_LANGUAGE": "(not set)",
            "PerlHost": "Tobrin",
            "PerlXS": "Tobrin",
        }
        self.assertEqual(expected, {name: rows.get(name) for name in expected}, response)
        self.assertEqual(self.site.script_path("/examples/env.pl").lower(), rows.get("SCRIPT_FILENAME", "").lower())
        self.assertEqual(("", "(not set)", "/examples/env.pl?a=1&amp;b=%3C2%3E"),
                         (rows.get("PATH_INFO"), rows.get("PATH_TRANSLATED"), rows.get("REQUEST_URI")))
        self.assertRegex(rows.get("SERVER_PROTOCOL", ""), r"^HTTP/1\.[01]$")

    def test_echo_sends_the_body_back(self):
        cases = [
            ("text", b"plain text\nwith lines\r\n", "text/plain"),
            ("binary", bytes(range(256)) * 64, "application/octet-stream"),
            ("empty", b"", "application/x-empty"),
        ]
        for label, body, content_type in cases:
            with self.subTest(label):
                response = self.site.post("/examples/echo.pl", body, content_type)
                self.assertEqual(200, response.status, response)
                self.assertEqual(content_type, response.headers.get("content-type"))
                self.assertEqual(body, response.body)

    def test_modules(self):
        text = html.unescape(self.site.get("/examples/modules.pl").text())
        self.assertRegex(text, r"Now \(UTC\): \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n")
        self.assertIn("floor(-2.5) = -3, ceil(-2.5) = -2\n", text)
        self.assertIn("sum 224, max 92, min 3, first above 50: 92\n", text)
        self.assertIn("$summary = {\n  'numbers' => [\n    3,\n", text)
        self.assertIn("  'total' => 224\n};\n", text)

    def test_command_through_a_pipe_and_backticks(self):
        text = html.unescape(self.site.get("/examples/command.pl").text())
        listed = re.search(r"Scripts beside this one:\n((?:  .*\n)+)", text)
        self.assertTrue(listed, text)
        self.assertIn("  command.pl", listed.group(1))
        self.assertIn("  hello.pl", listed.group(1))
        self.assertRegex(text, r"\nThe system says: \S.*\n")


class Guestbook(unittest.TestCase):
    """examples/guestbook.pl in a folder of its own, so that its database
    (data/guestbook.db beside the script) is the test's."""
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tobrin-guestbook-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        for name in ("guestbook.pl", "style.css", "index.html"):
            os.symlink(os.path.join(EXAMPLES, name), os.path.join(cls.folder, name))
        modules = warm_mode_modules()
        settings = {"PreloadModules": modules + " DBI DBD::SQLite"} if modules else None
        cls.site = ServedSite(settings=settings, folders={"gb": cls.folder}).start()
        cls.addClassCleanup(cls.site.stop)

    def sign(self, name, message):
        body = urllib.parse.urlencode([("name", name), ("message", message)]).encode()
        return self.site.post("/gb/guestbook.pl", body, "application/x-www-form-urlencoded")

    def test_entries_are_added_with_placeholders_and_listed_escaped(self):
        entries = [("O'Brien", "It's <b>bold</b> & \"quoted\"; DROP TABLE entries; --"), ("Zoë", "Grüße ☃")]
        for name, message in entries:
            response = self.sign(name, message)
            self.assertEqual((303, "guestbook.pl"), (response.status, response.headers.get("location")), response)
        text = self.site.get("/gb/guestbook.pl").body.decode("utf-8")
        self.assertIn("2 entries.", text)
        for name, message in entries:
            self.assertIn('<span class="who">%s</span>' % html.escape(name, quote=True).replace("&#x27;", "&#39;"),
                          text)
            self.assertIn(html.escape(message, quote=True).replace("&#x27;", "&#39;") + "</div>", text)
        self.assertNotIn("<b>bold</b>", text)
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "data", "guestbook.db")))

    def test_a_missing_message_keeps_what_was_typed(self):
        response = self.sign("Ann <x>", "")
        self.assertEqual(200, response.status, response)
        text = response.body.decode("utf-8")
        self.assertIn('<p class="error">Please give your name and a message.</p>', text)
        self.assertIn('name="name" value="Ann &lt;x&gt;"', text)


if __name__ == "__main__":
    unittest.main()
