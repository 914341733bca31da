#include "shell/gps.h"

#include "core/globals.h"
#include "core/settings.h"
#include "render/render.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <system_error>
#include <vector>

TGPSData GPSData;
std::atomic<bool> GPSConnected{false};
bool GPSCenterMap = false;
std::string GPSReceiveBuffer;
void (*GPSConnectionMessage)(const std::string &text) = nullptr;

namespace {

// The position the rendering thread reads: both coordinates of one fix together.
std::mutex gPositionLock;
double gPublishedLon = 0, gPublishedLat = 0;

void PublishPosition() {
    std::lock_guard lock(gPositionLock);
    gPublishedLon = GPSData.Longitude;
    gPublishedLat = GPSData.Latitude;
}

std::string Trim(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// A whole field as a number with a decimal point; False for anything else (empty included).
bool ParseNumber(const std::string &field, double &value) {
    const std::string t = Trim(field);
    if (t.empty())
        return false;
    const char *first = t.data() + (t[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, t.data() + t.size(), value);
    return ec == std::errc() && end == t.data() + t.size();
}

// A field that must be a number: a garbled one ends the sentence's decoding.
struct TBadField {};
double Number(const std::string &field) {
    double v = 0;
    if (!ParseNumber(field, v))
        throw TBadField{};
    return v;
}
int32_t Integer(const std::string &field) {
    const std::string t = Trim(field);
    int32_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size())
        throw TBadField{};
    return v;
}

// ddmm.mmmm (or dddmm.mmmm) and its hemisphere; a field that is no number leaves the value.
void Coordinate(const std::string &field, const std::string &hemisphere, char negative, double &target) {
    double v = 0;
    if (!ParseNumber(field, v))
        return;
    const double c = v / 100.0;
    const double whole = std::trunc(c);
    double degrees = whole + (c - whole) / 0.6;
    if (Trim(hemisphere) == std::string(1, negative))
        degrees = -degrees;
    target = degrees;
}

std::vector<std::string> SplitFields(const std::string &s) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = s.find(',', start);
        fields.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return fields;
        start = comma + 1;
    }
}

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

// "0.##" and "0.###": the value with up to that many decimals, trailing zeros dropped.
std::string TrimmedDecimals(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
    }
    if (s == "-0")
        s = "0";
    return s;
}

void ShowConnectionMessage(const std::string &text) {
    if (GPSConnectionMessage)
        GPSConnectionMessage(text);
    else
        QMessageBox::information(nullptr, "VIZ4", QString::fromStdString(text));
}

TFrmGPSConnection *gWindow = nullptr;

// "COM1", "com12", "\\.\COM3": a port name of the Windows port namespace.
bool IsWindowsPortName(std::string_view name) {
    if (name.rfind("\\\\.\\", 0) == 0)
        name.remove_prefix(4);
    if (name.size() < 4 || (name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' || (name[2] | 0x20) != 'm')
        return false;
    for (char ch : name.substr(3))
        if (!std::isdigit(static_cast<unsigned char>(ch)))
            return false;
    return true;
}

// A character device that is a terminal: a serial line (the kernel's tty class) or the far end of a
// pseudo-terminal (majors 136-143), as a GPS receiver or a program relaying one appears.
bool IsTerminalDevice(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned maj = major(st.st_rdev), min = minor(st.st_rdev);
    if (maj >= 136 && maj <= 143)
        return true;
    std::error_code ec;
    const std::filesystem::path cls = std::filesystem::read_symlink(
        "/sys/dev/char/" + std::to_string(maj) + ":" + std::to_string(min) + "/subsystem", ec);
    return !ec && cls.filename() == "tty";
}

} // namespace

std::string GPSPortDevice(const std::string &portName) {
    const std::string name = Trim(portName);
    if (name.empty() || IsWindowsPortName(name))
        return {};
    const std::filesystem::path path =
        name[0] == '/' ? std::filesystem::path(name) : "/dev" / std::filesystem::path(name);
    for (const auto &part : path)
        if (part == "..")
            return {};
    return IsTerminalDevice(path.string()) ? path.string() : std::string();
}

bool GPSPosition(double &lon, double &lat) {
    std::lock_guard lock(gPositionLock);
    lon = gPublishedLon;
    lat = gPublishedLat;
    return lon != 0 || lat != 0;
}

void ResetGPSData() {
    GPSData = TGPSData();
    GPSReceiveBuffer.clear();
    PublishPosition();
}

bool NMEAChecksumValid(const std::string &sentence) {
    const std::string s = Trim(sentence);
    // "*hh" at the end: the XOR of every character between "$" and "*".
    if (s.size() < 3 || s[s.size() - 3] != '*')
        return true;
    const int hi = HexDigit(s[s.size() - 2]), lo = HexDigit(s[s.size() - 1]);
    if (hi < 0 || lo < 0)
        return true;
    unsigned sum = 0;
    for (size_t i = (s[0] == '$' ? 1 : 0); i + 3 < s.size(); ++i)
        sum ^= static_cast<unsigned char>(s[i]);
    return sum == static_cast<unsigned>(hi * 16 + lo);
}

void ParseNMEASentence(const std::string &sentence) {
    std::string s = Trim(sentence);
    if (s.empty())
        return;
    // A sentence that says it was garbled on the way is not decoded: a wrong fix would move the map.
    if (!NMEAChecksumValid(s))
        return;
    if (s.size() >= 3 && s[s.size() - 3] == '*')
        s.resize(s.size() - 3);
    const std::vector<std::string> f = SplitFields(s);
    const std::string first = Trim(f[0]);
    const std::string type = first.size() >= 3 ? first.substr(first.size() - 3) : first;
    TGPSData &g = GPSData;
    const double heldLon = g.Longitude, heldLat = g.Latitude;
    try {
        if (type == "GGA" && f.size() >= 10) {
            g.FixTime = f[1];
            Coordinate(f[2], f[3], 'S', g.Latitude);
            Coordinate(f[4], f[5], 'W', g.Longitude);
            g.Satellites = Integer(f[7]);
            g.Altitude = Number(f[9]) * 3.28084;
        } else if (type == "RMC" && f.size() >= 12) {
            g.FixTime = f[1];
            Coordinate(f[3], f[4], 'S', g.Latitude);
            Coordinate(f[5], f[6], 'W', g.Longitude);
            g.Speed = std::fabs(Number(f[7]) * 1.15078);
            g.Heading = std::fabs(Number(f[8]));
            g.MagneticDeclination = f[10] + " " + f[11].substr(0, 1);
        } else if (type == "GLL" && f.size() >= 6) {
            Coordinate(f[1], f[2], 'S', g.Latitude);
            Coordinate(f[3], f[4], 'W', g.Longitude);
            g.FixTime = f[5];
        }
    } catch (const TBadField &) {
        g.Longitude = heldLon;
        g.Latitude = heldLat;
    }
    PublishPosition();
    if (GPSCenterMap && g.Longitude != 0) {
        // A jump, not a flight: the camera stands over the fix at once. The frame reads the camera
        // under its lock, so it never sees the new longitude with the old latitude.
        constexpr double kDeg = std::numbers::pi / 180.0;
        const std::lock_guard lock(CameraLock);
        CurrentCameraPoint.X = static_cast<float>(g.Longitude);
        CurrentCameraPoint.Y = static_cast<float>(g.Latitude);
        CurrentCameraPoint.XRot = static_cast<float>(g.Longitude * 150.0 * kDeg);
        CurrentCameraPoint.YRot = static_cast<float>(g.Latitude * 200.0 * kDeg);
    }
    if (gWindow)
        gWindow->UpdateGPSControls();
}

void ProcessGPSBuffer() {
    size_t start = 0;
    for (size_t end; (end = GPSReceiveBuffer.find("\r\n", start)) != std::string::npos; start = end + 2)
        ParseNMEASentence(GPSReceiveBuffer.substr(start, end - start));
    GPSReceiveBuffer.erase(0, start);
    if (GPSReceiveBuffer.size() > GPSReceiveBufferCap)
        GPSReceiveBuffer.clear();
}

std::string GPSPositionText(double lat, double lon) {
    char text[128];
    std::snprintf(text, sizeof text, "%.5f\u00B0 %c    %.5f\u00B0 %c", std::fabs(lat), lat < 0 ? 'S' : 'N',
                  std::fabs(lon), lon < 0 ? 'W' : 'E');
    return text;
}

std::string GPSFixTimeText(const std::string &fixTime) {
    if (fixTime.size() < 6)
        return fixTime;
    return fixTime.substr(0, 2) + ":" + fixTime.substr(2, 2) + ":" + fixTime.substr(4, 2) + " UTC";
}

TFrmGPSConnection::TFrmGPSConnection(QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint) {
    setObjectName("FrmGPSConnection");
    setWindowTitle("GPS Connection");
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    port_ = new QLineEdit(QString::fromStdString(Configuration.gpsCOMPort.load()), this);
    port_->setObjectName("Edit1");
    baud_ = new QComboBox(this);
    baud_->setObjectName("ComboBox1");
    for (const char *rate : {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000",
                             "57600", "115200", "128000", "256000"})
        baud_->addItem(rate);
    baud_->setCurrentText("9600");
    form->addRow("COM Port:", port_);
    form->addRow("Baud Rate:", baud_);
    layout->addLayout(form);
    connect_ = new QPushButton("Connect", this);
    connect_->setObjectName("sSpeedButton1");
    layout->addWidget(connect_);
    auto *group = new QGroupBox("GPS Data", this);
    auto *data = new QVBoxLayout(group);
    auto label = [&](const char *name, const char *text) {
        auto *l = new QLabel(text, group);
        l->setObjectName(name);
        data->addWidget(l);
        return l;
    };
    position_ = label("PositionLabel", "Position: ");
    altitude_ = label("AltitudeLabel", "Altitude:");
    satellites_ = label("SatellitesLabel", "Satellites: ");
    speed_ = label("SpeedLabel", "Speed:");
    heading_ = label("HeadingLabel", "Heading:");
    declination_ = label("DeclinationLabel", "Magnetic Declination:");
    fixTime_ = label("FixTimeLabel", "Fix Taken at:");
    memo_ = new QPlainTextEdit(group);
    memo_->setObjectName("sMemo1");
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo_->setReadOnly(true);
    data->addWidget(memo_);
    center_ = new QCheckBox("Center map on GPS position", group);
    center_->setObjectName("sCheckBox1");
    data->addWidget(center_);
    layout->addWidget(group);
    gWindow = this;

    connect(port_, &QLineEdit::textChanged, this, [](const QString &text) {
        Configuration.gpsCOMPort = text.toStdString();
        WriteConfigurationSettingsINI();
    });
    connect(center_, &QCheckBox::toggled, this, [](bool on) { GPSCenterMap = on; });
    connect(connect_, &QPushButton::clicked, this,
            [this] { ToggleGPSConnection(Configuration.gpsCOMPort.load(), baud_->currentIndex() + 1); });
}

void TFrmGPSConnection::showEvent(QShowEvent *event) {
    GPSData.Longitude = GPSData.Latitude = GPSData.Altitude = 0;
    GPSData.Speed = GPSData.Heading = -1;
    PublishPosition();
    UpdateGPSControls();
    QWidget::showEvent(event);
}

void TFrmGPSConnection::ToggleGPSConnection(const std::string &portName, int baudRate) {
    if (!port_device_) {
        port_device_ = new QSerialPort(this);
        connect(port_device_, &QSerialPort::readyRead, this, [this] { SPortRxChar(); });
    }
    if (GPSConnected) {
        port_device_->close();
        GPSReceiveBuffer.clear();
        GPSConnected = false;
    } else {
        GPSReceiveBuffer.clear();
        static constexpr int kRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                         19200, 38400, 56000, 57600, 115200, 128000, 256000};
        if (!Trim(portName).empty() && baudRate >= 1 && baudRate <= 15) {
            GPSConnected = true;
            QSerialPort &p = *port_device_;
            // A name that is no serial line here fails like a missing port, without opening anything.
            const std::string device = GPSPortDevice(portName);
            p.setPortName(QString::fromStdString(device));
            const bool ok = !device.empty() && p.open(QIODevice::ReadWrite) && p.setBaudRate(kRates[baudRate - 1]) &&
                            p.setDataBits(QSerialPort::Data8) && p.setParity(QSerialPort::NoParity) &&
                            p.setStopBits(QSerialPort::OneStop) && p.write("$PSRF151,01*0F") >= 0;
            if (!ok) {
                p.close();
                GPSConnected = false;
                ShowConnectionMessage("No GPS Connection");
            }
        } else {
            show();
        }
    }
    connect_->setText(GPSConnected ? "Disconnect" : "Connect");
}

void TFrmGPSConnection::SPortRxChar() {
    // Read in pieces of the port's own size, so the waiting text stays bounded however much arrived.
    while (port_device_->bytesAvailable() > 0) {
        const QByteArray bytes = port_device_->read(4096);
        if (bytes.isEmpty())
            break;
        GPSReceiveBuffer.append(bytes.constData(), static_cast<size_t>(bytes.size()));
        memo_->setPlainText(
            QString::fromLatin1(GPSReceiveBuffer.data(), static_cast<qsizetype>(GPSReceiveBuffer.size())));
        ProcessGPSBuffer();
    }
}

void TFrmGPSConnection::UpdateGPSControls() {
    const TGPSData &g = GPSData;
    position_->setText(QString::fromStdString("Position: " + GPSPositionText(g.Latitude, g.Longitude)));
    altitude_->setText(QString::fromStdString("Altitude: " + TrimmedDecimals(g.Altitude, 2) + "ft"));
    satellites_->setText("Satellites: " + QString::number(g.Satellites));
    speed_->setText(
        QString::fromStdString("Speed: " + (g.Speed < 0 ? std::string("N/A") : TrimmedDecimals(g.Speed, 3) + " mph")));
    if (g.Heading < 0)
        heading_->setText("Heading: N/A");
    else
        heading_->setText(
            QString::fromStdString(
                "Heading: " + DirectionToCompassText(static_cast<int>(std::lround(g.Heading)), false) + " (") +
            QString::number(g.Heading, 'g', 15) + QString::fromUtf8("\u00B0)"));
    declination_->setText(QString::fromStdString("Magnetic Declination: " + g.MagneticDeclination));
    fixTime_->setText(QString::fromStdString("Fix Taken at: " + GPSFixTimeText(g.FixTime)));
}

TFrmGPSConnection *FrmGPSConnection() {
    static TFrmGPSConnection *window = new TFrmGPSConnection;
    return window;
}
