// Shared by the unit tests of the module, the instance life and the settings: a fixture that keeps
// the module-wide FreeType library from one test out of the next, instances that destroy
// themselves, and a count of the FreeType calls that own the library and the faces.
#pragma once

#include <memory>

#include "host_standin.h"

#include "module/module.h"
#include "source/frame_source.h"

// The host finds these two by name; the module declares them only where it defines them.
MODULE_EXPORT void obs_module_set_pointer(obs_module_t *module);
MODULE_EXPORT uint32_t obs_module_ver(void);

// FreeType calls the plug-in made since the last reset (freetype_calls.cpp wraps them at link
// time and forwards them to the real library).
struct freetype_call_counts {
    int library_inits = 0;
    int library_releases = 0;
    FT_Library last_released_library = nullptr;
    int faces_opened = 0;
    int faces_released = 0;
    // Calls made while the module's FreeType lock was free.
    int calls_without_lock = 0;
};

freetype_call_counts freetype_calls();
void reset_freetype_calls();
// While set, FT_Init_FreeType fails the way it does without memory: an error and a null library.
void fail_freetype_init(bool fail);

class unit_fixture : public host_fixture
{
  protected:
    void SetUp() override
    {
        host_fixture::SetUp();
        reset_freetype_calls();
        fail_freetype_init(false);
    }

    void TearDown() override
    {
        const freetype_call_counts calls = freetype_calls();
        EXPECT_EQ(calls.faces_opened, calls.faces_released)
            << "FreeType faces were not released with FT_Done_Face";
        EXPECT_EQ(calls.calls_without_lock, 0)
            << "FreeType's library or a face was opened or closed without the module's lock";
        // The library belongs to the module and outlives every instance; releasing it here makes
        // each test start from a freshly loaded module.
        obs_module_unload();
        fail_freetype_init(false);
        host_fixture::TearDown();
    }
};

struct instance_release {
    void operator()(frame_source *record) const
    {
        frame_source_destroy(record);
    }
};
// An instance destroyed when it goes out of scope, before the fixture looks for leaks.
using instance = std::unique_ptr<frame_source, instance_release>;

inline instance create_instance(obs_data_t *settings)
{
    return instance(static_cast<frame_source *>(frame_source_create(settings, nullptr)));
}
