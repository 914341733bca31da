// The GPS receiver: sentence decoding (GGA, RMC, GLL), the labels, the buffer that waits for line
// ends, checksums, the centring, and the "GPS Connection" window on a pseudo-terminal pair that
// plays the receiver.
#include "render/render.h"
#include "shell/gps.h"
#include "smallwin_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

using smallwin::SmallWindowTest;

// The sentence with its "*hh" checksum appended.
std::string WithChecksum(const std::string &body) {
    unsigned sum = 0;
    for (char ch : body.substr(1))
        sum ^= static_cast<unsigned char>(ch);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return body + tail;
}

class GPS : public SmallWindowTest {
protected:
    void SetUp() override {
        SmallWindowTest::SetUp();
        ResetGPSData();
        GPSCenterMap = false;
        GPSConnectionMessage = [](const std::string &t) { Messages().push_back(t); };
        Messages().clear();
    }
    void TearDown() override {
        TFrmGPSConnection *w = FrmGPSConnection();
        if (GPSConnected)
            w->ToggleGPSConnection("", 0);
        w->CenterCheck()->setChecked(false);
        w->hide();
        if (master_ >= 0)
            ::close(master_);
        GPSConnectionMessage = nullptr;
        ResetGPSData();
        SmallWindowTest::TearDown();
    }
    static std::vector<std::string> &Messages() {
        static std::vector<std::string> m;
        return m;
    }
    // A pseudo-terminal pair: the test writes the receiver's side, the window opens the other.
    std::string OpenReceiver() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(::grantpt(master_), 0);
        EXPECT_EQ(::unlockpt(master_), 0);
        return ::ptsname(master_);
    }
    void Send(const std::string &text) const {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(master_, text.data() + done, text.size() - done);
            if (n > 0)
                done += size_t(n);
            else if (errno == EAGAIN)
                QApplication::processEvents();
            else
                FAIL() << "write failed";
        }
    }
    // Connects the window to the pseudo-terminal at 9600 baud.
    TFrmGPSConnection *Connect() {
        TFrmGPSConnection *w = FrmGPSConnection();
        w->show();
        const std::string port = OpenReceiver();
        w->PortEdit()->setText(QString::fromStdString(port));
        w->BaudRateList()->setCurrentText("9600");
        QTest::mouseClick(w->ConnectButton(), Qt::LeftButton);
        return w;
    }

    int master_ = -1;
};

const char *kGGA = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
const std::string kRMC = WithChecksum("$GPRMC,123519,A,4807.038,N,01131.000,W,022.4,084.4,230394,003.1,W");
const char *kGLL = "$GPGLL,4916.45,N,12311.12,W,225444,A";

TEST_F(GPS, DecodesTheThreeSentenceTypes) {
    TFrmGPSConnection *w = FrmGPSConnection();
    ParseNMEASentence(kGGA);
    EXPECT_NEAR(GPSData.Latitude, 48.1173, 1e-6);
    EXPECT_NEAR(GPSData.Longitude, 11.516667, 1e-6);
    EXPECT_EQ(GPSData.Satellites, 8);
    EXPECT_EQ(w->AltitudeLabel()->text(), "Altitude: 1789.37ft");
    EXPECT_EQ(w->FixTimeLabel()->text(), "Fix Taken at: 12:35:19 UTC");
    EXPECT_EQ(w->SatellitesLabel()->text(), "Satellites: 8");
    EXPECT_EQ(w->PositionLabel()->text(), QString::fromUtf8("Position: 48.11730° N    11.51667° E"));
    EXPECT_EQ(w->SpeedLabel()->text(), "Speed: N/A");
    EXPECT_EQ(w->HeadingLabel()->text(), "Heading: N/A");

    ParseNMEASentence(kRMC);
    EXPECT_NEAR(GPSData.Longitude, -11.516667, 1e-6);
    EXPECT_EQ(w->SpeedLabel()->text(), "Speed: 25.777 mph");
    EXPECT_EQ(w->HeadingLabel()->text(), QString::fromUtf8("Heading: E (84.4°)"));
    EXPECT_EQ(w->DeclinationLabel()->text(), "Magnetic Declination: 003.1 W");

    ParseNMEASentence(kGLL);
    EXPECT_NEAR(GPSData.Latitude, 49.274167, 1e-6);
    EXPECT_NEAR(GPSData.Longitude, -123.185333, 1e-6);
    EXPECT_EQ(w->FixTimeLabel()->text(), "Fix Taken at: 22:54:44 UTC");
    double lon = 0, lat = 0;
    ASSERT_TRUE(GPSPosition(lon, lat));
    EXPECT_NEAR(lon, -123.185333, 1e-6);
}

TEST_F(GPS, GarbledSentencesLeaveThePosition) {
    ParseNMEASentence(kGGA);
    // A wrong checksum, too few fields, another type, a garbled altitude after new coordinates.
    std::string bad = kGGA;
    bad.replace(bad.find("4807"), 4, "4907");
    ParseNMEASentence(bad);
    ParseNMEASentence("$GPGGA,123519,3000.000,N");
    ParseNMEASentence(WithChecksum("$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"));
    ParseNMEASentence(WithChecksum("$GPGGA,123520,3000.000,N,01000.000,W,1,08,0.9,x,M,46.9,M,,"));
    EXPECT_NEAR(GPSData.Latitude, 48.1173, 1e-6);
    EXPECT_NEAR(GPSData.Longitude, 11.516667, 1e-6);
    EXPECT_EQ(GPSData.FixTime, "123520"); // set before the altitude failed, as the receiver sent it
}

TEST_F(GPS, CentresOnlyOnAFix) {
    const TCameraFloatPoint before = CurrentCameraPoint;
    GPSCenterMap = true;
    ParseNMEASentence(WithChecksum("$GPGGA,123519,,,,,0,00,,0,M,,M,,"));
    EXPECT_EQ(CurrentCameraPoint.XRot, before.XRot);
    EXPECT_EQ(CurrentCameraPoint.YRot, before.YRot);
    ParseNMEASentence(kGLL);
    EXPECT_NEAR(CurrentCameraPoint.XRot, -123.185333 * 150 * M_PI / 180, 1e-3);
    EXPECT_NEAR(CurrentCameraPoint.YRot, 49.274167 * 200 * M_PI / 180, 1e-3);
    CurrentCameraPoint = before;
}

TEST_F(GPS, ReceivesOverASerialLine) {
    TFrmGPSConnection *w = Connect();
    ASSERT_TRUE(GPSConnected);
    EXPECT_EQ(w->ConnectButton()->text(), "Disconnect");
    EXPECT_EQ(ConfigurationOnDisk().ReadString("GPS", "COMPort", ""), w->PortEdit()->text().toStdString());
    // The receiver is told what to send once the port is open.
    std::string hello;
    char buf[64];
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QApplication::processEvents();
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0)
            hello.append(buf, size_t(n));
        return hello.size() >= 14;
    }));
    EXPECT_EQ(hello, "$PSRF151,01*0F");

    // Two sentences in three chunks, the second split in the middle, then a bad checksum.
    const std::string gll = std::string(kGLL) + "\r\n";
    Send(std::string(kGGA) + "\r\n" + gll.substr(0, 12));
    Send(gll.substr(12, 10));
    std::string bad = kRMC;
    bad[bad.size() - 1] = bad[bad.size() - 1] == '0' ? '1' : '0';
    Send(gll.substr(22) + bad + "\r\n");
    ASSERT_TRUE(QTest::qWaitFor([] { return GPSReceiveBuffer.empty() && GPSData.FixTime == "225444"; }));
    EXPECT_EQ(GPSData.Satellites, 8);
    EXPECT_NEAR(GPSData.Latitude, 49.274167, 1e-6);
    EXPECT_LT(GPSData.Speed, 0); // the RMC with the bad checksum was dropped
    EXPECT_TRUE(w->RawText()->toPlainText().contains("$GPRMC"));
    testsupport::GrabWidget(*w, "gps_connection");

    // A megabyte without line ends (a wrong baud rate) never piles up.
    ASSERT_EQ(::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK), 0);
    size_t largest = 0;
    const std::string noise(4096, 'x');
    for (int i = 0; i < 256; ++i) {
        Send(noise);
        QApplication::processEvents();
        largest = std::max(largest, GPSReceiveBuffer.size());
    }
    EXPECT_LE(largest, GPSReceiveBufferCap + 4096);
    EXPECT_LE(GPSReceiveBuffer.size(), GPSReceiveBufferCap);

    QTest::mouseClick(w->ConnectButton(), Qt::LeftButton);
    EXPECT_FALSE(GPSConnected);
    EXPECT_EQ(w->ConnectButton()->text(), "Connect");
}

TEST_F(GPS, MissingPortSaysSo) {
    // The stored default is a Windows port name: it stays stored and opens nothing here.
    EXPECT_EQ(Configuration.gpsCOMPort.load(), "COM1");
    TFrmGPSConnection *w = FrmGPSConnection();
    w->show();
    for (const char *name : {"/dev/viz4-no-such-port", "COM1", "null"}) {
        Messages().clear();
        w->PortEdit()->setText(name);
        QTest::mouseClick(w->ConnectButton(), Qt::LeftButton);
        EXPECT_FALSE(GPSConnected) << name;
        EXPECT_EQ(w->ConnectButton()->text(), "Connect");
        EXPECT_EQ(ConfigurationOnDisk().ReadString("GPS", "COMPort", ""), name);
        ASSERT_EQ(Messages().size(), 1u) << name;
        EXPECT_EQ(Messages()[0], "No GPS Connection");
    }
}

TEST_F(GPS, OnlySerialLinesAndPseudoTerminalsAreOpened) {
    const std::string pty = OpenReceiver();
    const std::string file = (root_ / "not-a-port").string();
    std::ofstream(file) << "x";
    const struct {
        std::string name, device;
    } cases[] = {
        // Windows port names name nothing here.
        {"COM1", ""},
        {"com12", ""},
        {"\\\\.\\COM3", ""},
        {"  ", ""},
        // Devices that are no terminal, a plain file, a way out of /dev, a missing device.
        {"null", ""},
        {"/dev/null", ""},
        {"zero", ""},
        {file, ""},
        {"../" + pty, ""},
        {"/dev/viz4-no-such-port", ""},
        // The far end of a pseudo-terminal, by path, padded, and as a name under /dev ("pts/N").
        {pty, pty},
        {" " + pty + " ", pty},
        {pty.substr(5), pty},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GPSPortDevice(c.name), c.device) << c.name;
}

} // namespace
