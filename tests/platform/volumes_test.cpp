// SPDX-License-Identifier: GPL-3.0-or-later
#include "volumes.h"

#include "fake_tree.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {
// Checks how the volume list is built from a fake proc and sys tree: mountinfo supplies the mount
// points, and the sys side decides whether a device is removable. The fixture points the module at
// the tree before a test and afterwards drops the roots and any fake list, because both outlive a
// single test. The last test stays outside the fixture, since setting roots there would hide the
// ones taken from the environment.
class Volumes : public ::testing::Test {
protected:
    FakeTree t;
    void SetUp() override { volumes_set_roots(t.proc.string(), t.sys.string()); }
    void TearDown() override {
        volumes_clear_fake();
        volumes_set_roots("", "");
    }
};
}  // namespace

TEST_F(Volumes, ListsBlockDeviceMountsWithRemovableFlagAndCapacity) {
    t.add_disk("sda", false, 8, 0);
    // A partition is added without a removable flag of its own, so the answer for sda2 or sdb1 has
    // to come from its disk.
    t.add_partition("sda", "sda2", 8, 2);
    t.add_disk("sdb", true, 8, 16);
    t.add_partition("sdb", "sdb1", 8, 17);
    t.add_disk("mmcblk0", false, 179, 0);  // SD reader reporting "not removable"
    // The card type outweighs the flag: both mmcblk disks say false, yet the one of type SD is
    // expected to be removable and the one of type MMC is not.
    t.set_mmc_type("mmcblk0", "SD");
    t.add_partition("mmcblk0", "mmcblk0p1", 179, 1);
    t.add_disk("mmcblk1", false, 179, 8);  // soldered eMMC
    t.set_mmc_type("mmcblk1", "MMC");
    t.add_partition("mmcblk1", "mmcblk1p2", 179, 10);
    t.add_disk("dm-0", false, 253, 0);
    t.add_disk("sdc", true, 8, 32);        // whole-disk file system, no partition table

    auto card = t.mount_dir("CARD");
    auto sd = t.mount_dir("SD CARD");
    auto crypt = t.mount_dir("crypt");
    auto whole = t.mount_dir("WHOLE");
    auto emmc = t.mount_dir("emmc");
    std::string info;
    info += mountinfo_line(21, "8:2", t.mounts.string(), "ext4", "/dev/sda2");
    info += mountinfo_line(22, "0:5", "/dev/shm", "tmpfs", "tmpfs");
    // The trailing slash must be gone from the listed path, which is compared with the plain
    // directory path.
    info += mountinfo_line(23, "8:17", card.string() + "/", "vfat", "/dev/sdb1");
    info += mountinfo_line(24, "179:1", t.mounts.string() + "/SD\\040CARD", "exfat", "/dev/mmcblk0p1");
    info += mountinfo_line(25, "253:0", crypt.string(), "ext4", "/dev/mapper/luks-1");
    info += mountinfo_line(26, "0:40", "/run/user/0/gvfs", "fuse.gvfsd-fuse", "gvfsd-fuse");
    info += mountinfo_line(27, "8:32", whole.string(), "vfat", "/dev/sdc");
    info += mountinfo_line(28, "179:10", emmc.string(), "ext4", "/dev/mmcblk1p2");
    info += "garbage line\n";
    t.set_mountinfo(info);

    struct Want { std::string path, name; bool removable; };
    const Want want[] = {
        {t.mounts.string(), "mnt", false},
        {card.string(), "CARD", true},
        {sd.string(), "SD CARD", true},
        {crypt.string(), "crypt", false},
        {whole.string(), "WHOLE", true},
        {emmc.string(), "emmc", false},
    };
    auto list = volumes_list();
    // Eight mounts are written and six expected, in mountinfo order: tmpfs and gvfs have no block
    // device behind them. The check is fatal because the loop below uses one index for both
    // arrays.
    ASSERT_EQ(list.size(), std::size(want));
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].path, want[i].path) << i;
        EXPECT_EQ(list[i].name, want[i].name) << i;
        EXPECT_EQ(list[i].removable, want[i].removable) << list[i].path;
        EXPECT_GT(list[i].capacity, 0u) << list[i].path;
    }
    EXPECT_EQ(list[1].device, "/dev/sdb1");
    EXPECT_EQ(list[1].fstype, "vfat");
}

TEST_F(Volumes, MissingFilesGiveNoVolumesAndNotRemovable) {
    EXPECT_TRUE(volumes_list().empty());  // no mountinfo at all
    EXPECT_FALSE(block_device_removable("sdz1", 8, 99));
    EXPECT_FALSE(block_device_removable("", 0, 0));
    // A mount whose mount point vanished still lists, with capacity 0.
    t.set_mountinfo(mountinfo_line(30, "8:1", (t.mounts / "gone").string(), "vfat", "/dev/sdz1"));
    auto list = volumes_list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].capacity, 0u);
    EXPECT_FALSE(list[0].removable);
}

TEST_F(Volumes, ParseMountinfo) {
    // Only the first two lines survive. The number of optional fields before the dash varies, two
    // in the first line and none in the second, so type and source must be located from the dash.
    // The others have an unreadable device number, no dash, or nothing after it.
    auto e = parse_mountinfo(
        "36 35 98:0 /mnt1 /mnt/a\\040b\\134c rw,noatime master:1 shared:2 - ext3 /dev/root rw,errors=continue\n"
        "37 35 8:1 / /x rw - vfat /dev/sda1 rw\n"
        "bad 1 x / /y rw - vfat /dev/sdb1 rw\n"
        "38 35 8:1 / /z rw no-dash-here vfat /dev/sdc1 rw\n"
        "39 35 8:1 / /w rw -\n");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].major, 98u);
    EXPECT_EQ(e[0].minor, 0u);
    // mountinfo writes special characters as three octal digits: \040 is 32, a space, and \134 is
    // 92, a backslash.
    EXPECT_EQ(e[0].mount_point, "/mnt/a b\\c");
    EXPECT_EQ(e[0].fstype, "ext3");
    EXPECT_EQ(e[0].source, "/dev/root");
    EXPECT_EQ(e[1].mount_point, "/x");
    EXPECT_EQ(e[1].source, "/dev/sda1");
}

TEST_F(Volumes, FakeListReplacesTheRealOne) {
    t.add_disk("sdb", true, 8, 16);
    t.set_mountinfo(mountinfo_line(23, "8:16", t.mount_dir("REAL").string(), "vfat", "/dev/sdb"));
    ASSERT_EQ(volumes_list().size(), 1u);
    int notified = 0;
    int id = volumes_add_change_listener([&] { ++notified; });
    volumes_set_fake({{"/tmp/fakecard", "fakecard", true, 123, "", ""}});
    EXPECT_TRUE(volumes_have_fake());
    auto list = volumes_list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "/tmp/fakecard");
    EXPECT_EQ(list[0].capacity, 123u);
    // An empty fake list still counts as a fake, so the REAL mount stays hidden until
    // volumes_clear_fake.
    volumes_set_fake({});
    EXPECT_TRUE(volumes_list().empty());
    volumes_clear_fake();
    EXPECT_FALSE(volumes_have_fake());
    EXPECT_EQ(volumes_list().at(0).name, "REAL");
    // Two volumes_set_fake calls and one volumes_clear_fake notify once each; the call made after
    // the listener is removed must leave the count at 3.
    EXPECT_EQ(notified, 3);
    volumes_remove_change_listener(id);
    volumes_set_fake({});
    EXPECT_EQ(notified, 3);
}

// Run by its own ctest entry with ODRVIEW_PROC_ROOT / ODRVIEW_SYS_ROOT pointing at
// a fake tree (tests/platform/fake_env): a viewer started as a child process
// picks its roots up from the environment.
TEST(VolumesEnv, RootsComeFromTheEnvironment) {
    const char* proc = std::getenv("ODRVIEW_PROC_ROOT");
    const char* sys = std::getenv("ODRVIEW_SYS_ROOT");
    if (!proc || !sys) GTEST_SKIP() << "run with ODRVIEW_PROC_ROOT and ODRVIEW_SYS_ROOT set";
    EXPECT_EQ(volumes_proc_root(), proc);
    EXPECT_EQ(volumes_sys_root(), sys);
    auto list = volumes_list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "/env/card");
    EXPECT_TRUE(list[0].removable);
}
