// The wiping allocation functions keep the C functions' contract.
#include <gtest/gtest.h>

#include <cstring>
#include <malloc.h>
#include <string>

#include "base/wipe.h"

namespace {

TEST(WipingRealloc, KeepsTheContentsWhetherTheBlockGrowsOrFits) {
    auto* block = static_cast<char*>(base::wipingMalloc(16));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "0123456789abcdef", 16);
    // Within what the block holds: the same block.
    const std::size_t held = malloc_usable_size(block);
    EXPECT_EQ(base::wipingRealloc(block, held), block);
    // Past it: a new block with the same first bytes.
    auto* grown = static_cast<char*>(base::wipingRealloc(block, held + 4096));
    ASSERT_NE(grown, nullptr);
    EXPECT_GE(malloc_usable_size(grown), held + 4096);
    EXPECT_EQ(std::string(grown, 16), "0123456789abcdef");
    // Size 0 frees; a null block is a fresh one.
    EXPECT_EQ(base::wipingRealloc(grown, 0), nullptr);
    void* fresh = base::wipingRealloc(nullptr, 32);
    ASSERT_NE(fresh, nullptr);
    EXPECT_GE(malloc_usable_size(fresh), 32u);
    base::wipingFree(fresh);
    base::wipingFree(nullptr);
}

TEST(WipingCopies, StrdupCopiesWithTheTerminatorAndCallocZeroes) {
    char* copy = base::wipingStrdup("refresh-token");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "refresh-token");
    base::wipingFree(copy);
    auto* zeroed = static_cast<unsigned char*>(base::wipingCalloc(8, 4));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(zeroed[i], 0);
    }
    base::wipingFree(zeroed);
}

}  // namespace
