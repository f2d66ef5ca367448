// The HTML page writers: escaping, anchors, the tables, and writers that
// find no page.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "fake_host.h"
#include "test_tables.h"
#include "map.h"
#include "web.h"
#include "wren_map.h"

namespace {

// The base constructor begins a fresh run, then this one hands the writers an in-memory page for
// the Kestrel, so a test calls a writer and reads page->str(). On the way out the page is closed
// first, before the stream is freed and before the base destructor begins another run.
struct WebTest : RunStateTest {
    // The writers get a raw pointer taken from this owner, so the text can still be read after
    // web_close().
    std::shared_ptr<std::ostringstream> page = std::make_shared<std::ostringstream>();
    WebTest() { web_write_to(page.get(), &kestrel_chassis); }
    ~WebTest() override { web_close(); }
};

// Text is escaped in one pass over the input: an ampersand that already starts an entity is
// escaped again, so "&amp;" becomes "&amp;amp;". The apostrophe becomes the numeric entity &#39;.
TEST(WebEscape, DeviceAndHostTexts)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"HITACHI HUA7250S", "HITACHI HUA7250S"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"A&B \"q\" 'a'", "A&amp;B &quot;q&quot; &#39;a&#39;"},
        {"&amp;", "&amp;amp;"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

// The anchor is the text before the first "d", at most 63 characters long. The long name has 71
// characters before its "d" and is cut to 63. A name without a "d" gives "none", while one that
// starts with "d" gives an empty anchor.
TEST(WebAnchor, CutBeforeTheFirstD)
{
    std::string long_name = "c" + std::string(70, '1') + "d0p0";
    const struct {
        std::string device, anchor;
    } cases[] = {
        {"c1t0d0p0", "c1t0"},
        {"c5t3d0p0", "c5t3"},
        {"c12t10d0p0", "c12t10"},
        {"rmt/0", "none"},
        {"", "none"},
        {"d0", ""},
        {long_name, long_name.substr(0, 63)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web_anchor(c.device), c.anchor) << c.device;
}

TEST_F(WebTest, DiskRowEscapedWithItsAnchor)
{
    Global v(verbose, 1);
    // With verbose at 1 the row writer also reports the anchor on standard output, so that line is
    // captured apart from the page text.
    auto c = capture([&] { web_table6_entry("c1t0d0p0", "S<1>", "A&B", "M\"x'", "R", " None"); });
    EXPECT_EQ(c.out, "anchor = c1t0 \n");
    EXPECT_EQ(page->str(), "      <tr>\n"
                           "        <td title=\"click to sort\" ><a id=\"c1t0\">c1t0d0p0</a></td>\n"
                           "        <td>S&lt;1&gt;</td>\n"
                           "        <td>A&amp;B</td>\n"
                           "        <td>M&quot;x&#39;</td>\n"
                           "        <td>R</td>\n"
                           "        <td> None</td>\n"
                           "      </tr>\n");
}

// The first cell's id is the whole text here, "c1t0d0", not the part before the "d" that a
// six-column row uses. The start call writes a heading row but no table tag.
TEST_F(WebTest, ThreeColumnRowsOpenNoTable)
{
    web_table3_start("Disk", "sd", "Path");
    web_table3_entry("c1t0d0", "sd0", "/pci@0,0/<x>");
    EXPECT_EQ(page->str(), "      <tr>\n"
                           "        <th>Disk</th>\n"
                           "        <th title=\"click to sort\" >sd</th>\n"
                           "        <th title=\"click to sort\" >Path</th>\n"
                           "      </tr>\n"
                           "      <tr>\n"
                           "        <td title=\"click to sort\" ><a id=\"c1t0d0\">c1t0d0</a></td>\n"
                           "        <td>sd0</td>\n"
                           "        <td>/pci@0,0/&lt;x&gt;</td>\n"
                           "      </tr>\n");
}

TEST_F(WebTest, SummaryEndsWithTheTotal)
{
    disk_summary summary;
    // The two counts add up to the 48 that the closing total row must show.
    summary.drives = {{"ATA     ", "HITACHI HUA7250S", 30}, {"SEAGATE ", "ST3500630NS", 18}};
    web_statistic_drive(summary);
    const std::string& s = page->str();
    // Searching backwards from position 0 can match only at the start of the text, so this is a
    // prefix test.
    EXPECT_EQ(s.rfind("    <br/>\n    <center>\n", 0), 0u);
    EXPECT_NE(s.find("        <td>ST3500630NS</td>\n        <td>18</td>\n"), std::string::npos);
    // The total row keeps the three columns of the drive rows, so its first cell, and with it the
    // anchor id, is a single space.
    EXPECT_NE(s.find("        <td title=\"click to sort\" ><a id=\" \"> </a></td>\n"
                     "        <td>Total</td>\n"
                     "        <td>48</td>\n"
                     "      </tr>\n"
                     "    </table>\n"
                     "    </center>\n"),
              std::string::npos);
}

TEST_F(WebTest, WritersWithoutAPageWriteNothing)
{
    disk_summary summary;
    summary.drives = {{"ATA     ", "X", 1}};
    // Detaches the page that the fixture attached, so the first pass runs with none.
    web_close();
    auto c = capture([&] {
        // The first pass follows the close above, the second follows an attach and a close with no
        // writing between them. The stream must still be empty after both, which shows that
        // closing adds no text and that the writers do not keep the old pointer.
        for (int pass = 0; pass < 2; pass++) {
            web_header();
            web_platform_header(kestrel_chassis);
            web_footer(kestrel_chassis);
            web_table6_start("a", "b", "c", "d", "e", "f");
            web_table6_entry("c1t0d0p0", "b", "c", "d", "e", "f");
            web_table3_start("a", "b", "c");
            web_table3_entry("a", "b", "c");
            web_text("text");
            web_table_end();
            web_statistic_drive(summary);
            web_end();
            web_js();
            // The second pass after a page that the writers were given is closed.
            web_write_to(page.get(), &kestrel_chassis);
            web_close();
        }
    });
    EXPECT_EQ(c.out, "");
    EXPECT_FALSE(c.status);
    EXPECT_EQ(page->str(), "");
    EXPECT_EQ(web_page_path(), "");
    // With no page attached there is no writer to be had, even for the chassis the closed page was
    // for.
    EXPECT_FALSE(make_page_writer(kestrel_chassis));
}

TEST_F(WebTest, PageWriterOnlyForTheChassisThePageIsFor)
{
    EXPECT_TRUE(make_page_writer(kestrel_chassis));
    EXPECT_FALSE(make_page_writer(wren_chassis));
    // Attaching the same stream again for the Wren replaces the Kestrel as the page's chassis, so
    // the two answers swap.
    web_write_to(page.get(), &wren_chassis);
    EXPECT_FALSE(make_page_writer(kestrel_chassis));
    EXPECT_TRUE(make_page_writer(wren_chassis));
}

TEST_F(WebTest, FooterFansLinkUnderX)
{
    // Xflag is a different global from the xflag that web() is tested with below.
    Global k(kestrel_here, 1), x(Xflag, 1);
    web_footer(kestrel_chassis);
    EXPECT_NE(page->str().find("          <th class=\"fan-left\"; colspan=\"2\"><a title=\"Fan: ft0\" "
                               "href=\"#tablebanner\" class=\"info\">*</a></th>\n"),
              std::string::npos);
    EXPECT_NE(page->str().find("          <th class=\"platform\"; colspan=\"2\">V2100</th>\n"), std::string::npos);
    EXPECT_NE(page->str().find("          <th class=\"fan-right\"; colspan=\"2\"><a title=\"Fan: ft4\" "
                               "href=\"#tablebanner\" class=\"info\">*</a></th>\n"),
              std::string::npos);
}

// When xflag is 0, web() prints the flags under verbose and tries no file. When it is 1, the fake
// host refuses to create the file: the failure shows on both streams, web_dir keeps its value and
// no page path is recorded. No writer is left afterwards, although the fixture had attached a page
// for this chassis.
TEST_F(WebTest, NoPageWantedOrNoneCreated)
{
    ScopedFakeHost host;
    Global v(verbose, 1);
    auto c = capture([&] { web(&kestrel_chassis); });
    EXPECT_EQ(c.out, "xflag=0, nflag=0\n");
    EXPECT_EQ(c.err, "");

    Global x(xflag, 1);
    c = capture([&] { web(&kestrel_chassis); });
    EXPECT_EQ(c.out, "html_path = /tmp/vesk_map.html\ncan't open /tmp/vesk_map.html\n");
    EXPECT_EQ(c.err, "vesk: can't write /tmp/vesk_map.html: Read-only file system\n");
    EXPECT_EQ(web_dir, "/tmp/");
    EXPECT_EQ(web_page_path(), "");
    EXPECT_FALSE(make_page_writer(kestrel_chassis));
}

// A host whose output files are kept in memory and whose commit succeeds
// or fails as the test says.
struct MemoryOutput : host::output_file {
    std::ostringstream text;
    bool ok;
    std::string* committed;
    // The string belongs to the caller and must outlive this object, since commit() writes through
    // the pointer.
    MemoryOutput(bool ok_, std::string* into) : ok(ok_), committed(into) {}
    std::ostream& stream() override { return text; }
    bool commit() override
    {
        // The text is handed over only on success, so a failed commit leaves the target string as
        // it was.
        if (ok)
            *committed = text.str();
        // errno is set on success too, so it means something only after a false result. ENOSPC is
        // what yields "No space left on device" in the expected message.
        errno = ENOSPC;
        return ok;
    }
};
struct PageHost : FakeHost {
    bool commit_ok = true;
    std::map<std::string, std::string> written;
    std::unique_ptr<host::output_file> create_output(const std::string& p) override
    {
        // Indexing creates the entry, and a std::map keeps the address of its elements when others
        // are added, so the pointer stays good while the host lives.
        return std::make_unique<MemoryOutput>(commit_ok, &written[p]);
    }
};

TEST_F(WebTest, PageKeepsItsPathOnlyWhenCompleted)
{
    // The run is not begun afresh between the two passes, and the one that succeeds comes first.
    for (bool ok : {true, false}) {
        ScopedHost<PageHost> host;
        host->commit_ok = ok;
        Global v(verbose, 1), x(xflag, 1), w(wren_here, 1);
        // Starts at a value that finish() is not expected to give, so a run that stops before it
        // fails the check below.
        int status = -1;
        auto c = capture([&] {
            web(&kestrel_chassis);
            web_end();
            status = the_run.sink.finish(0);
        });
        // A page not completed ends the run with a write error naming it.
        EXPECT_EQ(status, ok ? 0 : 1);
        if (ok) {
            EXPECT_EQ(c.out, "html_path = /tmp/vesk_map.html\n");
            EXPECT_EQ(c.err, "");
            EXPECT_EQ(web_page_path(), "/tmp/vesk_map.html");
            // This local hides the fixture's stream of the same name; the text checked here came
            // through the host's output file.
            const std::string& page = host->written["/tmp/vesk_map.html"];
            EXPECT_EQ(page.rfind("<html xmlns=\"http://www.w3.org/1999/xhtml\">\n  <head>\n", 0), 0u);
            const std::string end = "    </style>\n  </head>\n  <body>\n  </body>\n</html>\n";
            // Guards the subtraction below, which would wrap round if the page were shorter than
            // the expected ending.
            ASSERT_GE(page.size(), end.size());
            EXPECT_EQ(page.substr(page.size() - end.size()), end);
        } else {
            EXPECT_EQ(c.out, "html_path = /tmp/vesk_map.html\ncan't write /tmp/vesk_map.html\n");
            EXPECT_EQ(c.err, "vesk: write error: /tmp/vesk_map.html: No space left on device\n");
            EXPECT_EQ(web_page_path(), "");
        }
        EXPECT_FALSE(make_page_writer(kestrel_chassis));
    }
}

TEST(WebScript, FunctionsInOrderThenTheRegistration)
{
    std::string js = web_script();
    std::size_t at = 0;
    for (const char* f : {"function init_vesk_table()", "function vesk_table(t)", "function row_sort(th, r)",
                          "function col_sort(th, c)", "function cell_sort(a, b)", "function addLoadEvent(func)"}) {
        // The search resumes where the previous function was found, so a function that is present
        // but out of order fails as well as a missing one.
        std::size_t next = js.find(f, at);
        ASSERT_NE(next, std::string::npos) << f;
        at = next;
    }
    const std::string last = "addLoadEvent(function () { init_vesk_table(); });\n";
    ASSERT_GE(js.size(), last.size());
    EXPECT_EQ(js.substr(js.size() - last.size()), last);
}

}  // namespace
