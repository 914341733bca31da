// The resource downloader against a loopback server: HEAD sizes, short bodies, archives installed by
// the table and refused when a member escapes, the queue worked in order by one thread, cancelling,
// a request that comes while the thread ends, and the progress bar; the window driven with QTest and
// grabbed.
#include "shell/downloader.h"

#include "gis/downloads/gis_complement.h"
#include "gis/downloads/gis_download.h"

#include "core/globals_files.h"
#include "core/networking.h"
#include "core/settings.h"
#include "support/fake_clock.h"
#include "support/loopback_http.h"
#include "support/widget_grab.h"

#include "core/globals_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// Queues requests through the window's DownloadURL, serves them from a loopback server, and
// compares the server's request log, the recorded messages and the files on disk once the window
// has closed. A test runs on the UI thread, so the window makes progress there only while events
// are processed, which Until does between its checks. Handlers that hold a transfer poll an atomic
// flag that the test sets, which fixes the moment at which a cancel or a further request arrives.
// Messages pass through a locked list, and GIS callbacks are noted in order in the fixture.
std::mutex messagesLock;
// Held under messagesLock at each access: RecordMessage appends, Messages copies, and SetUp
// empties what an earlier test left.
std::vector<std::string> messages;

// Installed by SetUp as the message hook. It takes the lock so that a message may come from a
// thread other than the test's.
void RecordMessage(const std::string &text) {
    std::lock_guard guard(messagesLock);
    messages.push_back(text);
}

// Returns a copy, made before the guard is released, so a caller can index and compare it while
// further messages are being added.
std::vector<std::string> Messages() {
    std::lock_guard guard(messagesLock);
    return messages;
}

// Builds the archive as a real file with libzip and returns its bytes for the server to send.
// Member names are passed on unchanged, which lets a test include one such as "../../escaped.txt".
std::string ZipBytes(const std::vector<std::pair<std::string, std::string>> &members) {
    globalstest::TempFolder temp;
    const std::string path = temp / "a.zip";
    int error = 0;
    zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto &[name, content] : members) {
        // The final 0 leaves the buffer with the caller. libzip does not copy it and reads it at
        // zip_close, so the members must outlive that call.
        zip_source_t *source = zip_source_buffer(archive, content.data(), content.size(), 0);
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    // libzip writes the file here; reading it any earlier would miss the members.
    zip_close(archive);
    std::string bytes;
    core::ReadFileBytes(path, bytes);
    return bytes;
}

class Downloader : public ::testing::Test {
protected:
    // Paths, hosts and hooks are set before the window is made, so it finds the test's values from
    // the start. A failed font check ends the test before its body, with form still null, which
    // TearDown's reset accepts.
    void SetUp() override {
        testsupport::EnsureApplication();
        ASSERT_TRUE(testsupport::UseDejaVuSans()) << "DejaVu Sans does not resolve (fonts-dejavu-core)";
        // Must come before the next line, which builds its path from DataFolder.
        core::SetDataFolderPaths(root.path());
        fs::create_directories(DataFolder + "geodata");
        Configuration.serviceHosts.StaticData = server.URL("");
        // The "/ne" prefix is the one CoastPath, LakesPath and RoadsPath begin with, so their
        // addresses lie under this host.
        Configuration.serviceHosts.NaturalEarth = server.URL("") + "/ne";
        {
            std::lock_guard guard(messagesLock);
            messages.clear();
        }
        core::SetShowMessageHook(RecordMessage);
        shell::DownloaderGISHooks() = {};
        auto &gis = shell::DownloaderGISHooks();
        // Reports a GIS window although none exists here; the three callbacks below note their
        // calls in steps instead of acting on one.
        gis.GISDownloadWindowExists = [] { return true; };
        gis.CheckGISComplement = [this] { steps.push_back("check"); };
        gis.SetGISDownloadStepRoads = [this] { steps.push_back("roads"); };
        gis.SetGISDownloadStepComplement = [this] { steps.push_back("complement"); };
        form = std::make_unique<TFrmDownloader>();
    }
    // The window goes first, while the hooks it may call are still set. The hooks are then cleared
    // because their lambdas hold this fixture's address.
    void TearDown() override {
        form.reset();
        shell::DownloaderGISHooks() = {};
        core::SetShowMessageHook(nullptr);
        core::SetDataFolderPaths("");
    }

    // Runs the UI thread's events until the condition holds.
    bool Until(const std::function<bool()> &condition) {
        // Events are processed before each look at the condition, so work posted to the UI thread
        // can make it true.
        return testsupport::WaitUntil([&] {
            QApplication::processEvents();
            return condition();
        });
    }
    // All three parts are needed: the thread can finish before the UI thread has handled its close
    // request, and a hidden window without a thread has simply not started.
    bool Closed() {
        return Until([&] { return !form->isVisible() && form->ReqThread() && form->ReqThread()->Finished(); });
    }
    // One entry per request in the server's order, such as "HEAD /nolength.zip", so a single
    // comparison proves both the order and that nothing else was asked for.
    std::vector<std::string> Log() const {
        std::vector<std::string> log;
        for (const auto &r : server.Requests())
            log.push_back(r.Method + " " + r.Path);
        return log;
    }
    // A body that is sent slowly until Release.
    void ServeHeld(const std::string &path, const std::string &body) {
        server.Handle(path,
                      [this, body](const testsupport::TLoopbackRequest &req, testsupport::TLoopbackResponder &out) {
                          // HEAD is answered at once; only the GET is held, so the size is known
                          // while the transfer hangs.
                          if (req.Method == "HEAD") {
                              out.Send(200, body);
                              return;
                          }
                          out.SendHead(200, {}, body.size());
                          // Ten bytes go out before the hold, which gives the progress bar
                          // something to show. The body must have at least ten bytes, or the
                          // substr(10) below would throw.
                          out.Write(body.substr(0, 10));
                          // Waits in steps of 5 ms until the test sets released, or until Pause
                          // returns false.
                          while (!released && out.Pause(std::chrono::milliseconds(5))) {
                          }
                          out.Write(body.substr(10));
                      });
    }

    globalstest::TempFolder root;
    testsupport::TLoopbackServer server;
    std::unique_ptr<TFrmDownloader> form;
    std::vector<std::string> steps;
    // Written by the test while a server handler polls it, hence atomic. It starts false, so a
    // held body stays held until the test lets it go.
    std::atomic<bool> released{false};
};

const std::string CoastPath = "/ne/naturalearth/10m/physical/ne_10m_coastline.zip";
const std::string LakesPath = "/ne/naturalearth/10m/physical/ne_10m_lakes.zip";
const std::string RoadsPath = "/ne/naturalearth/10m/cultural/ne_10m_roads.zip";

} // namespace

TEST_F(Downloader, HeadWithoutLengthIsReportedAndNothingIsFetched) {
    server.Handle("/nolength.zip", [](const testsupport::TLoopbackRequest &, testsupport::TLoopbackResponder &out) {
        // No length is given, so the HEAD succeeds with status 200 and yet yields no size.
        out.SendHead(200, {}, std::nullopt);
        out.EndChunks();
    });
    const std::string url = server.URL("/nolength.zip");
    form->DownloadURL(url, DataFolder + "nolength.zip", "No length");
    ASSERT_TRUE(Closed());
    // The log ends with the HEAD: without a size no GET follows.
    EXPECT_EQ(Log(), (std::vector<std::string>{"HEAD /nolength.zip"}));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"HTTP HEAD failed for " + url +
                                                    "\r\nCheck internet connection and try again."}));
    EXPECT_FALSE(fs::exists(DataFolder + "nolength.zip"));
}

TEST_F(Downloader, ShortBodyIsReportedWithBothSizesAndDeleted) {
    server.Handle("/short.bin", [](const testsupport::TLoopbackRequest &req, testsupport::TLoopbackResponder &out) {
        if (req.Method == "HEAD") {
            out.SendHead(200, {}, 1000);
            return;
        }
        // Promises 1000 bytes, as the HEAD did, but only 400 follow.
        out.SendHead(200, {}, 1000);
        out.Write(std::string(400, 'x')); // then the connection drops
    });
    const std::string url = server.URL("/short.bin");
    form->DownloadURL(url, DataFolder + "short.bin", "Short");
    ASSERT_TRUE(Closed());
    const auto shown = Messages();
    // Fatal on a mismatch, because the lines below read shown[0].
    ASSERT_EQ(shown.size(), 1u);
    // rfind with position 0 tests for a prefix. The count after "Downloaded: " is left open; just
    // the text on both sides of it is fixed.
    EXPECT_EQ(shown[0].rfind("Error downloading " + url + "\r\nExpected size: 1000 bytes\r\nDownloaded: ", 0), 0u)
        << shown[0];
    EXPECT_EQ(shown[0].substr(shown[0].size() - 6), " bytes");
    EXPECT_FALSE(fs::exists(DataFolder + "short.bin"));
}

TEST_F(Downloader, ArchivesAreInstalledByTheTableAndAnEscapingMemberInstallsNothing) {
    server.ServeFile("/GISComplement.zip", {.Body = ZipBytes({{"roads/a.shp", "shape"}})});
    server.ServeFile(CoastPath, {.Body = ZipBytes({{"ne_10m_coastline.shp", "coast"}})});
    // The harmless member comes first, so unpacking members one by one until the bad one is met
    // would leave ok.txt behind and fail the test.
    server.ServeFile("/PFZones2022.zip", {.Body = ZipBytes({{"ok.txt", "fine"}, {"../../escaped.txt", "bad"}})});
    server.ServeFile("/other.zip", {.Body = ZipBytes({{"kept.txt", "kept"}})});
    form->DownloadURL(server.URL("/GISComplement.zip"), DataFolder + "geodata/GISComplement.zip", "GIS");
    form->DownloadURL(server.URL(CoastPath), DataFolder + "geodata/10m/ne_10m_coastline.zip", "Coast");
    form->DownloadURL(server.URL("/PFZones2022.zip"), DataFolder + "geodata/PFZones2022.zip", "Zones");
    form->DownloadURL(server.URL("/other.zip"), DataFolder + "other.zip", "Other");
    ASSERT_TRUE(Closed());

    EXPECT_TRUE(fs::exists(DataFolder + "geodata/GISComplement/roads/a.shp"));
    EXPECT_FALSE(fs::exists(DataFolder + "geodata/GISComplement.zip"));
    EXPECT_TRUE(fs::exists(DataFolder + "geodata/10m/ne_10m_coastline.shp"));
    EXPECT_FALSE(fs::exists(DataFolder + "geodata/10m/ne_10m_coastline.zip"));
    // The refused archive: nothing extracted anywhere, the GIS complement re-checked, the message shown.
    EXPECT_FALSE(fs::exists(DataFolder + "geodata/PFZones2022/ok.txt"));
    // Two levels up from geodata/PFZones2022 is the data folder, where the member would land if
    // its path were followed.
    EXPECT_FALSE(fs::exists(DataFolder + "escaped.txt"));
    EXPECT_FALSE(fs::exists(root / "escaped.txt"));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Error unzipping file"}));
    // The sequence is exact: one roads step, then five checks. The complement step is not called
    // at all.
    EXPECT_EQ(steps, (std::vector<std::string>{"roads", "check", "check", "check", "check", "check"}));
    // An address the table does not know is kept as downloaded.
    EXPECT_TRUE(fs::exists(DataFolder + "other.zip"));
    EXPECT_FALSE(fs::exists(DataFolder + "other"));
}

TEST_F(Downloader, RequestsQueuedDuringADownloadRunInOrderOnOneThreadThenTheWindowCloses) {
    ServeHeld(CoastPath, ZipBytes({{"coast.shp", std::string(5000, 'c')}}));
    server.ServeFile(LakesPath, {.Body = ZipBytes({{"lakes.shp", "l"}})});
    server.ServeFile(RoadsPath, {.Body = ZipBytes({{"roads.shp", "r"}})});
    form->DownloadURL(server.URL(CoastPath), DataFolder + "geodata/10m/ne_10m_coastline.zip", "Coast");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    // The emptiness test comes first because Log().back() needs at least one entry. Once the GET
    // is the last entry, the first transfer is under way and held.
    ASSERT_TRUE(Until([&] { return !server.RequestsTo(CoastPath).empty() && Log().back() == "GET " + CoastPath; }));
    // Kept for the comparison after closing: the same pointer shows that the later requests did
    // not bring in another thread.
    auto *thread = form->ReqThread();
    form->DownloadURL(server.URL(LakesPath), DataFolder + "geodata/10m/ne_10m_lakes.zip", "Lakes");
    form->DownloadURL(server.URL(RoadsPath), DataFolder + "geodata/10m/ne_10m_roads.zip", "Roads");
    // The running request still counts: one in transfer plus two waiting makes three.
    EXPECT_EQ(form->QueuedRequests().size(), 3u);
    // The held body has sent ten bytes, so the bar can reach 10 but not its end before the grab.
    Until([&] { return form->dlBar->value() >= 10; });
    testsupport::GrabWidget(*form, "downloader_running");
    EXPECT_EQ(form->sLabelFX1->text(), "Currently downloading ne_10m_coastline.zip...");
    released = true;
    ASSERT_TRUE(Closed());
    EXPECT_EQ(form->ReqThread(), thread);
    EXPECT_EQ(Log(), (std::vector<std::string>{"HEAD " + CoastPath, "GET " + CoastPath, "HEAD " + LakesPath,
                                               "GET " + LakesPath, "HEAD " + RoadsPath, "GET " + RoadsPath}));
    for (const char *file : {"coast.shp", "lakes.shp", "roads.shp"})
        EXPECT_TRUE(fs::exists(DataFolder + "geodata/10m/" + file)) << file;
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(form->QueuedRequests().empty());
    EXPECT_FALSE(form->barUpdate->isActive());
}

TEST_F(Downloader, CancelDuringTheFirstOfThreeDeletesItAndFetchesNoOther) {
    ServeHeld(CoastPath, ZipBytes({{"coast.shp", std::string(5000, 'c')}}));
    server.ServeFile(LakesPath, {.Body = ZipBytes({{"lakes.shp", "l"}})});
    server.ServeFile(RoadsPath, {.Body = ZipBytes({{"roads.shp", "r"}})});
    form->DownloadURL(server.URL(CoastPath), DataFolder + "geodata/10m/ne_10m_coastline.zip", "Coast");
    form->DownloadURL(server.URL(LakesPath), DataFolder + "geodata/10m/ne_10m_lakes.zip", "Lakes");
    form->DownloadURL(server.URL(RoadsPath), DataFolder + "geodata/10m/ne_10m_roads.zip", "Roads");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // Two entries are the HEAD and GET of the first file, so the cancel falls inside a held
    // transfer.
    ASSERT_TRUE(Until([&] { return Log().size() == 2; }));
    // Clicked before the release; otherwise the transfer could finish and be installed before the
    // cancel is seen.
    QTest::mouseClick(form->sButton1, Qt::LeftButton);
    released = true; // the running transfer ends normally
    ASSERT_TRUE(Closed());
    EXPECT_EQ(Log(), (std::vector<std::string>{"HEAD " + CoastPath, "GET " + CoastPath}));
    EXPECT_FALSE(fs::exists(DataFolder + "geodata/10m/ne_10m_coastline.zip"));
    EXPECT_FALSE(fs::exists(DataFolder + "geodata/10m/coast.shp"));
    // Cancelling is not reported as an error.
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Downloader, ARequestAddedWhileTheThreadEndsIsFetched) {
    server.ServeFile(LakesPath, {.Body = ZipBytes({{"lakes.shp", "l"}})});
    ServeHeld(RoadsPath, ZipBytes({{"roads.shp", "r"}}));
    form->DownloadURL(server.URL(LakesPath), DataFolder + "geodata/10m/ne_10m_lakes.zip", "Lakes");
    // The thread ends its queue while the UI thread is busy: its close request waits in the queue.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return form->ReqThread()->Finished(); }));
    // The roads body is held, so the new queue is still at work when the old close request is
    // handled on the next line.
    form->DownloadURL(server.URL(RoadsPath), DataFolder + "geodata/10m/ne_10m_roads.zip", "Roads");
    QApplication::processEvents(); // the old thread's close is dropped: a new queue runs
    EXPECT_TRUE(form->isVisible());
    released = true;
    ASSERT_TRUE(Closed());
    EXPECT_TRUE(fs::exists(DataFolder + "geodata/10m/lakes.shp"));
    EXPECT_TRUE(fs::exists(DataFolder + "geodata/10m/roads.shp"));
}

TEST_F(Downloader, ProgressBarFollowsTheLargerOfHeadAndTransferSizes) {
    // The handler captures this local by reference, so the test has to set it and wait for the
    // close before returning.
    std::atomic<bool> stop{false};
    server.Handle("/big.bin", [&](const testsupport::TLoopbackRequest &req, testsupport::TLoopbackResponder &out) {
        if (req.Method == "HEAD") {
            out.SendHead(200, {}, 1000);
            return;
        }
        out.SendHead(200, {}, 5000);
        // 2000 bytes are more than the HEAD's 1000 and fewer than the transfer's 5000, which tells
        // the two sizes apart on the bar.
        out.Write(std::string(2000, 'x'));
        while (!stop && out.Pause(std::chrono::milliseconds(5))) {
        }
    });
    form->DownloadURL(server.URL("/big.bin"), DataFolder + "big.bin", "Big");
    ASSERT_TRUE(Until([&] {
        // Calls the timer's handler directly, so the check does not depend on when the timer
        // fires.
        form->barUpdateTimer();
        return form->dlBar->value() == 2000;
    }));
    // The larger of 1000 and 5000. QProgressBar ignores a value above its maximum, so 2000 could
    // not show with a maximum of 1000.
    EXPECT_EQ(form->dlBar->maximum(), 5000);
    EXPECT_EQ(form->CurrentURLContentLength(), 1000);
    // The handler now returns with 2000 of 5000 bytes sent, so the transfer ends short and a
    // message follows.
    stop = true;
    ASSERT_TRUE(Closed());
    ASSERT_EQ(Messages().size(), 1u);
    // The message quotes the HEAD's size, not the 5000 that the bar used.
    EXPECT_NE(Messages()[0].find("Expected size: 1000 bytes"), std::string::npos);
}

// The GIS complement window with the real downloader: the zones archive answers 404, the HEAD
// failure is shown, and the window's "Downloading Item #1..." ends with its button offered again.
TEST_F(Downloader, FailedHeadEndsTheGISComplementDownloadStateForAnotherTry) {
    server.ServeStatus("/PFZones2022.zip", 404);
    auto &hooks = shell::DownloaderGISHooks();
    hooks.GISDownloadWindowExists = [] { return gis::GISDownloadIfCreated() != nullptr; };
    hooks.CheckGISComplement = [] { CheckGISComplement(); };
    // Routes the GIS window's requests to this fixture's downloader.
    gis::GISDownloadHooks.DownloadURL = [this](const std::string &url, const std::string &path,
                                               const std::string &caption) { form->DownloadURL(url, path, caption); };
    TFrmGISDownload *w = gis::ShowGISDownload();
    ASSERT_TRUE(w->DownloadButton->isEnabled());
    QTest::mouseClick(w->DownloadButton, Qt::LeftButton);
    // Read straight after the click, before any further events are run, so the failure cannot have
    // reset the caption yet.
    EXPECT_EQ(w->DownloadButton->text(), "Downloading Item #1...");
    ASSERT_TRUE(Closed());
    // Waited for separately, since the button may come back after the downloader has closed.
    ASSERT_TRUE(Until([&] { return w->DownloadButton->isEnabled(); }));
    EXPECT_EQ(w->DownloadButton->text(), "Download GIS Complement");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"HTTP HEAD failed for " + server.URL("/PFZones2022.zip") +
                                                    "\r\nCheck internet connection and try again."}));
    testsupport::GrabWidget(*w, "gis_complement_after_failed_head");
    w->hide();
    // This global hook holds the fixture's address and would outlive it.
    gis::GISDownloadHooks = {};
}
