// Level II records and volumes: every archive generation of the fixtures, the upstream expected
// values, display conversions and the product list.
#include "level2_test_support.h"

#include <cmath>
#include <cstring>
#include <map>

using namespace level2_test;

namespace {

// Sweeps of a volume as consecutive radials with one elevation number.
struct SweepFacts {
    int elevNum;
    int radials;
    float firstAzimuth;
    float elevation;
};

std::vector<SweepFacts> Sweeps(const TNEXRADLevel2Volume &v) {
    std::vector<SweepFacts> out;
    for (const auto &r : v.messageGroups) {
        const auto &h = r.dataHeader31;
        if (out.empty() || out.back().elevNum != h.elev_num)
            out.push_back({h.elev_num, 0, h.azm, h.elev});
        ++out.back().radials;
    }
    return out;
}

std::vector<uint8_t> Message(const std::string &name) {
    return ReadFile(Fixture("nexrad-l2-records/" + name));
}

// Offset of a moment block's gate data inside a message 31 (from the message's first byte).
size_t GateDataOffset(const TNEXRADLevel2Record &r, int moment) {
    return NEXRADLevel2MessageBodyOffset + r.MomentHeader(moment).offset;
}

} // namespace

TEST(Level2Volume, EveryArchiveGenerationDecodes) {
    struct Case {
        const char *file;
        int vcp;
        size_t sweeps;
        bool legacy;
    };
    const Case cases[] = {
        {"nexrad-l2/KTLX19910605_162126.gz", 21, 0, true},      // ARCHIVE2, message 1
        {"nexrad-l2/KABR20050101_000745.gz", 32, 0, true},      // AR2V0001, message 1
        {"nexrad-l2/KTLX20100501_000444_V03.gz", 32, 7, false}, // gzip, uncompressed inside
        {"nexrad-l2/KLSX20130206_175044_V06.gz", 32, 7, false},
        {"nexrad-l2/KDMX20250101_225441_V06", 31, 8, false},         // bzip2 LDM records
        {"nexrad-l2/Level2_TSTL_20220213_2357.ar2v", 90, 16, false}, // TDWR
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        auto v = DecodeArchive(ReadFile(Fixture(c.file)));
        ASSERT_TRUE(v->hasStream);
        if (c.legacy) {
            // Message 1 radials are read by the record class but not kept in a volume.
            EXPECT_TRUE(v->messageGroups.empty());
            EXPECT_TRUE(v->scannedProducts.empty());
            TNEXRADLevel2Record first;
            int frame = 0;
            while (first.Create(v->Stream(), 0, frame++) && first.header.msg_type != 1) {
            }
            ASSERT_EQ(first.header.msg_type, 1);
            EXPECT_EQ(first.dataHeader1.vol_cpat, c.vcp);
            EXPECT_TRUE(first.hasReflectData);
            std::vector<uint8_t> gates;
            EXPECT_EQ(first.ReadData(v->Stream(), 1, false, gates), first.dataHeader1.num_refl);
            continue;
        }
        EXPECT_EQ(v->vcp, c.vcp);
        EXPECT_EQ(Sweeps(*v).size(), c.sweeps);
        EXPECT_FALSE(v->scannedProducts.empty());
        EXPECT_FALSE(v->vcp_structure.empty());
        EXPECT_EQ(v->messageGroups.back().dataHeader31.radial_status, 4);
    }
}

TEST(Level2Volume, TdwrVolumeHoldsItsMessages) {
    // Upstream: the TSTL file loads with 5763 messages (the empty frames of the metadata record
    // not counted): 5760 radials, 2 status messages and the coverage pattern.
    auto v = DecodeArchive(ReadFile(Fixture("nexrad-l2/Level2_TSTL_20220213_2357.ar2v")));
    EXPECT_EQ(v->messageGroups.size(), 5760u);
    EXPECT_EQ(v->message_offset31 + int64_t(v->recno) * NEXRADLevel2FrameSize, int64_t(v->Stream().size()));
    int messages = 0;
    int64_t offset31 = 0;
    for (int frame = 0;; ++frame) {
        TNEXRADLevel2Record r;
        if (!r.Create(v->Stream(), offset31, frame))
            break;
        if (r.header.msg_type == 31)
            offset31 += r.MessageLength() - NEXRADLevel2FrameSize;
        messages += r.header.msg_type != 0;
    }
    EXPECT_EQ(messages, 5763);
}

TEST(Level2Volume, TrimmedVolumesMatchUpstreamFirstRadials) {
    struct Case {
        const char *file;
        int vcp;
        float az[3];
        float el[3];
    };
    const Case cases[] = {
        {"KDMX20220305_232324.bin", 212, {155.22308f, 177.23694f, 192.23602f}, {0.6097412f, 0.52734375f, 0.8404541f}},
        {"KTLX20190525_222419.bin", 212, {99.21753f, 119.20441f, 137.21649f}, {0.28015137f, 0.43945313f, 0.69763184f}},
        {"KMKX20200115_150035.bin", 215, {221.24817f, 234.16809f, 248.2663f}, {0.36254883f, 0.48339844f, 0.7498169f}},
        {"KLWX20180302_115347.bin", 21, {301.2616f, 309.27063f, 319.30664f}, {0.6399536f, 0.45043945f, 1.2524414f}},
    };
    std::unique_ptr<TNEXRADLevel2Volume> kdmx;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        auto raw = ReadFile(Fixture(std::string("nexrad-l2-trimmed/") + c.file));
        // As stored, every control word is negative (a re-packed archive): the length is its
        // absolute value, and every record is read, as with the words made positive.
        auto asStored = DecodeArchive(raw);
        auto positive = DecodeArchive(WithPositiveLengths(raw));
        EXPECT_EQ(asStored->messageGroups.size(), positive->messageGroups.size());
        EXPECT_GE(asStored->messageGroups.size(), 3u * 720u);
        EXPECT_EQ(Sweeps(*asStored).size(), Sweeps(*positive).size());

        // Records of 120 radials: the metadata record and 13 more reach the third sweep.
        const auto offsets = RecordOffsets(raw, NEXRADLevel2VolumeHeaderSize);
        if (offsets.size() > 15)
            raw.resize(offsets[15]);
        auto v = DecodeArchive(WithPositiveLengths(raw));
        EXPECT_EQ(v->vcp, c.vcp);
        auto sweeps = Sweeps(*v);
        ASSERT_GE(sweeps.size(), 3u);
        for (int s = 0; s < 3; ++s) {
            EXPECT_FLOAT_EQ(sweeps[s].firstAzimuth, c.az[s]);
            EXPECT_FLOAT_EQ(sweeps[s].elevation, c.el[s]);
        }
        if (!kdmx)
            kdmx = std::move(v);
    }

    const auto &v = kdmx;
    auto sweeps = Sweeps(*v);
    ASSERT_EQ(sweeps.size(), 3u);
    EXPECT_EQ(sweeps[0].radials, 720);
    EXPECT_EQ(sweeps[1].radials, 720);
    const auto &r0 = v->messageGroups.front();
    EXPECT_FLOAT_EQ(r0.dataHeader31.azm, 155.22308f);
    EXPECT_EQ(r0.dataHeader31.azm_res, 1);
    EXPECT_TRUE(r0.hasHighResREFData && r0.hasHighResZDRData && r0.hasHighResPHIData && r0.hasHighResRHOData);
    EXPECT_FALSE(r0.hasHighResVELData || r0.hasHighResSWData);
    EXPECT_EQ(r0.highResREFDataHeader.gate_count, 1832);
    EXPECT_EQ(r0.highResZDRDataHeader.gate_count, 1192);
    EXPECT_EQ(r0.highResREFDataHeader.first_gate, 2125);
    EXPECT_EQ(r0.highResREFDataHeader.gate_size, 250);
    const auto &r720 = v->messageGroups[720];
    EXPECT_TRUE(r720.hasHighResVELData && r720.hasHighResSWData);
    EXPECT_EQ(r720.highResVELDataHeader.gate_count, 1192);
    EXPECT_NEAR(v->messageGroups[719].dataHeader31.azm, 154.68f, 0.005f);
}

TEST(Level2Volume, SingleMessagesMatchUpstream) {
    // Message 1 (legacy).
    auto m1 = Message("msg1_digital_radar_data_legacy.bin");
    TNEXRADLevel2Record r1;
    ASSERT_TRUE(r1.Create(m1, 0, 0));
    EXPECT_EQ(r1.header.msg_type, 1);
    EXPECT_EQ(r1.header.msg_size, 1208);
    EXPECT_EQ(r1.MessageLength(), 2432);
    const auto &d = r1.dataHeader1;
    EXPECT_NEAR(d.azm * 180.0 / 32768.0, 21.92871, 1e-5);
    EXPECT_NEAR(d.elev * 180.0 / 32768.0, 0.57128906, 1e-7);
    EXPECT_EQ(d.vol_cpat, 32);
    EXPECT_EQ(d.unam_rng, 4660);
    EXPECT_EQ(d.num_refl, 460);
    EXPECT_EQ(d.num_dop, 0);
    EXPECT_EQ(d.refl_size, 1000);
    EXPECT_EQ(d.dop_size, 250);
    EXPECT_EQ(d.ray_status, 3);
    EXPECT_TRUE(r1.hasReflectData);
    EXPECT_FALSE(r1.hasDopplerData);
    std::string name, units;
    r1.GetDatatypeName(1, name);
    r1.GetDatatypeUnits(1, units);
    EXPECT_EQ(name, "Reflectivity");
    EXPECT_EQ(units, "dBz");
    EXPECT_FLOAT_EQ(r1.GetDatatypeScaleFactor(4), 1.0f);
    EXPECT_FLOAT_EQ(r1.GetDatatypeAddOffset(4), -129.0f);

    // Message 5: pattern 212, 23 cuts; angles are code / 182.15.
    auto m5 = Message("msg5_volume_coverage_pattern.bin");
    auto m31 = Message("msg31_digital_radar_data_full.bin");
    TNEXRADLevel2Volume v(LdmForm({m5, m31}), "");
    ASSERT_EQ(v.vcp_structure.size(), 23u);
    const int codes[23] = {88, 88,  160, 160, 240, 240,  328,  440,  568,  728,  928, 88,
                           88, 160, 160, 240, 240, 1168, 1456, 1824, 2272, 2840, 3552};
    for (int i = 0; i < 23; ++i)
        EXPECT_FLOAT_EQ(v.vcp_structure[i].cut_elev, static_cast<float>(codes[i] / 182.15)) << i;
    EXPECT_EQ(v.vcp_structure[0].cut_type, "SZCS");
    EXPECT_EQ(v.vcp_structure[1].cut_type, "SZCD");
    EXPECT_EQ(v.vcp_structure[6].cut_type, "B");
    EXPECT_EQ(v.vcp_structure[22].cut_type, "CDX");

    // Message 31.
    ASSERT_EQ(v.messageGroups.size(), 1u);
    const auto &r = v.messageGroups[0];
    EXPECT_FLOAT_EQ(r.dataHeader31.azm, 155.22308f);
    EXPECT_FLOAT_EQ(r.dataHeader31.elev, 0.6097412f);
    EXPECT_EQ(std::string(r.dataHeader31.radar_id.data(), 4), "KDMX");
    EXPECT_EQ(r.vcp, 212);
    EXPECT_EQ(v.vcp, 212);
    EXPECT_EQ(r.MessageLength(), 9956);
    EXPECT_EQ(r.message_offset, 2432);

    // A cut whose angle code is 0 or negative is not listed; message 2 keeps no radial.
    auto m5b = m5;
    const size_t cut0 = NEXRADLevel2MessageBodyOffset + 22;
    m5b[cut0] = 0x80;
    m5b[cut0 + 1] = 0x10;
    const size_t cut1 = cut0 + 46;
    m5b[cut1] = 0;
    m5b[cut1 + 1] = 0;
    TNEXRADLevel2Volume v2(LdmForm({Message("msg2_rda_status_data.bin"), m5b}), "");
    EXPECT_EQ(v2.vcp_structure.size(), 21u);
    EXPECT_TRUE(v2.messageGroups.empty());
}

TEST(Level2Volume, ReadDataConvertsForDisplay) {
    auto m31 = Message("msg31_digital_radar_data_full.bin");
    TNEXRADLevel2Record probe;
    ASSERT_TRUE(probe.Create(m31, 0, 0));
    ASSERT_TRUE(probe.hasHighResREFData && probe.hasHighResPHIData && probe.hasHighResZDRData);
    ASSERT_EQ(probe.highResPHIDataHeader.datasize_bits, 16);

    // REF: codes 0 and 1 give 0, code 2 (-32 dBZ) must not wrap to 255, higher codes dBZ + 31.
    const size_t ref = GateDataOffset(probe, NEXRADMomentREF);
    const uint8_t refCodes[] = {0, 1, 2, 3, 4, 66, 130, 255};
    std::memcpy(&m31[ref], refCodes, sizeof refCodes);
    // PHI (16-bit): 0 and 1 kept, 2..1023 stretched over 16 bits; 256 is converted.
    const size_t phi = GateDataOffset(probe, NEXRADMomentPHI);
    const uint16_t phiCodes[] = {0, 1, 2, 256, 1023};
    for (int i = 0; i < 5; ++i) {
        m31[phi + 2 * i] = static_cast<uint8_t>(phiCodes[i] >> 8);
        m31[phi + 2 * i + 1] = static_cast<uint8_t>(phiCodes[i]);
    }
    TNEXRADLevel2Record r;
    ASSERT_TRUE(r.Create(m31, 0, 0));

    std::vector<uint8_t> data;
    ASSERT_EQ(r.ReadData(m31, 5, false, data), r.highResREFDataHeader.gate_count);
    const double scale = r.highResREFDataHeader.scale, offset = r.highResREFDataHeader.addoffset;
    ASSERT_EQ(scale, 2.0);
    ASSERT_EQ(offset, 66.0);
    const uint8_t refExpect[] = {0, 0, 0, 0, 0, 31, 63, 126}; // -0.5 rounds to 0 (ties to even)
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(data[i], refExpect[i]) << "code " << int(refCodes[i]);

    ASSERT_EQ(r.ReadData(m31, 9, false, data), 2 * r.highResPHIDataHeader.gate_count);
    uint16_t words[5];
    std::memcpy(words, data.data(), sizeof words);
    EXPECT_EQ(words[0], 0);
    EXPECT_EQ(words[1], 1);
    EXPECT_EQ(words[2], 2);
    EXPECT_EQ(words[3], static_cast<uint16_t>(std::nearbyint(254 / 1021.0 * 65533.0) + 2));
    EXPECT_EQ(words[4], 65535);

    // Velocity and correlation keep their codes.
    std::vector<uint16_t> codes;
    ASSERT_TRUE(r.ReadRawCodes(m31, 10, codes));
    ASSERT_EQ(r.ReadData(m31, 10, false, data), static_cast<int>(codes.size()));
    for (size_t i = 0; i < codes.size(); i += 97)
        EXPECT_EQ(data[i], codes[i]);

    // Gates that reach past the message are refused, not read.
    auto cut = m31;
    cut.resize(GateDataOffset(probe, NEXRADMomentREF) + 100);
    TNEXRADLevel2Record rc;
    ASSERT_TRUE(rc.Create(cut, 0, 0));
    EXPECT_EQ(rc.ReadData(cut, 5, false, data), -1);
}

TEST(Level2Volume, ZdrDisplayCodesRiseWithZdr) {
    // 16-bit ZDR (KDMX 2025) stretches -7.875..+7.9375 dB over the word; 8-bit ZDR (KLSX 2013)
    // keeps its codes, which rise with ZDR the same way.
    auto v16 = DecodeArchive(ReadFile(Fixture("nexrad-l2/KDMX20250101_225441_V06")));
    const auto &r16 = v16->messageGroups[v16->diffReflectHighResGroups.front()];
    ASSERT_EQ(r16.highResZDRDataHeader.datasize_bits, 16);
    std::vector<uint16_t> codes;
    std::vector<uint8_t> data;
    ASSERT_TRUE(r16.ReadRawCodes(v16->Stream(), 8, codes));
    ASSERT_EQ(r16.ReadData(v16->Stream(), 8, true, data), static_cast<int>(2 * codes.size()));
    const auto &h = r16.highResZDRDataHeader;
    for (size_t g = 0; g < codes.size(); ++g) {
        uint16_t w;
        std::memcpy(&w, &data[2 * g], 2);
        if (codes[g] < 2) {
            EXPECT_EQ(w, codes[g]);
            continue;
        }
        const double zdr = (codes[g] - h.addoffset) / h.scale;
        EXPECT_NEAR(w, std::clamp((zdr + 7.875) / 15.8125 * 65535.0, 0.0, 65535.0), 0.51) << g;
    }

    auto v8 = DecodeArchive(ReadFile(Fixture("nexrad-l2/KLSX20130206_175044_V06.gz")));
    const auto &r8 = v8->messageGroups[v8->diffReflectHighResGroups.front()];
    ASSERT_EQ(r8.highResZDRDataHeader.datasize_bits, 8);
    ASSERT_TRUE(r8.ReadRawCodes(v8->Stream(), 8, codes));
    ASSERT_EQ(r8.ReadData(v8->Stream(), 8, false, data), static_cast<int>(codes.size()));
    for (size_t g = 0; g < codes.size(); ++g)
        EXPECT_EQ(data[g], codes[g]);
}

// Each radial's moments are read with the scale and offset of their own block header. KCRP's Harvey
// volume (2017-08-26 04:41) stores velocity in 1 m/s steps (scale 1, offset 129): its codes 98..160
// are -31..+31 m/s and reach the display as the 0.5 m/s codes the palette, the probe and the
// dealiasing read (code = 2 x m/s + 129); the first radial's first gate, code 121, is -8 m/s (code
// 113). The clear-air KCRP volume of 2020 stores 0.5 m/s steps and keeps its codes.
TEST(Level2Volume, VelocityReadWithItsOwnScaleAndOffset) {
    struct TCase {
        const char *file;
        float scale, offset;
    };
    for (const TCase &c : {TCase{"KCRP20170826_044114_doppler05.bin", 1.0f, 129.0f},
                           TCase{"KCRP20200101_000431_first13records.bin", 2.0f, 129.0f}}) {
        auto v = DecodeArchive(WithPositiveLengths(ReadFile(fs::path(VIZ4_SOURCE_DIR) / "tests/radar/data" / c.file)));
        ASSERT_FALSE(v->velocityHighResGroups.empty()) << c.file;
        int radials = 0, gates = 0;
        std::vector<uint16_t> codes;
        std::vector<uint8_t> data;
        for (int g : v->velocityHighResGroups) {
            const auto &r = v->messageGroups[size_t(g)];
            const auto &h = r.highResVELDataHeader;
            ASSERT_EQ(h.scale, c.scale) << c.file;
            ASSERT_EQ(h.addoffset, c.offset) << c.file;
            ASSERT_TRUE(r.ReadRawCodes(v->Stream(), 6, codes));
            ASSERT_EQ(r.ReadData(v->Stream(), 6, false, data), int(codes.size()));
            for (size_t i = 0; i < codes.size(); ++i) {
                const double ms = (codes[i] - h.addoffset) / h.scale;
                const int expect = codes[i] < 2 ? codes[i] : int(std::clamp(std::lround(2 * ms + 129), 2L, 255L));
                if (data[i] != expect)
                    ADD_FAILURE() << c.file << " radial " << g << " gate " << i << " code " << codes[i] << " read "
                                  << int(data[i]) << ", " << ms << " m/s is code " << expect;
                gates += codes[i] >= 2;
            }
            if (++radials == 1 && c.scale == 1.0f) {
                EXPECT_EQ(codes[0], 121);
                EXPECT_EQ(data[0], 113);
            }
            if (HasFailure())
                return;
        }
        EXPECT_EQ(radials, 720) << c.file;
        EXPECT_GT(gates, 50000) << c.file;
    }
}

TEST(Level2Volume, ProductListOfASuperResolutionVolume) {
    auto v = DecodeArchive(ReadFile(Fixture("nexrad-l2/KDMX20250101_225441_V06")));
    ASSERT_EQ(v->vcp, 31);
    // VCP 31: split cuts at 0.5, 1.5 and 2.5 (surveillance REF ZDR PHI RHO, Doppler REF VEL SW),
    // then 3.5 and 4.5 with all six moments.
    std::map<int, int> perMoment;
    for (const auto &p : v->scannedProducts)
        ++perMoment[p.prodIndex];
    EXPECT_EQ(perMoment[NEXRADMomentREF], 8);
    EXPECT_EQ(perMoment[NEXRADMomentVEL], 5);
    EXPECT_EQ(perMoment[NEXRADMomentPHI], 5);

    const auto &first = v->scannedProducts.front();
    EXPECT_EQ(first.prodIndex, NEXRADMomentREF);
    EXPECT_EQ(first.rayRange, (TNEXRADIntPoint{0, 719}));
    EXPECT_TRUE(first.superres);
    EXPECT_FALSE(first.partial);
    EXPECT_FALSE(first.nonCSFlag);
    EXPECT_NEAR(first.canonicalElev, 88 / 182.15, 1e-5);
    EXPECT_DOUBLE_EQ(first.prodTime, TNEXRADLevel2Record::GetRayDateTimeFromHeader(v->messageGroups[719].dataHeader31));
    bool sawDoppler = false;
    for (const auto &p : v->scannedProducts)
        if (p.prodIndex == NEXRADMomentVEL && p.rayRange.X == 720) {
            sawDoppler = true;
            EXPECT_TRUE(p.nonCSFlag);
            EXPECT_EQ(p.rayRange.Y, 1439);
        }
    EXPECT_TRUE(sawDoppler);
    const auto &last = v->scannedProducts.back();
    EXPECT_FALSE(last.superres);
    EXPECT_EQ(last.rayRange.Y - last.rayRange.X, 359);

    // A super-resolution sweep that ends at azimuth number 719 is partial.
    auto stream = v->Stream().Flatten();
    stream.resize(static_cast<size_t>(v->messageGroups[719].message_offset));
    stream.insert(stream.begin(), 4, 0);
    TNEXRADLevel2Volume cut(TNEXRADLevel2Decompressed::FromFlat(stream), "");
    ASSERT_EQ(cut.messageGroups.size(), 719u);
    cut.ReinterpretVolumeProducts(-1);
    ASSERT_FALSE(cut.scannedProducts.empty());
    EXPECT_EQ(cut.scannedProducts.front().rayRange, (TNEXRADIntPoint{0, 718}));
    EXPECT_TRUE(cut.scannedProducts.front().partial);
}

TEST(Level2Volume, RecordIndexSideFiles) {
    TempFolder tmp;
    const std::string idx = tmp.File("a.raw.idx");
    const auto archive = ReadFile(Fixture("nexrad-l2/KDMX20250101_225441_V06"));
    auto out = DecompressArchiveRecords(archive, idx, false, true);
    // A short line is ignored when the index is read back.
    {
        std::ofstream f(idx, std::ios::app | std::ios::binary);
        f << "12,short\r\n";
    }
    TNEXRADLevel2Volume v(std::move(out), idx);
    const auto lines = RecordOffsets(archive, NEXRADLevel2VolumeHeaderSize).size();
    ASSERT_EQ(v.archiveIdx.size(), lines);
    EXPECT_EQ(v.archiveIdx[0], (TNEXRADIntPoint{1, 325888}));
    // Radials carry the index of the LDM record that holds them (0-based, metadata record 0).
    EXPECT_EQ(v.messageGroups.front().compression_block_idx, 1);
    EXPECT_EQ(v.messageGroups.back().compression_block_idx, static_cast<int>(lines) - 1);
    v.ReinterpretVolumeProducts(-1);
    EXPECT_EQ(v.scannedProducts.front().decompressionRecRange.X, 1);

    // The product index is written for a finished volume, 48 bytes per product.
    const std::string product = tmp.File("a.index");
    v.CreateProductIndex(product);
    auto bytes = ReadFile(product);
    ASSERT_EQ(bytes.size(), 48 * v.scannedProducts.size());
    auto rec = v.scannedProducts[1].Bytes();
    EXPECT_TRUE(std::equal(rec.begin(), rec.end(), bytes.begin() + 48));
    EXPECT_EQ(bytes[48 + 36], v.scannedProducts[1].sType.size());
    auto sum = TNEXRADLevel2Volume::ComputeProductInterpretationChecksum(v.scannedProducts[1], 3);
    ASSERT_EQ(sum.size(), 49u);
    EXPECT_EQ(sum.back(), 3);

    // An unfinished volume removes it; an input of four bytes removes the record index.
    v.messageGroups.back().dataHeader31.radial_status = 2;
    v.CreateProductIndex(product);
    EXPECT_FALSE(fs::exists(product));
    v.AddDecompressedRecords(TNEXRADLevel2Decompressed::FromFlat(std::vector<uint8_t>(4, 0)), false);
    EXPECT_FALSE(fs::exists(idx));
    EXPECT_TRUE(v.archiveIdx.empty());
}

TEST(Level2Volume, RayTimesAreUtcDateTimes) {
    TNEXRADLevel2Message31DataHeader h;
    h.ray_date = 1; // 1 January 1970
    h.ray_time = 43200000;
    EXPECT_DOUBLE_EQ(TNEXRADLevel2Record::GetRayDateTimeFromHeader(h), 25569.5);
}
