// The live pass against a growing-file host that fails: NOMADS' real-time folder on a loopback
// server, the real KDMX volume growing under the newest listed name. A host that fails is asked
// again after growing waits, the map and the radar status line say so over the volume still shown,
// and a volume the host no longer has has the listing asked again.
#include "level2_load_test_support.h"

#include "support/fake_clock.h"
#include "support/loader_lines.h"

#include "core/globals_time.h"

#include <cstdio>

using namespace level2_load_test;
using namespace nexrad_engine;

namespace {

constexpr TDateTime kSecond = 1.0 / core::SecondsPerDay;

// "KLOT_20261217_211000", the host's name of a volume.
std::string VolumeName(TDateTime t) {
    const core::TDateTimeParts p = core::DecodeDateTime(t);
    char text[32];
    std::snprintf(text, sizeof text, "KLOT_%04d%02d%02d_%02d%02d%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second);
    return text;
}

std::string ClockText(TDateTime t, bool seconds = true) {
    const core::TDateTimeParts p = core::DecodeDateTime(t);
    char text[32];
    if (seconds)
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
    else
        std::snprintf(text, sizeof text, "%02d:%02d", p.Hour, p.Minute);
    return text;
}

// NOMADS' folder of KLOT with a fake clock at the present (the waits, the listing's next time and the
// map's ages follow it; the listing cache's age is read against it too). Three volumes five minutes
// apart are listed, the newest a minute old and growing: the KDMX volume, of which the host has the
// first `growing_` bytes. While `failing_` is set, every request gets that status.
class Level2Host : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        clock_.Install();
        Settings.nexradL2DataSource = 2;
        Configuration.serviceHosts.NOMADS = service_.Host();
        newest_ = std::floor(clock_.UTC() * core::SecondsPerDay) / core::SecondsPerDay - 60 * kSecond;
        listed_ = {VolumeName(newest_ - 600 * kSecond), VolumeName(newest_ - 300 * kSecond), VolumeName(newest_)};
        service_.Server().HandlePrefix(kBase, [this](const auto &req, auto &out) {
            std::unique_lock lock(lock_);
            if (failing_ != 0) {
                lock.unlock();
                out.Send(failing_, "down");
                return;
            }
            const std::string name = req.Path.substr(kBase.size());
            if (name == "dir.list") {
                std::string text;
                for (const std::string &n : listed_)
                    text += std::to_string(Volume().size()) + " " + n + "\n";
                lock.unlock();
                out.Send(200, text);
                return;
            }
            const auto it = std::find(listed_.begin(), listed_.end(), name);
            if (it == listed_.end()) {
                lock.unlock();
                out.Send(404, "");
                return;
            }
            const size_t size = it + 1 == listed_.end() ? growing_ : Volume().size();
            lock.unlock();
            testsupport::TLoopbackServer::FileHandler({.Body = Volume().substr(0, size)})(req, out);
        });
    }

    static const std::string &Volume() {
        static const std::string bytes = ReadFixture("nexrad-l2/KDMX20250101_225441_V06");
        return bytes;
    }

    // Level II on: the listing, the live volume's first bytes and the previous volume.
    void Start() {
        ASSERT_NO_FATAL_FAILURE(StartFromListing());
        const TNEXRADLevel2FactoryRef live = FactoryOf(LiveSlot());
        ASSERT_TRUE(live);
        ASSERT_EQ(PublicInputSize(*live), static_cast<int64_t>(growing_));
        // The passes below begin well after the listing was cached.
        passStart_ = clock_.UTC() + 10 * kSecond;
    }

    // Live passes every 6 s from `from` to before `to` seconds after passStart_, as the engine starts
    // them while a live volume is shown.
    void Passes(int from, int to) {
        for (int t = from; t < to; t += 6) {
            clock_.SetUTC(passStart_ + t * kSecond);
            StartNEXRADLiveDownloadThread();
            ASSERT_TRUE(WaitIdle());
        }
    }
    size_t RequestsFor(const std::string &name) { return service_.Server().RequestsTo(kBase + name).size(); }

    const std::string kBase = "/pub/data/nccf/radar/nexrad_level2/KLOT/";
    testsupport::TFakeClock clock_{NowUTC(), (NowLocal() - NowUTC()) * 24};
    std::mutex lock_;
    std::vector<std::string> listed_; // guarded by lock_
    size_t growing_ = 1200000;        // guarded by lock_
    int failing_ = 0;                 // guarded by lock_
    TDateTime newest_ = 0, passStart_ = 0;
};

// The host answers 503 for three minutes: the live volume is asked at the passes its growing wait
// allows (after 1, 2, 4 ... 128 s: 8 times) rather than twice at every pass (60 times). Meanwhile the
// map names the host, its error and the age of the volume shown, and the radar status line says when
// it is asked again; both go when the host answers again, and the passes ask at their pace again.
TEST_F(Level2Host, AFailingHostIsAskedAfterGrowingWaitsAndNamedUntilItAnswers) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string live = listed_[2];
    EXPECT_EQ(net::LoaderStatusLine("Level2Live"), "") << "the host answers";
    testsupport::NoteAnotherFeedFailing(service_.Host());
    EXPECT_EQ(net::LoaderStatusLine("Level2Live"), "") << "another feed of the host fails";
    const size_t before = RequestsFor(live);
    {
        std::lock_guard guard(lock_);
        failing_ = 503;
    }
    Passes(0, 6);
    EXPECT_EQ(RequestsFor(live) - before, 1u) << "the continuation in the same pass waits";
    const std::string host = service_.Host();
    // The site's folder is named.
    EXPECT_EQ(net::LoaderStatusLine("Level2Live"), "Level 2 radar KLOT: [ServiceHosts] NOMADS (" + host +
                                                       "/pub/data/nccf/radar/nexrad_level2/KLOT) failing since " +
                                                       ClockText(passStart_) +
                                                       " UTC (HTTP 503 Service Unavailable); still showing data of " +
                                                       ClockText(newest_, false) + " UTC, 1 min old");
    EXPECT_EQ(Level2HostProblem("KLOT"), "Level 2 host " + host +
                                             " failing (HTTP 503 Service Unavailable); asking again at " +
                                             ClockText(passStart_ + kSecond) + " UTC.");

    Passes(6, 180);
    EXPECT_EQ(RequestsFor(live) - before, 8u) << "asked at 0, 6, 12, 18, 30, 48, 84 and 150 s";
    EXPECT_NE(net::LoaderStatusLine("Level2Live")
                  .find("still showing data of " + ClockText(newest_, false) + " UTC, 4 min old"),
              std::string::npos)
        << net::LoaderStatusLine("Level2Live");
    EXPECT_EQ(Level2HostProblem("KLOT"), "Level 2 host " + host +
                                             " failing (HTTP 503 Service Unavailable); asking again at " +
                                             ClockText(passStart_ + 278 * kSecond) + " UTC.");

    {
        std::lock_guard guard(lock_);
        failing_ = 0;
        growing_ = Volume().size();
    }
    Passes(180, 282);
    EXPECT_EQ(RequestsFor(live) - before, 8u) << "its wait lasts until 278 s";
    Passes(282, 300);
    EXPECT_EQ(net::LoaderStatusLine("Level2Live"), "");
    EXPECT_EQ(Level2HostProblem("KLOT"), "");
    EXPECT_EQ(PublicInputSize(*FactoryOf(LiveSlot())), static_cast<int64_t>(Volume().size()));
    EXPECT_GE(RequestsFor(live) - before, 11u) << "asked at every pass again";
}

// The host has given the whole growing volume: a pass with nothing new asks for its next bytes once
// (answered 416), not a second time straight after.
TEST_F(Level2Host, APassWithNothingNewAsksTheLiveVolumeOnce) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string live = listed_[2];
    {
        std::lock_guard guard(lock_);
        growing_ = Volume().size();
    }
    Passes(0, 6);
    ASSERT_EQ(PublicInputSize(*FactoryOf(LiveSlot())), static_cast<int64_t>(Volume().size()));
    const size_t before = RequestsFor(live);
    Passes(6, 60);
    EXPECT_EQ(RequestsFor(live) - before, 9u) << "one request at each of 9 passes";
}

// The host fails when the listing is next due: the listing is asked after growing waits (6 times in a
// minute rather than at each of 10 passes), the volume not at all (the listing names none now), and
// the radar status line names the host while keeping the time of the volume still shown.
TEST_F(Level2Host, AListingThatFailsUnderAShownVolumeIsAskedAfterGrowingWaits) {
    ASSERT_NO_FATAL_FAILURE(Start());
    {
        std::lock_guard guard(lock_);
        failing_ = 503;
    }
    passStart_ = newest_ + 310 * kSecond; // the listing's next time (newest + 5 min + 2 s) has passed
    const size_t listings = RequestsFor("dir.list"), asked = RequestsFor(listed_[2]);
    Passes(0, 60);
    EXPECT_EQ(RequestsFor("dir.list") - listings, 6u) << "asked at 0, 6, 12, 18, 30 and 48 s";
    EXPECT_EQ(RequestsFor(listed_[2]), asked);
    EXPECT_EQ(Level2ListingProblem("KLOT"), "Level 2 host " + service_.Host() +
                                                " failing (HTTP 503 Service Unavailable); asking again at " +
                                                ClockText(passStart_ + 80 * kSecond) + " UTC.");
    EXPECT_NE(net::LoaderStatusLine("Level2Live").find("failing since " + ClockText(passStart_) + " UTC"),
              std::string::npos)
        << net::LoaderStatusLine("Level2Live");
}

// The host no longer has the growing volume the listing named (404; it lists a volume of a later
// start in its place): the listing is asked again at the next pass, and the live pass follows the
// volume it names, rather than asking the gone file at every pass until the listing's own time.
TEST_F(Level2Host, AVolumeTheHostNoLongerHasHasTheListingAskedAgain) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string gone = listed_[2];
    const std::string replacement = VolumeName(newest_ + 30 * kSecond);
    {
        std::lock_guard guard(lock_);
        listed_[2] = replacement;
    }
    const size_t listings = RequestsFor("dir.list");
    const size_t asked = RequestsFor(gone);
    Passes(0, 60);
    EXPECT_GE(RequestsFor("dir.list") - listings, 1u);
    // Once by the live pass, once more by the archive pass completing it as the previous volume.
    EXPECT_LE(RequestsFor(gone) - asked, 2u);
    const TNEXRADLevel2FactoryRef live = FactoryOf(LiveSlot());
    ASSERT_TRUE(live);
    EXPECT_EQ(live->filePath, DataFolder + "Level2/" + replacement);
    EXPECT_GT(RequestsFor(replacement), 0u);
    EXPECT_EQ(net::LoaderStatusLine("Level2Live"), "") << "the host answers";
}

// A live volume followed chunk by chunk from the chunk bucket, with a fake clock at the present.
class Level2ChunkHost : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        clock_.Install();
    }
    size_t ChunkRequests() {
        size_t n = 0;
        for (const auto &r : service_.Server().Requests())
            n += r.Path.rfind("/chunks/", 0) == 0;
        return n;
    }
    // Live passes every 6 s from `from` to before `to` seconds after start.
    void Passes(TDateTime start, int from, int to) {
        for (int t = from; t < to; t += 6) {
            clock_.SetUTC(start + t * kSecond);
            StartNEXRADLiveDownloadThread();
            ASSERT_TRUE(WaitIdle());
        }
    }
    testsupport::TFakeClock clock_{NowUTC(), (NowLocal() - NowUTC()) * 24};
};

// The chunk bucket answers 503 for three minutes: the next chunk is asked at the passes the folder's
// growing wait allows (8 times) rather than twice (chunk and end chunk) at every pass (60 times); the
// map names the bucket's key and the radar status line the host, until the chunks come again.
TEST_F(Level2ChunkHost, AFailingChunkBucketIsAskedAfterGrowingWaitsAndNamedUntilItAnswers) {
    service_.SetArchives({"KLOT"}, {{"20210729_122801", "nexrad-l2/Level2_TSTL_20220213_2357.ar2v"},
                                    {"20210729_123301", "nexrad-l2/KDMX20250101_225441_V06"}});
    service_.StartLiveVolume({"KLOT"}, 230, "20210729-123848-");
    service_.Publish(3);
    // The bucket by another name than the index service, as its own host (the index keeps answering).
    const std::string host = "http://localhost:" + std::to_string(service_.Server().Port());
    Configuration.serviceHosts.NEXRADChunksBucket = host + "/chunks";
    ApplyNEXRADRadarState();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Level2State(), 3);
    const TNEXRADLevel2FactoryRef live = FactoryOf(LiveSlot());
    ASSERT_TRUE(live);
    ASSERT_EQ(PublicInputSize(*live), service_.LiveBytes(3));

    service_.FailChunks(503);
    const size_t before = ChunkRequests();
    const TDateTime start = clock_.UTC() + 10 * kSecond;
    Passes(start, 0, 180);
    EXPECT_EQ(ChunkRequests() - before, 8u) << "asked at 0, 6, 12, 18, 30, 48, 84 and 150 s";
    const std::string line = net::LoaderStatusLine("Level2Live");
    EXPECT_EQ(line.rfind("Level 2 radar KLOT: [ServiceHosts] NEXRADChunksBucket (" + host +
                             "/chunks/KLOT) failing since " + ClockText(start) +
                             " UTC (HTTP 503 Service Unavailable); still showing data of ",
                         0),
              0u)
        << line;
    // The volume's time, with its date once it is a day old.
    EXPECT_NE(line.find(" 12:38 UTC, "), std::string::npos) << line;
    EXPECT_EQ(Level2HostProblem("KLOT"), "Level 2 host " + host +
                                             " failing (HTTP 503 Service Unavailable); asking again at " +
                                             ClockText(start + 278 * kSecond) + " UTC.");

    service_.FailChunks(0);
    service_.Publish(10);
    Passes(start, 180, 300);
    EXPECT_EQ(net::LoaderStatusLine("Level2Live"), "");
    EXPECT_EQ(Level2HostProblem("KLOT"), "");
    EXPECT_EQ(PublicInputSize(*live), service_.LiveBytes(10));
}

} // namespace
