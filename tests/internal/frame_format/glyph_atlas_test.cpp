// The glyph atlas held without the host: every block it takes comes from the services it was
// given and goes back to them, its warnings reach them, and without services it uses the C
// library and stays silent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "frame_format/glyph_atlas.h"

namespace
{

// Blocks handed out and not yet given back. This state is global because the services are plain
// functions without a context argument. blocks_taken only counts upwards during a test, so it also
// shows blocks that were taken and already released.
std::set<void *> live_blocks;
size_t blocks_taken = 0;
std::vector<std::string> warnings;

void *allocate_counted(size_t size)
{
    void *block = std::calloc(1, size);
    live_blocks.insert(block);
    ++blocks_taken;
    return block;
}

void release_counted(void *block)
{
    // erase returns 0 for a block that is unknown or was already released, so this catches both a
    // foreign pointer and a double release.
    EXPECT_EQ(live_blocks.erase(block), 1u) << "a block the services did not hand out";
    std::free(block);
}

void keep_warning(const char *message)
{
    // The text is copied, so the message need not outlive the call.
    warnings.emplace_back(message);
}

constexpr glyph_atlas_services COUNTED = {allocate_counted, release_counted, keep_warning};

class glyph_atlas_services_test : public testing::Test
{
  protected:
    void SetUp() override
    {
        // The globals outlive each test, so what one leaves behind would otherwise be counted in
        // the next.
        live_blocks.clear();
        blocks_taken = 0;
        warnings.clear();
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
        ASSERT_EQ(FT_New_Face(library, KELVANE_TEST_FONT, 0, &face), 0) << KELVANE_TEST_FONT;
    }
    void TearDown() override
    {
        // TearDown runs even when an ASSERT ended SetUp early, so the face may still be null. It
        // is released before the library it belongs to. The leak check works because the tests
        // free their atlas in their own body.
        if (face)
            FT_Done_Face(face);
        FT_Done_FreeType(library);
        EXPECT_TRUE(live_blocks.empty()) << live_blocks.size() << " blocks were not released";
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

TEST_F(glyph_atlas_services_test, every_block_comes_from_the_services_and_goes_back)
{
    glyph_atlas *atlas = create_glyph_atlas(face, 30, &COUNTED);
    ASSERT_NE(atlas, nullptr);
    EXPECT_TRUE(live_blocks.count(atlas)) << "the record itself";
    EXPECT_TRUE(live_blocks.count(atlas->pixels));
    const size_t after_preload = live_blocks.size();
    // The two blocks not meant here are the record and the pixels, checked just above.
    EXPECT_GT(after_preload, 2u) << "cells and advance pages of the pre-load set";

    // A glyph beyond plain ASCII brings a cell and an advance page of its own.
    cache_text_glyphs(atlas, U"\u00e9\u0141", nullptr);
    EXPECT_GT(live_blocks.size(), after_preload);
    reset_glyph_cache(atlas);
    EXPECT_EQ(live_blocks.size(), after_preload) << "the reset gives back what it forgets";

    free_glyph_atlas(atlas);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(glyph_atlas_services_test, a_record_of_the_callers_own_holds_an_atlas_too)
{
    // The member in front puts the atlas at an address that was never returned by an allocator, so
    // releasing the atlas record itself would go wrong here.
    struct larger_record {
        int before;
        glyph_atlas atlas;
    };
    auto *record = static_cast<larger_record *>(std::calloc(1, sizeof(larger_record)));
    start_glyph_atlas(&record->atlas, face, 20, &COUNTED);
    EXPECT_NE(glyph_cell_of(&record->atlas, U'7'), nullptr);
    // This gives back what the atlas took but not the record, which stays the caller's to free.
    // With create_glyph_atlas the record is a service block too, and free_glyph_atlas returns
    // both.
    end_glyph_atlas(&record->atlas);
    EXPECT_EQ(record->atlas.pixels, nullptr);
    EXPECT_TRUE(live_blocks.empty());
    std::free(record);
}

TEST_F(glyph_atlas_services_test, a_full_atlas_warns_through_the_services_once)
{
    glyph_atlas *atlas = create_glyph_atlas(face, 30, &COUNTED);
    // With the pen on the last row, a new glyph of this size has no room. The two calls use
    // different characters, so each has to be rendered, and only the first may warn.
    atlas->pen_y = ATLAS_HEIGHT - 1;
    cache_text_glyphs(atlas, U"\u00e9", nullptr);
    cache_text_glyphs(atlas, U"\u00e8", nullptr);
    EXPECT_EQ(warnings, std::vector<std::string>{"Out of space trying to render glyphs"});
    free_glyph_atlas(atlas);
}

TEST_F(glyph_atlas_services_test, without_services_the_c_library_serves_and_nothing_is_said)
{
    glyph_atlas *atlas = create_glyph_atlas(face, 30, nullptr);
    ASSERT_NE(atlas->pixels, nullptr);
    EXPECT_NE(glyph_cell_of(atlas, U'F'), nullptr);
    atlas->pen_y = ATLAS_HEIGHT - 1;
    cache_text_glyphs(atlas, U"\u00e9", nullptr);
    // The full atlas is noted even when there is no service to tell.
    EXPECT_TRUE(atlas->full_reported);
    free_glyph_atlas(atlas);
    EXPECT_EQ(blocks_taken, 0u);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(glyph_atlas_services_test, pixels_revision_moves_only_when_pixels_change)
{
    glyph_atlas *atlas = create_glyph_atlas(face, 30, &COUNTED);
    const uint64_t fresh = atlas->pixels_revision;
    EXPECT_GT(fresh, 0u) << "a copy made before the pre-load set is stale";
    cache_text_glyphs(atlas, U"Frame: 12", nullptr);
    EXPECT_EQ(atlas->pixels_revision, fresh) << "every glyph was cached already";
    cache_text_glyphs(atlas, U"\u00e9", nullptr);
    EXPECT_GT(atlas->pixels_revision, fresh);
    const uint64_t added = atlas->pixels_revision;
    reset_glyph_cache(atlas);
    // A reset moves the revision onwards and not back to its earlier value, so a copy of the
    // pixels taken before the reset is recognised as stale.
    EXPECT_GT(atlas->pixels_revision, added);
    free_glyph_atlas(atlas);
}

} // namespace
