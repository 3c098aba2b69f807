// SPDX-License-Identifier: GPL-3.0-or-later
// The export dialog on the real window under Xvfb: clips of generated
// recordings exported through the read thread and the clip sink, checked with
// ffprobe and ffmpeg against the recording's own access units; stills checked
// as PNG files; every way an export can fail or be left.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QLabel>
#include <QRadioButton>
#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QAccessible>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "BackupController.h"
#include "ViewController.h"
#include "backup_sink.h"
#include "bundle.h"
#include "cfs_read.h"
#include "player_ctx.h"
#include "frame_callback.h"
#include "mp4_test_util.h"
#include "odrgen.h"
#include "openGLView.h"
#include "userdirs.h"
#include "window_fixture.h"
#include "accessible_names.h"
#include "name_changes.h"

namespace fs = std::filesystem;
using namespace apptest;
using mp4test::run;

namespace {

// ------------------------------------------------------------ read thread ----

// Set when the read thread blocks at its wait point, cleared by every report.
std::atomic<bool> g_atWait{false};
// Export frames from this position on wait until the gate opens or moves
// past them (or the thread is told to end); -1: no gate.
std::atomic<int> g_gateAt{-1};
std::atomic<bool> g_gateOpen{true};
std::atomic<bool> g_gated{false};

void gateNotify(PLAYER_CTX* ctx, tCFS_FRAME* f, int32_t pos, int32_t total)
{
    g_atWait = false;
    const int at = g_gateAt.load();
    if (ctx->backup_mode.load() == 1 && at >= 0 && pos >= at) {
        g_gated = true;
        // Moving the gate past the frame lets it through too.
        while (!g_gateOpen.load() && pos >= g_gateAt.load() && ctx->thread_run.load() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    notify_pb_frame(ctx, f, pos, total);
}

void stateHook(PLAYER_CTX*, int state)
{
    if (state == CFS_READ_STATE_WAIT) g_atWait = true;
}

// ------------------------------------------------------------ recordings ----

enum class Start { Normal, PFrames, Midnight, MidnightSoundLate };

struct Rec {
    std::string path;
    odrgen::RecordingInfo info;
};

// A recording of moving pictures at 10 fps with sound (and GPS). PFrames: each
// channel's first three pictures are P-frames; Midnight: 23:59:50 for 20 s;
// MidnightSoundLate: the same with each tick's sound behind the next tick's
// pictures (23:59:59.900's sound comes after the picture of 00:00:00.000).
odrgen::RecordingSpec movingSpec(int cams, Start start, int seconds = 2, int width = 320, int height = 240,
                                 int noise = 0)
{
    odrgen::RecordingSpec r;
    r.cam_count = cams;
    r.width = width;
    r.height = height;
    r.fps = 10;
    r.gop = 5;
    const bool midnight = start == Start::Midnight || start == Start::MidnightSoundLate;
    if (midnight) seconds = 20;
    if (start == Start::MidnightSoundLate) r.sound_late_ticks = 1;
    const int drop = start == Start::PFrames ? 3 : 0;
    for (int c = 0; c < cams; ++c) {
        odrgen::H264Params p = odrgen::channel_params(c, width, height, 10, seconds * 10 + drop, 5);
        p.noise = noise;
        std::string err;
        r.units[c] = odrgen::encode_h264(p, &err);
        EXPECT_FALSE(r.units[c].empty()) << err;
        r.units[c].erase(r.units[c].begin(), r.units[c].begin() + drop);
    }
    odrgen::EventSpec e;
    e.start = midnight ? odrgen::make_time(2024, 5, 10, 23, 59, 50)
                                       : odrgen::make_time(2024, 5, 10, 13, 45, 12);
    e.seconds = seconds;
    r.events = {e};
    return r;
}

// What a clip of one channel must hold: the channel's access units from its
// first key frame on, and the sound that follows that key frame.
struct Expected {
    std::vector<std::vector<uint8_t>> units;
    size_t sound_samples = 0;
};

Expected expectedClip(const Rec& rec, int channel)
{
    Expected x;
    std::ifstream in(rec.path, std::ios::binary);
    bool started = false;
    for (const odrgen::EntryInfo& e : rec.info.blocks.at(0).entries) {
        const bool video = e.type[0] == 'V';
        if (!started && video && e.channel == '0' + channel && e.type[1] == 'I') started = true;
        if (!started) continue;
        if (video && e.channel == '0' + channel) {
            std::vector<uint8_t> u(e.length);
            in.seekg(e.offset + ORBEK_FRAME_HDR_SIZE);
            in.read(reinterpret_cast<char*>(u.data()), e.length);
            x.units.push_back(std::move(u));
        } else if (e.type[0] == 'A' && e.type[1] == 'D') {
            x.sound_samples += e.length / 2;
        }
    }
    return x;
}

// The md5 column of ffmpeg's framemd5 output, one entry per decoded picture.
std::vector<std::string> frameHashes(const std::string& input_args)
{
    std::string out;
    EXPECT_EQ(run("ffmpeg -nostdin -v error " + input_args + " -map 0:v:0 -fps_mode passthrough -f framemd5 - 2>&1",
                  &out),
              0)
        << out;
    std::vector<std::string> hashes;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
    return hashes;
}

std::string contentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<double> numbers(const std::string& text)
{
    std::vector<double> v;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line.find_first_not_of("0123456789.") == std::string::npos) v.push_back(std::stod(line));
    return v;
}

// Checks a clip against the recording with ffprobe and ffmpeg.
void checkClip(const std::string& clip, const Rec& rec, int channel, bool sound, int width, int height)
{
    const Expected x = expectedClip(rec, channel);
    ASSERT_FALSE(x.units.empty());
    const size_t n = x.units.size();
    std::string out;

    ASSERT_EQ(run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                  "stream=codec_name,width,height,nb_read_frames,duration -of default=nw=1 '" +
                      clip + "' 2>&1",
                  &out),
              0)
        << out;
    EXPECT_NE(out.find("codec_name=h264"), std::string::npos) << out;
    EXPECT_NE(out.find("width=" + std::to_string(width) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("height=" + std::to_string(height) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("nb_read_frames=" + std::to_string(n) + "\n"), std::string::npos) << out;
    const size_t d = out.find("duration=");
    ASSERT_NE(d, std::string::npos) << out;
    EXPECT_NEAR(std::stod(out.substr(d + 9)), n * 0.1, 0.1 + 1e-6) << "within one frame of the block";

    // Picture times go forward by one frame each (also across midnight); the
    // tables give each sample the gap before it, so the first step is 0.
    ASSERT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" + clip + "'",
                  &out),
              0);
    const std::vector<double> pts = numbers(out);
    ASSERT_EQ(pts.size(), n);
    ASSERT_GE(pts.size(), 2u);
    EXPECT_EQ(pts[1], pts[0]);
    for (size_t i = 2; i < pts.size(); ++i) EXPECT_NEAR(pts[i] - pts[i - 1], 0.1, 0.002) << "picture " << i;

    ASSERT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels "
                  "-of compact=p=0 '" + clip + "' 2>&1",
                  &out),
              0);
    if (sound) {
        EXPECT_NE(out.find("codec_name=pcm_s16le|sample_rate=8000|channels=1"), std::string::npos) << out;
        std::string pcm;
        ASSERT_EQ(run("ffmpeg -nostdin -v error -i '" + clip + "' -map 0:a:0 -f s16le -", &pcm), 0);
        EXPECT_EQ(pcm.size() / 2, x.sound_samples);
        // The sound's times stay beside the pictures' (also across midnight).
        ASSERT_EQ(run("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time -of csv=p=0 '" + clip + "'",
                      &out),
                  0);
        const std::vector<double> spts = numbers(out);
        ASSERT_FALSE(spts.empty());
        for (size_t i = 1; i < spts.size(); ++i) EXPECT_LE(spts[i] - spts[i - 1], 0.2) << "sound frame " << i;
        EXPECT_LE(spts.back(), pts.back() + 0.2);
    } else {
        EXPECT_EQ(out, "") << "no sound track";
    }

    ASSERT_EQ(run("ffmpeg -nostdin -v error -i '" + clip + "' -f null - 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");

    // A second, independent program decodes the same pictures as the
    // channel's access units taken straight from the recording.
    const std::string raw = clip + ".h264";
    {
        std::ofstream o(raw, std::ios::binary);
        for (const auto& u : x.units) o.write(reinterpret_cast<const char*>(u.data()), std::streamsize(u.size()));
    }
    const std::vector<std::string> want = frameHashes("-f h264 -i '" + raw + "'");
    EXPECT_EQ(want.size(), n);
    EXPECT_EQ(frameHashes("-i '" + clip + "'"), want);
    fs::remove(raw);
}

// ------------------------------------------------------------------ fixture ----

class Backup : public ::testing::Test {
protected:
    void SetUp() override
    {
        CFS_READ_set_notify(gateNotify);
        CFS_READ_set_state_hook(stateHook);
        g_gateAt = -1;
        g_gateOpen = true;
        g_gated = false;
        for (const QString& d : {platform::user_movies_dir(), platform::user_pictures_dir()})
            fs::remove_all(d.toStdString());
    }
    void TearDown() override
    {
        g_gateOpen = true;
        if (vc) closeWindow(vc);
        EXPECT_FALSE(backup_sink_state().writer_open) << "no writer outlives the window";
    }

    // A card holding one recording; the window open on it, its first picture shown.
    Rec open(const odrgen::RecordingSpec& spec, bool needPicture = true)
    {
        Rec rec;
        const std::string root = tempDir("card");
        makeCardLayout(root);
        rec.path = root + "/data/REC_20240510_134512.odr";
        std::string err;
        EXPECT_TRUE(odrgen::write_recording(rec.path, spec, &rec.info, &err)) << err;
        useRemovableCard(root);
        vc = openWindow();
        EXPECT_TRUE(waitFor([&] { return settled(needPicture); })) << "first picture";
        return rec;
    }

    // The first picture is shown (and its time), and the read thread waits.
    bool settled(bool needPicture)
    {
        const tDEC_PICTURE* p = vc->Player_OPENGL->lastIFrame(0);
        const bool shown = !needPicture || (p && p->planes[0] && !vc->Player_TimeText->text().isEmpty());
        return shown && pctx_status() != PB_LOAD && g_atWait.load();
    }

    // The export button, then the dialog it opens.
    BackupController* openDialog()
    {
        BackupController* dlg = nullptr;
        EXPECT_TRUE(waitFor([&] { return vc->findChild<BackupController*>() == nullptr; }));
        vc->Push_Button_Backup();
        EXPECT_TRUE(waitFor([&] {
            dlg = vc->findChild<BackupController*>();
            return dlg && dlg->isVisible();
        }));
        return dlg;
    }

    static void choose(RadioMatrix* m, int row) { m->cellAtRow(row)->click(); }

    // earlier: a file already holding the clip's name, written before OK.
    BackupController* startClip(int channel, bool sound, const char* earlier = nullptr)
    {
        BackupController* dlg = openDialog();
        if (!dlg) return nullptr;
        if (earlier) std::ofstream(clipPath(channel), std::ios::binary) << earlier;
        choose(dlg->Matrix_mode, 1);
        if (dlg->Cam_Select->isVisible()) choose(dlg->Cam_Select, channel);
        choose(dlg->Audio_Select, sound ? 0 : 1);
        dlg->Button_OK->click();
        return dlg;
    }

    static bool finished(BackupController* dlg, int timeout_ms = 2 * kWaitMs)
    {
        return waitFor([&] { return dlg->Label_Finish->isVisible(); }, timeout_ms);
    }

    // Export file names: the base name is the shown date and time.
    static std::string clipPath(int ch)
    {
        return platform::user_movies_dir().toStdString() + "/CH" + std::to_string(ch) + "_" + pctx().backup_name +
               ".MOV";
    }
    // The names in the Movies folder, hidden ones too, sorted.
    static std::vector<std::string> moviesFolder()
    {
        std::vector<std::string> names;
        for (const QString& n : QDir(platform::user_movies_dir()).entryList(QDir::Files | QDir::Hidden, QDir::Name))
            names.push_back(n.toStdString());
        return names;
    }
    static std::string contents(const std::string& path) { return contentsOf(path); }
    static std::string stillPath(int ch)
    {
        return platform::user_pictures_dir().toStdString() + "/CH" + std::to_string(ch) + "_" + pctx().backup_name +
               ".png";
    }

    std::unique_ptr<ViewController> vc;
};

// ---------------------------------------------------------------- clips ----

struct ClipCase {
    const char* name;
    int cams;
    int channel;
    bool sound;
    Start start;
};

class BackupClip : public Backup, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(BackupClip, ExportsTheChannelAsAPlayableClip)
{
    const ClipCase& k = GetParam();
    const Rec rec = open(movingSpec(k.cams, k.start));
    BackupController* dlg = openDialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowModality(), Qt::WindowModal) << "a sheet over the player window";
    choose(dlg->Matrix_mode, 1);
    EXPECT_TRUE(dlg->Audio_Select->isVisible());
    EXPECT_EQ(dlg->Cam_Select->isVisible(), k.cams == 2) << "the camera choice only with two cameras";
    if (k.cams == 2) {
        choose(dlg->Cam_Select, k.channel);
        EXPECT_EQ(pctx().cur_channel.load(), k.channel) << "the choice is also the player's channel";
    }
    choose(dlg->Audio_Select, k.sound ? 0 : 1);
    dlg->Button_OK->click();
    ASSERT_TRUE(finished(dlg));

    const std::string clip = clipPath(k.channel);
    EXPECT_EQ(dlg->Label_Finish->text().toStdString(), "Backup done.\n" + clip);
    EXPECT_EQ(dlg->Label_Progress->text(), QStringLiteral("100%"));
    EXPECT_FALSE(backup_sink_state().writer_open);
    ASSERT_TRUE(fs::exists(clip));
    EXPECT_EQ(moviesFolder(), std::vector<std::string>{fs::path(clip).filename()}) << "no temporary left";
    checkClip(clip, rec, k.channel, k.sound, 320, 240);

    dlg->Button_Done->click();
    EXPECT_TRUE(waitFor([&] { return vc->findChild<BackupController*>() == nullptr; }));
    EXPECT_EQ(pctx().backup_mode.load(), 0);
    EXPECT_TRUE(fs::exists(clip)) << "Done keeps the clip";
}

INSTANTIATE_TEST_SUITE_P(
    Export, BackupClip,
    ::testing::Values(ClipCase{"TwoCamerasChannel0WithSound", 2, 0, true, Start::Normal},
                      ClipCase{"TwoCamerasChannel0WithoutSound", 2, 0, false, Start::Normal},
                      ClipCase{"TwoCamerasChannel1WithSound", 2, 1, true, Start::Normal},
                      ClipCase{"OneCamera", 1, 0, true, Start::Normal},
                      ClipCase{"StartsWithPFrames", 2, 0, true, Start::PFrames},
                      ClipCase{"CrossesMidnight", 1, 0, true, Start::Midnight},
                      ClipCase{"CrossesMidnightWithLateSound", 1, 0, true, Start::MidnightSoundLate}),
    [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

TEST_F(Backup, ExportButtonPausesPlaybackAndOpensTheDialog)
{
    open(movingSpec(2, Start::Normal, 4));
    vc->Push_Button_Play();
    ASSERT_TRUE(waitFor([] { return pctx_status() == PB_PLAY; }));
    vc->Button_Backup->click();
    EXPECT_EQ(pctx_status(), PB_PAUSE);
    EXPECT_EQ(std::string(pctx().backup_name).substr(0, 13), "20240510_1345");
    BackupController* dlg = nullptr;
    ASSERT_TRUE(waitFor([&] {
        dlg = vc->findChild<BackupController*>();
        return dlg && dlg->isVisible();
    }));
    EXPECT_TRUE(dlg->Button_OK->isEnabled());
    EXPECT_FALSE(dlg->Audio_Select->isVisible()) << "the still is the first choice";
    for (QWidget* w : std::initializer_list<QWidget*>{dlg->Button_OK, dlg->Button_Cancel, dlg->Progress})
        EXPECT_FALSE(a11y_test::accessible_name(w).isEmpty() || w->toolTip().isEmpty()) << w->metaObject()->className();
}

TEST_F(Backup, SameExportTwiceReplacesTheFileAndCancelBeforeOkDeletesNothing)
{
    const Rec rec = open(movingSpec(2, Start::Normal));
    BackupController* dlg = openDialog();
    ASSERT_NE(dlg, nullptr);
    // Something already has the clip's name.
    { std::ofstream(clipPath(0)) << "an earlier file"; }
    dlg->Button_Cancel->click();
    EXPECT_TRUE(waitFor([&] { return vc->findChild<BackupController*>() == nullptr; }));
    EXPECT_EQ(pctx_status(), PB_STOP);
    EXPECT_EQ(fs::file_size(clipPath(0)), 15u) << "Cancel before OK deletes nothing";

    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(waitFor([&] { return settled(true); }));
        dlg = startClip(0, true);
        ASSERT_TRUE(dlg && finished(dlg));
        EXPECT_EQ(dlg->Label_Finish->text().toStdString(), "Backup done.\n" + clipPath(0));
        dlg->Button_Done->click();
        checkClip(clipPath(0), rec, 0, true, 320, 240);
    }
}

// ------------------------------------------------- leaving during an export ----

enum class Leave { CancelButton, EscKey, WindowClosed, ViewerQuits };

struct LeaveCase {
    const char* name;
    Leave how;
};

class BackupLeave : public Backup, public ::testing::WithParamInterface<LeaveCase> {};

constexpr const char* kEarlier = "an earlier export of the same name";

TEST_P(BackupLeave, StopsTheFeedClosesTheWriterAndDeletesThePartialFile)
{
    open(movingSpec(2, Start::Normal, 4));
    g_gateOpen = false;
    g_gateAt = 40;  // well inside the block: the writer is open and has frames
    BackupController* dlg = startClip(0, true, kEarlier);
    ASSERT_NE(dlg, nullptr);
    const std::string name = fs::path(clipPath(0)).filename();
    ASSERT_TRUE(waitFor([&] { return g_gated.load() && dlg->Progress->value() > 0; }));
    EXPECT_FALSE(dlg->Button_OK->isEnabled()) << "OK is off while a clip is exported";
    EXPECT_TRUE(dlg->Label_Progress->isVisible());
    EXPECT_TRUE(dlg->Label_Progress->text().endsWith('%')) << dlg->Label_Progress->text().toStdString();
    EXPECT_GT(dlg->Progress->value(), 0);
    EXPECT_LT(dlg->Progress->value(), dlg->Progress->maximum());
    EXPECT_TRUE(backup_sink_state().writer_open);
    const std::vector<std::string> during = moviesFolder();
    ASSERT_EQ(during.size(), 2u) << "the partial clip is written beside the earlier file";
    EXPECT_EQ(during[0][0], '.') << "as a hidden temporary: " << during[0];
    EXPECT_EQ(during[1], name);
    EXPECT_EQ(contents(clipPath(0)), kEarlier) << "the earlier file is untouched while the export runs";

    switch (GetParam().how) {
    case Leave::CancelButton: dlg->Button_Cancel->click(); break;
    case Leave::EscKey: QTest::keyClick(dlg, Qt::Key_Escape); break;
    case Leave::WindowClosed: dlg->close(); break;
    case Leave::ViewerQuits: closeWindow(vc); break;
    }
    g_gateOpen = true;
    EXPECT_FALSE(backup_sink_state().writer_open);
    EXPECT_EQ(pctx().backup_mode.load(), 0);
    EXPECT_EQ(moviesFolder(), std::vector<std::string>{name}) << "no half-written clip stays behind";
    EXPECT_EQ(contents(clipPath(0)), kEarlier) << "a stopped export leaves the earlier file as it was";
    if (vc) {
        EXPECT_TRUE(waitFor([&] { return vc->findChild<BackupController*>() == nullptr; }));
        EXPECT_TRUE(waitFor([] { return g_atWait.load(); }));
        EXPECT_EQ(pctx_status(), PB_STOP) << "playback stopped";
        EXPECT_EQ(moviesFolder(), std::vector<std::string>{name});
        EXPECT_EQ(contents(clipPath(0)), kEarlier);
    }
}

INSTANTIATE_TEST_SUITE_P(Export, BackupLeave,
                         ::testing::Values(LeaveCase{"CancelButton", Leave::CancelButton},
                                           LeaveCase{"EscKey", Leave::EscKey},
                                           LeaveCase{"WindowClosed", Leave::WindowClosed},
                                           LeaveCase{"ViewerQuits", Leave::ViewerQuits}),
                         [](const ::testing::TestParamInfo<LeaveCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- failures ----

TEST_F(Backup, BlockWithoutKeyFrameOfTheChannelFailsAndWritesNothing)
{
    odrgen::RecordingSpec spec = movingSpec(2, Start::Normal);
    // Channel 1 holds P-frames only.
    for (auto& u : spec.units[1]) u.key = false;
    std::vector<odrgen::AccessUnit> p;
    for (const auto& u : spec.units[1])
        if (odrgen::nal_types(u.data.data(), u.data.size()).back() == 1) p.push_back(u);
    while (p.size() < spec.units[1].size()) p.push_back(p[p.size() % 4]);
    spec.units[1] = p;
    open(spec);
    BackupController* dlg = startClip(1, true);
    ASSERT_TRUE(dlg && finished(dlg));
    EXPECT_EQ(dlg->Label_Finish->text(), QStringLiteral("Backup failed."));
    EXPECT_FALSE(fs::exists(clipPath(1)));
}

TEST_F(Backup, KeyFramesWithoutParameterSetsFailAndLeaveNoClip)
{
    odrgen::RecordingSpec spec = movingSpec(1, Start::Normal);
    odrgen::H264Params p = odrgen::channel_params(0, 320, 240, 10, 20, 5);
    p.param_sets = false;  // no SPS and PPS anywhere: no picture can be written
    spec.units[0] = odrgen::encode_h264(p);
    ASSERT_EQ(odrgen::nal_types(spec.units[0][0].data.data(), spec.units[0][0].data.size()).front(), 6);
    open(spec, false);
    BackupController* dlg = startClip(0, true);
    ASSERT_TRUE(dlg && finished(dlg));
    EXPECT_EQ(dlg->Label_Finish->text(), QStringLiteral("Backup failed."));
    EXPECT_TRUE(moviesFolder().empty()) << "no sound-only clip, no temporary";
    EXPECT_FALSE(backup_sink_state().writer_open);
}

TEST_F(Backup, ReadFailureDuringAClipFailsAndDeletesThePartialFileLeavingAnEarlierOne)
{
    // Big enough that the reader cannot hold the block in one read-ahead window.
    const Rec rec = open(movingSpec(1, Start::Normal, 6, 640, 480, 40));
    ASSERT_GT(rec.info.file_size, 3u << 20);
    g_gateOpen = false;
    g_gateAt = 5;
    BackupController* dlg = startClip(0, true, kEarlier);
    ASSERT_TRUE(dlg && waitFor([] { return g_gated.load(); }));
    ASSERT_EQ(moviesFolder().size(), 2u) << "the partial clip beside the earlier file";
    // The card goes bad under the running export.
    fs::resize_file(rec.path, rec.info.file_size / 3);
    g_gateOpen = true;
    ASSERT_TRUE(finished(dlg));
    EXPECT_EQ(dlg->Label_Finish->text(), QStringLiteral("Backup failed."));
    EXPECT_EQ(moviesFolder(), std::vector<std::string>{fs::path(clipPath(0)).filename()});
    EXPECT_EQ(contents(clipPath(0)), kEarlier) << "a failed export leaves the earlier file as it was";
    EXPECT_FALSE(backup_sink_state().writer_open);
}

TEST_F(Backup, WriterFailureFailsAndRemovesThePartialFileLeavingAnEarlierOne)
{
    open(movingSpec(1, Start::Normal, 6, 640, 480, 40));
    // The file may not grow past 256 KiB: writes beyond fail as on a full disk.
    struct Limit {
        rlimit old{};
        void (*oldHandler)(int);
        Limit()
        {
            getrlimit(RLIMIT_FSIZE, &old);
            oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = old;
            small.rlim_cur = 256 * 1024;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        ~Limit()
        {
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
        }
    };
    BackupController* dlg = nullptr;
    {
        Limit limit;
        dlg = startClip(0, true, kEarlier);
        ASSERT_TRUE(dlg && finished(dlg));
    }
    EXPECT_EQ(dlg->Label_Finish->text(), QStringLiteral("Backup failed."));
    EXPECT_EQ(moviesFolder(), std::vector<std::string>{fs::path(clipPath(0)).filename()});
    EXPECT_EQ(contents(clipPath(0)), kEarlier) << "a failed export leaves the earlier file as it was";
    EXPECT_FALSE(backup_sink_state().writer_open);
    EXPECT_TRUE(waitFor([] { return g_atWait.load(); }));
    EXPECT_EQ(pctx_status(), PB_STOP) << "the feed stopped";
}

TEST_F(Backup, PathTooLongIsRefusedNeverCut)
{
    // Movies and Pictures folders deep enough that no export name fits.
    const std::string home = QDir::homePath().toStdString();
    const std::string deep = home + "/" + std::string(230, 'm');
    const std::string dirs = home + "/.config/user-dirs.dirs";
    fs::create_directories(home + "/.config");
    { std::ofstream(dirs) << "XDG_VIDEOS_DIR=\"" << deep << "\"\nXDG_PICTURES_DIR=\"" << deep << "\"\n"; }
    open(movingSpec(2, Start::Normal));
    ASSERT_EQ(platform::user_movies_dir().toStdString(), deep);
    for (int mode = 0; mode < 2; ++mode) {
        BackupController* dlg = openDialog();
        ASSERT_NE(dlg, nullptr);
        choose(dlg->Matrix_mode, mode);
        dlg->Button_OK->click();
        ASSERT_TRUE(finished(dlg)) << mode;
        EXPECT_EQ(dlg->Label_Finish->text(), QStringLiteral("Backup failed.")) << mode;
        dlg->Button_Done->click();
    }
    EXPECT_TRUE(fs::is_empty(deep)) << "nothing written under a cut name";
    fs::remove(dirs);
    fs::remove_all(deep);
}

// ------------------------------------------------ in a process of its own ----

// A test whose export must run in a process of its own (under a file-size
// limit whose signal would end the process, or under a tracer) runs this
// program again for itself alone; the child finds its test's name in
// kChildRole and plays the child's part. Nothing but the program's own
// start-up (the fixture's main, as the viewer's) prepares the child.
constexpr const char* kChildRole = "ODR_BACKUP_CHILD";

std::string currentTestName()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

bool inChildRole()
{
    const char* role = std::getenv(kChildRole);
    return role && currentTestName() == role;
}

struct ChildRun {
    int status = -1;     // as waitpid gives it
    std::string output;  // its standard output and error
    bool passed() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    std::string describe() const
    {
        std::string how = WIFSIGNALED(status) ? "the child was killed by signal " + std::to_string(WTERMSIG(status)) +
                                                    " (" + strsignal(WTERMSIG(status)) + ")"
                          : WIFEXITED(status) ? "the child exited with " + std::to_string(WEXITSTATUS(status))
                                              : "the child did not run";
        return how + "\n" + output.substr(output.size() > 8000 ? output.size() - 8000 : 0);
    }
};

// Runs the current test in the child role, behind the command words of
// `runner` when given (a tracer); `env` adds or replaces variables.
ChildRun runChildRole(const std::vector<std::string>& runner, const std::vector<std::string>& env)
{
    ChildRun r;
    char exe[PATH_MAX] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return r;
    const std::string name = currentTestName();
    std::vector<std::string> args = runner;
    args.push_back(exe);
    args.push_back("--gtest_filter=" + name);
    std::vector<std::string> vars = env;
    vars.push_back(std::string(kChildRole) + "=" + name);
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        const std::string key = var.substr(0, var.find('=') + 1);
        if (std::none_of(vars.begin(), vars.end(), [&](const std::string& v) { return v.rfind(key, 0) == 0; }))
            vars.push_back(var);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& v : vars) envp.push_back(v.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    const std::string out = tempDir("child") + "/output.txt";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) {
        r.output = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        return r;
    }
    while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    r.output = contentsOf(out);
    return r;
}

// A process that has ended and was reaped: its id names no live process.
pid_t endedProcessId()
{
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

// A live process of another program until the object goes: it waits on a pipe.
struct LiveProcess {
    int pipe_fds[2] = {-1, -1};
    pid_t pid = -1;
    LiveProcess()
    {
        if (pipe(pipe_fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            char c;
            close(pipe_fds[1]);
            while (read(pipe_fds[0], &c, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(pipe_fds[0]);
    }
    ~LiveProcess()
    {
        close(pipe_fds[1]);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

// Another process holding a file open and locked as a clip's writer holds
// its temporary, until the object goes. locked: it took the lock.
struct LockingProcess {
    int ready_fds[2] = {-1, -1};
    int end_fds[2] = {-1, -1};
    pid_t pid = -1;
    bool locked = false;
    explicit LockingProcess(const std::string& path)
    {
        if (pipe(ready_fds) != 0 || pipe(end_fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(ready_fds[0]);
            close(end_fds[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            const char ok = fd >= 0 && backup_lock_temp(fd) ? '1' : '0';
            (void)!write(ready_fds[1], &ok, 1);
            char c;
            while (read(end_fds[0], &c, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(ready_fds[1]);
        close(end_fds[0]);
        char ok = '0';
        while (read(ready_fds[0], &ok, 1) < 0 && errno == EINTR) {
        }
        locked = ok == '1';
    }
    ~LockingProcess()
    {
        close(end_fds[1]);
        close(ready_fds[0]);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

// Whether another process can take a clip writer's lock on path now.
bool lockableByAnotherProcess(const std::string& path)
{
    LockingProcess other(path);
    return other.pid > 0 && other.locked;
}

// Under a file-size limit (ulimit -f) a write beyond it raises SIGXFSZ, which
// ends a process that does not ignore it: the viewer must ignore it, so that
// the export fails as on a full disk, tells so, and leaves no temporary.
TEST_F(Backup, FileSizeLimitFailsTheExportAndTheViewerLivesOn)
{
    if (!inChildRole()) {
        const ChildRun child = runChildRole({}, {});
        EXPECT_TRUE(child.passed()) << child.describe();
        return;
    }
    open(movingSpec(1, Start::Normal, 6, 640, 480, 40));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 256 * 1024;  // far below the clip
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    BackupController* dlg = startClip(0, true, kEarlier);
    ASSERT_TRUE(dlg && finished(dlg));
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_EQ(dlg->Label_Finish->text(), QStringLiteral("Backup failed."));
    EXPECT_EQ(moviesFolder(), std::vector<std::string>{fs::path(clipPath(0)).filename()}) << "no temporary left";
    EXPECT_EQ(contents(clipPath(0)), kEarlier) << "a failed export leaves the earlier file as it was";
    EXPECT_FALSE(backup_sink_state().writer_open);
}

// The signals a process ignores (the SigIgn mask of /proc/<pid>/status).
unsigned long long ignoredSignals(pid_t pid)
{
    const std::string status = contentsOf("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("\nSigIgn:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 8), nullptr, 16);
}

// The processor time a process has used so far, in clock ticks; -1 once it
// is gone.
long long cpuTicks(pid_t pid)
{
    const std::string stat = contentsOf("/proc/" + std::to_string(pid) + "/stat");
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string f;
    long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)  // utime and stime are fields 14 and 15
        if (i >= 14) ticks += std::stoll(f);
    return ticks;
}

// The viewer binary itself ignores the signal from its start. It starts with
// the signal's default action, as from a shell: this test program ignores the
// signal (its main prepares the process as the viewer's does), and a child
// would inherit that and show it ignored whatever the viewer did.
TEST_F(Backup, TheViewerIgnoresTheFileSizeSignal)
{
    const std::string out = tempDir("viewer") + "/output.txt";
    char* argv[] = {const_cast<char*>(ODRVIEW_BIN), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, ODRVIEW_BIN, &files, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    ASSERT_EQ(rc, 0) << std::strerror(rc);

    // Until the viewer ignores the signal, or its window's view has loaded
    // (the start-up's own log line: main has long passed its process set-up)
    // without it, or it ended. The start of a sanitizer build on a busy
    // machine takes long: the wait gives up only once the viewer stands still.
    const unsigned long long xfsz = 1ull << (SIGXFSZ - 1);
    unsigned long long ignored = 0;
    bool loaded = false, ended = false;
    int status = 0;
    waitWhileProgressing(
        [&] {
            // The line first: a mask read after it is the one main set up.
            loaded = contentsOf(out).find("#############") != std::string::npos;
            ignored = ignoredSignals(pid);
            ended = !(ignored & xfsz) && waitpid(pid, &status, WNOHANG) == pid;
            return (ignored & xfsz) || loaded || ended;
        },
        [&] { return cpuTicks(pid); });
    if (!ended) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_FALSE(ended) << "the viewer ended at its start (wait status " << status << ")\n" << contentsOf(out);
    EXPECT_TRUE(ignored & xfsz) << "SigIgn " << std::hex << ignored << (loaded ? " once its view had loaded" : "")
                                << "\n" << contentsOf(out);
}

// A viewer that ended in the middle of an export (killed, or a power cut)
// left its hidden temporary; the next export into that folder removes it, and
// only such files: of exactly that name, regular, the user's own, and of a
// process that no longer runs (an id that another program now uses keeps its file).
TEST_F(Backup, NextExportRemovesTemporariesThatEndedViewersLeft)
{
    open(movingSpec(1, Start::Normal));
    const std::string movies = platform::user_movies_dir().toStdString();
    fs::create_directories(movies);
    const std::string dead = std::to_string(endedProcessId());
    LiveProcess live;
    ASSERT_GT(live.pid, 0);
    const std::string outside = tempDir("outside") + "/target.MOV";
    std::ofstream(outside) << "not ours to delete";

    enum Kind { File, Link, Folder, OtherOwner };
    struct Stale {
        std::string name;
        Kind kind;
        bool removed;
    };
    const std::string base = ".CH0_20240510_134512.MOV.";
    std::vector<Stale> stale = {
        {base + dead + "-0.part", File, true},
        {".CH1_20231224_235959.MOV." + dead + "-17.part", File, true},  // another recording's
        {base + std::to_string(live.pid) + "-0.part", File, false},     // its process still runs
        {base + std::to_string(getpid()) + "-5.part", File, false},     // this viewer's own
        {base + dead + "-1.part", Link, false},                         // a link is never followed or removed
        {base + dead + "-2.part", Folder, false},
        {"CH0_20240510_134512.MOV." + dead + "-0.part", File, false},   // not hidden
        {base + dead + "-0.part.old", File, false},
        {base + dead + ".part", File, false},
        {base + "0" + dead + "-0.part", File, false},
        {base + dead + "-00.part", File, false},
        {base + "0-0.part", File, false},
        {base + "-" + dead + "-0.part", File, false},
        {".CH2_20240510_134512.MOV." + dead + "-0.part", File, false},
        {".CH0_.MOV." + dead + "-0.part", File, false},
        {".CH0_20240510_134512.png." + dead + "-0.part", File, false},
        {".CH0_20240510_134512.mov." + dead + "-0.part", File, false},
    };
    if (geteuid() == 0) stale.push_back({base + dead + "-3.part", OtherOwner, false});
    for (const Stale& s : stale) {
        const std::string path = movies + "/" + s.name;
        switch (s.kind) {
        case Link: fs::create_symlink(outside, path); break;
        case Folder: fs::create_directory(path); break;
        default: std::ofstream(path) << "partial clip";
        }
        if (s.kind == OtherOwner) {
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
    }

    BackupController* dlg = startClip(0, true);
    ASSERT_TRUE(dlg && finished(dlg));
    EXPECT_EQ(dlg->Label_Finish->text().toStdString(), "Backup done.\n" + clipPath(0));
    std::vector<std::string> want = {fs::path(clipPath(0)).filename()};
    for (const Stale& s : stale)
        if (!s.removed) want.push_back(s.name);
    std::sort(want.begin(), want.end());
    std::vector<std::string> got;
    for (const auto& e : fs::directory_iterator(movies)) got.push_back(e.path().filename());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(contents(outside), "not ours to delete");
    EXPECT_EQ(fs::read_symlink(movies + "/" + base + dead + "-1.part"), outside);
}

// Whether a temporary is still written is told by its lock, which every
// viewer sees: a viewer in another process namespace, or on another machine
// sharing the folder, has a process id that kill() here cannot see. Such a
// viewer's temporary stays while it holds the lock, and goes once nobody
// does; the export's own temporary is held locked while it is written.
TEST_F(Backup, TemporariesStayWhileTheirWriterHoldsTheLock)
{
    open(movingSpec(2, Start::Normal, 4));
    const std::string movies = platform::user_movies_dir().toStdString();
    fs::create_directories(movies);
    const std::string base = movies + "/.CH0_20240510_134512.MOV.";
    struct Temp {
        std::string path;
        bool held;  // another process writes it
    };
    std::vector<Temp> temps;
    const std::string unseen = std::to_string(endedProcessId());
    for (const bool held : {true, false})
        temps.push_back({base + unseen + "-" + std::to_string(temps.size()) + ".part", held});
    for (const Temp& t : temps) std::ofstream(t.path) << "partial clip";
    std::vector<std::unique_ptr<LockingProcess>> writers;
    for (const Temp& t : temps)
        if (t.held) {
            writers.push_back(std::make_unique<LockingProcess>(t.path));
            ASSERT_TRUE(writers.back()->pid > 0 && writers.back()->locked);
            ASSERT_NE(std::to_string(writers.back()->pid), unseen);
        }

    g_gateOpen = false;
    g_gateAt = 40;  // the writer is open and has frames
    BackupController* dlg = startClip(0, true);
    ASSERT_TRUE(dlg && waitFor([] { return g_gated.load(); }));
    for (const Temp& t : temps)
        EXPECT_EQ(fs::exists(t.path), t.held) << t.path;
    EXPECT_EQ(contents(temps[0].path), "partial clip") << "a temporary still written is left alone";
    std::string own;
    for (const std::string& n : moviesFolder())
        if (n.find("." + std::to_string(getpid()) + "-") != std::string::npos) own = movies + "/" + n;
    ASSERT_FALSE(own.empty()) << "the export writes its own temporary";
    EXPECT_FALSE(lockableByAnotherProcess(own)) << "the export holds its temporary locked";
    g_gateOpen = true;
    ASSERT_TRUE(finished(dlg));
    EXPECT_EQ(dlg->Label_Finish->text().toStdString(), "Backup done.\n" + clipPath(0));
    dlg->Button_Done->click();

    writers.clear();  // the other viewer ended during its export
    ASSERT_TRUE(waitFor([&] { return settled(true); }));
    dlg = startClip(0, true);
    ASSERT_TRUE(dlg && finished(dlg));
    EXPECT_EQ(dlg->Label_Finish->text().toStdString(), "Backup done.\n" + clipPath(0));
    EXPECT_EQ(moviesFolder(), std::vector<std::string>{fs::path(clipPath(0)).filename()});
}

// The child's helper that outlives it (as a session bus the child's Qt
// autolaunches where dbus-launch is installed and no bus runs): another
// program, reading the pipe whose read end is named here, until the parent
// closes the write end after the child's run.
constexpr const char* kLingerFd = "ODR_BACKUP_LINGER_FD";

// A power loss cannot be simulated, but the order of the calls that make a
// clip lasting can be watched: the export runs in a child under strace, and
// the clip's temporary must be flushed (fsync) before it is renamed over the
// earlier file, and the folder flushed after the rename, by the same thread.
// The run ends when the child is done, whatever the child started: strace
// leaves every program the child runs untraced (it would otherwise wait for
// all of them, a bus daemon included, to end).
TEST_F(Backup, ClipReachesTheDiskBeforeItReplacesTheEarlierOne)
{
    if (inChildRole()) {
        if (const char* fd = std::getenv(kLingerFd)) {
            posix_spawn_file_actions_t files;
            posix_spawn_file_actions_init(&files);
            posix_spawn_file_actions_adddup2(&files, std::atoi(fd), 0);
            posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
            char* argv[] = {const_cast<char*>("cat"), nullptr};
            pid_t helper = -1;
            ASSERT_EQ(posix_spawnp(&helper, "cat", &files, nullptr, argv, environ), 0);
            posix_spawn_file_actions_destroy(&files);
        }
        const Rec rec = open(movingSpec(1, Start::Normal));
        BackupController* dlg = startClip(0, false, kEarlier);
        ASSERT_TRUE(dlg && finished(dlg));
        EXPECT_EQ(dlg->Label_Finish->text().toStdString(), "Backup done.\n" + clipPath(0));
        checkClip(clipPath(0), rec, 0, false, 320, 240);
        std::printf("CLIP=%s\n", clipPath(0).c_str());
        std::fflush(stdout);
        return;
    }
    std::string where;
    ASSERT_EQ(run("command -v strace", &where), 0) << "strace is needed (scripts/packages/test.txt)";
    const std::string log = tempDir("strace") + "/calls.txt";
    // LeakSanitizer cannot work in a traced process.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Only the read end goes to the child; the helper ends when this test
    // closes the write end.
    int linger[2];
    ASSERT_EQ(pipe2(linger, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(linger[0], F_SETFD, 0), 0);
    // -b execve: a program the child starts is not traced (strace then stops
    // the child at every call: it cannot filter with seccomp as well).
    const ChildRun child = runChildRole(
        {"strace", "-f", "-qq", "-y", "-b", "execve", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2", "-e",
         "signal=none", "-o", log},
        {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
         std::string(kLingerFd) + "=" + std::to_string(linger[0])});
    close(linger[1]);
    close(linger[0]);
    ASSERT_TRUE(child.passed()) << child.describe();
    const size_t at = child.output.find("CLIP=");
    ASSERT_NE(at, std::string::npos) << child.output;
    const std::string clip = child.output.substr(at + 5, child.output.find('\n', at) - at - 5);
    const std::string folder = fs::path(clip).parent_path();

    // "<tid> fsync(<fd><path>)..." and "<tid> rename("<from>", "<to>")..."
    // (renameat and renameat2 name their folders first).
    const std::regex sync_re(R"re(^(\d+) +f(?:data)?sync\(\d+<(.*)>\))re");
    const std::regex rename_re(R"re(^(\d+) +rename(?:at2?)?\((?:[^,]+, )?"([^"]*)", (?:[^,]+, )?"([^"]*)")re");
    const std::regex temp_re(R"re(\.CH0_[0-9_]+\.MOV\.\d+-\d+\.part)re");
    std::ifstream in(log);
    std::string line, tid, temp;
    int n = 0, file_synced = -1, renamed = -1, folder_synced = -1;
    std::vector<std::pair<std::string, std::string>> synced;  // before the rename: tid, path
    std::smatch m;
    while (std::getline(in, line)) {
        ++n;
        if (renamed < 0 && std::regex_search(line, m, rename_re) && m[3] == clip &&
            fs::path(m[2].str()).parent_path() == folder &&
            std::regex_match(fs::path(m[2].str()).filename().string(), temp_re)) {
            renamed = n;
            tid = m[1];
            temp = m[2];
            for (const auto& [t, p] : synced)
                if (t == tid && p == temp) file_synced = 1;
        } else if (std::regex_search(line, m, sync_re)) {
            if (renamed < 0)
                synced.emplace_back(m[1], m[2]);
            else if (folder_synced < 0 && m[1] == tid && m[2] == folder)
                folder_synced = n;
        }
    }
    ASSERT_GT(renamed, 0) << "no rename of a temporary onto " << clip << "\n" << contentsOf(log);
    EXPECT_EQ(file_synced, 1) << "the temporary " << temp << " was not flushed before the rename\n" << contentsOf(log);
    EXPECT_GT(folder_synced, renamed) << "the folder was not flushed after the rename\n" << contentsOf(log);
}

// --------------------------------------------------------------- stills ----

TEST_F(Backup, StillOfEachChannel)
{
    open(solidSpec(2));
    const QColor want[2] = {QColor(220, 30, 30), QColor(30, 30, 220)};
    for (int ch = 0; ch < 2; ++ch) {
        BackupController* dlg = openDialog();
        ASSERT_NE(dlg, nullptr);
        choose(dlg->Cam_Select, ch);
        dlg->Button_OK->click();
        ASSERT_TRUE(finished(dlg));
        EXPECT_EQ(dlg->Label_Finish->text().toStdString(), "Backup done.\n" + stillPath(ch));
        QImage img(QString::fromStdString(stillPath(ch)), "PNG");
        ASSERT_FALSE(img.isNull()) << ch;
        EXPECT_EQ(img.size(), QSize(320, 240));
        const QColor got = img.pixelColor(160, 120);
        EXPECT_NEAR(got.red(), want[ch].red(), 16) << ch;
        EXPECT_NEAR(got.green(), want[ch].green(), 16) << ch;
        EXPECT_NEAR(got.blue(), want[ch].blue(), 16) << ch;
        dlg->Button_Done->click();
    }
    // Written through a temporary file that was renamed: nothing else is left.
    EXPECT_EQ(QDir(platform::user_pictures_dir()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// However the export dialog closes, the player is left as the export found
// it, paused: the play button shows play, and one press plays the same
// recording on from where it stood (not from the next event).
TEST_F(Backup, OnePressAfterTheDialogPlaysOnFromWhereThePlayerStood)
{
    open(movingSpec(2, Start::Normal, 6));
    struct Case {
        const char* name;
        std::function<void(BackupController*)> finish;
    } cases[] = {
        {"clip, then Done",
         [&](BackupController* dlg) {
             choose(dlg->Matrix_mode, 1);
             choose(dlg->Cam_Select, 0);
             choose(dlg->Audio_Select, 0);
             dlg->Button_OK->click();
             ASSERT_TRUE(finished(dlg));
             dlg->Button_Done->click();
         }},
        {"still, then Done",
         [&](BackupController* dlg) {
             dlg->Button_OK->click();
             ASSERT_TRUE(finished(dlg));
             dlg->Button_Done->click();
         }},
        {"Cancel", [&](BackupController* dlg) { dlg->Button_Cancel->click(); }},
    };
    int at = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (pctx_status() != PB_PLAY) vc->Push_Button_Play();
        ASSERT_TRUE(waitFor([&] { return pctx_status() == PB_PLAY && pctx().slider_pos.load() > at + 10; }));
        BackupController* dlg = openDialog();  // pauses
        ASSERT_NE(dlg, nullptr);
        at = pctx().slider_pos.load();
        const int row = vc->selectedRow();
        c.finish(dlg);
        ASSERT_TRUE(waitFor([&] { return vc->findChild<BackupController*>() == nullptr; }));
        ASSERT_TRUE(waitFor([] { return g_atWait.load(); }));
        EXPECT_EQ(vc->playButtonImage, "player_play.png");
        EXPECT_NE(pctx_status(), PB_PLAY);

        // One press: the pause picture, and the recording plays on from there.
        std::atomic<int> lowest{INT32_MAX};
        vc->Button_Play->click();
        EXPECT_EQ(vc->playButtonImage, "player_pause.png");
        ASSERT_TRUE(waitFor([&] {
            const int p = pctx().slider_pos.load();
            if (p >= 0) lowest = std::min(lowest.load(), p);
            return pctx_status() == PB_PLAY && p > at + 10;
        })) << "no playing after one press";
        EXPECT_EQ(vc->selectedRow(), row);
        EXPECT_GE(lowest.load(), at - 20) << "played from the start, not on from where it stood";
    }
}

// ------------------------------------------------- through a screen reader ----

// A choice made through its accessibility action (a screen reader's toggle
// sends no click) acts as a click does, and OK pressed the same way exports
// the rear camera's picture: the still is the rear camera's blue, the clip
// holds channel 1's pictures. The result then reaches a screen reader twice:
// the result line is read out once it is shown (and not before, while it is
// hidden), and the keyboard goes to Done, which carries the result line.
// While a clip is made, each percentage of its progress is told once: by the
// bar, also when a frame leaves the percentage as it was, and not again by
// the label that shows it beside the bar.
enum class Made { Still, ClipWithoutSound };

struct ScreenReaderCase {
    const char* name;
    Made made;
};

class BackupScreenReader : public Backup, public ::testing::WithParamInterface<ScreenReaderCase> {
protected:
    static QAccessibleInterface* a11y(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }
    static void act(QWidget* w, const QString& action)
    {
        QAccessibleInterface* i = a11y(w);
        ASSERT_TRUE(i && i->actionInterface());
        ASSERT_TRUE(i->actionInterface()->actionNames().contains(action)) << w->metaObject()->className();
        i->actionInterface()->doAction(action);
    }
    static void toggle(RadioMatrix* m, int row) { act(m->cellAtRow(row), QAccessibleActionInterface::toggleAction()); }
    static bool shown(QWidget* w) { return !a11y(w)->state().invisible; }
    // One more round of the dialog's progress timer.
    static bool nextTick(BackupController* dlg)
    {
        QTimer* timer = dlg->timer_progress;
        if (!timer) return false;
        bool ticked = false;
        QObject scope;
        QObject::connect(timer, &QTimer::timeout, &scope, [&] { ticked = true; });
        return waitFor([&] { return ticked; });
    }
    // The percentages the export's progress was told with: the bar's values
    // (as a screen reader reads them, in percent of its range) and the label's
    // names, in order, bar first.
    static std::vector<int> toldPercentages(const a11y_test::NameChanges& announced, BackupController* dlg)
    {
        std::vector<int> told;
        const int range = dlg->Progress->maximum() - dlg->Progress->minimum();
        for (const std::string& v : announced.valuesOf(dlg->Progress))
            told.push_back(static_cast<int>((std::stoll(v) - dlg->Progress->minimum()) * 100 / std::max(1, range)));
        for (const std::string& n : announced.allOf(dlg->Label_Progress))
            if (!n.empty()) told.push_back(std::stoi(n));
        return told;
    }
};

TEST_P(BackupScreenReader, ChannelOneChosenByItsActionExportsTheRearCamera)
{
    const bool clip = GetParam().made == Made::ClipWithoutSound;
    // The clip's block has more frames than a hundred: some frames leave the
    // percentage as it was.
    const Rec rec = open(clip ? movingSpec(2, Start::Normal, 4) : solidSpec(2));
    BackupController* dlg = openDialog();
    ASSERT_NE(dlg, nullptr);
    a11y_test::NameChanges announced;
    ASSERT_TRUE(announced.recording());
    if (clip) {
        toggle(dlg->Matrix_mode, 1);
        EXPECT_TRUE(a11y(dlg->Matrix_mode->cellAtRow(1))->state().checked);
        EXPECT_TRUE(shown(dlg->Audio_Select)) << "the clip's sound choice is offered";
        toggle(dlg->Audio_Select, 1);
        EXPECT_EQ(pctx().backup_audio.load(), 0);
    }
    toggle(dlg->Cam_Select, 1);
    EXPECT_TRUE(a11y(dlg->Cam_Select->cellAtRow(1))->state().checked);
    EXPECT_FALSE(a11y(dlg->Cam_Select->cellAtRow(0))->state().checked);
    EXPECT_EQ(pctx().cur_channel.load(), 1) << "the choice is also the player's channel";
    constexpr int kFrom = 40;  // well inside the block
    constexpr int kSteps = 12;
    if (clip) {
        g_gateOpen = false;
        g_gateAt = kFrom;
    }
    act(dlg->Button_OK, QAccessibleActionInterface::pressAction());
    if (clip) {
        // Frame by frame, each shown by the dialog before the next comes.
        ASSERT_TRUE(waitFor([&] { return g_gated.load() && dlg->Label_Progress->isVisible(); }));
        ASSERT_GT(pctx().slider_total.load(), 100);
        ASSERT_TRUE(nextTick(dlg));
        for (int at = kFrom; at < kFrom + kSteps; ++at) {
            g_gateAt = at + 1;
            ASSERT_TRUE(waitFor([&] { return pctx().slider_pos.load() >= at; })) << at;
            ASSERT_TRUE(nextTick(dlg)) << at;
        }
        EXPECT_EQ(dlg->Label_Progress->text().toStdString(),
                  std::to_string(int(float(pctx().slider_pos.load()) / float(pctx().slider_total.load()) * 100.0f)) +
                      "%");
        g_gateOpen = true;
    }
    ASSERT_TRUE(finished(dlg));

    const std::string file = clip ? clipPath(1) : stillPath(1);
    EXPECT_EQ(dlg->Label_Finish->text().toStdString(), "Backup done.\n" + file);
    EXPECT_FALSE(fs::exists(clip ? clipPath(0) : stillPath(0))) << "nothing of the front camera";
    if (clip) {
        checkClip(file, rec, 1, false, 320, 240);
    } else {
        QImage img(QString::fromStdString(file), "PNG");
        ASSERT_FALSE(img.isNull());
        const QColor got = img.pixelColor(160, 120);
        EXPECT_LT(got.red(), 80) << "the rear camera's blue, not the front camera's red";
        EXPECT_GT(got.blue(), 180);
    }
    EXPECT_EQ(announced.of(dlg->Label_Finish), std::vector<std::string>{dlg->Label_Finish->text().toStdString()})
        << "the result line read out once, when shown";
    EXPECT_EQ(announced.allOf(dlg->Label_Finish), std::vector<std::string>{dlg->Label_Finish->text().toStdString()})
        << "the result line told more than once, shown or not";
    if (clip) {
        const std::vector<int> told = toldPercentages(announced, dlg);
        std::vector<int> once = told;
        std::sort(once.begin(), once.end());
        once.erase(std::unique(once.begin(), once.end()), once.end());
        EXPECT_GE(told.size(), 3u) << "the progress told step by step";
        EXPECT_EQ(told, once) << "each percentage told once, rising";
        EXPECT_EQ(told.empty() ? -1 : told.back(), 100);
        // The label still reads as what it shows.
        EXPECT_EQ(a11y(dlg->Label_Progress)->text(QAccessible::Name), dlg->Label_Progress->text());
    }
    // The keyboard on Done, which carries the result a screen reader reads with it.
    EXPECT_EQ(dlg->focusWidget(), dlg->Button_Done);
    EXPECT_EQ(a11y(dlg->Button_Done)->text(QAccessible::Name), dlg->Button_Done->text());
    EXPECT_EQ(a11y(dlg->Button_Done)->text(QAccessible::Description), dlg->Label_Finish->text());
    EXPECT_EQ(a11y(dlg->Label_Finish)->text(QAccessible::Name), dlg->Label_Finish->text());
    act(dlg->Button_Done, QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(waitFor([&] { return vc->findChild<BackupController*>() == nullptr; }));
}

INSTANTIATE_TEST_SUITE_P(Export, BackupScreenReader,
                         ::testing::Values(ScreenReaderCase{"Still", Made::Still},
                                           ScreenReaderCase{"ClipWithoutSound", Made::ClipWithoutSound}),
                         [](const ::testing::TestParamInfo<ScreenReaderCase>& info) {
                             return std::string(info.param.name);
                         });

// Return (or Enter) on a focused OK, Done or Cancel presses it, as Space
// does; on a choice it presses no button.
TEST_F(Backup, ReturnPressesTheFocusedButton)
{
    open(movingSpec(2, Start::Normal));
    // Typed where the keyboard is, as the window system delivers it.
    const auto typed = [](Qt::Key k) {
        QWindow* w = QGuiApplication::focusWindow();
        ASSERT_NE(w, nullptr) << "no window has the keyboard";
        QTest::keyClick(w, k);
    };
    const auto focus = [](BackupController* dlg, QWidget* w) {
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == dlg; }));
        w->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), w);
    };
    const auto gone = [&] { return waitFor([&] { return vc->findChild<BackupController*>() == nullptr; }); };

    BackupController* dlg = openDialog();
    ASSERT_NE(dlg, nullptr);
    focus(dlg, dlg->Matrix_mode->cellAtRow(0));
    typed(Qt::Key_Return);
    EXPECT_FALSE(waitFor([&] { return dlg->Label_Finish->isVisible(); }, 200)) << "Return on a choice";
    focus(dlg, dlg->Button_OK);
    typed(Qt::Key_Return);
    ASSERT_TRUE(finished(dlg)) << "Return on OK";
    EXPECT_TRUE(dlg->Label_Finish->text().startsWith(QStringLiteral("Backup done.")));
    focus(dlg, dlg->Button_Done);
    typed(Qt::Key_Return);
    EXPECT_TRUE(gone()) << "Return on Done";

    dlg = openDialog();
    ASSERT_NE(dlg, nullptr);
    focus(dlg, dlg->Button_Cancel);
    typed(Qt::Key_Enter);
    EXPECT_TRUE(gone()) << "Enter on Cancel";
    EXPECT_EQ(pctx_status(), PB_STOP);
}

TEST_F(Backup, StillBeforeAnyPictureFails)
{
    useNoVolumes();
    vc = openWindow();
    BackupController* dlg = openDialog();
    ASSERT_NE(dlg, nullptr);
    dlg->Button_OK->click();
    ASSERT_TRUE(finished(dlg));
    EXPECT_EQ(dlg->Label_Finish->text(), QStringLiteral("Backup failed."));
    EXPECT_TRUE(QDir(platform::user_pictures_dir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

}  // namespace

namespace {

// ------------------------------------------------------------------ looks ----

class BackupLooks : public Backup, public ::testing::WithParamInterface<const char*> {};

TEST_P(BackupLooks, EveryTextFitsAndEveryControlIsNamed)
{
    platform::bundle_set_locale(QString::fromLatin1(GetParam()));
    open(movingSpec(2, Start::Normal));
    BackupController* dlg = openDialog();
    ASSERT_NE(dlg, nullptr);
    for (int mode = 0; mode < 2; ++mode) {
        choose(dlg->Matrix_mode, mode);
        QCoreApplication::processEvents();
        for (QAbstractButton* b : dlg->findChildren<QAbstractButton*>()) {
            if (!b->isVisible()) continue;
            EXPECT_FALSE(b->text().isEmpty()) << "a text for every choice and button";
            EXPECT_FALSE(b->toolTip().isEmpty()) << b->text().toStdString();
            EXPECT_FALSE(a11y_test::accessible_name(b).isEmpty()) << b->text().toStdString();
            EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString() << " is cut";
        }
    }
    const QImage shot = dlg->grab().toImage();
    shot.save(QString::fromStdString(tempDir("shots") + "/backup_" + GetParam() + ".png"));
    EXPECT_LE(dlg->width(), 1024);
    dlg->Button_OK->click();  // the clip: the result line with its path
    ASSERT_TRUE(finished(dlg));
    QCoreApplication::processEvents();
    EXPECT_GE(dlg->Label_Finish->width(), dlg->Label_Finish->sizeHint().width());
    EXPECT_GE(dlg->Button_Done->width(), dlg->Button_Done->sizeHint().width());
    EXPECT_FALSE(dlg->Button_Done->toolTip().isEmpty());
    // A screen reader reads the result and the progress as shown; no name hides a text.
    EXPECT_TRUE(dlg->Label_Finish->text().contains(QStringLiteral("Backup done.")));
    EXPECT_EQ(a11y_test::accessible_name(dlg->Label_Finish), dlg->Label_Finish->text());
    EXPECT_EQ(a11y_test::accessible_name(dlg->Label_Progress), dlg->Label_Progress->text());
    EXPECT_EQ(dlg->Label_Finish->accessibleDescription(), dlg->Label_Finish->toolTip());
    const auto faults = a11y_test::names_hiding_texts(dlg);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    if (const char* keep = std::getenv("ODR_KEEP_SHOTS")) {
        shot.save(QString::fromLatin1(keep) + "/backup_" + GetParam() + ".png");
        dlg->grab().save(QString::fromLatin1(keep) + "/backup_done_" + GetParam() + ".png");
    }
    platform::bundle_set_locale(QStringLiteral("en_US"));
}

INSTANTIATE_TEST_SUITE_P(Export, BackupLooks, ::testing::Values("en_US", "ko_KR"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(0, 2);
                         });

}  // namespace
