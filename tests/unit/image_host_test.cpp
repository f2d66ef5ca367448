// The host layer over a host image directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "host/image/image_host.h"
#include "host/lines.h"

namespace fs = std::filesystem;

namespace {

// The path as the fixture's helpers take it, without a leading slash: joining an absolute path to
// root with fs::path's / would drop root and land in the real /devices. DISK_HOST is the same node
// as the host layer names it, counted from the image's own root.
constexpr const char* DISK = "devices/pci@0,0/disk@0,0:q,raw";
constexpr const char* DISK_HOST = "/devices/pci@0,0/disk@0,0:q,raw";

// Gives each test a new temporary directory, an image root inside it and a host over that root.
// The root sits one level down in base so that a test can put a file beside it, outside the image,
// and see that no link leads the host there. Tests fill the image after the host is made, so the
// host has to find files that did not exist when it was constructed.
class Image : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Kept as a std::string because mkdtemp writes the chosen name over the X's in place and
        // needs a buffer it may change.
        std::string name = (fs::temp_directory_path() / "image_host_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        base = name;
        root = base / "img";
        fs::create_directory(root);
        img = std::make_unique<host::ImageHost>(root.string());
    }
    // For an ordinary user remove_all cannot empty a directory that has lost its write permission,
    // so a test that takes permissions away has to give them back before it ends.
    void TearDown() override { fs::remove_all(base); }

    // Writes a file with its parent directories, below root unless another directory is given;
    // passing base puts it outside the image. A second call on the same path replaces the content,
    // which lets a test swap the model behind one node.
    void file(const std::string& path, const std::string& content, fs::perms mode = fs::perms(0644),
              const fs::path& under = {})
    {
        fs::path p = (under.empty() ? root : under) / path;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        // The mode is set after the writing, so that a file meant to be read-only can still be
        // filled.
        fs::permissions(p, mode);
    }
    // The target is stored as given and not checked, so a link may dangle, loop or point out of
    // the image.
    void link(const std::string& path, const std::string& target)
    {
        fs::path p = root / path;
        fs::create_directories(p.parent_path());
        fs::create_symlink(target, p);
    }
    // Reads straight from the host file system, past the ImageHost, to check what is really on
    // disk. A missing file reads as an empty string.
    std::string content(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path base, root;
    std::unique_ptr<host::ImageHost> img;
};

// One faulty line makes the whole model unusable. Each model ends in a valid "open error EBUSY",
// so getting EINVAL shows that the fault wins over the error the model itself asks for.
TEST_F(Image, BadModelFailsOpenWithOneMessage)
{
    link("dev/rdsk/c0t0d0p0", std::string("../../") + DISK);
    const struct {
        const char* line;
        const char* fault;
    } cases[] = {
        {"bogus line", "unknown line"},
        {"scsi inquiry 000", "odd number of hex digits"},
        {"dkio phygeom 70000 16 63", "number out of range"},
        {"scsi log 0d error EWHAT", "unknown error name"},
        {"dkio geom ok now", "extra words"},
    };
    for (const auto& c : cases) {
        file(DISK, std::string("scsi inquiry 00\n") + c.line + "\nopen error EBUSY\n");
        testing::internal::CaptureStderr();
        errno = 0;
        EXPECT_EQ(img->open_node("/dev/rdsk/c0t0d0p0"), -1);
        EXPECT_EQ(errno, EINVAL);
        // The message names the node that the link resolves to, not the /dev path that was opened.
        // The comparison is exact, so a second message would fail it too.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("vesk: ") + DISK_HOST + ": line 2: " + c.fault + "\n");
    }
}

// Covers the numbering of descriptors, a directory opened as a node, and the answers to
// descriptors that are not open.
TEST_F(Image, OpenAndDescriptors)
{
    file(DISK, "dkio phygeom 1000 16 63\n");
    file("devices/busy:q,raw", "scsi inquiry 00\nopen error EBUSY\n");
    fs::create_directories(root / "devices/pci@0,0");

    EXPECT_EQ(img->open_node("/devices/busy:q,raw"), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(img->open_node("/devices/none:q,raw"), -1);
    EXPECT_EQ(errno, ENOENT);

    // The first descriptor is 3 even after two failed opens: a failure uses up no number.
    EXPECT_EQ(img->open_node(DISK_HOST), 3);
    int dir = img->open_node("/devices/pci@0,0");
    EXPECT_EQ(dir, 4);
    EXPECT_EQ(img->close_node(3), 0);
    // With 4 still open, the closed 3 is the lowest free number and is handed out again.
    EXPECT_EQ(img->open_node(DISK_HOST), 3);
    host::dk_geom g;
    EXPECT_EQ(img->dkio_phygeom(3, g), 0);
    EXPECT_EQ(g.dkg_nsect, 63);

    // A directory is a device that supports nothing.
    host::uscsi_cmd cmd;
    unsigned char buf[16];
    host::vtoc v;
    EXPECT_EQ(img->uscsi(dir, cmd), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(img->dkio_geom(dir, g), -1);
    EXPECT_EQ(errno, ENOTTY);
    // Reading a directory gives end of file rather than an error, unlike the pass-through and
    // geometry requests above, which fail with ENOTTY.
    EXPECT_EQ(img->read(dir, buf, sizeof buf), 0);
    EXPECT_EQ(img->read_vtoc(dir, v), -4);

    EXPECT_EQ(img->close_node(3), 0);
    // 3 was open until the line above; -1 and 99 were not handed out. The directory still holds 4,
    // so an unknown descriptor is refused while another one is live.
    const int unknown[] = {3, -1, 99};
    for (int fd : unknown) {
        std::optional<std::string> id;
        errno = 0;
        EXPECT_EQ(img->close_node(fd), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(img->uscsi(fd, cmd), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(img->read(fd, buf, sizeof buf), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(img->lseek(fd, 0, SEEK_SET), -1);
        EXPECT_EQ(errno, EBADF);
        // Only a non-zero result is asked for here; errno is not part of this check.
        EXPECT_NE(img->devid_get(fd, id), 0);
    }
}

// Four blocks of 512 bytes make a device of 2048 bytes. Sector 1 starts at byte 512 and holds 01
// 02; the bytes the model does not give read as zero.
TEST_F(Image, ReadAndSeek)
{
    file(DISK, "blocks 4\nsector 1 0102\n");
    int fd = img->open_node(DISK_HOST);
    ASSERT_GE(fd, 3);
    unsigned char buf[8] = {};
    EXPECT_EQ(img->lseek(fd, 512, SEEK_SET), 512);
    ASSERT_EQ(img->read(fd, buf, 4), 4);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[1], 2);
    EXPECT_EQ(buf[2], 0);
    // The read moved the offset by the bytes it gave: 512 + 4 = 516.
    EXPECT_EQ(img->lseek(fd, 0, SEEK_CUR), 516);
    // 2048 - 1 = 2047 leaves one byte, so the read of 8 that follows is cut to 1 and the one after
    // it gives 0, the end.
    EXPECT_EQ(img->lseek(fd, -1, SEEK_END), 2047);
    EXPECT_EQ(img->read(fd, buf, sizeof buf), 1);
    EXPECT_EQ(img->read(fd, buf, sizeof buf), 0);
    // 2048 - 3000 is below zero, which is refused with EINVAL; an unknown whence such as 42 fails
    // in the same way.
    EXPECT_EQ(img->lseek(fd, -3000, SEEK_END), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(img->lseek(fd, 0, 42), -1);
    EXPECT_EQ(errno, EINVAL);
    // Seeking past the end is allowed, and it is the read there that finds nothing.
    EXPECT_EQ(img->lseek(fd, 5000, SEEK_SET), 5000);
    EXPECT_EQ(img->read(fd, buf, sizeof buf), 0);
}

// Link targets, absolute ones included, are resolved against the image root. The file "secret"
// does exist beside the root, so a walk that climbed out of the image would succeed where ENOENT
// is expected.
TEST_F(Image, LinksResolveInsideTheImage)
{
    file(DISK, "");
    file("secret", "outside", fs::perms(0644), base);
    link("dev/rdsk/c0t0d0p0", std::string("../../") + DISK);
    link("dev/abs", DISK_HOST);
    link("dev/dir", "../devices/pci@0,0");
    link("dev/chain", "rdsk/c0t0d0p0");
    link("dev/out", "../../secret");
    link("dev/absout", "/../secret");
    link("dev/broken", "../devices/none");
    link("dev/loop1", "loop2");
    link("dev/loop2", "loop1");
    // Builds the chain l0 -> l1 -> ... -> l40, and l40 points at the disk. Starting from l1 takes
    // 40 links and is still resolved; starting from l0 takes 41 and gives ELOOP, so the pair pins
    // the limit from both sides.
    for (int i = 0; i < 40; ++i)
        link("dev/l" + std::to_string(i), "l" + std::to_string(i + 1));
    link("dev/l40", std::string("../") + DISK);

    const struct {
        const char* path;
        const char* real;  // null: fails with err
        int err;
    } cases[] = {
        {"/dev/rdsk/c0t0d0p0", DISK_HOST, 0},
        {"dev/rdsk/c0t0d0p0", DISK_HOST, 0},
        {"/dev/abs", DISK_HOST, 0},
        {"/dev/dir/disk@0,0:q,raw", DISK_HOST, 0},
        {"/dev/chain", DISK_HOST, 0},
        {"/dev/rdsk/../abs", DISK_HOST, 0},
        {"/dev/l1", DISK_HOST, 0},  // 40 links
        {"/", "/", 0},
        {"/dev/l0", nullptr, ELOOP},  // 41 links
        {"/dev/loop1", nullptr, ELOOP},
        {"/dev/out", nullptr, ENOENT},
        {"/dev/absout", nullptr, ENOENT},
        {"/../img/dev/abs", nullptr, ENOENT},
        {"/dev/broken", nullptr, ENOENT},
        {"/devices/none", nullptr, ENOENT},
        {"", nullptr, ENOENT},  // an empty path names nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        // errno is read right after this call in the failing cases, before access, open_node and
        // open_input can change it.
        auto real = img->realpath(c.path);
        if (c.real) {
            EXPECT_EQ(real, c.real);
            EXPECT_TRUE(img->access(c.path, F_OK));
        } else {
            EXPECT_FALSE(real);
            EXPECT_EQ(errno, c.err);
            // A path that realpath refuses has to be refused by the other calls too, so that none
            // of them reaches what the resolver would not.
            EXPECT_FALSE(img->access(c.path, F_OK));
            EXPECT_EQ(img->open_node(c.path), -1);
            EXPECT_FALSE(img->open_input(c.path));
        }
    }

    // readlink returns the stored text without resolving it, so even a target that leads out of
    // the image can be shown.
    EXPECT_EQ(img->readlink("/dev/rdsk/c0t0d0p0"), std::string("../../") + DISK);
    EXPECT_EQ(img->readlink("/dev/out"), "../../secret");
    // The link in the middle of the path is followed, but the last name is a regular file, and
    // reading that as a link fails with EINVAL.
    EXPECT_EQ(img->readlink("/dev/dir/disk@0,0:q,raw"), std::nullopt);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(img->is_directory("/dev/dir"));
    EXPECT_FALSE(img->is_directory("/dev/abs"));
}

// The order is that of unsigned bytes: "B" is 0x42, "_" 0x5f, "a" 0x61, and the two-byte name
// starting with 0xc3 comes last. A comparison of signed chars would put it first, and a locale's
// order could mix the cases.
TEST_F(Image, DirectoriesInByteOrder)
{
    for (const char* name : {"b", "B", "a0", "a", "_", "\xc3\xa9"})
        file(std::string("dev/rdsk/") + name, "");
    EXPECT_EQ(img->list_dir("/dev/rdsk"),
              (std::vector<std::string>{"B", "_", "a", "a0", "b", "\xc3\xa9"}));
    EXPECT_FALSE(img->list_dir("/dev/rmt"));
    EXPECT_EQ(errno, ENOENT);
}

// A directory comes before its contents, and its whole subtree comes before the next sibling, so
// /devices/a/y/z precedes /devices/a:q. The files are created in another order so that the result
// cannot merely echo creation.
TEST_F(Image, FindListsPreOrderWithoutFollowingLinks)
{
    file("devices/a/y/z", "");
    file("devices/a/x", "");
    file("devices/a:q", "");
    fs::create_directories(root / "devices/b");
    link("devices/c", "a");
    EXPECT_EQ(img->find("/devices"),
              (std::vector<std::string>{"/devices", "/devices/a", "/devices/a/x", "/devices/a/y", "/devices/a/y/z",
                                        "/devices/a:q", "/devices/b", "/devices/c"}));
    // A link given as the start is listed as itself and not entered, although it leads to a
    // directory with files.
    EXPECT_EQ(img->find("/devices/c"), std::vector<std::string>{"/devices/c"});
    // A missing start gives an empty list, where list_dir reports a failure.
    EXPECT_TRUE(img->find("/nothing").empty());
}

// The snapshot joins two sources: nodes with driver and instance come from etc/path_to_inst, and
// the minors of each from the names below devices.
TEST_F(Image, DeviceTreeSnapshot)
{
    // Without the instance file there is no tree, and the snapshot and the walk both report
    // failure rather than an empty success.
    EXPECT_FALSE(img->devinfo_snapshot());
    EXPECT_FALSE(img->devinfo_walk([](const host::dev_node&) {}));

    const std::string ctl = "devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1";
    file("etc/path_to_inst", "# instance file\n"
                             "\"/pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@0,0\" 0 \"sd\"\n"
                             "\n"
                             "\"/pci@0,0/pci1022,7458@1/pci11ab,11ab@1\" 3 \"marvell88sx\"\n"
                             "\"/pci@0,0/pci1000,30@3\" x \"mpt\"\n"
                             "\"/pci@0,0/pci1000,30@3\" 1 mpt\n"
                             "\"/pci@0,0/pci1000,30@3\" 1 \"mpt\" extra\n"
                             "\t\"/pci@0,0/pci1000,30@3\"\t1\t\"mpt\" \n"
                             "\"/scsi_vhci\" 0 \"scsi_vhci\"\n");
    for (const char* minor : {"q,raw", "a", "c,raw"})
        file(ctl + "/disk@0,0:" + minor, "");
    // This name starts with "disk@0,0" but belongs to another node. The match has to run up to the
    // colon, or the disk would get a second "a".
    file(ctl + "/disk@0,01:a", "");
    // A directory whose name has the form of a minor is not counted as one.
    fs::create_directories(root / (ctl + "/disk@0,0:dir"));
    file("devices/pci@0,0/pci1000,30@3:devctl", "");
    file("devices/scsi_vhci:devctl", "");

    testing::internal::CaptureStderr();
    auto nodes = img->devinfo_snapshot();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vesk: /etc/path_to_inst: line 5: malformed entry\n"
                                                      "vesk: /etc/path_to_inst: line 6: malformed entry\n"
                                                      "vesk: /etc/path_to_inst: line 7: malformed entry\n");
    ASSERT_TRUE(nodes);
    // Nodes are expected in the order of the instance file, while the minors of a node are sorted.
    // The controller has a disk below it but no minor of its own, so its list is empty.
    const struct {
        const char* driver;
        int instance;
        const char* path;
        std::vector<std::string> minors;
    } expected[] = {
        {"sd", 0, "/pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@0,0", {"a", "c,raw", "q,raw"}},
        {"marvell88sx", 3, "/pci@0,0/pci1022,7458@1/pci11ab,11ab@1", {}},
        {"mpt", 1, "/pci@0,0/pci1000,30@3", {"devctl"}},
        {"scsi_vhci", 0, "/scsi_vhci", {"devctl"}},
    };
    ASSERT_EQ(nodes->size(), std::size(expected));
    for (std::size_t i = 0; i < nodes->size(); ++i) {
        EXPECT_EQ((*nodes)[i].driver, expected[i].driver);
        EXPECT_EQ((*nodes)[i].instance, expected[i].instance);
        EXPECT_EQ((*nodes)[i].path, expected[i].path);
        EXPECT_EQ((*nodes)[i].minors, expected[i].minors);
    }

    // A walk hands the same nodes one by one; the malformed lines are told
    // once a run.
    testing::internal::CaptureStderr();
    std::vector<std::string> walked;
    EXPECT_TRUE(img->devinfo_walk([&](const host::dev_node& n) { walked.push_back(n.driver + " " + n.path); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(walked.size(), std::size(expected));
    for (std::size_t i = 0; i < walked.size(); ++i)
        EXPECT_EQ(walked[i], std::string(expected[i].driver) + " " + expected[i].path);
}

// A command is not executed: its file in the image holds the output it would print. The execute
// bit still decides whether it may be run, and a link to it is followed.
TEST_F(Image, CommandsAndPermissionBits)
{
    file("usr/sbin/smbios", "ID    SIZE TYPE\n", fs::perms(0755));
    file("sbin/biosdev", "0x80 /pci@0,0\n", fs::perms(0644));
    file("var/adm/messages", "", fs::perms(0400));
    link("usr/bin/smbios", "../sbin/smbios");

    EXPECT_EQ(img->run_command("/usr/sbin/smbios"), "ID    SIZE TYPE\n");
    EXPECT_EQ(img->run_command("/usr/bin/smbios"), "ID    SIZE TYPE\n");
    EXPECT_TRUE(img->access("/usr/sbin/smbios", X_OK));
    // The file exists but has mode 0644, so the answer is EACCES; a command that is not there
    // gives ENOENT just below.
    EXPECT_FALSE(img->run_command("/sbin/biosdev"));
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(img->access("/sbin/biosdev", X_OK));
    EXPECT_FALSE(img->run_command("/usr/sbin/dmesg"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(img->access("/var/adm/messages", R_OK));
    // The two modes are asked for together, so the missing write bit fails the call although
    // reading alone is granted.
    EXPECT_FALSE(img->access("/var/adm/messages", R_OK | W_OK));
}

// Once the kinds of a directory's entries are known, lookups have to answer as they would from a
// fresh look at each file. The same checks run twice, once after single lookups and once after a
// listing.
TEST_F(Image, KindsFromAListingKeepPermissionsAndLinks)
{
    // Two names looked up in a directory, or a listing of it, tell the kind
    // of the rest; permission bits and link targets are still read.
    for (const char* dir : {"walked", "listed"}) {
        SCOPED_TRACE(dir);
        std::string d = std::string("/") + dir;
        file(std::string(dir) + "/a", "", fs::perms(0644));
        file(std::string(dir) + "/b", "", fs::perms(0644));
        file(std::string(dir) + "/run", "out\n", fs::perms(0755));
        file(std::string(dir) + "/sub/x", "", fs::perms(0644));
        link(std::string(dir) + "/l", "a");
        link(std::string(dir) + "/up", "../" + std::string(dir) + "/sub");
        // The two ways to learn the kinds: looking up two names in turn, or listing the directory.
        // Each round uses a directory of its own, so that neither profits from the other.
        if (std::string(dir) == "walked") {
            EXPECT_TRUE(img->realpath(d + "/a"));
            EXPECT_TRUE(img->realpath(d + "/b"));
        } else {
            EXPECT_EQ(img->list_dir(d), (std::vector<std::string>{"a", "b", "l", "run", "sub", "up"}));
        }
        EXPECT_EQ(img->realpath(d + "/l"), d + "/a");
        EXPECT_EQ(img->readlink(d + "/l"), "a");
        EXPECT_EQ(img->readlink(d + "/b"), std::nullopt);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(img->realpath(d + "/up/x"), d + "/sub/x");
        EXPECT_TRUE(img->is_directory(d + "/sub"));
        EXPECT_FALSE(img->is_directory(d + "/run"));
        EXPECT_FALSE(img->access(d + "/b", X_OK));
        EXPECT_EQ(img->run_command(d + "/run"), "out\n");
        // The link leads to "a", which has mode 0644. The target's permission bits decide, so the
        // run is refused.
        EXPECT_FALSE(img->run_command(d + "/l"));
        EXPECT_EQ(errno, EACCES);
        // A trailing slash demands a directory, and "b" is a regular file, hence ENOTDIR and not
        // ENOENT.
        EXPECT_FALSE(img->realpath(d + "/b/"));
        EXPECT_EQ(errno, ENOTDIR);
        EXPECT_FALSE(img->realpath(d + "/none"));
        EXPECT_EQ(errno, ENOENT);
        // A name missing from the earlier listing must not be taken as absent, and it has to be
        // recognised as a link.
        link(std::string(dir) + "/late", "b");  // made after the listing
        EXPECT_EQ(img->realpath(d + "/late"), d + "/b");
        int fd = img->open_node(d + "/l");
        EXPECT_GE(fd, 0);
        img->close_node(fd);
    }
}

// Names in a directory of the image, hidden ones included.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // directory_iterator gives no particular order, so the names are sorted to be compared with a
    // fixed list. The callers use this to see that no temporary file is left behind.
    std::sort(names.begin(), names.end());
    return names;
}

// Each path here has to be refused at create_output, before anything is written. The checks
// afterwards make sure that neither a link's target nor the directory was touched.
TEST_F(Image, OutputRefusesLinksAndOddNames)
{
    fs::create_directories(root / "tmp");
    file("victim", "keep", fs::perms(0644), base);
    file("opt/keep.html", "keep");
    link("tmp/out.html", "../../victim");
    link("tmp/in.html", "/opt/keep.html");
    link("tmp/dangling.html", "/opt/none.html");
    fs::create_directories(root / "tmp/dir.html");
    file("ro/x", "", fs::perms(0644));
    fs::permissions(root / "ro", fs::perms(0555));

    // In order: a link leading out of the image, one staying inside, one to nothing, a directory,
    // a missing parent, a parent without write permission, an empty last name, and a regular file
    // used as a parent.
    for (const char* path : {"/tmp/out.html", "/tmp/in.html", "/tmp/dangling.html", "/tmp/dir.html",
                             "/missing/x.html", "/ro/new.html", "/tmp/", "/opt/keep.html/x"})
        EXPECT_FALSE(img->create_output(path)) << path;
    EXPECT_EQ(content(base / "victim"), "keep");
    EXPECT_EQ(content(root / "opt/keep.html"), "keep");
    // Opening through the dangling link for writing would have created its target, so the target
    // must still be absent.
    EXPECT_FALSE(fs::exists(root / "opt/none.html"));
    EXPECT_EQ(names_in(root / "tmp"),
              (std::vector<std::string>{"dangling.html", "dir.html", "in.html", "out.html"}));
    EXPECT_EQ(names_in(root / "ro"), std::vector<std::string>{"x"});
    // The write permission goes back so that TearDown can remove the directory.
    fs::permissions(root / "ro", fs::perms(0755));
}

// Links in the directory part of an output path are followed, even two in a row (far to web to
// tmp), while a link as the last name is refused.
TEST_F(Image, OutputThroughALinkedDirectoryIntoItsTarget)
{
    fs::create_directories(root / "tmp");
    file("victim", "keep", fs::perms(0644), base);
    link("web", "tmp");
    link("far", "/web");
    link("tmp/planted.html", "../../victim");
    for (const char* path : {"/web/new.html", "/far/other.html"}) {
        auto out = img->create_output(path);
        ASSERT_TRUE(out) << path;
        // Each page holds the path it was asked for, so the checks below can tell which request
        // ended in which file.
        out->stream() << path;
        EXPECT_TRUE(out->commit()) << path;
    }
    EXPECT_EQ(content(root / "tmp/new.html"), "/web/new.html");
    EXPECT_EQ(content(root / "tmp/other.html"), "/far/other.html");
    EXPECT_TRUE(fs::is_symlink(root / "web"));
    // A link at the page's name is refused through the linked directory too.
    EXPECT_FALSE(img->create_output("/web/planted.html"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(content(base / "victim"), "keep");
    EXPECT_EQ(names_in(root / "tmp"), (std::vector<std::string>{"new.html", "other.html", "planted.html"}));
}

// What is written stays apart from the final name until commit. Dropping the output without a
// commit leaves the old page and no other file.
TEST_F(Image, OutputReplacesTheFinalNameOnlyWhenCommitted)
{
    file("tmp/old.html", "the last good page");
    // A second name for the old file. If commit wrote into the existing file, "kept" would change
    // with it; that it keeps the old text shows that the name was given to a new file.
    fs::create_hard_link(root / "tmp/old.html", root / "kept");
    {
        auto out = img->create_output("/tmp/old.html");
        ASSERT_TRUE(out);
        out->stream() << "<html> half";
        EXPECT_EQ(content(root / "tmp/old.html"), "the last good page");
    }
    EXPECT_EQ(content(root / "tmp/old.html"), "the last good page");
    EXPECT_EQ(names_in(root / "tmp"), std::vector<std::string>{"old.html"});

    auto out = img->create_output("/tmp/old.html");
    ASSERT_TRUE(out);
    out->stream() << "<html>";
    EXPECT_TRUE(out->commit());
    // An output can be committed once; a second call reports failure, and the page already in
    // place is unharmed.
    EXPECT_FALSE(out->commit());
    // Destroying a committed output must not take the finished page away, as destroying an
    // uncommitted one takes its temporary file.
    out.reset();
    EXPECT_EQ(content(root / "tmp/old.html"), "<html>");
    EXPECT_EQ(content(root / "kept"), "the last good page");
    EXPECT_EQ(names_in(root / "tmp"), std::vector<std::string>{"old.html"});
}

// The name was free at create_output, so the refusal has to come from a new look at it in commit.
// Trusting the first look would miss what appeared in between.
TEST_F(Image, OutputCommitRefusesALinkPlantedMeanwhile)
{
    fs::create_directories(root / "tmp");
    file("victim", "keep", fs::perms(0644), base);
    auto out = img->create_output("/tmp/vesk_map.html");
    ASSERT_TRUE(out);
    out->stream() << "<html>";
    link("tmp/vesk_map.html", "../../victim");
    EXPECT_FALSE(out->commit());
    EXPECT_EQ(errno, ELOOP);
    out.reset();
    EXPECT_EQ(content(base / "victim"), "keep");
    // The planted link is left in place, neither followed nor replaced, and the single name in tmp
    // shows that the temporary file is gone.
    EXPECT_TRUE(fs::is_symlink(root / "tmp/vesk_map.html"));
    EXPECT_EQ(names_in(root / "tmp"), std::vector<std::string>{"vesk_map.html"});
}

// Other file types are refused both at the create and at the commit, whereas a regular file with
// several names is accepted and only the name inside the image changes.
TEST_F(Image, OutputRefusesAFifoAndKeepsAHardLinksOtherName)
{
    fs::create_directories(root / "tmp");
    ASSERT_EQ(::mkfifo((root / "tmp/vesk_map.html").c_str(), 0644), 0);
    EXPECT_FALSE(img->create_output("/tmp/vesk_map.html"));
    // NOT_REGULAR is the host layer's own code, passed through errno like a system error;
    // reason_text is what turns it into words.
    EXPECT_EQ(errno, host::NOT_REGULAR);
    EXPECT_EQ(host::reason_text(errno), "not a regular file");
    EXPECT_TRUE(fs::is_fifo(root / "tmp/vesk_map.html"));

    // A FIFO planted between the create and the commit.
    auto out = img->create_output("/tmp/vesk_table.js");
    ASSERT_TRUE(out);
    ASSERT_EQ(::mkfifo((root / "tmp/vesk_table.js").c_str(), 0644), 0);
    EXPECT_FALSE(out->commit());
    EXPECT_EQ(errno, host::NOT_REGULAR);
    out.reset();
    EXPECT_TRUE(fs::is_fifo(root / "tmp/vesk_table.js"));
    EXPECT_EQ(names_in(root / "tmp"), (std::vector<std::string>{"vesk_map.html", "vesk_table.js"}));

    // A hard link whose other name lies outside the image.
    fs::remove(root / "tmp/vesk_map.html");
    file("victim", "keep", fs::perms(0644), base);
    fs::create_hard_link(base / "victim", root / "tmp/vesk_map.html");
    out = img->create_output("/tmp/vesk_map.html");
    ASSERT_TRUE(out);
    out->stream() << "<html>";
    EXPECT_TRUE(out->commit());
    EXPECT_EQ(content(base / "victim"), "keep");
    EXPECT_EQ(content(root / "tmp/vesk_map.html"), "<html>");
    // The page is a new file with one name. Writing into the old one would have left the count at
    // 2 and changed the victim.
    EXPECT_EQ(fs::hard_link_count(root / "tmp/vesk_map.html"), 1u);
}

// VESK_CLOCK replaces the time only if it is a whole non-negative number.
TEST_F(Image, ClockFromTheEnvironment)
{
    ::setenv("VESK_CLOCK", "1205589909", 1);
    EXPECT_EQ(img->now(), 1205589909);
    for (const char* bad : {"", "12x", "-5"}) {
        ::setenv("VESK_CLOCK", bad, 1);
        // The bound tells the real clock from a value taken over by mistake: "12x" read as 12 or
        // the earlier 1205589909 would both fall below it. The machine's own clock has to be later
        // than this bound.
        EXPECT_GT(img->now(), 1700000000) << bad;
    }
    ::unsetenv("VESK_CLOCK");
    EXPECT_GT(img->now(), 1700000000);
}

TEST_F(Image, InputFiles)
{
    // The length is given because the text holds a NUL: 4 + 1 + 3 + 1 = 9 bytes. Built from the
    // literal alone, the string would end after "line".
    file("var/adm/messages", std::string("line\0two\n", 9));
    link("etc/messages", "../var/adm/messages");
    auto in = img->open_input("/etc/messages");
    ASSERT_TRUE(in);
    std::ostringstream all;
    all << in->rdbuf();
    EXPECT_EQ(all.str(), std::string("line\0two\n", 9));
    EXPECT_FALSE(img->open_input("/var/adm"));
}

// A FIFO or a socket where a regular file must be is refused with its own
// reason, without waiting for a writer.
TEST_F(Image, InputsThatAreNoRegularFilesAreRefused)
{
    fs::create_directories(root / "var/adm");
    fs::create_directories(root / "usr/sbin");
    ASSERT_EQ(::mkfifo((root / "var/adm/messages").c_str(), 0644), 0);
    // The execute bits are set, so the refusal below has to come from the kind of file and not
    // from its mode.
    ASSERT_EQ(::mkfifo((root / "usr/sbin/dmesg").c_str(), 0755), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::string where = (root / "var/adm/sock").string();
    // sun_path is a short fixed array, so a long temporary directory would not fit. Strictly less
    // leaves room for the terminating zero, which the zeroed struct already holds.
    ASSERT_LT(where.size(), sizeof at.sun_path);
    std::copy(where.begin(), where.end(), at.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    for (const char* path : {"/var/adm/messages", "/var/adm/sock"}) {
        SCOPED_TRACE(path);
        errno = 0;
        // A plain blocking open of a FIFO for reading waits until a writer comes. None does here,
        // so an implementation that waits would hang the test rather than fail it.
        EXPECT_FALSE(img->open_input(path));
        EXPECT_EQ(errno, host::NOT_REGULAR);
    }
    errno = 0;
    EXPECT_FALSE(img->run_command("/usr/sbin/dmesg"));
    EXPECT_EQ(errno, host::NOT_REGULAR);
    EXPECT_EQ(host::reason_text(host::NOT_REGULAR), "not a regular file");
    EXPECT_EQ(host::reason_text(ENOSPC), "No space left on device");
    ::close(sock);
}

// A file system that fills up under an output says so when the output is
// completed (it needs a small file system of its own: root only).
TEST_F(Image, OutputOnAFullFileSystemSaysSo)
{
    fs::path full = root / "full";
    fs::create_directories(full);
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "no tmpfs of its own here: " << std::strerror(errno);
    // Unmounts when the test is left, also by a failed ASSERT. This has to happen before TearDown,
    // since a directory that is still a mount point cannot be removed. The detach works even if
    // something below is still open.
    struct unmount {
        fs::path at;
        ~unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } hold{full};
    auto out = img->create_output("/full/vesk.prom");
    ASSERT_TRUE(out);
    // 1 MiB into a file system of 16 KiB. The stream may meet the failure during this write or
    // only at a flush.
    out->stream() << std::string(1 << 20, 'x');
    // Cleared after the write, so that the ENOSPC checked below is what commit reports and not a
    // leftover.
    errno = 0;
    EXPECT_FALSE(out->commit());
    EXPECT_EQ(errno, ENOSPC);
    out.reset();
    EXPECT_EQ(names_in(full), std::vector<std::string>{});
}

// The host name is the first line of etc/nodename, and its address comes from etc/hosts.
TEST_F(Image, HostNameAndAddress)
{
    EXPECT_FALSE(img->hostname());
    file("etc/nodename", "kestrel01\nsecond\n");
    // Each line tests one rule. The name in a comment does not count, neither on a line of its own
    // nor after an entry; the ::1 line is passed over although it lists the name; of the two lines
    // left, the first wins.
    file("etc/hosts", "# kestrel01 commented\n"
                      "::1 localhost kestrel01\n"
                      "10.0.0.5\tkestrel01-ipmi   # kestrel01\n"
                      "\n"
                      "192.168.1.20\tloghost kestrel01\n"
                      "192.168.1.21 kestrel01\n");
    EXPECT_EQ(img->hostname(), "kestrel01");
    auto entry = img->host_by_name("kestrel01");
    ASSERT_TRUE(entry);
    // The entry's name is the first one on the matching line, not the one asked for: kestrel01 is
    // an alias of loghost here.
    EXPECT_EQ(entry->name, "loghost");
    EXPECT_EQ(entry->address, "192.168.1.20");
    entry = img->host_by_name("kestrel01-ipmi");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "kestrel01-ipmi");
    EXPECT_EQ(entry->address, "10.0.0.5");
    // localhost stands only on the ::1 line, so there is no address to give for it.
    EXPECT_FALSE(img->host_by_name("localhost"));
    EXPECT_FALSE(img->host_by_name("nobody"));

    // A first line longer than the cut: its start, 64 KiB.
    file("etc/nodename", std::string(70000, 'n') + "\nsecond\n");
    EXPECT_EQ(img->hostname(), std::string(65536, 'n'));
}

// read_line_start stops at the limit and leaves the rest of the line in the stream, so a huge line
// costs no more than the cut. read_line also cuts but consumes the line to its end, so that the
// next call starts at the next line.
TEST(Lines, StartOfALineStopsReadingAtTheCut)
{
    // With a limit of 4, "abcdefg" leaves "efg" unread, while a line of exactly 4 characters has
    // its newline taken as well, leaving "xyz" and not an empty line.
    struct Case {
        const char* text;
        const char* line;
        const char* left;  // what the stream still holds
    } cases[] = {
        {"abcdefg\nxyz", "abcd", "efg\nxyz"},
        {"abcd\nxyz", "abcd", "xyz"},
        {"abcd", "abcd", ""},
        {"ab\ncd", "ab", "cd"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        std::string line;
        EXPECT_TRUE(host::read_line_start(in, line, 4)) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
        std::string left(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(left, c.left) << c.text;
    }
    // The whole-line reader goes on over the rest.
    std::istringstream in("abcdefg\nxyz");
    std::string line;
    bool cut = false;
    EXPECT_TRUE(host::read_line(in, line, 4, &cut));
    EXPECT_EQ(line, "abcd");
    EXPECT_TRUE(cut);
    EXPECT_TRUE(host::read_line(in, line, 4, &cut));
    EXPECT_EQ(line, "xyz");
    // The flag is set anew for every line; a true left over from the cut line would mark this
    // short one as cut.
    EXPECT_FALSE(cut);
}

}  // namespace

// Asking again must give the same answer as the first time, whether it was a success, a failure or
// a link's text. The first answer is the measure, so the test does not fix what each path yields.
TEST_F(Image, RepeatedLookupsAnswerAlike)
{
    file(DISK, "");
    fs::create_directories(root / "tmp");
    file("locked/inner/x", "");
    link("dev/rdsk/c0t0d0p0", std::string("../../") + DISK);
    link("dev/broken", "../devices/none");
    link("dev/loop1", "loop1");
    fs::permissions(root / "locked", fs::perms(0));
    const char* paths[] = {"/dev/rdsk/c0t0d0p0", "/dev/rdsk/../rdsk/c0t0d0p0", "/dev/broken", "/dev/loop1",
                           "/devices/pci@0,0/disk@0,0:q,raw/x", "/dev/rdsk/", "/locked/inner/x", "/"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        errno = 0;
        auto first = img->realpath(path);
        int first_errno = errno;
        bool first_access = img->access(path, R_OK);
        auto first_link = img->readlink(path);
        for (int again = 0; again < 2; ++again) {
            errno = 0;
            EXPECT_EQ(img->realpath(path), first);
            // errno means something only after a failure, so it is compared only then.
            if (!first) {
                EXPECT_EQ(errno, first_errno);
            }
            EXPECT_EQ(img->access(path, R_OK), first_access);
            EXPECT_EQ(img->readlink(path), first_link);
        }
    }
    // Restored so that TearDown can enter and remove the directory.
    fs::permissions(root / "locked", fs::perms(0755));

    // A lookup that failed is made again, and what the run writes is found.
    EXPECT_FALSE(img->realpath("/dev/rdsk/c0t1d0p0"));
    link("dev/rdsk/c0t1d0p0", std::string("../../") + DISK);
    EXPECT_EQ(img->realpath("/dev/rdsk/c0t1d0p0"), DISK_HOST);
    // The failed open comes first on purpose: had the absence been remembered, the page committed
    // next would not be found.
    EXPECT_FALSE(img->open_input("/tmp/page.html"));
    auto out = img->create_output("/tmp/page.html");
    ASSERT_TRUE(out);
    out->stream() << "<html>";
    ASSERT_TRUE(out->commit());
    auto in = img->open_input("/tmp/page.html");
    ASSERT_TRUE(in);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*in), {}), "<html>");
}

TEST_F(Image, SnapshotListsEachParentOnce)
{
    // Nodes of one parent apart in the file, a parent that is missing, and
    // minor names that start like another node's.
    file("etc/path_to_inst", "\"/pci@0,0/disk@1,0\" 0 \"sd\"\n"
                             "\"/gone/disk@0,0\" 1 \"sd\"\n"
                             "\"/pci@0,0/disk@1\" 2 \"sd\"\n"
                             "\"/pci@0,0/disk@1,0\" 3 \"sd\"\n"
                             "\"/pci@0,0\" 0 \"npe\"\n");
    for (const char* minor : {"disk@1,0:q,raw", "disk@1,0:a", "disk@1,01:a", "disk@1:", "disk@1:b", "x:devctl"})
        file(std::string("devices/pci@0,0/") + minor, "");
    // A directory with the form of a minor again, to be left out of the list of disk@1.
    fs::create_directories(root / "devices/pci@0,0/disk@1:c");
    file("devices/pci@0,0:devctl", "");
    auto nodes = img->devinfo_snapshot();
    ASSERT_TRUE(nodes);
    // One list for each line of the instance file, in its order. disk@1,0 appears twice and gets
    // its full list both times; the missing parent gives an empty list, not a failure; disk@1 has
    // only "b", as an empty minor name and a directory do not count; disk@1,01 goes to neither
    // disk.
    const std::vector<std::vector<std::string>> minors = {{"a", "q,raw"}, {}, {"b"}, {"a", "q,raw"}, {"devctl"}};
    ASSERT_EQ(nodes->size(), minors.size());
    for (std::size_t i = 0; i < minors.size(); ++i)
        EXPECT_EQ((*nodes)[i].minors, minors[i]) << (*nodes)[i].path;
}

// Time -----------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so that a change of the system's time cannot disturb the limits
// checked below.
double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The smaller of the host's limit and the request's own time-out applies: 30 and 10 give 10, 30
// and 45 give 30. An own value of 0 or below counts as none. With the host's limit at 0 the
// request's own value stands uncapped, so 90 stays 90, and with neither the limit is 60.
TEST_F(Image, TimeLimitOfOneRequest)
{
    const struct {
        unsigned run;  // the host's limit
        long own;      // the request's own time-out
        unsigned limit;
    } cases[] = {
        {30, 0, 30}, {30, 10, 10}, {30, 45, 30}, {30, -1, 30}, {0, 0, 60}, {0, 10, 10}, {0, 90, 90}, {1, 20, 1},
    };
    EXPECT_EQ(img->time_limit(), host::DEFAULT_TIME_LIMIT);
    for (const auto& c : cases) {
        img->set_time_limit(c.run);
        EXPECT_EQ(img->limit_for(c.own), c.limit) << c.run << " " << c.own;
    }
}

// The delay of 150 ms applies to the open and to each request that reaches the device, and the
// answers arrive unchanged afterwards without any message.
TEST_F(Image, DelayedNodeAnswersEveryRequestLate)
{
    file(DISK, "delay 150\nscsi inquiry 00 00 05 02\ndkio phygeom 1000 16 63\nblocks 4\nsector 0 0102\n");
    link("dev/rdsk/c0t0d0p0", std::string("../../") + DISK);
    testing::internal::CaptureStderr();
    auto start = Clock::now();
    int fd = img->open_node("/dev/rdsk/c0t0d0p0");
    ASSERT_GE(fd, 3);
    EXPECT_GE(seconds_since(start), 0.15);

    // A SCSI INQUIRY: operation code 0x12, with an allocation length of 36 in byte 4, matching the
    // size of data.
    unsigned char cdb[6] = {0x12, 0, 0, 0, 36, 0};
    unsigned char data[36] = {};
    host::uscsi_cmd cmd;
    cmd.uscsi_cdb = cdb;
    cmd.uscsi_cdblen = 6;
    cmd.uscsi_bufaddr = data;
    cmd.uscsi_buflen = sizeof data;
    host::dk_geom g;
    unsigned char buf[2] = {};
    const struct {
        const char* request;
        std::function<int()> ask;
    } requests[] = {
        {"uscsi", [&] { return img->uscsi(fd, cmd); }},
        {"phygeom", [&] { return img->dkio_phygeom(fd, g); }},
        {"read", [&] { return int(img->read(fd, buf, sizeof buf)); }},
    };
    // Success is 0 for the pass-through and the geometry, but the read returns its count, 2 bytes.
    const int answers[] = {0, 0, 2};
    for (std::size_t i = 0; i < std::size(requests); ++i) {
        start = Clock::now();
        EXPECT_EQ(requests[i].ask(), answers[i]) << requests[i].request;
        EXPECT_GE(seconds_since(start), 0.15) << requests[i].request;
    }
    EXPECT_EQ(data[2], 5);
    EXPECT_EQ(g.dkg_nsect, 63);
    EXPECT_EQ(buf[1], 2);
    // Seeking and closing do not reach the device.
    start = Clock::now();
    EXPECT_EQ(img->lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(img->close_node(fd), 0);
    // Well below one delay of 150 ms, so neither of the two calls can have waited.
    EXPECT_LT(seconds_since(start), 0.1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Image, NodeThatGivesNoAnswerFailsAtTheTimeLimit)
{
    link("dev/rdsk/c0t0d0p0", std::string("../../") + DISK);
    img->set_time_limit(1);
    // A hung node, and one slower than the limit; the open fails as a
    // timed-out command does, whatever the model would answer after it.
    for (const char* model : {"hang\nscsi inquiry 00\n", "delay 5000\nopen error EBUSY\n"}) {
        // The model behind the same path is rewritten in each round, so the open has to read it
        // again and not keep the earlier one.
        file(DISK, model);
        testing::internal::CaptureStderr();
        auto start = Clock::now();
        errno = 0;
        EXPECT_EQ(img->open_node("/dev/rdsk/c0t0d0p0"), -1);
        EXPECT_EQ(errno, EIO);
        double took = seconds_since(start);
        EXPECT_GE(took, 1.0);
        // The upper bound shows that the 5 s delay was cut at the limit and not waited out.
        EXPECT_LT(took, 1.5);
        // This message names the path that was asked for, the link, whereas a fault in the model
        // is reported under the node's own path.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "vesk: /dev/rdsk/c0t0d0p0: no answer in 1 s\n");
    }
}

TEST_F(Image, RequestThatRunsOutOfTimeFailsAsTheDriverFailsIt)
{
    // The open answers in time; then the requests get a shorter limit, the
    // pass-through by its own time-out, the others by the host's.
    file(DISK, "delay 2000\nscsi inquiry 00 00 05 02\nvtoc 8 1\nblocks 4\n");
    int fd = img->open_node(DISK_HOST);
    ASSERT_GE(fd, 3);
    std::vector<std::string> said;
    // Collects the messages of this thread for the comparison at the end, in place of standard
    // error.
    host::message_receiver to([&](const std::string& line) { said.push_back(line); });

    unsigned char cdb[6] = {0x12, 0, 0, 0, 36, 0};
    unsigned char data[36] = {}, rq[20] = {};
    host::uscsi_cmd cmd;
    cmd.uscsi_cdb = cdb;
    cmd.uscsi_cdblen = 6;
    cmd.uscsi_bufaddr = data;
    cmd.uscsi_buflen = sizeof data;
    cmd.uscsi_rqbuf = rq;
    cmd.uscsi_rqlen = sizeof rq;
    // Set to a non-zero value beforehand to prove that the timed-out command resets it to 0.
    cmd.uscsi_status = 2;
    cmd.uscsi_timeout = 1;
    auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(img->uscsi(fd, cmd), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(cmd.uscsi_status, 0);
    // The whole buffer is left over, as nothing was transferred; the same holds for the sense
    // buffer on the next line.
    EXPECT_EQ(cmd.uscsi_resid, sizeof data);
    EXPECT_EQ(cmd.uscsi_rqresid, sizeof rq);
    EXPECT_LT(seconds_since(start), 1.5);  // cut at the limit, not at the delay

    img->set_time_limit(1);
    host::vtoc v;
    unsigned char buf[4];
    errno = 0;
    EXPECT_EQ(img->read_vtoc(fd, v), -3);  // the library's I/O error
    EXPECT_EQ(errno, EIO);
    errno = 0;
    EXPECT_EQ(img->read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EIO);
    // Exactly one message for each of the three failed requests, whichever call made it.
    EXPECT_EQ(said, std::vector<std::string>(3, std::string("vesk: ") + DISK_HOST + ": no answer in 1 s"));
}

TEST_F(Image, RequestsFromManyThreadsWaitSideBySide)
{
    // Every thread opens a slow disk of its own, asks it and walks the tree
    // while the others do: the waits overlap, the answers stay each disk's.
    constexpr int DISKS = 24;
    for (int i = 0; i < DISKS; ++i) {
        std::string name = "devices/pci@0,0/disk@" + std::to_string(i) + ",0:q,raw";
        char version[3];
        // Values 10 to 33 as two hex digits, 0a to 21, which with the terminator fill the three
        // chars. Each disk thus has a version byte of its own, and an answer given to the wrong
        // thread would show.
        std::snprintf(version, sizeof version, "%02x", 10 + i);
        file(name, std::string("delay 200\nscsi inquiry 00 00 ") + version + " 02\n");
        link("dev/rdsk/c0t" + std::to_string(i) + "d0p0", "../../" + name);
    }
    // Sized before the threads start, so each thread writes only its own element and the vectors
    // need no lock.
    std::vector<int> answers(DISKS, -1), lines(DISKS, 0);
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (int i = 0; i < DISKS; ++i)
        threads.emplace_back([&, i] {
            host::message_receiver to([&](const std::string&) { ++lines[std::size_t(i)]; });
            std::string path = "/dev/rdsk/c0t" + std::to_string(i) + "d0p0";
            // Leaving here keeps the answer at -1, which the check after the joins reports as a
            // failure of that disk.
            if (!img->realpath(path) || !img->list_dir("/dev/rdsk") || !img->is_directory("/devices/pci@0,0"))
                return;
            int fd = img->open_node(path);
            unsigned char cdb[6] = {0x12, 0, 0, 0, 4, 0};
            unsigned char data[4] = {};
            host::uscsi_cmd cmd;
            cmd.uscsi_cdb = cdb;
            cmd.uscsi_cdblen = 6;
            cmd.uscsi_bufaddr = data;
            cmd.uscsi_buflen = sizeof data;
            if (img->uscsi(fd, cmd) == 0)
                answers[std::size_t(i)] = data[2];
            img->close_node(fd);
        });
    for (auto& t : threads)
        t.join();
    double took = seconds_since(start);
    for (int i = 0; i < DISKS; ++i)
        EXPECT_EQ(answers[std::size_t(i)], 10 + i) << i;
    EXPECT_EQ(lines, std::vector<int>(DISKS, 0));
    // Each thread waits twice for 200 ms, at the open and at the inquiry, so 0.4 s is the least.
    // All 24 in a row would take 24 * 0.4 = 9.6 s.
    EXPECT_GE(took, 0.4);
    EXPECT_LT(took, 2.0);  // one after the other they take 9.6 s
}

TEST_F(Image, OneNodeReadFromManyThreadsGivesEverySectorOnce)
{
    // Reads through one descriptor move its one offset: each read takes a
    // sector of its own, whichever thread asks.
    constexpr int THREADS = 8, READS = 16, SECTORS = THREADS * READS;
    // 8 * 16 = 128 sectors, exactly as many as there are reads. Each starts with its own number in
    // two bytes, high byte first, so sector 127 begins 00 7f.
    std::string model = "osname /dev/sdq\nblocks " + std::to_string(SECTORS) + "\n";
    for (int lba = 0; lba < SECTORS; ++lba) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04x", lba);
        model += "sector " + std::to_string(lba) + " " + hex + "\n";
    }
    file(DISK, model);
    int fd = img->open_node(DISK_HOST);
    ASSERT_GE(fd, 0);
    std::vector<std::vector<int>> got(THREADS);
    std::vector<std::string> names(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < READS; ++r) {
                unsigned char sector[512] = {};
                // Only a full sector counts. A short or failed read leaves a gap that the
                // comparison with the full list finds.
                if (img->read(fd, sector, sizeof sector) == ssize_t(sizeof sector))
                    got[std::size_t(t)].push_back(sector[0] << 8 | sector[1]);
            }
            // Asked while other threads may still be reading, so that naming a device runs side by
            // side with reads of it.
            names[std::size_t(t)] = img->os_device_name(DISK_HOST);
        });
    for (auto& t : threads)
        t.join();
    std::vector<int> all;
    for (const auto& g : got)
        all.insert(all.end(), g.begin(), g.end());
    std::sort(all.begin(), all.end());
    std::vector<int> every(SECTORS);
    for (int i = 0; i < SECTORS; ++i)
        every[std::size_t(i)] = i;
    // Sorted, the numbers must be 0 to 127. A sector given twice leaves another one out, so lost
    // updates of the offset cannot pass.
    EXPECT_EQ(all, every);
    EXPECT_EQ(names, std::vector<std::string>(THREADS, "/dev/sdq"));
    // 128 * 512 = 65536: the shared offset moved by one sector for each read, and the device is at
    // its end.
    EXPECT_EQ(img->lseek(fd, 0, SEEK_CUR), off_t(SECTORS) * 512);
    EXPECT_EQ(img->close_node(fd), 0);
}

TEST_F(Image, DescriptorsOpenedSideBySideAreDistinctAndGivenLowestFirst)
{
    file(DISK, "scsi inquiry 00\n");
    constexpr int THREADS = 8, ROUNDS = 200;
    std::vector<std::vector<int>> held(THREADS);
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < ROUNDS; ++r) {
                int a = img->open_node(DISK_HOST), b = img->open_node(DISK_HOST);
                // The descriptors must be valid and differ from each other, and each close must
                // succeed; a number handed to two threads at once would make one of the closes
                // fail.
                if (a < 3 || b < 3 || a == b || img->close_node(a) != 0 || img->close_node(b) != 0)
                    ++failures;
                held[std::size_t(t)].push_back(a);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    // At most 2 * THREADS were open at once.
    for (const auto& h : held)
        for (int fd : h)
            EXPECT_LT(fd, 3 + 2 * THREADS);
    // With all closed, the lowest come first again.
    int first = img->open_node(DISK_HOST), second = img->open_node(DISK_HOST);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 4);
    EXPECT_EQ(img->close_node(first), 0);
    // Closing twice fails, and it does not touch the other descriptor, which is still open. The
    // freed 3 is then given out again.
    EXPECT_EQ(img->close_node(first), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(img->open_node(DISK_HOST), 3);
}

// A receiver takes the messages of the thread that made it, for as long as it lives. A thread
// without one writes to standard error, even while another thread has a receiver.
TEST_F(Image, MessagesGoToTheReceiverOfTheirThread)
{
    file(DISK, "bogus\n");
    std::vector<std::string> here, there;
    testing::internal::CaptureStderr();
    {
        host::message_receiver to([&](const std::string& line) { here.push_back(line); });
        // Joined at once, so the vectors are not touched by two threads at a time.
        std::thread([&] {
            host::message_receiver inner([&](const std::string& line) { there.push_back(line); });
            img->open_node(DISK_HOST);
        }).join();
        img->open_node(DISK_HOST);
        std::thread([&] { img->open_node(DISK_HOST); }).join();  // none: standard error
    }
    // The receiver ended with the block, so this message goes to standard error as well, which
    // makes two lines there with the one from the bare thread.
    img->open_node(DISK_HOST);
    const std::string line = std::string("vesk: ") + DISK_HOST + ": line 1: unknown line";
    EXPECT_EQ(here, std::vector<std::string>{line});
    EXPECT_EQ(there, std::vector<std::string>{line});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + "\n" + line + "\n");
}

namespace {

// The host's own name of a disk is the osname of the model its path leads
// to; no name for a node without one, a missing node or a model that cannot
// be read (whose fault the open tells, not this).
TEST_F(Image, OwnNameOfADiskFromItsModel)
{
    file(DISK, "scsi inquiry 00\nosname /dev/sdc\n");
    file("devices/pci@0,0/disk@1,0:q,raw", "scsi inquiry 00\n");
    // The name on the first line is valid, but the fault after it makes the whole model
    // unreadable, so no name is given at all.
    file("devices/pci@0,0/disk@2,0:q,raw", "osname /dev/sdd\nbogus\n");
    link("dev/rdsk/c0t0d0p0", std::string("../../") + DISK);
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/dev/rdsk/c0t0d0p0", "/dev/sdc"},
        {DISK_HOST, "/dev/sdc"},
        {"/devices/pci@0,0/disk@1,0:q,raw", ""},
        {"/devices/pci@0,0/disk@2,0:q,raw", ""},
        {"/devices/pci@0,0/disk@9,0:q,raw", ""},
        {"/devices/pci@0,0", ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(img->os_device_name(c.path), c.name) << c.path;
        // Asking for the name stays silent even for the faulty model; an empty name is the only
        // sign.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.path;
    }
}

}  // namespace
