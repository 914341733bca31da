// Beam height, the volume coverage pattern table and the lock-free double buffer.
#include "radar/nexrad_common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

TEST(Level2Common, BeamHeightAtHalfDegreeAndHundredKilometres) {
    EXPECT_NEAR(ComputeBeamHeight(0.5f, 100.0f), 1.521f, 0.001f);
    EXPECT_FLOAT_EQ(ComputeBeamHeight(0.0f, 0.0f), 0.0f);
}

TEST(Level2Common, VCPLookups) {
    struct Case {
        uint8_t vcp;
        float elevation;
        int cuts;
        float duration;
    };
    // Pattern 90 is not in the table, so its lookups must give zero cuts and zero duration.
    const Case cases[] = {
        {12, 0.5f, 2, 17.12f}, {121, 0.5f, 4, 19.28f}, {212, 0.5f, 2, 21.3f},
        {35, 6.4f, 1, 20.0f},  {90, 0.5f, 0, 0.0f},    {21, 1.45f, 2, 31.93f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.vcp));
        EXPECT_EQ(CountNEXRADVCPCutsAtElevation(c.vcp, c.elevation), c.cuts);
        EXPECT_FLOAT_EQ(GetNEXRADVCPCutDuration(c.vcp, c.elevation), c.duration);
    }
    EXPECT_FLOAT_EQ(GetNEXRADVCPTopElevation(35), 6.4f);
    EXPECT_FLOAT_EQ(GetNEXRADVCPTopElevation(212), 19.5f);
    EXPECT_EQ(GetNEXRADVCPTopElevation(90), 0.0f);

    std::span<const TNEXRADVCPCut> cuts;
    // Starting at -1 shows that the lookup writes the count itself.
    int count = -1;
    EXPECT_TRUE(GetNEXRADVCPDefinition(121, cuts, count));
    EXPECT_EQ(count, 20);
    EXPECT_EQ(cuts[2].Waveform, "CD");
    EXPECT_FLOAT_EQ(cuts[16].Elevation, 6.0f);
    // cuts and count still hold pattern 121's result here, so a failed lookup has to clear both.
    EXPECT_FALSE(GetNEXRADVCPDefinition(90, cuts, count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(cuts.empty());

    const int expectedCounts[][2] = {{11, 16},  {12, 17},  {21, 11},  {31, 8},   {32, 7},  {35, 12},
                                     {121, 20}, {211, 16}, {212, 17}, {215, 18}, {221, 11}};
    for (auto [vcp, n] : expectedCounts) {
        GetNEXRADVCPDefinition(static_cast<uint8_t>(vcp), cuts, count);
        EXPECT_EQ(count, n) << vcp;
    }
}

TEST(Level2Common, ResourceAlternatorSwitchesOncePerRequest) {
    TZRK4ResourceAlternator<std::vector<int>> alt;
    // Plain copies of both pointers, kept to tell the buffers apart after the alternator exchanges
    // them.
    std::vector<int> *render = alt.pRender;
    std::vector<int> *work = alt.pWork;
    EXPECT_EQ(render, &alt.R1);
    EXPECT_EQ(work, &alt.R2);

    alt.CheckSwitch(); // nothing requested
    EXPECT_EQ(alt.pRender.load(), render);

    alt.pWork.load()->push_back(7);
    alt.RequestSwitch();
    // Requests don't add up: if they were counted, the second CheckSwitch below would swap back.
    alt.RequestSwitch();
    alt.CheckSwitch();
    EXPECT_EQ(alt.pRender.load(), work);
    EXPECT_EQ(alt.pRender.load()->front(), 7);
    alt.CheckSwitch(); // the second request was the same one
    EXPECT_EQ(alt.pRender.load(), work);

    // ForceSwitch swaps without a request, so two calls cancel out and a third puts the first
    // buffer back in front.
    alt.ForceSwitch();
    alt.ForceSwitch();
    EXPECT_EQ(alt.pRender.load(), work);
    alt.ForceSwitch();
    EXPECT_EQ(alt.pRender.load(), render);
    EXPECT_EQ(alt.pWork.load(), work);
}

TEST(Level2Common, ResourceAlternatorHandsOverWholeValuesAcrossThreads) {
    TZRK4ResourceAlternator<std::vector<int>> alt;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int v = 1; v <= 2000; ++v) {
            // A pending request means the work buffer is already on offer to the renderer, so the
            // producer waits before filling again.
            while (alt.SwitchFlag.load() != 0)
                std::this_thread::yield();
            auto *w = alt.pWork.load();
            w->assign(64, v);
            alt.RequestSwitch();
        }
        done = true;
    });
    int last = 0;
    // done can be set while the last request is still pending, so the loop also waits for the flag
    // to clear.
    while (!done || alt.SwitchFlag.load()) {
        alt.CheckSwitch();
        const auto *r = alt.pRender.load();
        if (!r->empty()) {
            EXPECT_TRUE(std::all_of(r->begin(), r->end(), [&](int x) { return x == r->front(); }));
            // Equal values are allowed because the renderer may read the same buffer several times
            // between switches.
            EXPECT_GE(r->front(), last);
            last = r->front();
        }
    }
    producer.join();
}

TEST(Level2Common, AProducerThatFillsAgainWithdrawsTheRequestNotYetTaken) {
    TZRK4ResourceAlternator<std::vector<int>> alt;
    std::vector<int> *work = alt.pWork;
    EXPECT_FALSE(alt.WithdrawSwitch()); // nothing requested: nothing to take back
    work->push_back(1);
    alt.RequestSwitch();
    EXPECT_TRUE(alt.WithdrawSwitch());
    alt.CheckSwitch(); // the renderer finds no request
    EXPECT_EQ(alt.pWork.load(), work);

    // Refilling without end while the renderer switches: every value the renderer takes is whole.
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int v = 1; v <= 3000; ++v) {
            // Withdrawing comes before the write, so the renderer can't switch to a half-filled
            // buffer. pWork is loaded afterwards because a switch may just have changed it.
            alt.WithdrawSwitch();
            // Lengths run from 16 to 65 (v = 49 gives 65, v = 50 gives 16), so the vector's size
            // changes along with its contents.
            alt.pWork.load()->assign(size_t(16 + v % 50), v);
            alt.RequestSwitch();
        }
        done = true;
    });
    while (!done) {
        alt.CheckSwitch();
        const auto *r = alt.pRender.load();
        if (!r->empty()) {
            EXPECT_TRUE(std::all_of(r->begin(), r->end(), [&](int x) { return x == r->front(); }));
        }
    }
    producer.join();
}

// Index 17 is one past the last name and gives an empty string. TJUA shows that a leading T alone
// doesn't make a TDWR site.
TEST(Level2Common, ProductNamesAndTDWRRule) {
    EXPECT_EQ(NEXRADLevel2ProductName(0), "Reflectivity");
    EXPECT_EQ(NEXRADLevel2ProductName(16), "Downdraft Gust Potential");
    EXPECT_EQ(NEXRADLevel2ProductName(17), "");
    EXPECT_TRUE(IsTDWRSite("TSTL"));
    EXPECT_FALSE(IsTDWRSite("TJUA"));
    EXPECT_FALSE(IsTDWRSite("KLOT"));
}
