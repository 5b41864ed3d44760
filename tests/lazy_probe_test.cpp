// A process whose first use of the bitbase is kpkProbe: the probe generates
// the tables once and afterwards only reads them.

#include <gtest/gtest.h>

#include "tables.h"

namespace {

TEST(LazyProbe, FirstProbeGeneratesOnceAndLaterProbesReadTheTable) {
    ASSERT_FALSE(kpkGenerated);
    ASSERT_EQ(bitCount(kpkTable, 0, kpkTableEntries), 0);

    EXPECT_EQ(kpkProbe(white, sq("a1"), sq("a2"), sq("h8")), 1);
    EXPECT_TRUE(kpkGenerated);
    EXPECT_EQ(bitCount(kpkTable, 0, kpkTableEntries), 120769);
    EXPECT_EQ(kpkSelfCheck(), 1);

    // A later probe reads the table as it stands: another generation would
    // have put this bit back.
    const FlippedBit flip(kpkTable, kpkTableEntry(white, sq("a1"), sq("a2")), sq("h8"));
    EXPECT_EQ(kpkProbe(white, sq("a1"), sq("a2"), sq("h8")), 0);
    EXPECT_EQ(kpkProbe(white, sq("h1"), sq("h2"), sq("a8")), 0);  // the mirror image
}

}  // namespace
