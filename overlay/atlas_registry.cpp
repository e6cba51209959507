// The glyph atlases of the module, one per font file and pixel size. Instances of one size hold
// the same glyphs (the pre-load set and the few characters of their lines), so they share one
// atlas, its face and its texture instead of each keeping 4 MiB of pixels and a texture of its
// own; the first user builds it, the last one frees it. The host creates, updates and destroys
// instances on different threads, so the list has a lock of its own.
#include "overlay/overlay.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "module/module.h"

namespace
{

struct shared_atlas {
    overlay_atlas *atlas;
    std::string font_path;
    uint16_t font_size;
    uint32_t users;
};

std::mutex registry_mutex;
std::vector<shared_atlas> registry;

// The atlas's memory comes from the host's allocator, which counts its blocks (the host reports
// what is left at exit), and its warnings go to the host's log.
void *allocate_host_zeroed(size_t size)
{
    return bzalloc(size);
}

void release_host_block(void *block)
{
    bfree(block);
}

void warn_in_host_log(const char *message)
{
    blog(LOG_WARNING, "%s", message);
}

constexpr glyph_atlas_services HOST_GLYPH_SERVICES = {allocate_host_zeroed, release_host_block,
                                                      warn_in_host_log};

// A face can open and still yield no pixels (a file cut short loses its glyph table, and FreeType
// then gives every glyph an empty outline without an error). Such a font draws nothing, so it is
// named, with the first error FreeType gives for the pre-load characters, if any.
void check_font_renders(glyph_atlas *atlas, const char *font_path)
{
    bool cached = false;
    for (const glyph_cell *cell : atlas->slots) {
        if (!cell)
            continue;
        if (cell->width > 0 && cell->height > 0)
            return;
        cached = true;
    }
    if (!cached)
        return;

    const char *reason = "no error reported, but every glyph is empty";
    for (const wide_char *element = PRELOAD_CHARACTERS; *element; ++element) {
        FT_Error error =
            FT_Load_Glyph(atlas->face, FT_Get_Char_Index(atlas->face, *element), FT_LOAD_DEFAULT);
        if (!error)
            error = FT_Render_Glyph(atlas->face->glyph, FT_RENDER_MODE_NORMAL);
        if (error) {
            reason = font_error_text(error);
            break;
        }
    }
    blog(LOG_WARNING, "Kelvane: the font %s renders no glyph: %s", font_path, reason);
}

} // namespace

overlay_atlas *acquire_shared_atlas(const char *font_path, uint16_t font_size, FT_Error *error)
{
    *error = 0;
    std::lock_guard<std::mutex> lock(registry_mutex);
    for (shared_atlas &entry : registry) {
        if (entry.font_size == font_size && entry.font_path == font_path) {
            ++entry.users;
            return entry.atlas;
        }
    }

    FT_Face face = nullptr;
    *error = open_font_face(font_path, 0, &face);
    if (*error || !face) {
        if (face)
            close_font_face(face);
        return nullptr;
    }
    auto *atlas = static_cast<overlay_atlas *>(bzalloc(sizeof(overlay_atlas)));
    start_glyph_atlas(atlas, face, font_size, &HOST_GLYPH_SERVICES);
    // A size the face refused leaves it unsized, which empties its glyphs for another reason.
    if (atlas->sized)
        check_font_renders(atlas, font_path);
    registry.push_back({atlas, font_path, font_size, 1});
    return atlas;
}

bool shared_atlas_matches(const overlay_atlas *atlas, const char *font_path, uint16_t font_size)
{
    if (!atlas)
        return false;
    std::lock_guard<std::mutex> lock(registry_mutex);
    for (const shared_atlas &entry : registry) {
        if (entry.atlas == atlas)
            return entry.font_size == font_size && entry.font_path == font_path;
    }
    return false;
}

void release_shared_atlas(overlay_atlas *atlas)
{
    if (!atlas)
        return;
    {
        std::lock_guard<std::mutex> lock(registry_mutex);
        const auto entry =
            std::find_if(registry.begin(), registry.end(), [atlas](const shared_atlas &candidate) {
                return candidate.atlas == atlas;
            });
        if (entry == registry.end() || --entry->users > 0)
            return;
        registry.erase(entry);
    }
    // No instance holds it any more, so no render can be drawing with its texture.
    if (atlas->texture) {
        obs_enter_graphics();
        gs_texture_destroy(atlas->texture);
        obs_leave_graphics();
        atlas->texture = nullptr;
    }
    FT_Face face = atlas->face;
    end_glyph_atlas(atlas);
    bfree(atlas);
    close_font_face(face);
}

size_t shared_atlas_count()
{
    std::lock_guard<std::mutex> lock(registry_mutex);
    return registry.size();
}
