// Shared by the overlay tests: one Kelvane instance on the host stand-in, made from settings a
// test chooses, and FreeType's own rendering of a glyph to hold the overlay's atlas and geometry
// against.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host_standin.h"

#include "module/module.h"
#include "overlay/overlay.h"
#include "source/frame_source.h"

// The overlay settings as a user sets them; the LSL side stays unlinked.
struct overlay_settings {
    bool show_frame = true;
    bool show_time = false;
    long long font_size = 30;
    long long color = 0xFFFFFFFFLL;
    bool outline = false;
    bool shadow = false;
};

overlay_settings frame_line_at(long long font_size);

// What FreeType renders for one character at the face's current size: the bitmap's size, its
// rows packed without padding, its placement and the advance in whole pixels.
struct reference_glyph {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t advance = 0;
    std::vector<uint8_t> bitmap;
};

reference_glyph render_reference_glyph(FT_Face face, wide_char character);
// The width of the longest line by FreeType's advances; every element but the line feed counts.
uint32_t reference_width(FT_Face face, const std::u32string &text);

class overlay_fixture : public host_fixture
{
  protected:
    void SetUp() override;
    // Destroys the instance and releases the module's FreeType library, so that every test
    // starts from a freshly loaded module.
    void TearDown() override;

    // Writes the settings as user values, then creates the instance (which runs the update).
    void create(const overlay_settings &values = {});
    void write_settings(const overlay_settings &values);
    void update();
    // write_settings, then update.
    void apply(const overlay_settings &values);
    void tick(int frames = 1);
    void render();
    // Sizes the face to more pixels than the settings can ask for (the update holds "fontsize"
    // to 1 to 100) and starts a fresh glyph cache at that size, as a configuration would; for the
    // atlas's own limits. Whether a full atlas was reported stays as the configuration left it.
    void size_face(uint32_t pixels);

    // The record's text as a string, and a replacement for it in the host's memory.
    std::u32string text() const;
    void set_text(const std::u32string &characters);

    // The cached cell of a character's glyph, or null.
    const glyph_cell *cell_of(wide_char character) const;
    // How often this text was logged at LOG_WARNING since the log was last cleared.
    size_t warnings_of(const std::string &text) const;
    // The vertices the last tick wrote, in the shape of a vertex buffer's data (a view of the
    // instance's own arrays); null before the first text.
    gs_vb_data *vertex_data() const;
    // The instance's glyph atlas (null while the overlay is off).
    overlay_atlas *atlas() const
    {
        return record->overlay.atlas;
    }
    // The settings' bool writes since they were last cleared, as (key, value), in order.
    std::vector<std::pair<std::string, bool>> bool_writes() const;
    // Both display settings read false and both display flags are clear.
    void expect_display_off() const;

    host_settings settings;
    frame_source *record = nullptr;

  private:
    mutable gs_vb_data vertex_view{};
    mutable gs_tvertarray vertex_view_coordinates{};
};

constexpr const char *OUT_OF_SPACE = "Out of space trying to render glyphs";
constexpr const char *EFFECT_IS_NULL = " Kelvane draw effect is null";
