// A process whose first use of the bitbase is kpkSave: the save generates the
// tables before it writes them.

#include <gtest/gtest.h>

#include "export/export.h"
#include "support/md5.h"
#include "support/temp_dir.h"
#include "tables.h"

namespace {

TEST(SaveFirst, SaveBeforeAnyGenerationWritesTheCompleteTable) {
    ASSERT_FALSE(static_cast<bool>(kpkGenerated));
    ASSERT_EQ(bitCount(kpkTable, 0, kpkTableEntries), 0);

    TempDir dir;
    const WorkingDirectory cd(dir.path);
    ASSERT_EQ(kpkSave("kpk.dat"), 1);
    EXPECT_TRUE(static_cast<bool>(kpkGenerated));
    EXPECT_EQ(md5Hex(readFile(dir / "kpk.dat")), "20c64d27ac476cf5250de43c01139d95");
    EXPECT_EQ(md5Hex(readFile(dir / "kpk_table.c")), "b4ccd2cc95598a325b4c60c114d1737a");
}

}  // namespace
