// Level III products cut short by a failed transfer: a file that holds less than the length its
// message header gives is a cut product, however much of it still decodes, never one read as whole.
#include "level3_test_support.h"

#include <gtest/gtest.h>

using namespace level3_test;

namespace {

nexrad_l3::ReadResult Read(const std::vector<uint8_t> &bytes, TNEXRADLevel3Message &m) {
    return ReadNEXRADLevel3Message(bytes, m);
}

// Every product and status message of the fixtures, cut at each sixteenth of the message past its
// headers and one byte before its end: the headers are kept and the product is marked cut. (Cuts
// inside the headers fail without them.)
TEST(Level3Cut, EveryCutCopyIsMarkedCut) {
    size_t products = 0;
    for (const auto &name : AllFixtures()) {
        if (name.starts_with("truncated-real/"))
            continue; // published cut short, with their header lengths mended to the bytes kept
        SCOPED_TRACE(name);
        const auto whole = Fixture(name);
        TNEXRADLevel3Message m;
        const auto res = Read(whole, m);
        ASSERT_TRUE(res.ok) << res.error;
        EXPECT_FALSE(res.cut);
        // A product compressed as a whole is cut inside its zlib stream, which does not inflate;
        // a free-text message has no message header of its own.
        const size_t length = static_cast<size_t>(std::max(m.message_header.length, 0));
        if (res.zlibWrapped || res.productOffset + length > whole.size())
            continue;
        ++products;
        const size_t headers = m.message_header.code == 2 ? 18 + 98 : 18 + 102;
        if (length <= headers)
            continue; // headers only
        std::vector<size_t> cuts{res.productOffset + length - 1};
        for (size_t k = 0; k < 16; ++k)
            cuts.push_back(res.productOffset + headers + (length - headers) * k / 16);
        for (const size_t at : cuts) {
            SCOPED_TRACE("cut at " + std::to_string(at));
            TNEXRADLevel3Message cut;
            const auto cutRes = Read({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at)}, cut);
            EXPECT_FALSE(cutRes.ok);
            EXPECT_TRUE(cutRes.cut);
            EXPECT_TRUE(cutRes.headersRead);
            EXPECT_EQ(cutRes.error, "the product is cut short: the message header gives " + std::to_string(length) +
                                        " bytes, the file holds " + std::to_string(at - res.productOffset));
            EXPECT_EQ(cut.message_header.code, m.message_header.code);
            EXPECT_EQ(cut.product_description.product_code, m.product_description.product_code);
        }
    }
    EXPECT_GE(products, 80u);
}

// A storm tracking product cut inside its tabular alphanumeric block still holds every text line of
// its graphic block, as the whole file does; it is marked cut all the same.
TEST(Level3Cut, ProductCutInItsTabularBlock) {
    const auto whole = Fixture("KLSX_SDUS33_NSTLSX_202112110215");
    TNEXRADLevel3Message w;
    ASSERT_TRUE(Read(whole, w).ok);
    const size_t tabular = 30 + static_cast<size_t>(w.product_description.offset_tabular) * 2;
    ASSERT_LT(tabular + 1000, whole.size());
    TNEXRADLevel3Message m;
    const auto res = Read({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(tabular + 1000)}, m);
    EXPECT_FALSE(res.ok);
    EXPECT_TRUE(res.cut);
    EXPECT_TRUE(res.warnings.empty());
    EXPECT_FALSE(m.text_data.empty());
    EXPECT_EQ(m.text_data, w.text_data);
}

} // namespace
