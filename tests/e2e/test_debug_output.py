"""With EnableDebugOutput on, a request's error text is shown in the page as
well as logged, HTML-escaped, its lines ended by <br>. The setting is read
when the module loads, so this site runs in a Wine prefix of its own."""

import re
import unittest

from served_site import SiteTest, marker


class DebugOutputOn(SiteTest):
    site_options = {"settings": {"EnableDebugOutput": 1}}

    def test_error_text_is_shown_escaped_after_the_page(self):
        mark = marker()
        response = self.site.get("/t/errors.pl?markup+" + mark)
        self.assertEqual(200, response.status, response)
        self.assertEqual("page %s\n&lt;b&gt;&quot;%s&quot; &amp; more&lt;/b&gt;\n<br>" % (mark, mark), response.text())
        self.assertEqual(1, len(self.site.log_entries('<b>"%s" & more</b>\r\n' % mark)), self.site.error_log())

    def test_error_text_of_scripts_without_output_is_the_page(self):
        no_output = "'%s' script produced no output\n<br>" % self.site.script_path("/t/errors.pl")
        cases = [
            ("/t/errors.pl?die+{m}", lambda m: re.escape("died &lt;%s&gt;\n<br>" % m)),
            ("/t/compile_error.pl?{m}", lambda m: r"compiling %s\n<br>syntax error at .* near &quot;= ;&quot;\n<br>" % m),
            ("/t/errors.pl?nothing+{m}", lambda m: re.escape(no_output)),
        ]
        for target, shown in cases:
            with self.subTest(target):
                mark = marker()
                response = self.site.get(target.format(m=mark))
                self.assertEqual(500, response.status, response)
                self.assertEqual("text/html", response.headers.get("content-type"), response)
                self.assertRegex(response.text(), "^" + shown(mark))


if __name__ == "__main__":
    unittest.main()
