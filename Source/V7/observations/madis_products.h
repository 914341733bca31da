// MADIS: the station tables of the public MADIS data service ([ServiceHosts] MADISData) turned into
// binary station files, and the hourly observation files of the product's MADIS relay ([ServiceHosts]
// MADISRelay) downloaded into the data folder's Text folder as "M" + yyyymmdd_hh. Nothing decodes
// the hourly files and nothing is drawn: the observation sets are sized and stay empty.
//
// Files in the data folder:
//   stntbl.csv, METARTable.txt          the tables as downloaded
//   MADISStations.dat                   80-byte TMADISStation records from stntbl.csv
//   METARMADISStations.dat              the same from METARTable.txt
#pragma once

#include "core/basic_products.h"
#include "observations/metar_engine.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using TMADISStationString = metar::TShortString<5>;

// One station of MADISStations.dat (80 bytes, little-endian).
struct TMADISStation {
    static constexpr size_t RecordSize = 80;

    float X = 0;    // longitude, degrees east
    float Y = 0;    // latitude, degrees north
    float Elev = 0; // elevation as the table gives it
    TMADISStationString ID;
    metar::TShortString<10> SType;
    metar::TShortString<50> SDesc;

    static bool Read(TByteReader &reader, TMADISStation &station);
    void Write(std::array<uint8_t, RecordSize> &out) const;
};

struct TMADISStationIndexPair {
    TMADISStationString Station;
    uint32_t ListID = 0; // index in MADISStations
};

struct TMADISFieldDatum {
    uint8_t Id = 0;
    float Value = 0;
};
struct TMADISObservation {
    TDateTime Time = 0;
    std::vector<TMADISFieldDatum> Data;
};
using TMADISObservationArray = std::vector<TMADISObservation>;
using TMADISObservationSet = std::vector<TMADISObservationArray>; // one array a station

// Written by the loader thread before anything reads them.
extern std::vector<TMADISStation> MADISStations;
extern std::vector<TMADISStation> METARMADISStations;
extern std::vector<TMADISStationIndexPair> MADISStationIndex; // sorted by identifier, case ignored
extern std::array<TMADISObservationSet, 2> MADISObservationSets;
extern std::atomic<bool> MADISStationsLoaded;

namespace madis {

// The records of a table's text; lines that do not parse are left out.
std::vector<TMADISStation> ParseStationTable(std::string_view Text); // stntbl.csv
std::vector<TMADISStation> ParseMETARTable(std::string_view Text);   // METARTable.txt
std::string EncodeStations(const std::vector<TMADISStation> &Stations);
// What keeps a table's text from being whole; empty when it is whole. The service writes both tables
// with a line end after every line and thousands of stations in them, so an empty text is a transfer
// that brought nothing and one that stops inside a line was cut (its last line may read shorter).
std::string TableDamage(std::string_view Text);
// The text of a table up to its last line end: the lines it holds whole.
std::string_view WholeLines(std::string_view Text);

// The hour files of a timeline length, newest first: whole hours + 1, at least 2, back from nowUTC.
struct THourFile {
    TDateTime start = 0;
    std::string name; // yyyymmdd_hh
};
std::vector<THourFile> HourFiles(double LoopLength, TDateTime NowUTC);

// Where the tables and hour files come from.
std::string StationTableURL(); // stntbl.csv
std::string METARTableURL();   // METARTable.txt
std::string HourFileURL(const std::string &Name);

// Empties the station arrays and the loaded flag (tests).
void ResetMADISStations();

// The surface frame's hidden button shows the loader's last load time; its frame fills this.
extern std::function<void(const std::string &caption)> ShowMADISLoadTime;

} // namespace madis

// Reads both station files once (files of one record or less are not read) and builds the index.
void LoadMADISStations();
// Refreshes the tables unless MADISStations.dat is at most 3 days old and METARMADISStations.dat and
// both tables exist, then loads them; on the calling thread (the loader's use). A table that came not
// whole leaves its station file as it was (or, without one, builds it from the lines it holds whole),
// is removed so that the next refresh fetches it again, and is named in the loader's status.
void CheckMADISStationTables();

class TMADISStationUpdater {
public:
    void Execute();
};

class TMADISLoaderThread : public TZRK4ProductLoaderThread {
public:
    std::atomic<float> LastLoadTime{0};
    std::atomic<float> LoadPercent{-1};

    ~TMADISLoaderThread() override { WaitFor(); }
    // One pass: the hour list, the station tables on the first pass, then the hour files.
    void Pass();

protected:
    void Execute() override;

private:
    bool firstPass_ = true;
};

// Starts the loader while madisOn is set, or asks the running one for one more pass.
void StartMADISLoader();
// Waits for the loader and frees it (program end, tests).
void FreeMADISLoader();
