// Writing an image into a directory where something was planted: the
// reason names what stands there, nothing is written through a link, and
// what was written can be taken away again, leaving what was not written.
#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "capture/image_tree.h"

namespace fs = std::filesystem;

namespace {

using host::image_entry;
using host::image_tree;

// Each test gets its own temporary directory with two children: "image", where the image is
// written, and "elsewhere", which must stay empty because planted links lead towards it. The tests
// pass the same sample() tree to write_image and remove_image, so removal can work out from the
// entries alone what it may delete. The functions under test return an optional message, where an
// empty optional means success, and the assertions read it that way round.
class ImageDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so it needs this writable string, and
        // only afterwards does name hold the real path.
        std::string name = (fs::temp_directory_path() / "image_tree_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        base = name;
        fs::create_directory(base / "image");
        fs::create_directory(base / "elsewhere");
    }
    void TearDown() override
    {
        std::error_code ignored;
        // remove_all can only unlink entries of a directory its owner may write to, so the rights
        // come back first; an error here must not stop the removal.
        fs::permissions(base / "image", fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(base);
    }
    std::string dir() const { return (base / "image").string(); }
    fs::path base;
};

image_tree sample()
{
    // dev/rdsk, devices and etc are not entries of their own, so write_image has to make them on
    // the way. The link climbs two levels from dev/rdsk to the image root and so reaches the file
    // entry below it.
    return {
        {"dev/rdsk/c0t0d0p0", {image_entry::kind::link, "../../devices/pci@0,0/disk@0,0:q,raw", false}},
        {"devices/pci@0,0/disk@0,0:q,raw", {image_entry::kind::file, "scsi inquiry 00\n", false}},
        {"etc/nodename", {image_entry::kind::file, "demo\n", false}},
        {"tmp", {image_entry::kind::directory, "", false, false}},
    };
}

TEST_F(ImageDir, WhatStandsInTheWayIsNamed)
{
    struct planted_case {
        const char* what;
        std::string path;  // in the image directory
        bool link;         // a link to ../elsewhere, else an empty file
        std::string said;
    };
    const planted_case cases[] = {
        {"a link for a directory on the way", "devices", true, "/devices: a symbolic link is in its place"},
        {"a link for a file", "etc/nodename", true, "/etc/nodename: a symbolic link is in its place"},
        {"a link for a directory entry", "tmp", true, "/tmp: a symbolic link is in its place"},
        {"a file for a directory on the way", "devices", false, "/devices: it is not a directory"},
        {"a file for a file", "etc/nodename", false, "/etc/nodename: it exists already"},
    };
    for (const planted_case& c : cases) {
        fs::remove_all(base / "image");
        fs::create_directory(base / "image");
        fs::path planted = base / "image" / c.path;
        fs::create_directories(planted.parent_path());
        if (c.link)
            fs::create_directory_symlink("../elsewhere", planted);
        else
            std::ofstream(planted).put('x');
        auto failed = host::write_image(dir(), sample());
        ASSERT_TRUE(failed) << c.what;
        EXPECT_EQ(*failed, c.said) << c.what;
        EXPECT_TRUE(fs::is_empty(base / "elsewhere")) << c.what << ": written through the link";

        // Taken away again: only what was planted stays (a planted link
        // itself may go with it).
        host::remove_image(dir(), sample());
        // The iterator does not follow links. A leftover passes if it is the planted path or one
        // of its parents: with "etc/nodename" planted, "etc" may stay, but "dev" would fail.
        for (const auto& e : fs::recursive_directory_iterator(base / "image")) {
            std::string rel = fs::relative(e.path(), base / "image").string();
            EXPECT_TRUE(c.path == rel || c.path.rfind(rel + "/", 0) == 0) << c.what << ": " << rel << " stays";
        }
        EXPECT_TRUE(fs::is_empty(base / "elsewhere")) << c.what;
    }
}

TEST_F(ImageDir, AWrittenImageIsTakenAwayWhole)
{
    image_tree t = sample();
    ASSERT_FALSE(host::write_image(dir(), t));
    // The last false of the "tmp" entry shows up here as a directory without owner write
    // permission.
    EXPECT_EQ(fs::status(base / "image" / "tmp").permissions() & fs::perms::owner_write, fs::perms::none);
    // Something of another's beside it stays.
    std::ofstream(base / "image" / "etc" / "other").put('x');
    host::remove_image(dir(), t);
    EXPECT_TRUE(fs::exists(base / "image" / "etc" / "other"));
    fs::remove(base / "image" / "etc" / "other");
    // The first removal had to keep etc because "other" was in it. This second call meets entries
    // that are already gone and must still take away the now empty etc.
    host::remove_image(dir(), t);
    EXPECT_TRUE(fs::is_empty(base / "image"));
}

TEST_F(ImageDir, ADirectoryWithoutANameIsRefused)
{
    auto failed = host::prepare_image_dir("");
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, "the directory name is empty");
    // Starts as true so that the call on the existing directory has to set it to false itself.
    bool made = true;
    EXPECT_FALSE(host::prepare_image_dir(dir(), &made));
    EXPECT_FALSE(made);
    EXPECT_FALSE(host::prepare_image_dir((base / "new").string(), &made));
    EXPECT_TRUE(made);
}

}  // namespace
