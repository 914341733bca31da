// The NMEA-0183 GPS receiver on a serial port: the "GPS Connection" window (port, rate, Connect),
// the decoding of GGA, RMC and GLL sentences, and the position the overlay pass draws (and, on
// request, keeps the map centred on).
//
// The port delivers on the UI thread, where every sentence is decoded; the rendering thread reads
// only GPSConnected and the published position (GPSPosition), both safe to read at any time.
#pragma once

#include <QWidget>

#include <atomic>
#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSerialPort;

// The values of the last sentences (UI thread).
struct TGPSData {
    double Longitude = 0, Latitude = 0; // degrees, west and south negative; 0 before the first fix
    double Altitude = 0;                // feet
    double Speed = -1;                  // miles per hour; negative: no value
    double Heading = -1;                // degrees; negative: no value
    int32_t Satellites = 0;
    std::string FixTime = "N/A";             // hhmmss.ss of the last sentence
    std::string MagneticDeclination = "N/A"; // "003.1 W"
};
extern TGPSData GPSData;
// The port is open.
extern std::atomic<bool> GPSConnected;
// "Center map on GPS position" (UI thread).
extern bool GPSCenterMap;
// Received text not yet split into sentences.
extern std::string GPSReceiveBuffer;
// The most text kept waiting for a line end: a sentence is at most 82 characters, so more than this
// is noise (a wrong baud rate) and is dropped.
inline constexpr size_t GPSReceiveBufferCap = 4096;

// The position of the last fix for the rendering thread; False before the first fix.
bool GPSPosition(double &lon, double &lat);
// Decodes one sentence into GPSData (and the published position); see gps.cpp for the rules.
void ParseNMEASentence(const std::string &sentence);
// Splits the receive buffer at CR LF and decodes every complete sentence; the rest waits.
void ProcessGPSBuffer();
// True when the sentence carries no "*hh" checksum or a right one.
bool NMEAChecksumValid(const std::string &sentence);
// Resets the decoded values and the buffer (tests; a new window).
void ResetGPSData();
// The device a port name opens: an absolute path, or a name under /dev ("ttyUSB0", "pts/3"); empty
// when the name is a Windows port name ("COM1", the stored default, opens nothing here) or names no
// serial line or pseudo-terminal on this machine, so no other kind of device is ever opened.
std::string GPSPortDevice(const std::string &portName);

class TFrmGPSConnection : public QWidget {
public:
    explicit TFrmGPSConnection(QWidget *parent = nullptr);

    // Opens the port with the rate of the list position (1 = 110 ... 15 = 256000), or closes it.
    void ToggleGPSConnection(const std::string &portName, int baudRate);
    void UpdateGPSControls();

    QLineEdit *PortEdit() const { return port_; }
    QComboBox *BaudRateList() const { return baud_; }
    QPushButton *ConnectButton() const { return connect_; }
    QCheckBox *CenterCheck() const { return center_; }
    QPlainTextEdit *RawText() const { return memo_; }
    QLabel *PositionLabel() const { return position_; }
    QLabel *AltitudeLabel() const { return altitude_; }
    QLabel *SatellitesLabel() const { return satellites_; }
    QLabel *SpeedLabel() const { return speed_; }
    QLabel *HeadingLabel() const { return heading_; }
    QLabel *DeclinationLabel() const { return declination_; }
    QLabel *FixTimeLabel() const { return fixTime_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void SPortRxChar();

    QSerialPort *port_device_ = nullptr;
    QLineEdit *port_;
    QComboBox *baud_;
    QPushButton *connect_;
    QPlainTextEdit *memo_;
    QCheckBox *center_;
    QLabel *position_, *altitude_, *satellites_, *speed_, *heading_, *declination_, *fixTime_;
};

// The window, created on first use and kept.
TFrmGPSConnection *FrmGPSConnection();
// How a failed connection is told (tests answer with their own); empty: a message box.
extern void (*GPSConnectionMessage)(const std::string &text);
// The label texts of the decoded values.
std::string GPSPositionText(double lat, double lon);
std::string GPSFixTimeText(const std::string &fixTime);
