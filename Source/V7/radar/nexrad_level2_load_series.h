// The run-length Level II engine: a second, self-contained reader of whole Archive II files that
// keeps every cut of every moment as run-length-coded rays (runs of four or more zero gates left
// out) and expands sweeps into textures on demand; and the volume series that holds a list of such
// volumes with a cache of their sweep textures. The Level II test form is its only user; the main
// display reads volumes through the volume factory instead.
//
// Every length, pointer and count read from a file is checked against the bytes held: a damaged or
// forged file ends a walk or drops a radial, never reads outside its buffer.
#pragma once

#include "nexrad_common_level2.h"
#include "nexrad_level2.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct TZRK4NEXRADLevel2VolumeLoadInfo {
    std::string Path; // the Archive II file to load
};

class TZRK4NEXRADLevel2Volume {
public:
    // ---- file structures (big-endian in the file, converted on reading)

    struct TArchiveIIVolumeHeader {
        std::array<char, 9> tape_filename{};
        std::array<char, 3> ext_num{};
        uint32_t date_julian = 0; // days since 1970, day 1 = 1 January 1970
        uint32_t time_ms_mid = 0;
        std::array<char, 4> ICAO{};
    };

    // The volume coverage pattern's header (message 5 or 7), 22 bytes.
    struct TMsg5Header {
        uint16_t msg_size = 0; // halfwords of the pattern, header included
        uint16_t pattern_type = 0;
        uint16_t pattern_number = 0;
        uint16_t num_elev_cuts = 0;
        uint8_t vcp_version = 0;
        uint8_t cmg_num = 0;
        uint8_t doppler_vel_res = 0;
        uint8_t pulse_width = 0;
        uint32_t reserved1 = 0;
        uint16_t vcp_sequencing = 0;
        uint16_t vcp_supp_data = 0;
        uint16_t reserved2 = 0;
    };

    // One cut of the pattern, 46 bytes.
    struct TMsg5ElevCutData {
        uint16_t elev_angle = 0;
        uint8_t ch_config = 0;
        uint8_t waveform_type = 0;
        uint8_t superres_ctrl = 0;
        uint8_t surv_prf_num = 0;
        uint16_t surv_prf_pulses_per_rad = 0;
        uint16_t azm_rate = 0;
        int16_t ref_t = 0, vel_t = 0, sw_t = 0, zdr_t = 0, phi_t = 0, rho_t = 0;
        uint16_t s1_edge_angle = 0, s1_dopp_prf_num = 0, s1_dopp_prf_pulses_per_rad = 0;
        uint16_t supp_data = 0;
        uint16_t s2_edge_angle = 0, s2_dopp_prf_num = 0, s2_dopp_prf_pulses_per_rad = 0;
        uint16_t ebc_angle = 0;
        uint16_t s3_edge_angle = 0, s3_dopp_prf_num = 0, s3_dopp_prf_pulses_per_rad = 0;
        uint16_t reserved = 0;

        float GetAngle() const;              // degrees: elev_angle x 180 / 32768
        float GetAzimuthRate() const;        // degrees per second
        std::string GetWaveformType() const; // "SZCS", "CD", "B", ...
    };

    // The message 31 data header up to the radial constants' pointer (44 bytes), and the block
    // pointers after it.
    struct TMsg31Header {
        std::array<char, 4> radar_id{};
        uint32_t ray_time = 0;
        uint16_t ray_date = 0;
        uint16_t azm_num = 0;
        float azm = 0;
        uint8_t compression_code = 0;
        uint8_t spare = 0;
        uint16_t radial_len = 0;
        uint8_t azm_res = 0; // 1 = 0.5 degree, 2 = 1 degree
        uint8_t radial_status = 0;
        uint8_t elev_num = 0;
        uint8_t sector_cut_num = 0;
        float elev = 0;
        uint8_t radial_spot_blanking = 0;
        uint8_t azm_indexing_mode = 0;
        uint16_t data_block_count = 0;
        uint32_t vol_const = 0;
        uint32_t elev_const = 0;
        uint32_t radial_const = 0;
        std::vector<uint32_t> more_ptrs; // pointers of the blocks after the first three

        // Pointer i counting the volume, elevation and radial constants' pointers as 0..2; 0 when
        // the radial has no such block.
        uint32_t GetBlockPtr(int i) const;
    };

    struct TMsg31DataVolumeDataConstants {
        char data_block_type = 0;
        std::array<char, 3> data_name{};
        uint16_t data_block_size = 0;
        uint8_t version_num_maj = 0;
        uint8_t version_num_min = 0;
        float lat = 0, lon = 0;
        int16_t height_site_m = 0;
        uint16_t height_feedhorn_m = 0;
        float cal_const = 0, shv_tx_pow_horiz = 0, pow_vert = 0, sys_diff_refl = 0, initial_sys_diff_phase = 0;
        uint16_t vcp_num = 0;
        uint16_t proc_stat = 0;
        uint16_t zdr_bias_est_w_mean = 0;
    };

    struct TMsg31DataRadialDataConstants {
        char data_block_type = 0;
        std::array<char, 3> data_name{};
        uint16_t data_block_size = 0;
        uint16_t unambig_range = 0;
        float noise_lev_horiz = 0, noise_lev_vert = 0;
        uint16_t nyquist_vel = 0;
        uint16_t radial_flags = 0;
        float cal_const_horiz = 0, cal_const_vert = 0;
    };

    struct TMsg31DataGenericMomentDataBlockHeader {
        char data_block_type = 0;
        std::array<char, 3> data_name{};
        uint32_t reserved = 0;
        uint16_t gate_count = 0;
        int16_t first_gate = 0; // m
        int16_t gate_size = 0;  // m
        int16_t threshold = 0;
        int16_t snr_threshold = 0;
        uint8_t controlflag = 0;
        uint8_t datasize_bits = 0;
        float scale = 0;
        float addoffset = 0;
        uint32_t offset = 0;                // of the block, from the message 31 data header
        uint32_t first_moment_gate_ptr = 0; // offset + 28
    };

    // ---- the engine's own records

    struct TVolumeMetadata {
        TDateTime BaseTimeUTC = 0; // of the volume header; -1 without one
        TDateTime FirstSweepTime = 0;
        TDateTime LastSweepTime = 0;
        bool CompleteVolume = false;
        TArchiveIIVolumeHeader ArchiveHeader;
        uint16_t FirstSweepTimeHash = 0; // low 16 bits of FirstSweepTime in Unix seconds
        uint16_t AVSETCode = 0;
        uint16_t RDABuildNumber = 0;
        uint16_t VCPCode = 0; // of message 2
        TMsg5Header VCPHeader;
        int32_t LastCompleteElevIdx = -1;
        std::vector<TMsg5ElevCutData> VCPDataElevsMeta;
        std::vector<float> VCPDataElevs;          // GetAngle of each cut
        std::vector<uint8_t> ElevsMomentsPresent; // per cut: bit m when moment m has data
        uint8_t VolumeMomentsPresent = 0;

        void Clear();
    };

    struct TLDMCompressedRecord {
        size_t Start = 0;      // of the bzip2 data in the file
        size_t FileLength = 0; // compressed length
        size_t OutSize = 0;
        std::vector<uint8_t> OutData;
        void Free();
    };

    struct TVolumeCutRayMetadata {
        float Azm = 0;
        uint16_t AzmNum = 0;
        uint16_t JulianDate = 0;
        uint32_t MsecsSinceMidnight = 0;
        TDateTime ComputeDateTime() const;
        int64_t UnixSeconds() const;
    };

    struct TVolumeCutMetadata {
        TVolumeCutRayMetadata LastRay;
        TVolumeCutRayMetadata FirstRay;
        TMsg31Header FirstRayHeader;
        TMsg31DataVolumeDataConstants VOLConsts;
        TMsg31DataRadialDataConstants RADConsts;
        TMsg31DataGenericMomentDataBlockHeader GenericDataMomentFirstBlock;
        bool IsNonEmpty() const { return FirstRay.AzmNum != 0; }
        bool IsIncomplete() const { return LastRay.AzmNum == 0; }
    };

    // The gates of one ray: runs of four or more zero gates as (first gate, length) pairs, and the
    // other gate values in order.
    template <typename T> struct TVolumeCutRayRLEData {
        std::vector<std::pair<uint16_t, uint16_t>> ZeroRuns;
        std::vector<T> BaseData;
    };

    // The rays of one moment's cut, at most as many as the store was set up for.
    struct TVolumeCutSweepRLEData {
        uint16_t RayIdx = 0; // rays stored
        uint16_t Gates = 0;  // gates per ray
        uint16_t MaxRays = 0;
        bool Is16Bit = false;
        std::vector<TVolumeCutRayRLEData<uint8_t>> Rays8Bit;
        std::vector<TVolumeCutRayRLEData<uint16_t>> Rays16Bit;

        bool Ready() const { return MaxRays > 0; }
        void Init(uint16_t gates, uint16_t rays, bool sixteenBit);
        // One ray from its gate bytes (16-bit values big-endian); at most Gates gates are kept, and a
        // ray past MaxRays is dropped.
        void IngestRay8Bit(std::span<const uint8_t> gates);
        void IngestRay16Bit(std::span<const uint8_t> gates);
        // RayIdx rows of Gates values (host order for 16-bit), zero-filled where runs were left out.
        void Expand(std::vector<uint8_t> &out) const;
    };

    struct TVolumeCutsData {
        std::vector<TVolumeCutSweepRLEData> RLEData;
        std::vector<TVolumeCutMetadata> Metadata;
    };

    // ---- the volume

    TVolumeMetadata Metadata;
    std::vector<TVolumeCutsData> MomentsData; // one per moment 0..6 once the cut list is known
    size_t FileProgress = 0;
    std::shared_mutex DecompressedRecordsLock;
    std::vector<TLDMCompressedRecord> DecompressedRecords;

    static constexpr size_t MaxRecords = 300;

    // Loads and parses the file; failures are log lines, never raised.
    explicit TZRK4NEXRADLevel2Volume(const TZRK4NEXRADLevel2VolumeLoadInfo &loadInfo);
    ~TZRK4NEXRADLevel2Volume();
    TZRK4NEXRADLevel2Volume(const TZRK4NEXRADLevel2Volume &) = delete;
    TZRK4NEXRADLevel2Volume &operator=(const TZRK4NEXRADLevel2Volume &) = delete;

    // Distinct elevations of the moment's complete cuts, in cut order.
    void GetAvailableTilts(uint8_t moment, std::vector<float> &tilts) const;
    // Index of a moment name ("REF" .. "CFP", exact), 0 for any other name.
    static uint8_t GetMomentIdxFromMomentStr(const std::string &name);
    // Non-empty cuts of the moment within 0.05 degree of the elevation, split-cut duplicates left
    // out unless asked for.
    void GetScans(uint8_t moment, std::vector<uint8_t> &cuts, bool includeSplitCuts, float canonicalElev) const;
    void GetScanHashes(uint8_t moment, std::vector<TZRK4NEXRADLevel2SweepHash> &keys, bool includeSplitCuts,
                       float canonicalElev) const;
    // Reflectivity of a cut whose surveillance scan repeats in a Doppler cut at the same elevation.
    bool IsSplitCut(uint8_t moment, uint8_t cut) const;
    void GetProjection(uint8_t moment, uint8_t cut, TZRK4RadarProjection *projection) const;
    void GetRenderInfo(TZRK4NEXRADLevel2SweepRenderInfo &info, uint8_t moment, uint8_t cut) const;
    // The cut expanded into rays x gates values; rays is negative for 16-bit data. False (buffer
    // empty) when the cut holds no rays.
    bool GetSweepData(std::vector<uint8_t> &buffer, int &rays, uint8_t cut, uint8_t moment, int &gates) const;
    // Makes the texture of a cut (its previous content released first); nothing without a texture.
    void SweepDataToTexture(TDirect3DManagedTexture *texture, uint8_t moment, uint8_t cut) const;

    // The cut store of a moment and cut, nil out of range.
    const TVolumeCutSweepRLEData *CutStore(uint8_t moment, uint8_t cut) const;
    const TVolumeCutMetadata *CutMetadata(uint8_t moment, uint8_t cut) const;
    uint16_t CutCount() const { return static_cast<uint16_t>(Metadata.VCPDataElevs.size()); }

private:
    void Load(const std::string &path);
    void LoadLDMRecords(const std::vector<uint8_t> &file);
    void LoadUncompressed(const std::vector<uint8_t> &file);
    // A metadata frame (message 2, 5 or 7) whose header lies at `header`.
    void ProcessMetadataMessage(std::span<const uint8_t> bytes, size_t header, uint8_t type);
    void SizeMomentsData();
    // Walks the messages of a buffer from the header at `from`; with radialsOnly only messages 31
    // stop the walk at a size of 0 or 65535.
    void WalkRadials(std::span<const uint8_t> bytes, size_t from, bool radialsOnly);
    void IngestMessage31(std::span<const uint8_t> bytes, size_t header, uint16_t msgSize);
    void Finish();
};

// One entry of the volume list; nil entries are passed over.
using TZRK4NEXRADLevel2VolumeList = std::vector<std::unique_ptr<TZRK4NEXRADLevel2Volume>>;
using TZRK4NEXRADLevel2SweepTextureCache =
    std::unordered_map<TZRK4NEXRADLevel2SweepHash, TZRK4NEXRADLevel2SweepTextureResource,
                       TZRK4NEXRADLevel2SweepHashHasher>;

// The loaded volumes and the textures of their sweeps. VolsMREW guards Vols, SweepTexsMREW guards
// SweepTexs; no thread holds both. The list of files and the collection info (AvailableTilts and
// TimeRange) are read and written under InfoLock.
struct TZRK4NEXRADLevel2VolumeSeries {
    std::atomic<int32_t> SweepsFreed{0};
    std::atomic<int32_t> SweepsAllocated{0};
    std::shared_mutex SweepTexsMREW;
    std::unique_ptr<TZRK4NEXRADLevel2SweepTextureCache> SweepTexs; // nil before Construct, after Free
    std::shared_mutex VolsMREW;
    std::unique_ptr<TZRK4NEXRADLevel2VolumeList> Vols; // nil before Construct, after Free
    std::vector<float> AvailableTilts;                 // distinct reflectivity tilts, ascending
    std::pair<TDateTime, TDateTime> TimeRange{0, 0};   // first sweep of the first volume, last of the last
    std::vector<std::string> Files;                    // the Archive II files Construct loads, in order
    mutable std::mutex InfoLock;

    TZRK4NEXRADLevel2VolumeSeries() = default;
    TZRK4NEXRADLevel2VolumeSeries(const TZRK4NEXRADLevel2VolumeSeries &) = delete;
    TZRK4NEXRADLevel2VolumeSeries &operator=(const TZRK4NEXRADLevel2VolumeSeries &) = delete;
    ~TZRK4NEXRADLevel2VolumeSeries();

    // Creates the texture cache and the volume list and loads the files (a loaded series is freed
    // first). The loading thread.
    void Construct();
    // Rebuilds TimeRange and AvailableTilts and tells the test form. The loading thread.
    void UpdateCollectionInfo();
    // Fills a render series with the sweeps of a moment at a tilt (the form's thread).
    void FillSweepRenderSeries(TZRK4NEXRADLevel2SweepRenderSeries *rs, uint8_t momentIdx, float canonicalElev);
    // Drops textures unused for more than 5000 ms (rendering thread).
    void CheckSweepTexs();
    // Frees the texture cache and the volume list.
    void Free();

    // Copies of the collection info and the file list.
    void GetCollectionInfo(std::vector<float> &tilts, std::pair<TDateTime, TDateTime> &range) const;
    void SetFiles(std::vector<std::string> files);
    std::vector<std::string> GetFiles() const;
    size_t CachedTextureCount();
};

extern TZRK4NEXRADLevel2VolumeSeries Level2VolumeSeries;

// The Archive II volumes in a folder (files that begin with a volume header or a bzip2 stream), by
// name.
std::vector<std::string> ListLevel2ArchiveFiles(const std::string &folder);

// Calls of the engine into the Level II test form while one exists. The form fills them when it
// is created and empties them when it goes; the engine calls them from any thread (the form queues
// the work to its own thread), never after they were emptied.
struct TNEXRADLevel2TestFormHooks {
    std::function<void(const std::string &)> Log;
    std::function<void()> UpdateUI;
    std::function<void(bool reqSwitch)> LoadLevel2Product;
    // Status panels 0 and 1.
    std::function<void(const std::string &, const std::string &)> Status;
};
void SetNEXRADLevel2TestFormHooks(TNEXRADLevel2TestFormHooks hooks);
// Each runs the hook when it is set; false when it is not.
bool NEXRADLevel2TestFormLog(const std::string &text);
bool NEXRADLevel2TestFormUpdateUI();
bool NEXRADLevel2TestFormLoadProduct(bool reqSwitch);
bool NEXRADLevel2TestFormStatus(const std::string &panel0, const std::string &panel1);
