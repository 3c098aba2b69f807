// SPDX-License-Identifier: GPL-3.0-or-later
#include "diskwatch.h"

#include "fake_tree.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "../app/wait_limit.h"

using apptest::kWaitMs;

using namespace platform;

namespace {

struct Recorder {
    std::vector<std::string> events;  // "+path" / "-path"
    DiskWatch::Callback appeared() {
        return [this](const Volume& v) { events.push_back("+" + v.path); };
    }
    DiskWatch::Callback disappeared() {
        return [this](const Volume& v) { events.push_back("-" + v.path); };
    }
};

class DiskWatchFake : public ::testing::Test {
protected:
    FakeTree t;
    void SetUp() override {
        volumes_set_roots(t.proc.string(), t.sys.string());
        t.add_disk("sda", false, 8, 0);
        t.add_partition("sda", "sda1", 8, 1);
        t.add_disk("sdb", true, 8, 16);
        t.add_partition("sdb", "sdb1", 8, 17);
        t.add_partition("sdb", "sdb2", 8, 18);
        root_line = mountinfo_line(20, "8:1", t.mount_dir("root").string(), "ext4", "/dev/sda1");
        card_line = mountinfo_line(21, "8:17", t.mount_dir("CARD").string(), "vfat", "/dev/sdb1");
        other_line = mountinfo_line(22, "8:18", t.mount_dir("OTHER").string(), "vfat", "/dev/sdb2");
    }
    void TearDown() override {
        volumes_clear_fake();
        volumes_set_roots("", "");
    }
    std::string root_line, card_line, other_line;
    std::string card() { return (t.mounts / "CARD").string(); }
    std::string other() { return (t.mounts / "OTHER").string(); }
};

}  // namespace

TEST_F(DiskWatchFake, RecheckReportsTheDifferences) {
    t.set_mountinfo(root_line + card_line);
    Recorder r;
    DiskWatch w(r.appeared(), r.disappeared());
    ASSERT_TRUE(w.start());
    EXPECT_EQ(w.current().size(), 2u);

    struct Step { std::string table; std::vector<std::string> want; };
    const Step steps[] = {
        {root_line + card_line, {}},                          // unchanged
        {root_line, {"-" + card()}},                          // card pulled
        {root_line + other_line + card_line, {"+" + other(), "+" + card()}},
        {root_line + other_line, {"-" + card()}},
        {other_line + card_line, {"-" + (t.mounts / "root").string(), "+" + card()}},
    };
    for (const Step& s : steps) {
        r.events.clear();
        t.set_mountinfo(s.table);
        w.recheck();
        EXPECT_EQ(r.events, s.want);
    }
    w.stop();
    r.events.clear();
    t.set_mountinfo(root_line);
    w.recheck();
    EXPECT_TRUE(r.events.empty()) << "a stopped watcher reports nothing";
}

TEST_F(DiskWatchFake, FileChangeIsNoticedWithoutRecheck) {
    t.set_mountinfo(root_line + card_line);
    Recorder r;
    DiskWatch w(r.appeared(), r.disappeared());
    ASSERT_TRUE(w.start());
    t.set_mountinfo(root_line);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.events.empty(); }, kWaitMs));
    EXPECT_EQ(r.events, std::vector<std::string>{"-" + card()});
}

TEST_F(DiskWatchFake, FakeVolumeListChangesReachTheWatcher) {
    t.set_mountinfo(root_line);
    volumes_set_fake({});
    Recorder r;
    DiskWatch w(r.appeared(), r.disappeared());
    ASSERT_TRUE(w.start());
    volumes_set_fake({{"/tmp/fake-card", "fake-card", true, 1, "", ""}});
    EXPECT_TRUE(r.events.empty()) << "reported from the event loop, not inside set_fake";
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.events.size() == 1; }, kWaitMs));
    EXPECT_EQ(r.events[0], "+/tmp/fake-card");
    volumes_set_fake({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.events.size() == 2; }, kWaitMs));
    EXPECT_EQ(r.events[1], "-/tmp/fake-card");
}

TEST_F(DiskWatchFake, CallbackMayDeleteTheWatcher) {
    t.set_mountinfo(root_line + card_line + other_line);
    int calls = 0;
    DiskWatch* w = nullptr;
    w = new DiskWatch(nullptr, [&](const Volume&) {
        ++calls;
        delete w;
    });
    ASSERT_TRUE(w->start());
    t.set_mountinfo(root_line);  // two volumes gone, but the first callback ends it
    w->recheck();
    EXPECT_EQ(calls, 1);
}

TEST(DiskWatch, MissingMountTableFailsToStart) {
    QTemporaryDir empty;
    volumes_set_roots(empty.path().toStdString(), empty.path().toStdString());
    DiskWatch w(nullptr, nullptr);
    EXPECT_FALSE(w.start());
    volumes_set_roots("", "");
}

namespace {

// One line of /proc/self/mountinfo: its mount id, mount point (octal escapes
// undone) and whether it shares its mounts with a peer group.
struct MountLine {
    unsigned long long id = 0;
    std::string point;
    bool shared = false;
};

std::vector<MountLine> ownMounts()
{
    std::vector<MountLine> lines;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        MountLine m;
        std::string parent, dev, root, point, opts, tag;
        if (!(f >> m.id >> parent >> dev >> root >> point >> opts)) continue;
        while (f >> tag && tag != "-") m.shared |= tag.rfind("shared:", 0) == 0;
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                m.point += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                m.point += point[i];
            }
        }
        lines.push_back(m);
    }
    return lines;
}

// Keeps the mounts this process makes under `dir` out of every other mount
// namespace; called in a private mount namespace. Returns why that cannot be
// made, or an empty text. Usually the whole tree is made private from "/".
// Where "/" is no mount point (a chroot: EINVAL), each mount point seen here
// is made private instead, and `dir` must lie on one of them: the mount the
// chroot lies on may share with the system outside, and a mount made on it
// would show there.
std::string keepMountsPrivate(const std::string& dir)
{
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return {};
    const int err = errno;
    for (const MountLine& m : ownMounts()) mount("none", m.point.c_str(), nullptr, MS_PRIVATE, nullptr);
    struct statx st {};
    if (statx(AT_FDCWD, dir.c_str(), 0, STATX_MNT_ID, &st) != 0 || !(st.stx_mask & STATX_MNT_ID))
        return "making \"/\" private failed (" + std::string(std::strerror(err)) +
               ") and the mount of " + dir + " cannot be told";
    for (const MountLine& m : ownMounts())
        if (m.id == st.stx_mnt_id)
            return m.shared ? dir + " lies on a mount that stays shared" : std::string();
    return "\"/\" is no mount point here (" + std::string(std::strerror(err)) + ": a chroot?) and " + dir +
           " lies on the mount outside it, which may share with the system";
}

}  // namespace

// The real thing: /proc/self/mountinfo raises POLLPRI when a mount comes or goes.
// Runs in a private mount namespace of this test process (needs CAP_SYS_ADMIN).
// The bind mount's target lies in the temporary folder or, where that cannot
// be kept private (a chroot without a mount of its own there), in /dev/shm.
TEST(DiskWatch, RealMountTableChangeIsNoticed) {
    if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no private mount namespace here";
    QTemporaryDir src;
    ASSERT_TRUE(src.isValid());
    std::unique_ptr<QTemporaryDir> dst;
    std::string refused;
    for (const QString& parent : {QDir::tempPath(), QStringLiteral("/dev/shm")}) {
        auto d = std::make_unique<QTemporaryDir>(parent + QStringLiteral("/diskwatch-XXXXXX"));
        if (!d->isValid()) continue;
        const std::string why = keepMountsPrivate(d->path().toStdString());
        if (why.empty()) {
            dst = std::move(d);
            break;
        }
        refused += (refused.empty() ? "" : "; ") + why;
    }
    if (!dst) GTEST_SKIP() << "the test's mount could reach the system's mount table: " << refused;
    volumes_set_roots("", "");
    Recorder r;
    DiskWatch w(r.appeared(), r.disappeared());
    ASSERT_TRUE(w.start());
    // A bind mount carries the device of the file system below it.
    if (mount(src.path().toLocal8Bit().constData(), dst->path().toLocal8Bit().constData(), nullptr, MS_BIND,
              nullptr) != 0)
        GTEST_SKIP() << "bind mount refused";
    bool listed = false;
    for (const Volume& v : volumes_list()) listed |= v.path == dst->path().toStdString();
    if (!listed) {
        umount(dst->path().toLocal8Bit().constData());
        GTEST_SKIP() << "the temporary folder is not on a block device here";
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.events.empty(); }, kWaitMs));
    EXPECT_EQ(r.events, std::vector<std::string>{"+" + dst->path().toStdString()});
    ASSERT_EQ(umount(dst->path().toLocal8Bit().constData()), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.events.size() == 2; }, kWaitMs));
    EXPECT_EQ(r.events[1], "-" + dst->path().toStdString());
}
