// Pseudonyms in host images: each kind of value where it is found, the
// guards against false hits, and the bundled Wren, whose redacted image
// holds none of its values and draws the same map.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture/image_tree.h"
#include "host/image/model.h"
#include "capture/redact.h"

// Checks host::redact on small image trees built in memory and on two images run through the real
// program. Builders turn bytes into the hex runs of a disk model, a test redacts the tree with a
// fixed key, and the expected text is put together from the pseudonyms looked up in the pairs of
// the result, so no drawn value is written into a test. The models in the result are parsed again,
// so that offsets can be checked in bytes. The fixture near the end writes the original and the
// redacted tree to disk, runs the program on both, and expects the second output to be the first
// with the pseudonyms put in.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using host::image_entry;
using host::image_tree;

// The last field is the executable flag. The smbios test spells its entry out instead of calling
// this, because it needs the flag set.
image_entry file(const std::string& content) { return {image_entry::kind::file, content, false}; }
image_entry link(const std::string& target) { return {image_entry::kind::link, target, false}; }

// Bytes as the models write them: two digits a byte, blanks between.
std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned: a plain char from 0x80 up may be negative, and its shift
    // would then index before the start of the digits.
    for (unsigned char b : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string bytes_of_hex(std::string_view digits)
{
    std::string out;
    // An odd digit at the end is left out: "abc" gives the single byte 0xab. Blanks are not
    // skipped here, so run_after takes them out before it calls this.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out += char(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16));
    return out;
}

// Used on bytes, not on hex digits: the name 5000c50012345678 is first turned into its eight
// bytes, then reversed to 78 56 34 12 00 c5 00 50, the little-endian order of the adapter pages.
std::string reversed(std::string s) { return {s.rbegin(), s.rend()}; }
std::string upper(std::string s)
{
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The pseudonym of `value`; the test fails when there is none.
std::string pseudonym(const host::redaction& r, const std::string& value)
{
    // The match is exact, case included, so a test has to ask for a value in a spelling that the
    // pairs hold.
    for (const auto& [from, to] : r.pairs)
        if (from == value)
            return to;
    ADD_FAILURE() << "no pseudonym for " << value;
    // The value itself is returned so that the test runs on and reports its other mismatches too.
    return value;
}

bool has_pair(const host::redaction& r, const std::string& value)
{
    // Unlike pseudonym(), this reports no failure of its own; the caller decides what a missing
    // pair means.
    return std::any_of(r.pairs.begin(), r.pairs.end(), [&](const auto& p) { return p.first == value; });
}

// Letters stay letters of the same case, digits digits, everything else is kept.
void expect_same_kind(const std::string& value, const std::string& p)
{
    // The loop below indexes both strings by one position, so unequal lengths must end the helper
    // here. ASSERT leaves this function only: the calling test is marked as failed but goes on.
    ASSERT_EQ(p.size(), value.size()) << value;
    EXPECT_NE(p, value);
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto v = static_cast<unsigned char>(value[i]), q = static_cast<unsigned char>(p[i]);
        // The character tests return some nonzero number for yes, not always the same one, so both
        // sides are made bool before they are compared.
        EXPECT_EQ(bool(std::isdigit(v)), bool(std::isdigit(q))) << value << " -> " << p;
        EXPECT_EQ(bool(std::isupper(v)), bool(std::isupper(q))) << value << " -> " << p;
        EXPECT_EQ(bool(std::islower(v)), bool(std::islower(q))) << value << " -> " << p;
        // Separators have to come through unchanged: the "-" of "backup-7" and the "." of
        // "corp.example" stay where they are.
        if (!std::isalnum(v)) {
            EXPECT_EQ(v, q) << value << " -> " << p;
        }
    }
}

host::Model model_of(const image_tree& t, const std::string& path)
{
    // A missing path or a parse fault is reported as a failure and yields an empty model. Callers
    // therefore assert that m.inquiry is set before they dereference it.
    host::ModelFault fault;
    auto it = t.find(path);
    if (it == t.end()) {
        ADD_FAILURE() << "no " << path;
        return {};
    }
    auto m = host::parse_model(it->second.content, fault);
    EXPECT_TRUE(m) << path << ": line " << fault.line << ": " << fault.fault;
    return m ? *m : host::Model{};
}

bool same_tree(const image_tree& a, const image_tree& b)
{
    // With both end iterators given, std::equal also returns false for trees of unequal size; with
    // three iterators a longer second tree could pass.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && x.second.what == y.second.what && x.second.content == y.second.content &&
               x.second.executable == y.second.executable;
    });
}

// As a string the answer can be cut with substr at byte offsets and compared whole; NUL bytes are
// kept, since the length comes from the iterators.
std::string data_of(const host::ScsiAnswer& a) { return std::string(a.data.begin(), a.data.end()); }

// The bytes of the hex run that follows `prefix` on a line of `text`.
std::string run_after(const std::string& text, const std::string& prefix)
{
    // Takes the first place where the prefix stands, so a prefix has to be long enough to name one
    // line, such as "config 10000001 " with its blank. An absent prefix gives an empty string.
    std::size_t at = text.find(prefix);
    if (at == std::string::npos)
        return {};
    // On a last line without a newline this is npos. The count computed from it is then huge, and
    // substr cuts it down to the end of the text.
    std::size_t end = text.find('\n', at);
    std::string digits;
    for (char c : text.substr(at + prefix.size(), end - at - prefix.size()))
        if (c != ' ')
            digits += c;
    return bytes_of_hex(digits);
}

// Standard INQUIRY data of 48 bytes with a serial area.
std::string inquiry(const std::string& vendor, const std::string& product, const std::string& rev,
                    const std::string& area)
{
    std::string b(8, '\0');
    b[2] = 5;
    b[3] = 2;
    // The additional length counts the bytes after this one: 48 in all less the 5 up to here is
    // 43.
    b[4] = 43;
    // Pads with blanks or cuts to exactly n bytes, so each field starts at a fixed offset whatever
    // the test passes: vendor 8, product 16, revision 32, serial area 36. An empty area becomes 12
    // blanks.
    auto field = [](const std::string& s, std::size_t n) { return (s + std::string(n, ' ')).substr(0, n); };
    return b + field(vendor, 8) + field(product, 16) + field(rev, 4) + field(area, 12);
}

std::string designator(int type, const std::string& data)
{
    // A four-byte header goes before the data: code set (2 for text, 1 for binary), type, a
    // reserved byte and the length. The braces list single characters, so the NUL is kept. The
    // length is one byte, so data must stay below 256 bytes.
    return std::string{char(type == 1 || type == 8 ? 2 : 1), char(type), '\0', char(data.size())} + data;
}

std::string vpd83(const std::vector<std::string>& designators)
{
    std::string all;
    for (const auto& d : designators)
        all += d;
    // The page length is big-endian in two bytes and leaves out this four-byte header. For
    // multipath_disk the designators take 4 + 8 and 4 + 32 bytes, so the length is 48, written as
    // 0 and 48.
    return std::string{'\0', '\x83', char(all.size() >> 8), char(all.size() & 255)} + all;
}

// Sixteen digits for eight bytes: 5 is the NAA field, 000c50 the company, and the nine digits
// 00a1b2c3d are what a pseudonym may change. Kept in small letters as device paths have it; disk
// names take upper(wwn).
const std::string wwn = "5000c5000a1b2c3d";

// A SAS disk seen through the multipath driver: its serial number in
// INQUIRY, VPD 80 (blanks before it) and the T10 vendor ID, its name in VPD
// 83, the device ID, the disk name and the device path.
image_tree multipath_disk()
{
    std::string node = "devices/scsi_vhci/disk@g" + wwn;
    // The length byte 12 covers four blanks and the eight characters of the serial number, so the
    // number starts at byte 8 of the page.
    std::string vpd80 = std::string{'\0', '\x80', '\0', 12} + "    3LM0AB1C";
    std::string page83 = vpd83({designator(3, bytes_of_hex(wwn)), designator(1, "SEAGATE ST3300655SS     3LM0AB1C")});
    std::string model = "# disk c0t" + upper(wwn) + "d0, " + node + "\n" +
                        "scsi inquiry " + hex(inquiry("SEAGATE", "ST3300655SS", "0003", "3LM0AB1C")) + "\n" +
                        "scsi vpd 80 " + hex(vpd80) + "\nscsi vpd 83 " + hex(page83) + "\n" +
                        "devid id1,sd@n" + wwn + "\n";
    // The name stands in two of the paths, in the link's target and in two file contents. All have
    // to change alike, or the link would point at a node that is gone.
    return {
        {node + ":q,raw", file(model)},
        {"dev/rdsk/c0t" + upper(wwn) + "d0p0", link("../../" + node + ":q,raw")},
        {"etc/path_to_inst", file("\"/scsi_vhci/disk@g" + wwn + "\" 0 \"sd\"\n")},
    };
}

TEST(Redact, SerialNumberAndWorldWideNameOfADiskEverywhereTheyStand)
{
    host::redaction r = host::redact(multipath_disk(), 1);
    std::string serial = pseudonym(r, "3LM0AB1C"), name = pseudonym(r, wwn);
    expect_same_kind("3LM0AB1C", serial);
    // expect_same_kind does not fit a hex name, where a digit may turn into a letter from a to f;
    // length and alphabet are checked instead.
    ASSERT_EQ(name.size(), wwn.size());
    EXPECT_NE(name, wwn);
    EXPECT_EQ(name.substr(0, 7), wwn.substr(0, 7)) << "the NAA field and the company stay";
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
    // The capital spelling is an original of its own in the pairs, and its pseudonym has to be the
    // same name in capitals, not a second draw.
    EXPECT_EQ(pseudonym(r, upper(wwn)), upper(name));

    std::string node = "devices/scsi_vhci/disk@g" + name + ":q,raw";
    // Still three entries: a renamed path must not leave its old entry behind.
    ASSERT_EQ(r.image.size(), 3u);
    ASSERT_TRUE(r.image.count(node));
    auto l = r.image.find("dev/rdsk/c0t" + upper(name) + "d0p0");
    ASSERT_NE(l, r.image.end());
    EXPECT_EQ(l->second.content, "../../" + node);
    EXPECT_EQ(r.image["etc/path_to_inst"].content, "\"/scsi_vhci/disk@g" + name + "\" 0 \"sd\"\n");

    host::Model m = model_of(r.image, node);
    ASSERT_TRUE(m.inquiry);
    // From byte 8 on: vendor, product, revision, then the 12-byte area, in which the
    // eight-character pseudonym keeps its four blanks of padding.
    EXPECT_EQ(data_of(*m.inquiry).substr(8), "SEAGATE ST3300655SS     0003" + serial + "    ");
    EXPECT_EQ(data_of(m.vpd[0x80]).substr(4), "    " + serial);
    std::string page83 = data_of(m.vpd[0x83]);
    // The page header and the first designator's header take 4 bytes each, so the name is at 8 to
    // 15. The second designator starts at 16 and its text at 20.
    EXPECT_EQ(page83.substr(8, 8), bytes_of_hex(name));
    EXPECT_EQ(page83.substr(20), "SEAGATE ST3300655SS     " + serial);
    EXPECT_EQ(m.devid, "id1,sd@n" + name);
    EXPECT_NE(r.image[node].content.find("# disk c0t" + upper(name) + "d0, devices/scsi_vhci/disk@g" + name),
              std::string::npos);
    // Counts values, not places or pairs: the serial number stands in three answers and the name
    // has pairs in two cases, yet each counts once.
    EXPECT_EQ(r.kinds, (std::vector<std::string>{"1 serial number", "1 world-wide name"}));
}

TEST(Redact, AddressesOfAdapterPagesInBothByteOrders)
{
    // A SAS Device page 0 (address at 12, little-endian), an FC Device page
    // 0 (port name at 12), the target's world-wide name property, and the
    // FC disk's path that holds the port name as text.
    std::string sas(36, '\0'), fc(36, '\0');
    sas[3] = 0x0f, sas[6] = 0x12, sas[4] = 9;
    // Bytes 12 to 19 take the address; replace() puts in as many bytes as it takes out, so the
    // page keeps its 36 bytes.
    sas.replace(12, 8, reversed(bytes_of_hex("5000c50012345678")));
    fc[1] = 9, fc[3] = 6;
    fc.replace(12, 8, reversed(bytes_of_hex("50060e8000001234")));
    std::string port = "devices/pci@1,0/pci1000,640@1";
    // A second device whose address is mostly zeros, as test beds name them;
    // the log names it as a number.
    std::string sparse = sas;
    sparse.replace(12, 8, reversed(bytes_of_hex("5000c50000000100")));
    // The last line holds "10000000" too, but as a request that failed, with no page bytes after
    // it. It is there to show that such a line comes through unchanged.
    std::string model = "config 10000000 " + hex(sas) + "\nconfig 10000001 " + hex(sparse) + "\nconfig 01000000 " + hex(fc) +
                        "\nproperty target-0-wwn-nv " + hex(reversed(bytes_of_hex("50060e8000001234"))) +
                        "\nconfig 12 0 10000000 iocstatus 22\n";
    std::string disk = port + "/fp@0,0/disk@w50060e8000001234,0";
    const std::string guid = "600a0b80001100000000000000000001";
    std::string client = "client /pci@1,0/pci1000,640@1 w50060e8000005678,0 /scsi_vhci/disk@g" + guid + "\n";
    const std::string log = "mptsas: ioc0: attaching ssp device: fw_channel 0, fw_id 0, phy 0, sas_addr 0x";
    // The disk's file is empty, so its port name as text is found in the path alone, while the
    // adapter's model holds the same name as reversed bytes.
    image_tree t{{port + ":devctl", file(model)}, {disk + ":q,raw", file("")},
                 {"devices/scsi_vhci:devctl", file(client)}, {"usr/sbin/dmesg", file(log + "5000c50000000100\n")}};
    host::redaction r = host::redact(t, 2);
    std::string a = pseudonym(r, "5000c50012345678"), b = pseudonym(r, "50060e8000001234");
    std::string out = r.image[port + ":devctl"].content;
    // The pseudonym is reversed like the original was: the page, read in its own byte order, has
    // to give the name that the paths show.
    EXPECT_EQ(run_after(out, "config 10000000 ").substr(12, 8), reversed(bytes_of_hex(a)));
    std::string c = pseudonym(r, "5000c50000000100");
    EXPECT_EQ(run_after(out, "config 10000001 ").substr(12, 8), reversed(bytes_of_hex(c)));
    // In the log the address follows "0x" without a break, and it still has to get the pseudonym
    // of the address in the page.
    EXPECT_EQ(r.image["usr/sbin/dmesg"].content, log + c + "\n");
    EXPECT_EQ(run_after(out, "config 01000000 ").substr(12, 8), reversed(bytes_of_hex(b)));
    EXPECT_EQ(run_after(out, "property target-0-wwn-nv "), reversed(bytes_of_hex(b)));
    EXPECT_NE(out.find("\nconfig 12 0 10000000 iocstatus 22\n"), std::string::npos);
    EXPECT_TRUE(r.image.count(port + "/fp@0,0/disk@w" + b + ",0:q,raw"));
    // This port name and the GUID stand nowhere else in the tree, so the client line by itself
    // must be enough to find them.
    EXPECT_EQ(r.image["devices/scsi_vhci:devctl"].content, "client /pci@1,0/pci1000,640@1 w" +
                                                               pseudonym(r, "50060e8000005678") +
                                                               ",0 /scsi_vhci/disk@g" + pseudonym(r, guid) + "\n");
    // Everything else of the pages stays as it was.
    std::string page = run_after(out, "config 10000000 ");
    // Bytes 12 to 19 are cut out of both pages and the other 28 compared.
    EXPECT_EQ(page.substr(0, 12) + page.substr(20), sas.substr(0, 12) + sas.substr(20));
}

// A host with a name, a hosts table and a log.
image_tree named_host(const std::string& log)
{
    return {
        {"etc/nodename", file("demo\n")},
        {"etc/hosts", file("127.0.0.1\tlocalhost\n192.168.10.21\tdemo.corp.example loghost\n")},
        {"var/adm/messages", file(log)},
    };
}

TEST(Redact, HostNamesAndAddressesAsWholeWordsOnly)
{
    host::redaction r = host::redact(named_host("x\n"), 3);
    std::string name = pseudonym(r, "demo"), domain = pseudonym(r, "corp.example"), address = pseudonym(r, "192.168.10.21");
    expect_same_kind("demo", name);
    expect_same_kind("corp.example", domain);
    EXPECT_TRUE(std::regex_match(address, std::regex(R"(\d{3}\.\d{3}\.\d{2}\.\d{2})"))) << address;
    EXPECT_EQ(r.image["etc/nodename"].content, name + "\n");
    EXPECT_EQ(r.image["etc/hosts"].content,
              "127.0.0.1\tlocalhost\n" + address + "\t" + name + "." + domain + " loghost\n");

    // Each log line on a host of its own: @N@ stands for the host name's
    // pseudonym, @D@ the domain's, @A@, @B@ and @C@ those of 192.168.10.21,
    // 10.0.0.7 and 192.168.10.210.
    struct line_case {
        std::string log, want;
    };
    const line_case cases[] = {
        {"Dec 20 09:58:11 demo genunix: [ID 936769 kern.info] sd0", "Dec 20 09:58:11 @N@ genunix: [ID 936769 kern.info] sd0"},
        {"a demonstration, a demo-disk, a mydemo, a demo_1", "a demonstration, a demo-disk, a mydemo, a demo_1"},
        {"mail to root@demo.corp.example (demo)", "mail to root@@N@.@D@ (@N@)"},
        {"/export/home/demo: ok", "/export/home/@N@: ok"},
        {"/devices/demo@0,0:demo,raw", "/devices/demo@0,0:demo,raw"},
        {"from 192.168.10.21, 10.0.0.7 and 127.0.0.1", "from @A@, @B@ and 127.0.0.1"},
        {"firmware v1.2.3.4 of 11.4.0.15.0; 192.168.10.210", "firmware v1.2.3.4 of 11.4.0.15.0; @C@"},
    };
    for (const line_case& c : cases) {
        host::redaction one = host::redact(named_host(c.log + "\n"), 3);
        std::string want = c.want;
        const std::pair<const char*, const char*> marks[] = {
            {"@N@", "demo"}, {"@D@", "corp.example"}, {"@A@", "192.168.10.21"}, {"@B@", "10.0.0.7"}, {"@C@", "192.168.10.210"}};
        // A pseudonym is asked for only when its mark occurs, since pseudonym() fails the test for
        // a value that this log never named.
        for (const auto& [mark, value] : marks)
            if (want.find(mark) != std::string::npos)
                want = std::regex_replace(want, std::regex(mark), pseudonym(one, value));
        EXPECT_EQ(one.image["var/adm/messages"].content, want + "\n") << c.log;
    }
}

TEST(Redact, AddressesAndUuidsOfTheLogAreReplacedToo)
{
    host::redaction r = host::redact(named_host("Dec 20 10:00:00 demo nfs: server 10.0.0.7 not responding\n"
                                                "Dec 20 10:00:01 demo e1000g0: 52:54:00:12:34:56 up, "
                                                "root=UUID=8f3e2c1a-0b4d-4e5f-9a6b-7c8d9e0f1a2b\n"),
                                     4);
    std::string seven = pseudonym(r, "10.0.0.7"), mac = pseudonym(r, "52:54:00:12:34:56");
    std::string uuid = pseudonym(r, "8f3e2c1a-0b4d-4e5f-9a6b-7c8d9e0f1a2b"), name = pseudonym(r, "demo");
    // The first group may not begin with 0, so that the result still reads as an address: 10 may
    // become 47 but not 07.
    EXPECT_TRUE(std::regex_match(seven, std::regex(R"([1-9]\d\.\d\.\d\.\d)"))) << seven;
    // The first three bytes, which name the maker, stay; the last three are drawn.
    EXPECT_TRUE(std::regex_match(mac, std::regex("52:54:00(:[0-9a-f]{2}){3}"))) << mac;
    EXPECT_NE(mac, "52:54:00:12:34:56");
    EXPECT_EQ(r.image["var/adm/messages"].content, "Dec 20 10:00:00 " + name + " nfs: server " + seven +
                                                       " not responding\nDec 20 10:00:01 " + name + " e1000g0: " +
                                                       mac + " up, root=UUID=" + uuid + "\n");
    EXPECT_EQ(r.kinds, (std::vector<std::string>{"1 UUID", "1 host name", "1 domain name", "3 addresses"}));

    // What the program prints gets the pseudonyms as the image's text did.
    EXPECT_EQ(r.apply("demo: a demonstration of demo-x, from 10.0.0.7 by demo"),
              name + ": a demonstration of demo-x, from " + seven + " by " + name);
}

TEST(Redact, EveryCaseOfAValueGetsItsOnePseudonymInThatCase)
{
    // The serial number in small letters in VPD 80, in capitals in the log;
    // the host name and a hardware address in both cases.
    std::string serial = "wd-wcc4e1ab2cd3";
    // The INQUIRY area is left blank, so the serial number comes from VPD 80 alone, in small
    // letters, and the log's capitals have to be matched to it.
    std::string model = "scsi inquiry " + hex(inquiry("ATA", "WDC WD40EFRX-68N", "0A82", "")) + "\nscsi vpd 80 " +
                        hex(std::string{'\0', '\x80', '\0', char(serial.size())} + serial) + "\n";
    image_tree t = named_host("Dec 20 10:00:00 DEMO sd0: WD-WCC4E1AB2CD3 on Demo and e1000g0 52:54:00:AB:CD:EF\n"
                              "Dec 20 10:00:01 demo e1000g0: 52:54:00:ab:cd:ef up\n");
    t["devices/pci@0,0/disk@0,0:q,raw"] = file(model);
    host::redaction r = host::redact(t, 21);
    std::string p = pseudonym(r, serial), name = pseudonym(r, "demo"), mac = pseudonym(r, "52:54:00:ab:cd:ef");
    expect_same_kind(serial, p);
    EXPECT_EQ(r.apply("DEMO"), upper(name));
    // "Demo" has one capital, at its start, so the expected text has the pseudonym with that one
    // letter raised.
    std::string capital = name;
    capital[0] = char(std::toupper(static_cast<unsigned char>(capital[0])));
    EXPECT_EQ(r.image["var/adm/messages"].content,
              "Dec 20 10:00:00 " + upper(name) + " sd0: " + upper(p) + " on " + capital + " and e1000g0 " + upper(mac) +
                  "\nDec 20 10:00:01 " + name + " e1000g0: " + mac + " up\n");
    // The hardware address stands in the log in both cases and counts once; the other address is
    // the one in the hosts table.
    EXPECT_EQ(r.kinds, (std::vector<std::string>{"1 serial number", "1 host name", "1 domain name", "2 addresses"}));
}

TEST(Redact, TheInquirySerialAreaBesideTheSerialNumberPage)
{
    // The area holds the first eight characters of the page's serial number
    // (as SAS disks of some makers do), or a value of its own.
    struct area_case {
        std::string serial, area;
        bool start;  // the area is the start of the serial number
    };
    // In the first case the area is the first 8 of the serial number's 20 characters; in the
    // second it shares nothing with the page.
    const area_case cases[] = {
        {"ZA1B2C3D4E5F6G7H8I9J", "ZA1B2C3D", true},
        {"9QG0EXDQ", "XK2205TT", false},
    };
    for (const area_case& c : cases) {
        std::string model = "scsi inquiry " + hex(inquiry("SEAGATE", "ST4000NM0023", "0004", c.area)) +
                            "\nscsi vpd 80 " + hex(std::string{'\0', '\x80', '\0', char(c.serial.size())} + c.serial) +
                            "\n";
        image_tree t{{"devices/pci@0,0/disk@0,0:q,raw", file(model)},
                     {"var/adm/messages", file("Dec 20 10:00:00 loghost sd0: " + c.area + " and " + c.serial + "\n")}};
        host::redaction r = host::redact(t, 22);
        std::string p = pseudonym(r, c.serial), a = pseudonym(r, c.area);
        expect_same_kind(c.area, a);
        // A disk whose area was the start of its serial number has to look that way after
        // redaction too, so the two may not be drawn apart.
        if (c.start) {
            EXPECT_EQ(a, p.substr(0, c.area.size()));
        }
        host::Model m = model_of(r.image, "devices/pci@0,0/disk@0,0:q,raw");
        ASSERT_TRUE(m.inquiry);
        EXPECT_EQ(data_of(*m.inquiry).substr(36, c.area.size()), a);
        EXPECT_EQ(data_of(m.vpd[0x80]).substr(4), p);
        EXPECT_EQ(r.image["var/adm/messages"].content, "Dec 20 10:00:00 loghost sd0: " + a + " and " + p + "\n");
    }
}

TEST(Redact, OtherHostsOfTheDomainWhereverTheLogsNameThem)
{
    host::redaction r = host::redact(named_host("Dec 20 10:00:00 demo nfs: server DB2.Corp.Example not responding\n"
                                                "Dec 20 10:00:01 demo sshd: from www.backup-7.corp.example\n"
                                                "Dec 20 10:00:02 demo ntpd: peer pool.ntp.org\n"),
                                     23);
    std::string name = pseudonym(r, "demo"), db = pseudonym(r, "DB2"), backup = pseudonym(r, "backup-7");
    std::string domain = pseudonym(r, "corp.example");
    expect_same_kind("DB2", db);
    expect_same_kind("backup-7", backup);
    std::string capital = domain;
    // "Corp.Example" has capitals at its start and after the dot. The dot does not move in a
    // pseudonym, so its place can be looked up in the new domain.
    capital[0] = char(std::toupper(static_cast<unsigned char>(capital[0])));
    capital[capital.find('.') + 1] = char(std::toupper(static_cast<unsigned char>(capital[capital.find('.') + 1])));
    EXPECT_EQ(r.image["var/adm/messages"].content,
              "Dec 20 10:00:00 " + name + " nfs: server " + db + "." + capital + " not responding\n" +
                  "Dec 20 10:00:01 " + name + " sshd: from www." + backup + "." + domain + "\n" + "Dec 20 10:00:02 " +
                  name + " ntpd: peer pool.ntp.org\n");
}

TEST(Redact, Ipv6AddressesAndTheHardwareAddressInALinkLocalOne)
{
    // The link-local address is made from the hardware address 00:1e:67:12:34:56: the first byte
    // becomes 02 by flipping one bit and ff:fe goes into the middle, which gives
    // 21e:67ff:fe12:3456.
    image_tree t{{"etc/nodename", file("demo\n")},
                 {"etc/hosts", file("::1\tlocalhost\nfe80::21e:67ff:fe12:3456\tdemo\n::ffff:10.9.8.7\tgw\n")},
                 {"var/adm/messages",
                  file("Dec 20 10:00:00 demo e1000g0: 00:1e:67:12:34:56, 2001:db8:0:1::42 and [2001:DB8:0:1::42]:22\n"
                       "Dec 20 10:00:01 demo nfs: 10.9.8.7 at fe80::21e:67ff:fe12:3456: up\n")}};
    host::redaction r = host::redact(t, 24);
    std::string local = pseudonym(r, "fe80::21e:67ff:fe12:3456"), mac = pseudonym(r, "00:1e:67:12:34:56");
    std::string global = pseudonym(r, "2001:db8:0:1::42"), mapped = pseudonym(r, "::ffff:10.9.8.7");
    std::string four = pseudonym(r, "10.9.8.7");
    // The ff:fe in the middle and the fe80:: prefix stay, so the result still has the form of an
    // address made from a hardware address.
    EXPECT_TRUE(std::regex_match(local, std::regex("fe80::[0-9a-f]{3}:[0-9a-f]{2}ff:fe[0-9a-f]{2}:[0-9a-f]{4}"))) << local;
    // The maker's bytes stay in the hardware address, but the link-local address must no longer
    // show them.
    EXPECT_EQ(local.find("1e:67"), std::string::npos) << local;
    EXPECT_TRUE(std::regex_match(mac, std::regex("00:1e:67(:[0-9a-f]{2}){3}"))) << mac;
    EXPECT_TRUE(std::regex_match(global, std::regex("[0-9]{4}:[0-9a-f][0-9a-f]{2}:[0-9]:[0-9]::[0-9]{2}"))) << global;
    // The mapped form ends in an IPv4 address that the log also names alone, so both have to show
    // the same four numbers.
    EXPECT_EQ(mapped, "::ffff:" + four);
    EXPECT_EQ(r.image["etc/hosts"].content,
              "::1\tlocalhost\n" + local + "\t" + pseudonym(r, "demo") + "\n" + mapped + "\t" + pseudonym(r, "gw") + "\n");
    std::string name = pseudonym(r, "demo");
    // The bracketed spelling is in capitals and has a port behind it: the address follows in
    // capitals, and brackets and ":22" stay.
    EXPECT_EQ(r.image["var/adm/messages"].content, "Dec 20 10:00:00 " + name + " e1000g0: " + mac + ", " + global +
                                                       " and [" + upper(global) + "]:22\nDec 20 10:00:01 " + name +
                                                       " nfs: " + four + " at " + local + ": up\n");

    // What only looks like one is none.
    image_tree plain{{"var/adm/messages", file("Dec 20 10:00:00 loghost a.out: std::string at 10:00:01, "
                                               "pci 0000:00:1f.2, sd 2:0:0:0, cafe: beef::\n")}};
    host::redaction none = host::redact(plain, 25);
    // Each pair is reported by name, so a failure shows which of the lookalikes (a C++ scope, a
    // time, a PCI address, a SCSI address, words with colons) was taken.
    for (const auto& [from, to] : none.pairs)
        ADD_FAILURE() << from << " taken for a value";
    EXPECT_TRUE(same_tree(none.image, plain));
}

TEST(Redact, BiosSerialAndUuidButNoPlaceholders)
{
    const std::string report = "ID    SIZE TYPE\n1     78   SMB_TYPE_SYSTEM (system information)\n\n"
                               "  Manufacturer: Tessark\n  Product: Tessark V2100\n  Serial Number: TK0712A0042\n"
                               "  UUID: 44454c4c-4200-1048-8058-b4c04f564a31\n"
                               "3     21   SMB_TYPE_CHASSIS (system enclosure or chassis)\n"
                               "  Serial Number: Not Specified\n  Asset Tag: To Be Filled By O.E.M.\n";
    image_tree t{{"usr/sbin/smbios", {image_entry::kind::file, report, true}}};
    host::redaction r = host::redact(t, 5);
    std::string serial = pseudonym(r, "TK0712A0042"), uuid = pseudonym(r, "44454c4c-4200-1048-8058-b4c04f564a31");
    expect_same_kind("TK0712A0042", serial);
    EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    // Built from the report itself, so any change beyond these two values shows up. 11 and 36 are
    // the lengths of the serial number and the UUID.
    std::string want = report;
    want.replace(want.find("TK0712A0042"), 11, serial);
    want.replace(want.find("44454c4c"), 36, uuid);
    EXPECT_EQ(r.image["usr/sbin/smbios"].content, want);
    // The entry is built anew with other content and must carry the flag over; as a plain file the
    // command could not be run from the image.
    EXPECT_TRUE(r.image["usr/sbin/smbios"].executable);
    // One BIOS serial, not three: "Not Specified" and "To Be Filled By O.E.M." are a maker's
    // fillers and tell nothing about the machine.
    EXPECT_EQ(r.kinds, (std::vector<std::string>{"1 BIOS serial", "1 UUID"}));
}

// A disk whose sector 0 holds `sector0` and sector 1 a GPT header with the
// serial number in it (the header's CRC covers it).
image_tree disk_with_sectors(const std::string& serial, const std::string& sector0, const std::string& product)
{
    // The signature "EFI PART" at its start is what marks the sector as a GPT header. The serial
    // number is put in over zeros, so the length stays 512.
    std::string gpt(512, '\0');
    gpt.replace(0, 8, "EFI PART");
    gpt.replace(100, serial.size(), serial);
    // The one "sector 0" run holds both sectors, 1024 bytes, so sector 1 starts at byte 512 of the
    // parsed bytes.
    std::string model = "scsi inquiry " + hex(inquiry("ATA", product, "3.AE", "")) + "\nscsi vpd 80 " +
                        hex(std::string{'\0', '\x80', '\0', char(serial.size())} + serial) + "\nsector 0 " +
                        hex(sector0) + " " + hex(gpt) + "\n";
    return {{"devices/pci@0,0/disk@0,0:q,raw", file(model)},
            {"var/adm/messages", file("Dec 20 10:00:00 host sd0: serial " + serial + " ok\n")}};
}

TEST(Redact, SectorsLogsAndProductsKeepWhatOnlyLooksLikeAValue)
{
    struct sector_case {
        std::string serial, product, sector0;
        bool in_sector, in_log;  // replaced there
    };
    // The filler is the letter Z, so the four characters at 200 stand within other text as a
    // chance match would; in the other sector the serial number has zeros around it.
    std::string random(512, '\x5a');
    random.replace(200, 4, "S0t0");
    std::string named(512, '\0');
    named.replace(300, 8, "9QG0EXDQ");
    const sector_case cases[] = {
        {"S0t0", "DISK", random, false, false},  // short: only where it was found
        {"9QG0EXDQ", "ST3500630NS", named, true, true},
    };
    for (const sector_case& c : cases) {
        host::redaction r = host::redact(disk_with_sectors(c.serial, c.sector0, c.product), 6);
        std::string p = pseudonym(r, c.serial);
        host::Model m = model_of(r.image, "devices/pci@0,0/disk@0,0:q,raw");
        // Holds for the short serial number too: it is replaced in the page it was read from,
        // whatever happens elsewhere.
        EXPECT_EQ(data_of(m.vpd[0x80]).substr(4), p);
        ASSERT_EQ(m.sector_bytes.size(), 1024u);
        std::string s0(m.sector_bytes.begin(), m.sector_bytes.begin() + 512);
        std::string s1(m.sector_bytes.begin() + 512, m.sector_bytes.end());
        std::string want0 = c.sector0;
        if (c.in_sector)
            want0.replace(want0.find(c.serial), c.serial.size(), p);
        EXPECT_EQ(s0, want0) << c.serial;
        EXPECT_EQ(s1.substr(100, c.serial.size()), c.serial) << "the GPT header is left whole";
        std::string log = r.image["var/adm/messages"].content;
        // One check for both cases: where the log is to be changed, the original must be gone;
        // where it is to be left, the pseudonym must not appear.
        EXPECT_EQ(log.find(c.in_log ? c.serial : p), std::string::npos) << log;
    }

    // A serial area that is a word of the product is no serial number, a
    // host named as the platform is no host name to replace (the platform
    // is known by its product line).
    image_tree t{{"devices/pci@0,0/disk@1,0:q,raw",
                  file("scsi inquiry " + hex(inquiry("QEMU", "QEMU HD1234", "2.5+", "HD1234")) + "\n")},
                 {"etc/nodename", file("V2100\n")},
                 {"usr/sbin/smbios", file("  Manufacturer: Tessark\n  Product: Tessark V2100\n")}};
    // HD1234 is the second word of the product and V2100 the last word of the BIOS product line,
    // so neither tells one machine from another and nothing is left to replace.
    host::redaction r = host::redact(t, 7);
    EXPECT_TRUE(r.pairs.empty());
    EXPECT_TRUE(same_tree(r.image, t));
}

TEST(Redact, ImplausibleNamesAreNoValues)
{
    // Here are a port name of almost nothing but zeros, a GUID of 12 digits where the other tests
    // have 32 or 16, the general name localhost, and a kernel address that has the 16 digits of a
    // world-wide name.
    image_tree t{{"devices/pci@1,0/fp@0,0/disk@w0000000000000001,0:q,raw", file("")},
                 {"devices/scsi_vhci/disk@g600a0b800011:q,raw", file("")},
                 {"etc/nodename", file("localhost\n")},
                 {"usr/sbin/modinfo", file(" 98 fffffffff7a2c000  1d3c0 185   1  mpt (MPT HBA Driver v1.72)\n")}};
    host::redaction r = host::redact(t, 8);
    EXPECT_TRUE(r.pairs.empty());
    EXPECT_TRUE(r.kinds.empty());
    EXPECT_TRUE(same_tree(r.image, t));
}

TEST(Redact, PseudonymsAreDrawnAnewForEachKey)
{
    image_tree t = multipath_disk();
    host::redaction a = host::redact(t, 11), b = host::redact(t, 12), again = host::redact(t, 11);
    // The same key has to give the same pairs in the same order, which is what lets the other
    // tests fix theirs.
    EXPECT_EQ(a.pairs, again.pairs);
    EXPECT_TRUE(same_tree(a.image, again.image));
    EXPECT_NE(pseudonym(a, "3LM0AB1C"), pseudonym(b, "3LM0AB1C"));
    EXPECT_NE(pseudonym(a, wwn), pseudonym(b, wwn));
    // Without a key argument the result cannot be foreseen, so just what holds for any key is
    // checked: the number of pairs, and that the serial number changed.
    host::redaction drawn = host::redact(t);
    EXPECT_EQ(drawn.pairs.size(), a.pairs.size());
    EXPECT_NE(pseudonym(drawn, "3LM0AB1C"), "3LM0AB1C");
}

// --- The bundled Wren ----------------------------------------------------

struct run_result {
    std::string out, err;
    // Stays -1 when the program could not be started, which no exit status or signal gives.
    int status = -1;
};

std::string slurp(const fs::path& p)
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A program in a process of its own, standard input /dev/null, with
// VESK_ROOT naming `root` (when given) and one clock for every run.
run_result spawn(const fs::path& work, std::vector<std::string> words, const fs::path& root = {})
{
    // Both files are truncated by the next run in the same directory, so the output is read into
    // the result before this returns.
    fs::path out = work / "out", err = work / "err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env;
    // Settings of the program in the tester's own environment are dropped; otherwise they could
    // change what the runs print.
    for (char** e = environ; *e != nullptr; e++)
        if (std::string(*e).rfind("VESK_", 0) != 0)
            env.emplace_back(*e);
    if (!root.empty())
        env.push_back("VESK_ROOT=" + root.string());
    // Two runs are compared word for word, so the time they see must not differ.
    env.push_back("VESK_CLOCK=1205589909");
    // These hold pointers into the strings of words and env, so neither vector may change from
    // here until the spawn.
    std::vector<char*> argv, envp;
    for (std::string& a : words)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    run_result r;
    // posix_spawn returns an error number and does not search PATH, so the first word has to be a
    // path to the program.
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
        int st = 0;
        ::waitpid(pid, &st, 0);
        // A death by signal is told from an exit as shells do it: signal 9 gives 137.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

run_result run_vesk(const fs::path& work, const fs::path& root, const std::vector<std::string>& args)
{
    // The path of the program comes from the build as a macro and goes in as argv[0], ahead of the
    // arguments under test.
    std::vector<std::string> words{VESK_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    return spawn(work, words, root);
}

// `text` with every original of the pairs replaced by its pseudonym, the
// longest first, never inside what was replaced.
std::string with_pseudonyms(const std::string& text, const host::redaction& r)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // The first pair that matches wins, so "longest first" rests on the order of r.pairs.
        // Words are not looked at: unlike apply(), this would also replace a value inside a longer
        // word.
        auto hit = std::find_if(r.pairs.begin(), r.pairs.end(),
                                [&](const auto& p) { return text.compare(i, p.first.size(), p.first) == 0; });
        if (hit == r.pairs.end()) {
            out += text[i++];
            continue;
        }
        out += hit->second;
        // Steps over the whole original, so a pseudonym just written is never searched. An empty
        // original would not advance, so the pairs must hold none.
        i += hit->first.size();
    }
    return out;
}

// Whether `value` stands anywhere in the tree: in a name, a link target, a
// file, or as bytes of a model's hex runs.
bool anywhere(const image_tree& t, const std::string& value, bool number = false)
{
    // As text, and as bytes (a number's both ways round).
    auto spell = [](const std::string& bytes) {
        std::string out;
        for (unsigned char c : bytes) {
            static const char digits[] = "0123456789abcdef";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    // A number is given as hex digits and is already spelled as in a run; text is first turned
    // into its bytes, so "9Q" is searched for as 3951.
    std::string spelled = number ? value : spell(value);
    std::string backwards = number ? spell(reversed(bytes_of_hex(value))) : spelled;
    for (const auto& [path, e] : t) {
        // Without blanks and in small letters, a hex run can be searched as one string. Newlines
        // stay, so bytes of two lines do not join into a false hit.
        std::string squeezed;
        for (char c : e.content)
            if (c != ' ')
                squeezed += char(std::tolower(static_cast<unsigned char>(c)));
        if (path.find(value) != std::string::npos || e.content.find(value) != std::string::npos ||
            squeezed.find(spelled) != std::string::npos || squeezed.find(backwards) != std::string::npos ||
            upper(path).find(upper(value)) != std::string::npos)
            return true;
    }
    return false;
}

// The serial numbers the Wren's description names, and those of its VPD
// pages, read from the tree.
std::set<std::string> wren_serials(const image_tree& t)
{
    // A set, because a disk's serial number can come from both the description and its page and
    // must count once.
    std::set<std::string> serials;
    std::ifstream desc(VESK_SOURCE_DIR "/examples/wren.desc");
    std::string line;
    std::smatch m;
    while (std::getline(desc, line))
        if (std::regex_match(line, m, std::regex(R"(\s+serial\s+(\S+)\s*)")))
            serials.insert(m[1]);
    for (const auto& [path, e] : t) {
        std::string page = run_after(e.content, "scsi vpd 80 ");
        // The page's own header takes four bytes; a file without the page gives an empty run and
        // adds nothing.
        if (page.size() > 4)
            serials.insert(page.substr(4));
    }
    return serials;
}

// Gives each test a directory of its own, which holds the images and the captured output of the
// runs and goes away with the test.
class RedactedImage : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the unique name over the X's, so it needs a writable string. work_ is set
        // only once that worked, which keeps TearDown from removing anything after a failure.
        std::string dir = (fs::temp_directory_path() / "redact_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        work_ = dir;
    }
    void TearDown() override
    {
        if (!work_.empty())
            fs::remove_all(work_);
    }
    // Writes `t`, with a directory for the page, as the image `name`.
    fs::path written(const std::string& name, image_tree t)
    {
        // The tree is taken by value, so the added directory does not show in the caller's tree,
        // which is still searched and compared.
        t["tmp"] = {image_entry::kind::directory, "", false};
        fs::path root = work_ / name;
        fs::create_directory(root);
        // nullopt means that the image was written; anything else is the error.
        EXPECT_EQ(host::write_image(root.string(), t), std::nullopt);
        return root;
    }
    // `args` run on the images `before` and `after`: the second prints
    // what the first did with the pseudonyms.
    void same_runs(const fs::path& before, const fs::path& after, const host::redaction& r,
                   const std::vector<std::vector<std::string>>& runs)
    {
        for (const auto& args : runs) {
            SCOPED_TRACE(args.empty() ? "the default run" : args[0]);
            // The runs share their output files and so go one after the other, each read before
            // the next begins. A nonzero status is fine as long as both runs give it.
            run_result want = run_vesk(work_, before, args);
            run_result got = run_vesk(work_, after, args);
            EXPECT_EQ(got.status, want.status);
            EXPECT_EQ(got.out, with_pseudonyms(want.out, r));
            EXPECT_EQ(got.err, with_pseudonyms(want.err, r));
        }
    }
    fs::path work_;
};

TEST_F(RedactedImage, TheWrenHoldsNoValueOfTheOriginalAndDrawsTheSameMap)
{
    auto original = host::read_image(VESK_SOURCE_DIR "/examples/wren");
    ASSERT_TRUE(original);
    host::redaction r = host::redact(*original, 13);
    std::set<std::string> values = wren_serials(*original);
    // The exact count guards the loop below: if nothing were collected, it would pass without
    // checking anything.
    ASSERT_EQ(values.size(), 46u);
    values.insert("wren-demo");
    for (const std::string& v : values) {
        // The search has to find the value in the original first; otherwise not finding it in the
        // redacted image would prove nothing.
        EXPECT_TRUE(anywhere(*original, v)) << v;
        EXPECT_FALSE(anywhere(r.image, v)) << v;
        EXPECT_TRUE(has_pair(r, v)) << v;
    }
    EXPECT_EQ(r.kinds, (std::vector<std::string>{"46 serial numbers", "1 host name"}));

    fs::path before = written("wren", *original), after = written("redacted", r.image);
    // Shows that the original run really draws a map with the disks' data in it, since two empty
    // outputs would also compare equal.
    EXPECT_NE(run_vesk(work_, before, {}).out.find("GTF408PH7KXA"), std::string::npos);
    same_runs(before, after, r, {{}, {"-l"}, {"-g"}, {"-o"}, {"-O"}, {"-K"}, {"-x"}, {"--json"}});
    // The page is a file that the program leaves in the image's tmp, so it can be read only after
    // the runs.
    std::string page = slurp(before / "tmp/vesk_map.html");
    EXPECT_NE(page.find("9QG0EXDQ"), std::string::npos);
    EXPECT_EQ(slurp(after / "tmp/vesk_map.html"), with_pseudonyms(page, r));
}

// Fibre Channel disks, one named from its port name (the FC Device page,
// the target property and the link hold it), one through the multipath
// driver: the adapter listing names both on the redacted image.
const char fc_host[] = R"(adapter /pci@1,0/pci1000,640@1 kind fc cfg 8
    fcport 0 50060e8000001234 did 10a00
    target 0 vendor HITACHI product OPEN-V
    fcport 1 50060e8000005678 did 10b00 property did source cf
    target 1 vendor HITACHI product OPEN-V
    client w50060e8000005678,0 /scsi_vhci/disk@g600a0b80001100000000000000000001
disk c8t50060E8000001234d0 /pci@1,0/pci1000,640@1/fp@0,0/disk@w50060e8000001234,0
    vendor HITACHI
    product OPEN-V
    serial 50123456789A
    phygeom 60801 255 63
disk c9t600A0B80001100000000000000000001d0 /scsi_vhci/disk@g600a0b80001100000000000000000001
    vendor HITACHI
    product OPEN-V
    serial 50123456789B
    phygeom 60801 255 63
nodename fc-host
command /usr/sbin/modinfo text " 98 fffffffff7a2c000 1d3c0 185 1 mpt (MPT HBA Driver v1.72)\n"
mboot
)";

TEST_F(RedactedImage, FibreChannelDisksKeepTheirNamesThroughTheirWorldWideNames)
{
    fs::path desc = work_ / "fc.desc", built = work_ / "fc";
    // The stream is a temporary and closes at the end of this statement, so the description is
    // complete on disk before mkimage reads it.
    std::ofstream(desc) << fc_host;
    run_result made = spawn(work_, {VESK_SOURCE_DIR "/tools/mkimage", desc.string(), built.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    auto original = host::read_image(built.string());
    ASSERT_TRUE(original);
    host::redaction r = host::redact(*original, 14);
    // Searched as numbers, so the bytes of a page count in either order as well as the digits in
    // paths and text.
    for (const char* name : {"50060e8000001234", "50060e8000005678", "600a0b80001100000000000000000001"}) {
        EXPECT_TRUE(anywhere(*original, name, true)) << name;
        EXPECT_FALSE(anywhere(r.image, name, true)) << name;
    }
    for (const char* value : {"50123456789A", "50123456789B", "fc-host"})
        EXPECT_FALSE(anywhere(r.image, value)) << value;
    // The three names are the two port names and the GUID of the multipath disk. The first port
    // name is also in a disk name in capitals and still counts once.
    EXPECT_EQ(r.kinds, (std::vector<std::string>{"2 serial numbers", "3 world-wide names", "1 host name"}));
    fs::path before = written("before", *original), after = written("after", r.image);
    // The listing of the original has to name the multipath disk for target 1, or the comparison
    // below would not show that the link from port name to GUID survives.
    EXPECT_NE(run_vesk(work_, before, {"-o"}).out.find(" 0  1 c9t600A0B80001100000000000000000001d0 \n"),
              std::string::npos);
    same_runs(before, after, r, {{}, {"-o"}, {"-O"}, {"--json"}});
}

}  // namespace
