/*
 * Drives one overlay instance through the module's own callbacks and gives tests an independent
 * measure to compare it with. Values travel from an overlay_settings into the shared settings
 * object, and reach the instance when it is created or updated; ticks and renders then work on
 * that record. The glyph helpers ask FreeType directly, so they follow whatever size the face has
 * at the time. The accessors read the record without checking it, so create has to come first.
 */
#include "overlay_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

overlay_settings frame_line_at(long long font_size)
{
    overlay_settings values;
    values.font_size = font_size;
    return values;
}

// A failed load returns all zeros; a failed render still keeps the advance, which is read
// beforehand. A character the font lacks has index 0 and yields the font's missing-glyph shape.
reference_glyph render_reference_glyph(FT_Face face, wide_char character)
{
    reference_glyph glyph;
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, character), FT_LOAD_DEFAULT) != 0)
        return glyph;
    const FT_GlyphSlot slot = face->glyph;
    // Advances come in 1/64 pixel, and the shift drops the fraction: 1184 becomes 18.
    glyph.advance = static_cast<int32_t>(slot->advance.x >> 6);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return glyph;
    glyph.width = slot->bitmap.width;
    glyph.height = slot->bitmap.rows;
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    // Rows may be padded: with width 5 and pitch 8, row 2 starts at byte 16 and 5 bytes are taken.
    const size_t stride = static_cast<size_t>(std::abs(slot->bitmap.pitch));
    for (uint32_t row = 0; row < glyph.height; ++row) {
        const uint8_t *source = slot->bitmap.buffer + row * stride;
        glyph.bitmap.insert(glyph.bitmap.end(), source, source + glyph.width);
    }
    return glyph;
}

// Advances of 10 and 10, a line feed, then 15 give lines of 20 and 15, hence 20.
uint32_t reference_width(FT_Face face, const std::u32string &text)
{
    uint32_t width = 0;
    uint32_t line = 0;
    for (wide_char character : text) {
        if (character == U'\n') {
            line = 0;
            continue;
        }
        line += static_cast<uint32_t>(render_reference_glyph(face, character).advance);
        width = std::max(width, line);
    }
    return width;
}

void overlay_fixture::SetUp()
{
    host_fixture::SetUp();
    settings = host_make_settings();
}

void overlay_fixture::TearDown()
{
    // The instance goes before the unload, because FreeType's faces do not outlive their library.
    if (record)
        frame_source_destroy(record);
    record = nullptr;
    obs_module_unload();
    settings.reset();
    host_fixture::TearDown();
}

void overlay_fixture::create(const overlay_settings &values)
{
    write_settings(values);
    record = static_cast<frame_source *>(frame_source_create(settings.get(), nullptr));
    ASSERT_NE(record, nullptr);
}

// The size must fit 16 bits. Atlas and overlay both record it so that they agree, and old pixels
// and cells are dropped together.
void overlay_fixture::size_face(uint32_t pixels)
{
    glyph_atlas *atlas = record->overlay.atlas;
    ASSERT_NE(atlas, nullptr);
    ASSERT_EQ(FT_Set_Pixel_Sizes(atlas->face, 0, pixels), 0);
    atlas->font_size = static_cast<uint16_t>(pixels);
    record->overlay.font_size = static_cast<uint16_t>(pixels);
    std::memset(atlas->pixels, 0, size_t{ATLAS_WIDTH} * ATLAS_HEIGHT);
    reset_glyph_cache(atlas);
    record->overlay.line_height = atlas->preload_line_height;
}

void overlay_fixture::write_settings(const overlay_settings &values)
{
    obs_data_set_bool(settings.get(), "showframe", values.show_frame);
    obs_data_set_bool(settings.get(), "showts", values.show_time);
    obs_data_set_int(settings.get(), "fontsize", values.font_size);
    obs_data_set_int(settings.get(), "color", values.color);
    obs_data_set_bool(settings.get(), "outline", values.outline);
    obs_data_set_bool(settings.get(), "shadow", values.shadow);
}

void overlay_fixture::update()
{
    frame_source_update(record, settings.get());
}

void overlay_fixture::apply(const overlay_settings &values)
{
    write_settings(values);
    update();
}

void overlay_fixture::tick(int frames)
{
    for (int frame = 0; frame < frames; ++frame)
        frame_source_video_tick(record, 1.0f / 30.0f);
}

void overlay_fixture::render()
{
    host_video_render(frame_source_video_render, record);
}

std::u32string overlay_fixture::text() const
{
    return record->overlay.text ? std::u32string(record->overlay.text) : std::u32string();
}

// The old text is freed and the new one allocated with the host's allocator, with one extra
// element for the terminating zero that text() stops at. Measured sizes and vertices stay as they
// were.
void overlay_fixture::set_text(const std::u32string &characters)
{
    bfree(record->overlay.text);
    record->overlay.text =
        static_cast<wide_char *>(bmalloc(sizeof(wide_char) * (characters.size() + 1)));
    std::copy(characters.begin(), characters.end(), record->overlay.text);
    record->overlay.text[characters.size()] = 0;
}

const glyph_cell *overlay_fixture::cell_of(wide_char character) const
{
    const glyph_atlas *atlas = record->overlay.atlas;
    if (!atlas)
        return nullptr;
    const FT_UInt index = FT_Get_Char_Index(atlas->face, character);
    // Slots are keyed by glyph index, not character code, so the bound is checked before the
    // lookup.
    return index < GLYPH_SLOT_COUNT ? atlas->slots[index] : nullptr;
}

size_t overlay_fixture::warnings_of(const std::string &text) const
{
    const std::vector<std::string> warnings = host_log_texts(LOG_WARNING);
    return static_cast<size_t>(std::count(warnings.begin(), warnings.end(), text));
}

// Each call refills the same view, so an earlier result changes too. The arrays still belong to
// the instance and must not be freed through it.
gs_vb_data *overlay_fixture::vertex_data() const
{
    const overlay_state &overlay = record->overlay;
    if (!overlay.points)
        return nullptr;
    vertex_view_coordinates = {};
    // Two floats per vertex: vertex 3 has its coordinates at elements 6 and 7.
    vertex_view_coordinates.width = 2;
    vertex_view_coordinates.array = overlay.coordinates;
    vertex_view = {};
    vertex_view.num = overlay.vertex_count;
    vertex_view.points = overlay.points;
    vertex_view.colors = overlay.colors;
    vertex_view.num_tex = 1;
    vertex_view.tvarray = &vertex_view_coordinates;
    return &vertex_view;
}

std::vector<std::pair<std::string, bool>> overlay_fixture::bool_writes() const
{
    std::vector<std::pair<std::string, bool>> writes;
    for (const host_settings_write &write : host_bool_writes())
        writes.emplace_back(write.key, write.bool_value);
    return writes;
}

// Settings and record are checked separately, since a written setting does not reach the record
// until an update.
void overlay_fixture::expect_display_off() const
{
    EXPECT_FALSE(obs_data_get_bool(settings.get(), "showframe"));
    EXPECT_FALSE(obs_data_get_bool(settings.get(), "showts"));
    EXPECT_FALSE(record->overlay.show_frame);
    EXPECT_FALSE(record->overlay.show_time);
}
