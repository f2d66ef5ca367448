// The recording host: what it records of a host, written as an image, answers
// the requests that were made as the host answered them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

#include "host/image/image_host.h"
#include "capture/image_tree.h"
#include "capture/recording_host.h"
#include "output.h"
#include "vesk.h"

namespace fs = std::filesystem;
using host::image_entry;
using host::image_tree;

namespace {

// Directories and links use the same three fields as files: the content stays empty for a
// directory and holds the target text, exactly as written, for a link. The `writable` member that
// the last test checks is left at its default here.
image_entry dir() { return {image_entry::kind::directory, "", false}; }
image_entry link(const std::string& target) { return {image_entry::kind::link, target, false}; }
image_entry file(const std::string& content, bool executable = false)
{
    return {image_entry::kind::file, content, executable};
}

// Two lowercase digits for each byte. The loop variable is unsigned so that a byte such as 0xbf
// prints as "bf"; a signed char would be widened to a negative int and print more digits than `b`
// can hold.
std::string hex(const std::string& text)
{
    std::string out;
    char b[4];
    for (unsigned char c : text) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// 36 bytes of standard INQUIRY data.
std::string inquiry(const std::string& vendor, const std::string& product)
{
    // The explicit length 8 is needed because the header starts with zero bytes: without it the
    // string would end at the first one and be empty. The fifth byte, 0x1f, is the count of bytes
    // after it: 5 + 31 = 36, which is also 8 + 8 + 16 + 4.
    std::string d = std::string("\x00\x00\x05\x02\x1f\x00\x00\x00", 8);
    // Padding first and cutting afterwards gives a fixed width for shorter and longer names alike:
    // "ATA" becomes "ATA" and five spaces. INQUIRY fields are found by offset, so one byte too few
    // here would shift the product and the revision.
    d += (vendor + "        ").substr(0, 8);
    d += (product + "                ").substr(0, 16);
    d += "0001";
    return d;
}

// One sector of zeros with two things set: the type byte of the first partition entry (the table
// starts at 446 and the type is 4 bytes into an entry) and the two signature bytes at the end,
// 0x55 before 0xaa.
std::string mbr()
{
    std::string s(512, '\0');
    s[446 + 4] = char(0xbf);
    s[510] = char(0x55);
    s[511] = char(0xaa);
    return s;
}

// These are the device paths that the c0t0 to c0t3 links lead to, with the leading slash that the
// tree keys lack. Tests that open a node by such a path also expect it as the start of the lines
// told about that node.
const char A[] = "/devices/pci@0,0/disk@0,0:q,raw";
const char B[] = "/devices/pci@0,0/disk@1,0:q,raw";
const char C[] = "/devices/pci@0,0/disk@2,0:q,raw";
const char D[] = "/devices/pci@0,0/disk@3,0:q,raw";

// A small host: three disks (one answering SCSI, one with short answers
// and a small size, one ATA disk without the pass-through), a busy one,
// links of every kind, files and commands.
image_tree source()
{
    // Keys are paths relative to the root of the image, without a leading slash. Each odd entry
    // below is there for a request in one of the ask functions, so removing one drops a case from
    // the comparison without failing a test.
    image_tree t;
    t["dev/rdsk/c0t0d0p0"] = link("../../devices/pci@0,0/disk@0,0:q,raw");
    t["dev/rdsk/c0t1d0p0"] = link("../../devices/pci@0,0/disk@1,0:q,raw");
    t["dev/rdsk/c0t2d0p0"] = link("../../devices/pci@0,0/disk@2,0:q,raw");
    t["dev/rdsk/c0t3d0p0"] = link("../../devices/pci@0,0/disk@3,0:q,raw");
    t["dev/rdsk/c0t0d0s2"] = link("c0t0d0p0");  // a link to a link
    // No entry of the tree has this target, so the link can be read but not resolved.
    t["dev/rdsk/broken"] = link("../../devices/nothing:q,raw");
    // The link sits two directories deep and goes up four times, so two of the steps have nowhere
    // to go.
    t["dev/rdsk/out"] = link("../../../../etc/nodename");  // climbs above the root
    // The link names itself, so following it never arrives at a file.
    t["dev/rdsk/loop"] = link("loop");
    // An empty directory has no file whose path would imply it, so it needs an entry of its own.
    // The same goes for "tmp" below.
    t["dev/cfg"] = dir();
    // A disk is modelled as text, one line for one kind of request, giving either an answer or the
    // way it fails. The page 80 answer is built by hand: its 4-byte header ends in 0004, the
    // length of "S123". This disk mixes good answers, an errno, a check condition and a negative
    // efi code, so that one node goes through each of these.
    t["devices/pci@0,0/disk@0,0:q,raw"] = file(
        "scsi inquiry " + hex(inquiry("ATA", "HITACHI HUA7250S")) + "\n" +
        "scsi vpd 80 00800004" + hex("S123") + "\n"
        "scsi vpd 83 error EIO\n"
        "scsi log 0d 0d00000c0000030200000001000000\n"
        "scsi log 2f status 02 sense 5 24 00\n"
        "dkio phygeom 1000 16 63\n"
        "dkio geom ok\n"
        "dkio partinfo 0 1008000\n"
        "dkio mboot ok\n"
        "sector 0 " + hex(mbr()) + "\n"
        "sector 3 0102030405\n"
        "vtoc 8 100 200 0 -1\n"
        "efi error -4\n"
        "devid id1,sd@AATA_____HITACHI=____S123\n"
        "osname /dev/sdb\n");
    t["devices/pci@0,0/disk@0,0:c,raw"] = file("");
    // The short and failing counterpart of the first disk. Its INQUIRY data is cut to 20 bytes,
    // which ends 4 bytes into the product name, and "blocks 4" makes it 4 * 512 = 2048 bytes long,
    // the end that the reads in ask_disks step over. The efi line has nine values after the count
    // of 9, and ask_disks prints the size of entry 8, the last.
    t["devices/pci@0,0/disk@1,0:q,raw"] = file(
        "scsi inquiry " + hex(inquiry("QEMU", "QEMU HARDDISK").substr(0, 20)) + "\n"
        "scsi vpd 80 error ENOTTY\n"
        "scsi log 0d status 08\n"
        "dkio phygeom error EIO\n"
        "dkio geom error ENOTSUP\n"
        "dkio mboot error ENXIO\n"
        "blocks 4\n"
        "sector 1 aabbcc\n"
        "vtoc error -5\n"
        "efi 9 1000 0 0 0 0 0 0 0 16\n"
        "devid\n");
    // No scsi line at all, as opposed to scsi lines that give an error: the two are different
    // cases for the recorder.
    t["devices/pci@0,0/disk@2,0:q,raw"] = file("devid id1,cmdk@AST3500630AS=____9QG0EXDQ\nosname /dev/sdc\n");
    // The node exists and the link to it resolves, but the open itself fails, unlike "broken",
    // where there is no node.
    t["devices/pci@0,0/disk@3,0:q,raw"] = file("open error EBUSY\n");
    t["devices/pci@0,0:scsi"] = file("");
    // The instance file and the device nodes disagree on purpose: disk@5,0 has an instance but no
    // node, while disk@2,0 and disk@3,0 have nodes but no instance. The snapshot and the walk in
    // ask_files have to come out the same for both kinds.
    t["etc/path_to_inst"] = file("\"/pci@0,0\" 0 \"ahci\"\n\"/pci@0,0/disk@0,0\" 0 \"sd\"\n"
                                 "\"/pci@0,0/disk@1,0\" 1 \"sd\"\n\"/pci@0,0/disk@5,0\" 2 \"sd\"\n");
    // Executable, while modinfo below is not and /sbin/biosdev does not exist, which gives access
    // and run_command three different cases.
    t["usr/sbin/smbios"] = file("  Manufacturer: Tessark\n  Product: V2100\n", true);
    t["usr/sbin/modinfo"] = file(" 98 fffffffff7a2c000 1d3c0 185 1 mpt (MPT HBA Driver)\n");
    t["var/adm/messages"] = file("line one\nline two is longer\nline three\n");
    t["etc/nodename"] = file("kestrel\n");
    t["etc/hosts"] = file("127.0.0.1 localhost\n10.0.0.7 kestrel.example kestrel loghost\n");
    t["tmp"] = dir();
    // One line ties a client path and a unit address to a multipath node. ask_files looks up this
    // unit and one that has no line.
    t["devices/scsi_vhci:devctl"] = file("client /pci@1,0/pci1000,640@1/fp@0,0 w50060e8000005678,0 "
                                         "/scsi_vhci/disk@g600a0b800011\n");
    return t;
}

// What one host answered, as text: the answers to compare.
class transcript {
public:
    explicit transcript(host::Host& h) : h_(h) {}
    std::string text() const { return out_.str(); }

    template <typename T>
    void say(const std::string& what, const T& v)
    {
        out_ << what << " = " << v << "\n";
    }
    // errno is printed only for a negative result, since after a success it holds whatever an
    // earlier call left there and would make equal answers look different. For an open the result
    // is the descriptor itself, so the hosts compared must also hand out the same numbers.
    void result(const std::string& what, long rc)
    {
        out_ << what << " = " << rc;
        if (rc < 0)
            out_ << " errno " << errno;
        out_ << "\n";
    }
    void opt(const std::string& what, const std::optional<std::string>& v)
    {
        if (v)
            say(what, *v);
        else
            out_ << what << " fails, errno " << errno << "\n";
    }
    // Names are printed in the order received, without sorting, so a change of order between the
    // host and its image counts as a difference.
    void names(const std::string& what, const std::optional<std::vector<std::string>>& v)
    {
        out_ << what << ":";
        if (!v)
            out_ << " fails, errno " << errno;
        else
            for (const auto& n : *v)
                out_ << " " << n;
        out_ << "\n";
    }
    // One pass-through request of `cdb` with a data buffer of `buflen` and,
    // when `rqlen` is not 0, a request-sense buffer of that length.
    void scsi(int fd, std::vector<unsigned char> cdb, std::size_t buflen, unsigned char rqlen)
    {
        // Both buffers start as 0xEE, a pattern that shows afterwards which bytes the request left
        // alone.
        std::vector<unsigned char> buf(buflen, 0xEE), sense(rqlen, 0xEE);
        host::uscsi_cmd c;
        c.uscsi_cdb = cdb.data();
        c.uscsi_cdblen = static_cast<unsigned char>(cdb.size());
        // A request without data passes a null pointer along with length 0, as for the six-zero
        // command in ask_disks.
        c.uscsi_bufaddr = buf.empty() ? nullptr : buf.data();
        c.uscsi_buflen = buflen;
        // The sense buffer is enabled only when it has a length, so `rqlen` 0 tests a failing
        // command whose caller did not ask why it failed.
        c.uscsi_flags = host::USCSI_READ | host::USCSI_SILENT | (rqlen != 0 ? host::USCSI_RQENABLE : 0);
        c.uscsi_rqbuf = sense.empty() ? nullptr : sense.data();
        c.uscsi_rqlen = rqlen;
        // Cleared first, so that a failure which sets no errno shows as 0 and not as the error of
        // an earlier request.
        errno = 0;
        int rc = h_.uscsi(fd, c);
        int error = rc != 0 ? errno : 0;
        // The bytes that arrived; the rest of each buffer must be as it was.
        std::size_t n = buflen - std::min(buflen, c.uscsi_resid);
        // The residual is what did not arrive, so the length that did is the difference: a
        // 255-byte buffer with residual 250 received 5 bytes. Limiting the residual to the buffer
        // length keeps the unsigned subtraction from wrapping round.
        std::size_t sn = rqlen - std::min<std::size_t>(rqlen, c.uscsi_rqresid);
        // The bytes behind the arrived length must still hold the fill pattern. A host that writes
        // more than it reports through the residual adds "(written past)" to its line and so fails
        // the comparison.
        bool rest_kept = std::all_of(buf.begin() + std::ptrdiff_t(n), buf.end(), [](unsigned char b) { return b == 0xEE; }) &&
                         std::all_of(sense.begin() + std::ptrdiff_t(sn), sense.end(), [](unsigned char b) { return b == 0xEE; });
        out_ << "scsi " << hex(std::string(cdb.begin(), cdb.end())) << " rc " << rc << " errno " << error
             << " status " << c.uscsi_status << " resid " << c.uscsi_resid << " data "
             << hex(std::string(buf.begin(), buf.begin() + std::ptrdiff_t(n))) << " rqresid " << int(c.uscsi_rqresid)
             << " sense " << hex(std::string(sense.begin(), sense.begin() + std::ptrdiff_t(sn)))
             << (rest_kept ? "" : " (written past)") << "\n";
    }
    // The position is printed as well as the count, so a seek that goes wrong is seen even if the
    // read after it agrees. A failed read returns a negative count, which is taken as 0 bytes of
    // data before the cut.
    void read(int fd, off_t at, std::size_t n)
    {
        std::string buf(n, '\xEE');
        off_t pos = h_.lseek(fd, at, SEEK_SET);
        ssize_t got = h_.read(fd, buf.data(), n);
        out_ << "read " << at << " " << n << ": pos " << pos << " got " << got << " "
             << hex(buf.substr(0, got > 0 ? std::size_t(got) : 0)) << "\n";
    }

private:
    host::Host& h_;
    std::ostringstream out_;
};

// A `page` of -1 asks for the standard data; any page from 0 up sets the bit that selects a vital
// product data page. So inquiry_cdb(255, 0x80) gives 12 01 80 00 ff 00.
std::vector<unsigned char> inquiry_cdb(unsigned char alloc, int page = -1)
{
    return {0x12, static_cast<unsigned char>(page >= 0 ? 1 : 0), static_cast<unsigned char>(page >= 0 ? page : 0), 0,
            alloc, 0};
}
// The upper two bits of the third byte select which values are wanted and the lower six hold the
// page, so `page` must stay below 0x40: page 0x2f is sent as 0x6f. The allocation length is
// big-endian over two bytes, 512 giving 02 00.
std::vector<unsigned char> log_cdb(unsigned char page, unsigned alloc)
{
    return {0x4D, 0, static_cast<unsigned char>(0x40 | page), 0, 0, 0, 0, static_cast<unsigned char>(alloc >> 8),
            static_cast<unsigned char>(alloc), 0};
}

// Questions about names alone, with no device opened; a later test relies on that to show that no
// request reaches a disk. The paths mix links that resolve and links that do not, ".." inside a
// path, trailing slashes on directories and on a node, and names that do not exist.
void ask_names(transcript& t, host::Host& h)
{
    for (const char* p : {"/dev/rdsk/c0t0d0p0", "/dev/rdsk/c0t0d0s2", "/dev/rdsk/broken", "/dev/rdsk/out",
                          "/dev/rdsk/loop", "/dev/rdsk/../rdsk/c0t1d0p0", "/dev/rdsk/", "/dev/cfg/", "/nope/x",
                          "/devices/pci@0,0/disk@0,0:q,raw/"}) {
        t.opt(std::string("realpath ") + p, h.realpath(p));
        t.opt(std::string("readlink ") + p, h.readlink(p));
    }
    t.names("list /dev/rdsk", h.list_dir("/dev/rdsk"));
    t.names("list /dev/cfg/", h.list_dir("/dev/cfg/"));
    t.names("list /nope", h.list_dir("/nope"));
    t.names("find /devices", h.find("/devices"));
    t.names("find /dev/rdsk/c0t0d0p0", h.find("/dev/rdsk/c0t0d0p0"));
    t.names("find /nope", h.find("/nope"));
    for (const char* p : {"/tmp", "/tmp/", "/dev/rdsk/c0t0d0p0", "/etc", "/nope", "/opt/VXPKvesk/web/"})
        t.say(std::string("is_directory ") + p, h.is_directory(p));
    for (const char* p : {"/var/adm/messages", "/usr/sbin/smbios", "/usr/sbin/modinfo", "/sbin/biosdev"}) {
        t.say(std::string("access X ") + p, h.access(p, X_OK));
        t.say(std::string("access R ") + p, h.access(p, R_OK));
    }
}

// Files, commands, name lookups, created output, multipath and the device tree.
// TheDevicesGetOnlyTheRequestsOfTheProgram runs this too and expects no device to be opened, so no
// open_node call may be added here.
void ask_files(transcript& t, host::Host& h)
{
    // The first line only, then the whole file and a seek back into it.
    if (auto in = h.open_input("/var/adm/messages")) {
        std::string line;
        std::getline(*in, line);
        t.say("first line", line);
    }
    if (auto in = h.open_input("/var/adm/messages")) {
        std::string all((std::istreambuf_iterator<char>(*in)), {});
        in->clear();
        // The first line and its newline take 9 bytes, so the stream continues with "line two is
        // longer". It shows that the stream can be read again from the middle after its end was
        // reached.
        in->seekg(9);
        std::string again;
        std::getline(*in, again);
        t.say("whole", all + "|" + again);
    }
    // Three ways not to be a readable file: a missing name, a directory, and a path that goes on
    // below a plain file. errno is part of the text, so failing for a different reason is a
    // difference.
    for (const char* p : {"/nope", "/tmp", "/etc/hosts/x"}) {
        auto in = h.open_input(p);
        t.say(std::string("open_input ") + p, in ? "opened" : "fails " + std::to_string(errno));
    }
    for (const char* p : {"/usr/sbin/smbios", "/usr/sbin/modinfo", "/sbin/biosdev"})
        t.opt(std::string("run ") + p, h.run_command(p));
    t.opt("hostname", h.hostname());
    for (const char* name : {"kestrel", "loghost", "other"}) {
        auto e = h.host_by_name(name);
        t.say(std::string("host ") + name, e ? e->name + " " + e->address : "none");
    }
    // A page in an existing directory, one in a missing directory, and a name that is itself a
    // directory. Refusal at creation and failure at commit are told apart.
    for (const char* p : {"/tmp/vesk_map.html", "/nope/vesk_map.html", "/tmp"}) {
        auto out = h.create_output(p);
        t.say(std::string("create ") + p, out ? (out->commit() ? "committed" : "not committed") : "refused");
    }
    if (auto vhci = h.open_multipath("/devices/scsi_vhci:devctl")) {
        for (const char* unit : {"w50060e8000005678,0", "w50060e8000001234,0"}) {
            std::string client;
            // The client string is printed even when the lookup fails, so anything a host leaves
            // in it for an unknown unit is compared too.
            int rc = vhci->client_path("/pci@1,0/pci1000,640@1/fp@0,0", unit, client);
            t.say(std::string("client ") + unit, std::to_string(rc) + " " + client);
        }
    }
    t.say("multipath elsewhere", h.open_multipath("/devices/nothing:devctl") ? "opens" : "fails");
    auto nodes = h.devinfo_snapshot();
    t.say("snapshot", nodes ? nodes->size() : 0);
    // The snapshot above gives only a count; the walk gives the path, driver, instance and minors
    // of each node, in the order the host visits them.
    h.devinfo_walk([&](const host::dev_node& n) {
        std::string minors;
        for (const auto& m : n.minors)
            minors += " " + m;
        t.say("node " + n.path + " " + n.driver + " " + std::to_string(n.instance), minors);
    });
}

// Sends every disk the same requests. A failed open does not end the round: the requests are made
// with the negative descriptor, so the answers to a bad descriptor are compared as well. The
// values of a structure are printed after failures too, which shows what a failed request leaves
// in it.
void ask_disks(transcript& t, host::Host& h)
{
    for (const char* p : {"/dev/rdsk/c0t0d0p0", "/dev/rdsk/c0t1d0p0", "/dev/rdsk/c0t2d0p0", "/dev/rdsk/c0t3d0p0",
                          "/dev/rdsk/broken"}) {
        int fd = h.open_node(p);
        t.result(std::string("open ") + p, fd);
        t.scsi(fd, inquiry_cdb(5), 255, 0);        // cut by the allocation length
        t.scsi(fd, inquiry_cdb(255), 255, 18);
        t.scsi(fd, inquiry_cdb(255), 16, 18);       // cut by the buffer
        t.scsi(fd, inquiry_cdb(255, 0x80), 255, 18);
        t.scsi(fd, inquiry_cdb(255, 0x83), 255, 18);
        t.scsi(fd, log_cdb(0x0d, 255), 255, 18);
        t.scsi(fd, log_cdb(0x2f, 255), 255, 18);
        t.scsi(fd, log_cdb(0x2f, 255), 255, 8);     // sense cut to its buffer
        t.scsi(fd, log_cdb(0x2f, 255), 255, 0);     // none asked
        t.scsi(fd, log_cdb(0x30, 512), 512, 18);    // a page the disk does not name
        t.scsi(fd, {0x00, 0, 0, 0, 0, 0}, 0, 18);   // an operation code no model names
        host::dk_geom g;
        int rc = h.dkio_phygeom(fd, g);
        t.result("phygeom", rc);
        t.say("geometry", std::to_string(g.dkg_ncyl) + " " + std::to_string(g.dkg_nhead) + " " +
                              std::to_string(g.dkg_nsect));
        host::dk_geom lg;
        t.result("geom", h.dkio_geom(fd, lg));
        host::part_info pi;
        t.result("partinfo", h.dkio_partinfo(fd, pi));
        t.say("partinfo values", std::to_string(pi.p_start) + " " + std::to_string(pi.p_length));
        // Set to zeros so that the sector printed after a failed request has a known content.
        std::array<unsigned char, 512> s{};
        t.result("mboot", h.dkio_mboot(fd, s));
        t.say("mboot sector", hex(std::string(s.begin(), s.end())));
        t.read(fd, 0, 512);
        // 1536 is 3 * 512, the start of sector 3, for which the first disk's model gives only 5
        // bytes; the request is for 16.
        t.read(fd, 1536, 16);
        // From 1800 only 248 bytes are left before 2048, fewer than the 512 asked for. The next
        // read starts exactly at that end.
        t.read(fd, 1800, 512);  // over the end of a four-sector disk
        t.read(fd, 2048, 512);
        host::vtoc v;
        t.result("vtoc", h.read_vtoc(fd, v));
        t.say("vtoc values", std::to_string(v.v_nparts) + " " + std::to_string(v.v_part[1].p_size) + " " +
                                 std::to_string(v.v_part[3].p_size));
        std::unique_ptr<host::dk_gpt> efi;
        t.result("efi", h.efi_alloc_and_read(fd, efi));
        // The pointer stays empty when no label was read, so it is tested before the entries are
        // used.
        t.say("efi values", efi ? std::to_string(efi->efi_nparts) + " " + std::to_string(efi->efi_parts[8].p_size)
                                : std::string("none"));
        std::optional<std::string> id;
        t.result("devid", h.devid_get(fd, id));
        // A devid request has two results, the return code and the optional text. Printing
        // "(none)" keeps a missing text apart from an empty one.
        t.say("devid text", id.value_or("(none)"));
        // This one takes the path and not the descriptor, so it is a fair question for the nodes
        // that did not open as well.
        t.say("osname", h.os_device_name(p));
        h.close_node(fd);
    }
}

class Recording : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = (fs::temp_directory_path() / "recording_host_test.XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable string and the real
        // name is known only afterwards; `base` is set from the changed string.
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        base = name;
    }
    void TearDown() override { fs::remove_all(base); }

    // A new directory holding `tree`.
    std::string written(const image_tree& tree)
    {
        // The counter gives each call its own directory, so a test can keep the source image and
        // the captured copy side by side without one writing into the other. TearDown removes them
        // together.
        fs::path d = base / std::to_string(++dirs);
        fs::create_directory(d);
        auto failed = host::write_image(d.string(), tree);
        EXPECT_FALSE(failed) << *failed;
        return d.string();
    }

    fs::path base;
    int dirs = 0;
};

using asker = void (*)(transcript&, host::Host&);

// The host a changed answer starts from (the altered host of a case).
host::ImageHost* current_base = nullptr;
// The qualified call goes past the override in altered_host. A plain virtual call would run
// on_uscsi again, which is what calls this, and never end.
int h_base(int fd, host::uscsi_cmd& c) { return current_base->ImageHost::uscsi(fd, c); }

// What `ask` gets from `h`, with the host's own lines.
std::string answers(host::Host& h, asker ask)
{
    transcript t(h);
    // Lines a host prints on its own are part of its answers, so they are captured and put after
    // the transcript. googletest allows one capture of stderr at a time, so `ask` must not start
    // another.
    testing::internal::CaptureStderr();
    ask(t, h);
    return t.text() + testing::internal::GetCapturedStderr();
}

TEST_F(Recording, TheImageAnswersAsTheHostDid)
{
    const struct {
        const char* name;
        asker ask;
    } cases[] = {
        {"names", ask_names},
        {"files", ask_files},
        {"disks", ask_disks},
    };
    std::string src = written(source());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three hosts answer the same questions: a plain one, whose text is the reference, one
        // behind the recorder, and one that reads the written image. The first comparison shows
        // that recording changes nothing for the caller, the second that the image holds enough to
        // answer again.
        host::ImageHost fresh(src);
        std::string want = answers(fresh, c.ask);
        host::RecordingHost rec(std::make_unique<host::ImageHost>(src));
        EXPECT_EQ(answers(rec, c.ask), want);
        std::vector<std::string> unsaid;
        image_tree tree = rec.image(unsaid);
        // The recorder lists here what the image cannot express. An entry would mean that the
        // source holds something which does not survive the capture, even if the answers below
        // happen to agree.
        EXPECT_EQ(unsaid, std::vector<std::string>{});
        host::ImageHost replay(written(tree));
        EXPECT_EQ(answers(replay, c.ask), want);
    }
}

void ask_everything(transcript& t, host::Host& h)
{
    ask_names(t, h);
    ask_files(t, h);
    ask_disks(t, h);
}

// Capturing the image a capture wrote, with the same requests, gives the
// same image.
TEST_F(Recording, ACaptureOfTheImageIsTheImage)
{
    // The second capture runs over the image written from the first, so anything rewritten
    // differently on the way, or added or lost, shows as a difference between the two trees.
    image_tree first, second;
    std::vector<std::string> unsaid;
    {
        host::RecordingHost rec(std::make_unique<host::ImageHost>(written(source())));
        answers(rec, ask_everything);
        first = rec.image(unsaid);
    }
    {
        host::RecordingHost rec(std::make_unique<host::ImageHost>(written(first)));
        answers(rec, ask_everything);
        second = rec.image(unsaid);
    }
    EXPECT_EQ(unsaid, std::vector<std::string>{});
    // Equal sizes, together with each path of the first tree being found in the second, mean equal
    // sets of paths, so the second tree needs no loop of its own.
    ASSERT_EQ(first.size(), second.size());
    for (const auto& [path, e] : first) {
        SCOPED_TRACE(path);
        // Checked before the lookups by operator[], which would quietly add an empty entry for a
        // missing path.
        ASSERT_EQ(second.count(path), 1u);
        EXPECT_EQ(int(second[path].what), int(e.what));
        EXPECT_EQ(second[path].content, e.content);
        EXPECT_EQ(second[path].executable, e.executable);
    }
}

// An image host that counts the requests that reach a device, by node.
struct counting_host : host::ImageHost {
    using ImageHost::ImageHost;
    // Maps a descriptor to the path it was opened with. Entries stay after a close; a later open
    // that gets the same number replaces them.
    std::map<int, std::string> open;
    std::map<std::string, int> asked;  // node -> requests, the open included

    // A request on a descriptor that no successful open returned is counted under "?", so it still
    // turns up in the comparison of the whole map instead of being lost.
    void count(int fd) { ++asked[open.count(fd) ? open[fd] : "?"]; }
    int open_node(const std::string& p) override
    {
        int fd = ImageHost::open_node(p);
        // Counted before the result is looked at, so an open that fails has still reached the
        // device.
        ++asked[p];
        if (fd >= 0)
            open[fd] = p;
        return fd;
    }
    // The comma operator counts first and then returns the answer of the image host. The overrides
    // below follow the same pattern; lseek and close_node have no override and so are not counted.
    int uscsi(int fd, host::uscsi_cmd& c) override { return count(fd), ImageHost::uscsi(fd, c); }
    int dkio_phygeom(int fd, host::dk_geom& g) override { return count(fd), ImageHost::dkio_phygeom(fd, g); }
    int dkio_geom(int fd, host::dk_geom& g) override { return count(fd), ImageHost::dkio_geom(fd, g); }
    int dkio_partinfo(int fd, host::part_info& p) override { return count(fd), ImageHost::dkio_partinfo(fd, p); }
    int dkio_mboot(int fd, std::array<unsigned char, 512>& s) override { return count(fd), ImageHost::dkio_mboot(fd, s); }
    int read_vtoc(int fd, host::vtoc& v) override { return count(fd), ImageHost::read_vtoc(fd, v); }
    int efi_alloc_and_read(int fd, std::unique_ptr<host::dk_gpt>& l) override
    {
        return count(fd), ImageHost::efi_alloc_and_read(fd, l);
    }
    int devid_get(int fd, std::optional<std::string>& id) override { return count(fd), ImageHost::devid_get(fd, id); }
    ssize_t read(int fd, void* b, std::size_t n) override { return count(fd), ImageHost::read(fd, b, n); }
};

// Only the nodes the program opens are asked, only for what it asks; an
// answer that came well is given again from the record, a failure is
// asked again.
TEST_F(Recording, TheDevicesGetOnlyTheRequestsOfTheProgram)
{
    auto inner = std::make_unique<counting_host>(written(source()));
    // Moving the unique_ptr into the recorder changes the owner, not the object, so the reference
    // stays valid for as long as `rec` lives.
    counting_host& seen = *inner;
    host::RecordingHost rec(std::move(inner));
    answers(rec, ask_names);  // names only: no device is opened
    answers(rec, ask_files);
    EXPECT_EQ(seen.asked, (std::map<std::string, int>{}));

    const char* disk = "/dev/rdsk/c0t0d0p0";
    int fd = rec.open_node(disk);
    ASSERT_GE(fd, 0);
    transcript t(rec);
    // Three passes separate the two kinds of answer: a recorded one adds 1 to the count however
    // often it is asked, one that goes to the device each time adds 3.
    for (int pass = 0; pass < 3; ++pass) {
        t.scsi(fd, inquiry_cdb(255), 255, 18);    // good
        t.scsi(fd, log_cdb(0x2f, 255), 255, 18);  // a check condition
        host::dk_geom g;
        rec.dkio_phygeom(fd, g);
        host::vtoc v;
        rec.read_vtoc(fd, v);
        t.read(fd, 0, 512);
    }
    rec.close_node(fd);
    // The open, one INQUIRY, three LOG SENSE, one DKIOCG_PHYGEOM, one
    // read_vtoc and every read (reads always reach the device).
    EXPECT_EQ(seen.asked, (std::map<std::string, int>{{disk, 1 + 1 + 3 + 1 + 1 + 3}}));
}

// The whole program over a capture, then over the image the capture
// wrote: each run prints the same.
TEST_F(Recording, RunsOverTheImageOfARunPrintTheSame)
{
    ::setenv("VESK_CLOCK", "1205589909", 1);
    // The runs of a set follow each other on the same host object, so a recorder gathers the
    // answers of all four before its image is written.
    const std::vector<std::vector<std::string>> option_sets = {{}, {"--json"}, {"-s", "-a"}, {"-x", "-q"}};
    // Takes the host over and gives it back with the outputs. The pointer stored in `kept` points
    // into that host, so the caller has to hold on to the returned owner for as long as it uses
    // the pointer.
    auto run_all = [&](std::unique_ptr<host::Host> h, host::RecordingHost** kept) {
        // Null for a plain image host, which is how one function serves both the recorded runs and
        // the replayed ones.
        auto* rec = dynamic_cast<host::RecordingHost*>(h.get());
        if (kept != nullptr)
            *kept = rec;
        std::vector<std::string> outs;
        for (const auto& options : option_sets) {
            if (rec != nullptr)
                rec->begin_pass();
            std::vector<std::string> words{"vesk"};
            words.insert(words.end(), options.begin(), options.end());
            diverted_output d;
            std::string input;
            int status = run_once(words, h.get(), &d, &input);
            // Exit status, output and error text are joined into one string, so a difference in
            // any of them fails the comparison.
            outs.push_back(std::to_string(status) + "\n" + d.out + "\n--\n" + d.err);
        }
        return std::make_pair(outs, std::move(h));
    };
    for (const char* example : {"demo", "wren", "jbod"}) {
        SCOPED_TRACE(example);
        std::string src = (fs::path(VESK_SOURCE_DIR) / "examples" / example).string();
        host::RecordingHost* rec = nullptr;
        // `used` is not read again but must stay: it owns the recorder that `rec` points to, and
        // the image is taken from it afterwards.
        auto [live, used] = run_all(std::make_unique<host::RecordingHost>(std::make_unique<host::ImageHost>(src)), &rec);
        std::vector<std::string> unsaid;
        image_tree tree = rec->image(unsaid);
        EXPECT_EQ(unsaid, std::vector<std::string>{});
        std::string copy = written(tree);
        auto [replayed, done] = run_all(std::make_unique<host::ImageHost>(copy), nullptr);
        // A file not written names the image it was looked for in, which
        // the recording host (writing none) does not.
        const std::string note = " (in the host image " + copy + ")";
        for (std::string& out : replayed)
            for (std::size_t at; (at = out.find(note)) != std::string::npos;)
                out.erase(at, note.size());
        EXPECT_EQ(replayed, live);
    }
    ::unsetenv("VESK_CLOCK");
}

// An image host whose answers a test may change, request by request.
struct altered_host : host::ImageHost {
    using ImageHost::ImageHost;
    // An empty function leaves the answer to the image; a function that is set takes the request
    // over completely. on_access differs: it may return nullopt for paths or modes it does not
    // care about, and the image then answers those.
    std::function<int(int, host::uscsi_cmd&)> on_uscsi;
    std::function<std::optional<std::vector<std::string>>(const std::string&)> on_list;
    std::function<std::optional<std::string>(const std::string&)> on_run;
    std::function<std::optional<bool>(const std::string&, int)> on_access;
    std::function<int(int, host::dk_geom&)> on_geom;
    std::function<ssize_t(int, void*, std::size_t)> on_read;
    std::function<std::optional<std::vector<host::dev_node>>()> on_snapshot;

    int uscsi(int fd, host::uscsi_cmd& c) override { return on_uscsi ? on_uscsi(fd, c) : ImageHost::uscsi(fd, c); }
    std::optional<std::vector<std::string>> list_dir(const std::string& p) override
    {
        return on_list ? on_list(p) : ImageHost::list_dir(p);
    }
    std::optional<std::string> run_command(const std::string& p) override
    {
        return on_run ? on_run(p) : ImageHost::run_command(p);
    }
    bool access(const std::string& p, int mode) override
    {
        auto a = on_access ? on_access(p, mode) : std::nullopt;
        return a ? *a : ImageHost::access(p, mode);
    }
    int dkio_geom(int fd, host::dk_geom& g) override { return on_geom ? on_geom(fd, g) : ImageHost::dkio_geom(fd, g); }
    ssize_t read(int fd, void* b, std::size_t n) override { return on_read ? on_read(fd, b, n) : ImageHost::read(fd, b, n); }
    std::optional<std::vector<host::dev_node>> devinfo_snapshot() override
    {
        return on_snapshot ? on_snapshot() : ImageHost::devinfo_snapshot();
    }
};

// Fills a request in as a disk that refuses it: status 2, no data arrived (the residual is the
// whole buffer), and as much sense data as the caller has room for. With 8 bytes of sense and an
// 18-byte buffer the sense residual is 10. A caller with `uscsi_rqlen` 0 gets no sense bytes.
int check_condition(host::uscsi_cmd& c, const std::vector<unsigned char>& sense)
{
    c.uscsi_status = 2;
    c.uscsi_resid = c.uscsi_buflen;
    std::size_t n = std::min<std::size_t>(sense.size(), c.uscsi_rqlen);
    std::copy(sense.begin(), sense.begin() + std::ptrdiff_t(n), c.uscsi_rqbuf);
    c.uscsi_rqresid = static_cast<unsigned char>(c.uscsi_rqlen - n);
    errno = EIO;
    return -1;
}

// An answer the image cannot give is told in one line, naming the node
// and the request.
TEST_F(Recording, WhatTheImageCannotSayIsTold)
{
    // Each case changes one answer in `alter`, makes the requests that meet it in `ask`, and gives
    // the exact line expected in `unsaid`. The wording of these lines is therefore fixed by this
    // table.
    const struct {
        const char* name;
        std::function<void(altered_host&)> alter;
        std::function<void(host::Host&)> ask;
        std::string unsaid;
    } cases[] = {
        {"sense in descriptor form",
         [](altered_host& h) {
             // The first sense byte, 0x72, marks the descriptor form. The key and codes after it
             // are ones that a model line could hold; it is the form that cannot be written down.
             h.on_uscsi = [](int, host::uscsi_cmd& c) { return check_condition(c, {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 0}); };
         },
         [](host::Host& h) {
             transcript t(h);
             t.scsi(h.open_node(A), inquiry_cdb(255), 255, 18);
         },
         std::string(A) + ": scsi inquiry: sense data the fixed form cannot say"},
        {"another operation code answered well",
         [](altered_host& h) {
             h.on_uscsi = [](int, host::uscsi_cmd& c) {
                 c.uscsi_status = 0;
                 c.uscsi_resid = 0;
                 return 0;
             };
         },
         [](host::Host& h) {
             transcript t(h);
             t.scsi(h.open_node(A), {0x00, 0, 0, 0, 0, 0}, 0, 18);
         },
         std::string(A) + ": scsi operation 00: an operation code the image answers only with a check condition"},
        {"data that changed",
         [](altered_host& h) {
             // The counter lives in the lambda, so the byte at offset 9 is 30 in the first answer
             // and 31 in the second, while the rest comes from the image.
             h.on_uscsi = [n = 0](int fd, host::uscsi_cmd& c) mutable {
                 int rc = h_base(fd, c);
                 c.uscsi_bufaddr[9] = static_cast<unsigned char>(30 + n++);
                 return rc;
             };
         },
         [](host::Host& h) {
             transcript t(h);
             int fd = h.open_node(A);
             t.scsi(fd, log_cdb(0x0d, 255), 255, 18);
             // A different allocation length makes this a new request. Repeating the first one
             // exactly would get its good answer from the record, and the changed byte would never
             // be seen.
             t.scsi(fd, log_cdb(0x0d, 200), 255, 18);
         },
         std::string(A) + ": scsi log 0d: other data at different times"},
        {"a label geometry of its own",
         [](altered_host& h) {
             h.on_geom = [](int, host::dk_geom& g) {
                 g = {};
                 g.dkg_ncyl = 7;
                 return 0;
             };
         },
         [](host::Host& h) {
             int fd = h.open_node(A);
             host::dk_geom g;
             // The physical geometry is asked too, so that there is something for the label
             // geometry to differ from: 1000 cylinders in the model against the 7 set above.
             h.dkio_phygeom(fd, g);
             h.dkio_geom(fd, g);
         },
         std::string(A) + ": dkio geom: a label geometry other than the physical one"},
        {"a read that fails",
         [](altered_host& h) {
             h.on_read = [](int, void*, std::size_t) -> ssize_t {
                 errno = EIO;
                 return -1;
             };
         },
         [](host::Host& h) {
             transcript t(h);
             t.read(h.open_node(A), 0, 512);
         },
         std::string(A) + ": read 0: failed with EIO"},
        {"a command that does not run though executable",
         [](altered_host& h) {
             h.on_run = [](const std::string&) -> std::optional<std::string> {
                 errno = EIO;
                 return std::nullopt;
             };
         },
         [](host::Host& h) {
             // on_access is not set, so the image says that the file is executable; the failed run
             // then contradicts that answer, and this is what gets told.
             h.access("/usr/sbin/smbios", X_OK);
             h.run_command("/usr/sbin/smbios");
         },
         "/usr/sbin/smbios: run: failed to run though executable"},
        {"a file that may not be read",
         [](altered_host& h) {
             h.on_access = [](const std::string& p, int mode) -> std::optional<bool> {
                 // Only this path with this mode is refused; nullopt leaves other questions to the
                 // image. The 4 in the expected line is the value of R_OK.
                 return p == "/var/adm/messages" && mode == R_OK ? std::optional(false) : std::nullopt;
             };
         },
         [](host::Host& h) { h.access("/var/adm/messages", R_OK); },
         "/var/adm/messages: access 4: refused; the image allows it"},
        {"a listing out of byte order",
         [](altered_host& h) {
             h.on_list = [](const std::string&) {
                 return std::optional(std::vector<std::string>{"c0t1d0p0", "c0t0d0p0"});
             };
         },
         [](host::Host& h) { h.list_dir("/dev/rdsk"); },
         "/dev/rdsk: list: names not in byte order"},
        {"snapshots that differ",
         [](altered_host& h) {
             // The first snapshot has one node and the second has two, as the counter grows with
             // each call.
             h.on_snapshot = [n = 0]() mutable {
                 return std::optional(std::vector<host::dev_node>(std::size_t(++n), host::dev_node{"sd", 0, "/x", {}}));
             };
         },
         [](host::Host& h) {
             h.devinfo_snapshot();
             h.devinfo_snapshot();
         },
         "/etc/path_to_inst: snapshot: differs from one taken before"},
    };
    std::string src = written(source());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inner = std::make_unique<altered_host>(src);
        // Taken before the move, as `inner` is empty afterwards. It is set anew in each round
        // because the previous host went away with its recorder.
        current_base = inner.get();
        c.alter(*inner);
        host::RecordingHost rec(std::move(inner));
        c.ask(rec);
        std::vector<std::string> unsaid;
        rec.image(unsaid);
        // Looks for the expected line among the others instead of comparing the whole list, since
        // one changed answer may cause further lines.
        EXPECT_NE(std::find(unsaid.begin(), unsaid.end(), c.unsaid), unsaid.end())
            << testing::PrintToString(unsaid);
    }
}

// A disk whose reads fail in every run is told once per kind of request,
// with the count of the others alike; answers that differ are told apart.
TEST_F(Recording, AFailingDiskIsToldOncePerKindOfRequest)
{
    std::string src = written(source());
    auto inner = std::make_unique<altered_host>(src);
    current_base = inner.get();
    inner->on_read = [](int, void*, std::size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    inner->on_geom = [](int, host::dk_geom& g) {
        g = {};
        g.dkg_ncyl = 7;
        return 0;
    };
    host::RecordingHost rec(std::move(inner));
    // Two reads in each of three runs make 6 failures that count as alike although their offsets
    // differ: the line names the first, at 0, and counts the other 5.
    for (int run = 0; run < 3; run++) {
        transcript t(rec);
        int fd = rec.open_node(A);
        t.read(fd, 0, 512);
        t.read(fd, 4096, 512);
        host::dk_geom g;
        rec.dkio_phygeom(fd, g);
        rec.dkio_geom(fd, g);
        rec.close_node(fd);
    }
    std::vector<std::string> unsaid;
    rec.image(unsaid);
    std::vector<std::string> about_a;
    // Keeps only the lines that start with this node; finding the prefix at position 0 is a
    // starts-with test. The comparison below also fixes the order, reads before geometry.
    for (const auto& u : unsaid)
        if (u.rfind(std::string(A) + ": ", 0) == 0)
            about_a.push_back(u);
    EXPECT_EQ(about_a, (std::vector<std::string>{
                           std::string(A) + ": read 0: failed with EIO (and 5 more requests alike)",
                           std::string(A) + ": dkio geom: a label geometry other than the physical one",
                       }));
}

// A request that got no answer in time from an image host: the node's model
// is copied as it is (so the copy does not answer either), and the host's
// line about it still reaches the caller.
TEST_F(Recording, ARequestWithoutAnswerKeepsItsModel)
{
    image_tree t = source();
    t["devices/pci@0,0/disk@0,0:q,raw"] = file("hang\n");
    // A static setting that holds for every image host in the process, so it is put back to true
    // below, before later tests depend on it.
    host::ImageHost::set_real_waits(false);
    host::RecordingHost rec(std::make_unique<host::ImageHost>(written(t)));
    // The limit of 1 is also the number in the expected "no answer in 1 s" line, so the two have
    // to change together.
    rec.set_time_limit(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rec.open_node(A), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("vesk: ") + A + ": no answer in 1 s\n");
    host::ImageHost::set_real_waits(true);
    std::vector<std::string> unsaid;
    image_tree image = rec.image(unsaid);
    EXPECT_EQ(unsaid, std::vector<std::string>{});
    EXPECT_EQ(image["devices/pci@0,0/disk@0,0:q,raw"].content, "hang\n");
}

// A directory the page may not be made in stays so in the image; nothing is
// made on the host.
TEST_F(Recording, ADirectoryThatMayNotBeWrittenStaysSo)
{
    auto inner = std::make_unique<altered_host>(written(source()));
    current_base = inner.get();
    // Refuses writing to /tmp and nothing else. The image on disk still has an ordinary directory
    // there, so the refusal can reach the captured tree only through the recorder.
    inner->on_access = [](const std::string& p, int mode) -> std::optional<bool> {
        return p == "/tmp" && mode == W_OK ? std::optional(false) : std::nullopt;
    };
    host::RecordingHost rec(std::move(inner));
    EXPECT_EQ(rec.create_output("/tmp/vesk_map.html"), nullptr);
    std::vector<std::string> unsaid;
    image_tree image = rec.image(unsaid);
    EXPECT_EQ(unsaid, std::vector<std::string>{});
    // Makes sure the entry exists before operator[] is used, which would otherwise create one and
    // check that instead. The entry must remain a directory: the refusal is kept as a flag, not by
    // leaving /tmp out.
    ASSERT_EQ(image.count("tmp"), 1u);
    EXPECT_EQ(image["tmp"].what, host::image_entry::kind::directory);
    EXPECT_FALSE(image["tmp"].writable);
}

}  // namespace
