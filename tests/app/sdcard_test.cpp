// SPDX-License-Identifier: GPL-3.0-or-later
// Card detection, the removal check, counting recordings and the path check.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "sdcard.h"
#include "volumes.h"
#include "window_fixture.h"

namespace fs = std::filesystem;
using namespace apptest;

namespace {

// The stream is a temporary, so the file is closed and on disk by the end of the statement. The
// folder has to exist already, since the stream does not create it.
void touch(const std::string& p) { std::ofstream(p) << "x"; }

// Nothing on disk is looked at here: the caller decides whether the volume counts as removable, so
// an ordinary temporary folder can play a card or a fixed disk.
platform::Volume vol(const std::string& path, bool removable)
{
    platform::Volume v;
    v.path = path;
    v.name = fs::path(path).filename();
    v.removable = removable;
    return v;
}

// SDINFO is a global that outlives each check, so a result left by an earlier call would otherwise
// show up in the next one. Zeroing it leaves an empty path and every flag at 0.
void resetSdinfo() { std::memset(&SDINFO, 0, sizeof(SDINFO)); }

}  // namespace

// The four counted are a.odr, b.ODR, odr_in_front.txt and mid_ODR_x: the letters may stand
// anywhere in the name, but all in lower or all in upper case, so c.Odr is left out. The folder
// sub.odr is not counted although its name matches.
TEST(SdCard, CountsFilesWhoseNameHoldsOdrInOneCase)
{
    std::string d = tempDir("count");
    for (const char* n : {"a.odr", "b.ODR", "odr_in_front.txt", "mid_ODR_x", "c.Odr", "plain.mp4"}) touch(d + "/" + n);
    fs::create_directories(d + "/sub.odr");
    EXPECT_EQ(count_odr_files(d.c_str()), 4);
    // A folder that does not exist counts as 0 recordings, not as a negative error value.
    EXPECT_EQ(count_odr_files((d + "/missing").c_str()), 0);
}

TEST(SdCard, DetectTakesTheFirstRemovableVolumeWithCardLayout)
{
    std::string a = tempDir("volA"), b = tempDir("volB"), c = tempDir("volC"), f = tempDir("volFixed");
    fs::create_directories(a + "/config");  // no data folder
    fs::create_directories(a + "/event");
    for (const std::string& v : {b, c, f}) {
        fs::create_directories(v + "/config");
        fs::create_directories(v + "/data");
    }
    // Of the volumes with both config and data, c alone has an event folder, so hasEvent tells it
    // from b as well as the path does.
    fs::create_directories(c + "/event");
    resetSdinfo();
    // The order matters. f has the full layout but is not removable, a is removable but has no
    // data folder, and c stands before b, so taking c shows that list order decides and not the
    // order of the names.
    platform::volumes_set_fake({vol(f, false), vol(a, true), vol(c, true), vol(b, true)});
    EXPECT_EQ(sdcard_scan(0), 1);
    EXPECT_EQ(std::string(SDINFO.path), c);
    EXPECT_EQ(SDINFO.valid, 1);
    EXPECT_EQ(SDINFO.hasEvent, 1);
    EXPECT_EQ(SDINFO.flatFolder, 0);
    EXPECT_EQ(SDINFO.notWritable, 0);

    resetSdinfo();
    platform::volumes_set_fake({vol(f, false), vol(a, true)});
    EXPECT_EQ(sdcard_scan(0), 0);
    EXPECT_EQ(SDINFO.valid, 0);
}

TEST(SdCard, RemovalClearsOnlyWhenTheRootsVolumeIsGone)
{
    std::string card = tempDir("rmcard"), other = tempDir("rmother"), fixedRoot = tempDir("rmfixed");
    fs::create_directories(card + "/config");
    fs::create_directories(card + "/data");
    touch(card + "/data/x.odr");
    fs::create_directories(fixedRoot + "/folder");
    touch(fixedRoot + "/folder/y.odr");

    struct Case {
        const char* what;
        std::string root;            // path handed to the path check ("" = card scan)
        std::vector<platform::Volume> before, after;
        // The value SDINFO.valid must have after the removal; it also chooses whether the flat
        // flag or the emptied path is checked.
        int keptValid;
    } cases[] = {
        {"card pulled", "", {vol(card, true), vol(other, true)}, {vol(other, true)}, 0},
        {"another disk pulled, card stays", "", {vol(card, true), vol(other, true)}, {vol(card, true)}, 1},
        {"fixed-disk folder, another disk pulled", fixedRoot + "/folder",
         {vol(fixedRoot, false), vol(other, true)}, {vol(fixedRoot, false)}, 1},
        {"file opened on the card, card pulled", card + "/data/x.odr", {vol(card, true)}, {}, 0},
        {"file opened on the card, another disk pulled", card + "/data/x.odr",
         {vol(card, true), vol(other, true)}, {vol(card, true)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetSdinfo();
        platform::volumes_set_fake(c.before);
        // A card scan returns 1 when it finds a card, while the path check returns the number of
        // recordings, hence the looser bound.
        if (c.root.empty()) ASSERT_EQ(sdcard_scan(0), 1);
        else ASSERT_GE(sdcard_check_new_path(c.root.c_str()), 1);
        // Read before the removal, to compare with afterwards: a removal that does not concern the
        // root must leave this flag alone too.
        bool flat = SDINFO.flatFolder;
        platform::volumes_set_fake(c.after);
        // The path given is no volume of any case, and it is the same each time, so the differing
        // outcomes come from the volume list. That list therefore has to be swapped before this
        // call.
        sdcard_disk_disappeared("/somewhere");
        EXPECT_EQ(SDINFO.valid, c.keptValid);
        if (c.keptValid) EXPECT_EQ(SDINFO.flatFolder, flat);
        else EXPECT_EQ(SDINFO.path[0], 0);
    }
    // Nothing chosen: nothing changes.
    resetSdinfo();
    // The last case's list is still in force and holds the card, which a scan with 0 accepts; with
    // 1 the scan returns 0 and leaves valid at 0.
    EXPECT_EQ(sdcard_scan(1), 0);
    EXPECT_EQ(SDINFO.valid, 0);
}

TEST(SdCard, PathCheckDerivesTheRoot)
{
    // One recording in data and two in event: a count of 3 means the whole card was taken, a count
    // of 1 its data folder alone.
    std::string card = tempDir("pc_card");
    fs::create_directories(card + "/config");
    fs::create_directories(card + "/data");
    fs::create_directories(card + "/event");
    touch(card + "/data/d1.odr");
    touch(card + "/event/e1.odr");
    touch(card + "/event/e2.odr");
    // The data folder exists but is empty, so the count of 1 has to come from event.
    std::string onlyEvent = tempDir("pc_onlyevent");
    fs::create_directories(onlyEvent + "/config");
    fs::create_directories(onlyEvent + "/data");
    fs::create_directories(onlyEvent + "/event");
    touch(onlyEvent + "/event/e.odr");
    // Without a data folder this root gives 0, yet the recording inside still opens its own event
    // folder as a flat one.
    std::string noData = tempDir("pc_nodata");
    fs::create_directories(noData + "/config");
    fs::create_directories(noData + "/event");
    touch(noData + "/event/e.odr");
    std::string flat = tempDir("pc_flat");
    touch(flat + "/f.ODR");
    std::string mixed = tempDir("pc_mixed.Odr");
    touch(mixed + "/m.odr");
    // Only a whole folder named data or event of a card (beside its config
    // and data folders) stands for that card; a recording anywhere else opens
    // the folder that holds it, whatever that folder's name ends in.
    const std::string other = tempDir("pc_other");
    for (const char* folder : {"mydata", "prevent", "videos/data", "videos/event", "metadata/data"}) {
        fs::create_directories(other + "/" + folder);
        touch(other + "/" + folder + "/r.odr");
    }
    fs::create_directories(card + "/mydata");
    touch(card + "/mydata/m.odr");
    // The root must be cut at the last data folder of the path; cutting at the first would give
    // the card's parent.
    const std::string cardNamedData = tempDir("pc_datacard/data");  // a card whose own folder is named data
    makeCardLayout(cardNamedData);
    touch(cardNamedData + "/data/n.odr");
    // Bytes that are not UTF-8 are taken as they are.
    const std::string bytesCard = tempDir("pc_card\xff\xfe");
    makeCardLayout(bytesCard);
    touch(bytesCard + "/data/bad\xffx.odr");
    // With no volumes listed, the roots below can come only from the path and the folders on disk.
    platform::volumes_set_fake({});

    struct Case {
        std::string path;
        int count;
        // A root derived from a recording in a card's data or event folder keeps its trailing
        // slash; a chosen folder or a flat one has none. Not compared when count is 0.
        std::string root;
        int hasEvent, flatFolder;
    } cases[] = {
        {card + "/data/d1.odr", 3, card + "/", 1, 0},
        {card + "/event/e1.odr", 3, card + "/", 1, 0},
        {card, 3, card, 1, 0},
        {card + "/data", 1, card + "/data", 0, 1},  // a chosen data folder is a flat folder
        {onlyEvent, 1, onlyEvent, 1, 0},
        {noData, 0, "", 0, 0},
        {flat + "/f.ODR", 1, flat, 0, 1},
        {mixed, 1, mixed, 0, 1},  // ends in mixed case: a folder
        {flat + "/missing", 0, "", 0, 0},
        {other + "/mydata/r.odr", 1, other + "/mydata", 0, 1},
        {other + "/prevent/r.odr", 1, other + "/prevent", 0, 1},
        {other + "/videos/data/r.odr", 1, other + "/videos/data", 0, 1},  // no config beside it
        {other + "/videos/event/r.odr", 1, other + "/videos/event", 0, 1},
        {other + "/metadata/data/r.odr", 1, other + "/metadata/data", 0, 1},
        {card + "/mydata/m.odr", 1, card + "/mydata", 0, 1},  // on a card, not in its data folder
        {noData + "/event/e.odr", 1, noData + "/event", 0, 1},  // config without data is no card
        {cardNamedData + "/data/n.odr", 1, cardNamedData + "/", 0, 0},
        {bytesCard + "/data/bad\xffx.odr", 1, bytesCard + "/", 0, 0},
        {bytesCard, 1, bytesCard, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        resetSdinfo();
        // A path that yields no recordings must leave the earlier root in place, so a known one is
        // put there first.
        std::strcpy(SDINFO.path, "/previous");
        EXPECT_EQ(sdcard_check_new_path(c.path.c_str()), c.count);
        if (c.count == 0) {
            EXPECT_STREQ(SDINFO.path, "/previous");
            continue;
        }
        EXPECT_EQ(std::string(SDINFO.path), c.root);
        EXPECT_EQ(SDINFO.valid, 1);
        EXPECT_EQ(SDINFO.hasEvent, c.hasEvent);
        EXPECT_EQ(SDINFO.flatFolder, c.flatFolder);
    }
}

TEST(SdCard, WritableCheck)
{
    std::string d = tempDir("wr");
    // An existing folder gives 1; null, an empty string and a missing folder each give 0.
    EXPECT_EQ(sdcard_is_writable(d.c_str()), 1);
    EXPECT_EQ(sdcard_is_writable(nullptr), 0);
    EXPECT_EQ(sdcard_is_writable(""), 0);
    EXPECT_EQ(sdcard_is_writable((d + "/nope").c_str()), 0);
}

// A folder whose name ends in "odr" is taken as the root itself, not as a
// recording in its parent; a recording file still stands for its folder.
TEST(SdCard, PathCheckTakesAFolderNamedLikeARecordingAsTheRoot)
{
    std::string parent = tempDir("pc_named");
    std::string folder = parent + "/my_dashcam_odr";
    fs::create_directories(folder);
    touch(folder + "/a.odr");
    touch(folder + "/b.odr");
    // Were the folder mistaken for a recording, the root would be the parent and the count 1
    // instead of 2.
    touch(parent + "/elsewhere.odr");
    resetSdinfo();
    EXPECT_EQ(sdcard_check_new_path(folder.c_str()), 2);
    EXPECT_EQ(std::string(SDINFO.path), folder);
    EXPECT_EQ(SDINFO.flatFolder, 1);
    EXPECT_EQ(sdcard_check_new_path((folder + "/a.odr").c_str()), 2);
    EXPECT_EQ(std::string(SDINFO.path), folder);
}

