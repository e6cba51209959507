// The instance's settings: the property sheet, and the LSL-side half of the update with the
// narrowing of the overlay's integers, for good and for bad input.
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "unit_fixture.h"

namespace
{

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Adds nothing to unit_fixture; TEST_F takes the suite name from the class, so this one groups the
// sheet's test apart from the updates below.
class property_sheet : public unit_fixture
{
};

// The matcher compares position by position, so a property that is moved, added or dropped fails
// here. The order matters beyond this test: the locale tests reach entries by index, 0 for
// "cntlist", 5 for "showts" and 10 for "link".
TEST_F(property_sheet, lists_the_entries_in_order)
{
    // Taken before the sheet is built, so the comparison at the end holds however many property
    // sets were alive already.
    const size_t sets_before = host_live_property_sets();
    // The host asks for the sheet of a type without an instance, so the record must not matter.
    obs_properties_t *properties = frame_source_get_properties(nullptr);
    // Stops the test here on null, as the next step reads the entries through this pointer.
    ASSERT_NE(properties, nullptr);

    EXPECT_THAT(
        host_property_entries(properties),
        ElementsAreArray({
            host_list_property("cntlist", "Frames to count", OBS_COMBO_TYPE_LIST,
                               OBS_COMBO_FORMAT_STRING,
                               {{"Recorded", "Recorded"}, {"Streamed", "Streamed"}}),
            host_bool_property("autostart", "Automatically start/stop"),
            host_text_property("name", "Name", OBS_TEXT_DEFAULT),
            host_text_property("id", "Id", OBS_TEXT_DEFAULT),
            host_bool_property("showframe", "Show frame"),
            host_bool_property("showts", "Show system time"),
            host_int_property("fontsize", "Font size", 1, 100, 1),
            host_color_property("color", "Text color"),
            host_bool_property("outline", "Text outline"),
            host_bool_property("shadow", "Text shadow"),
            host_bool_property("link", "Link"),
            host_bool_property("events", "Publish recording events"),
            host_int_property("unreachablestop", "Stop after consumers unreachable (s, 0 = never)",
                              0, 86400, 1),
            host_int_property("holdoff", "Consumer gap hold-off (s, 0 = none)", 0, 3600, 1),
            host_bool_property("showcode", "Show frame code"),
            host_int_property("codemodule", "Frame code module size", 1, 16, 1),
        }));

    // The caller owns the sheet it asked for. The count must be back at its starting value after
    // this, which also shows that building the sheet left no second set behind.
    obs_properties_destroy(properties);
    EXPECT_EQ(host_live_property_sets(), sets_before);
}

class settings_update : public unit_fixture
{
  protected:
    // GoogleTest builds a new fixture object for each test, so no setting carries over from one
    // test to the next. As a member it also outlives the instances that the test bodies hold as
    // locals.
    host_settings settings = host_make_settings();
};

// A text setting to write, or none to leave the key without a user value.
struct text_setting {
    // Null stands for no user value, while "" is a real, empty text; the two must stay apart
    // because they are expected to read differently.
    const char *value;

    // Rows are applied one after another to the same settings object, so a null value has to
    // remove what the row before wrote; doing nothing would leave that older text in place.
    void apply(obs_data_t *settings, const char *key) const
    {
        // Tests the pointer and not the text, so "" still goes through obs_data_set_string.
        if (value)
            obs_data_set_string(settings, key, value);
        else
            obs_data_unset_user_value(settings, key);
    }
};

// Runs the rows through one instance, so each update has to replace the texts the last one stored.
TEST_F(settings_update, stores_name_and_id_as_they_read)
{
    struct row {
        text_setting name;
        text_setting id;
        const char *stream_name;
        const char *stream_id;
    };
    // The unset row comes after rows that wrote values: reading "OBS" and "ID1" there shows that
    // the defaults come back once the user values are gone.
    const row rows[] = {
        {{"Camera 2"}, {"cam-2"}, "Camera 2", "cam-2"},
        // Empty text is a value like any other, not a reason to fall back to the defaults.
        {{""}, {""}, "", ""},
        {{nullptr}, {nullptr}, "OBS", "ID1"},
    };
    instance record = create_instance(settings.get());
    for (const row &r : rows) {
        // The null case needs its own word, because adding a null char pointer to a std::string is
        // undefined.
        SCOPED_TRACE(std::string("name ") + (r.name.value ? r.name.value : "(unset)"));
        r.name.apply(settings.get(), "name");
        r.id.apply(settings.get(), "id");
        frame_source_update(record.get(), settings.get());
        ASSERT_NE(record->lsl.stream_name, nullptr);
        ASSERT_NE(record->lsl.stream_id, nullptr);
        EXPECT_STREQ(record->lsl.stream_name, r.stream_name);
        EXPECT_STREQ(record->lsl.stream_id, r.stream_id);
    }
}

TEST_F(settings_update, keeps_name_and_id_when_the_settings_are_rewritten_after_the_update)
{
    // The host's UI thread rewrites the settings object while the graphics thread may still be
    // inside the update; a longer text takes a new block and frees the old one.
    obs_data_set_string(settings.get(), "name", "Camera 2");
    obs_data_set_string(settings.get(), "id", "cam-2");
    // Creation reads the settings, and no update follows the rewrite below, so the record must go
    // on holding the first texts from memory of its own.
    instance record = create_instance(settings.get());
    // Far longer than "Camera 2" and "cam-2", so the new text cannot fit where the old one was.
    const std::string longer(4096, 'x');
    obs_data_set_string(settings.get(), "name", longer.c_str());
    obs_data_set_string(settings.get(), "id", longer.c_str());
    // Checked before the texts are compared: a pointer into a freed block might still show the old
    // letters by chance, and reading it would be undefined.
    ASSERT_TRUE(host_is_live_block(record->lsl.stream_name));
    ASSERT_TRUE(host_is_live_block(record->lsl.stream_id));
    EXPECT_STREQ(record->lsl.stream_name, "Camera 2");
    EXPECT_STREQ(record->lsl.stream_id, "cam-2");
}

// The match is on the whole text and its case. "streamed", "STREAMED", "Streamed " with a trailing
// space, empty text and no value each count recorded frames.
TEST_F(settings_update, counts_streamed_frames_only_for_exactly_streamed)
{
    struct row {
        text_setting choice;
        bool streamed;
    };
    const row rows[] = {
        {{"Recorded"}, false}, {{"Streamed"}, true},  {{"streamed"}, false},  {{""}, false},
        {{nullptr}, false},    {{"STREAMED"}, false}, {{"Streamed "}, false},
    };
    instance record = create_instance(settings.get());
    for (const row &r : rows) {
        // The quotes around the value make the trailing space of "Streamed " visible in a failure
        // message.
        SCOPED_TRACE(std::string("cntlist ") +
                     (r.choice.value ? '"' + std::string(r.choice.value) + '"' : "(unset)"));
        // From the other mode each time, so that both flags have to be written.
        obs_data_set_string(settings.get(), "cntlist", r.streamed ? "Recorded" : "Streamed");
        frame_source_update(record.get(), settings.get());
        // Confirms that the opposite mode was really reached. For the row "streamed", the update
        // above selects STREAMING_OUTPUT, so the RECORDING_OUTPUT found below must come from the
        // row's own value and not from the row before.
        ASSERT_EQ(record->tick.counted == STREAMING_OUTPUT, !r.streamed);

        r.choice.apply(settings.get(), "cntlist");
        frame_source_update(record.get(), settings.get());
        // Compared with both constants, so a value equal to neither of them fails as well.
        EXPECT_EQ(record->tick.counted == STREAMING_OUTPUT, r.streamed);
        EXPECT_EQ(record->tick.counted == RECORDING_OUTPUT, !r.streamed);
    }
}

TEST_F(settings_update, reads_automatic_start)
{
    instance record = create_instance(settings.get());
    obs_data_set_bool(settings.get(), "autostart", true);
    frame_source_update(record.get(), settings.get());
    EXPECT_TRUE(record->tick.auto_start);

    obs_data_set_bool(settings.get(), "autostart", false);
    frame_source_update(record.get(), settings.get());
    EXPECT_FALSE(record->tick.auto_start);

    // Switched on again before the key is unset; otherwise the false at the end could be left over
    // from the step above and would not show that the default was read.
    obs_data_set_bool(settings.get(), "autostart", true);
    frame_source_update(record.get(), settings.get());
    obs_data_unset_user_value(settings.get(), "autostart");
    frame_source_update(record.get(), settings.get());
    EXPECT_FALSE(record->tick.auto_start);
}

// Builds the warning expected for a setting of the wrong type. Only the key gets quotes here, so
// callers quote string values themselves: "name", "the integer 5", "a string" and "\"OBS\"" give:
// Kelvane: the setting "name" holds the integer 5, not a string; using "OBS".
std::string wrong_type_line(const std::string &key, const std::string &found,
                            const std::string &type, const std::string &used)
{
    return "Kelvane: the setting \"" + key + "\" holds " + found + ", not " + type + "; using " +
           used;
}

TEST_F(settings_update, settings_of_the_wrong_type_read_as_their_defaults_and_say_so)
{
    // As a damaged scene file or a remote-control client could hand them to a new instance.
    obs_data_set_int(settings.get(), "name", 5);
    obs_data_set_bool(settings.get(), "id", true);
    obs_data_set_string(settings.get(), "link", "true");
    obs_data_set_int(settings.get(), "cntlist", 1);
    obs_data_set_string(settings.get(), "autostart", "true");
    obs_data_set_string(settings.get(), "showframe", "true");
    obs_data_set_int(settings.get(), "showts", 1);
    // The wrong values are in place before the instance exists, so creation itself has to cope
    // with them and still return a record.
    instance record = create_instance(settings.get());
    ASSERT_NE(record, nullptr);

    ASSERT_NE(record->lsl.stream_name, nullptr);
    ASSERT_NE(record->lsl.stream_id, nullptr);
    EXPECT_STREQ(record->lsl.stream_name, "OBS");
    EXPECT_STREQ(record->lsl.stream_id, "ID1");
    // "link" holds the text "true", which is not taken for the boolean, so no outlet is made.
    EXPECT_EQ(record->lsl.outlet, nullptr);
    EXPECT_TRUE(record->tick.counted == RECORDING_OUTPUT);
    EXPECT_FALSE(record->tick.counted == STREAMING_OUTPUT);
    EXPECT_FALSE(record->tick.auto_start);
    EXPECT_FALSE(record->overlay.show_frame);
    EXPECT_FALSE(record->overlay.show_time);
    // Both display settings read as false, the integer 1 of "showts" included, so the overlay
    // stays off and no face is needed.
    EXPECT_EQ(freetype_calls().faces_opened, 0);
    // In the order the settings are read, which is not the order they were written above;
    // ElementsAreArray would reject the same lines in another order.
    const std::vector<std::string> reports = {
        wrong_type_line("cntlist", "the integer 1", "a string", "\"Recorded\""),
        wrong_type_line("autostart", "the string \"true\"", "a boolean", "false"),
        wrong_type_line("name", "the integer 5", "a string", "\"OBS\""),
        wrong_type_line("id", "the boolean true", "a string", "\"ID1\""),
        wrong_type_line("showframe", "the string \"true\"", "a boolean", "false"),
        wrong_type_line("showts", "the integer 1", "a boolean", "false"),
        wrong_type_line("link", "the string \"true\"", "a boolean", "false"),
    };
    EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAreArray(reports));

    // Once: an update that changes nothing of them says nothing again; one that changes a wrong
    // value names the new one; one that puts a setting right forgets it.
    host_clear_log();
    frame_source_update(record.get(), settings.get());
    // The empty vector is spelled out with its type because ElementsAreArray cannot deduce an
    // element type from bare braces.
    EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAreArray(std::vector<std::string>{}));
    obs_data_set_int(settings.get(), "name", 6);
    obs_data_set_string(settings.get(), "id", "ID7");
    frame_source_update(record.get(), settings.get());
    // One line is expected from this update: "name" went from one wrong value to another, "id" is
    // now right, and the other five wrong settings were reported before and have not changed.
    EXPECT_THAT(
        host_log_texts(LOG_WARNING),
        ElementsAreArray({wrong_type_line("name", "the integer 6", "a string", "\"OBS\"")}));
    EXPECT_STREQ(record->lsl.stream_id, "ID7");
    host_clear_log();
    // A setting that was put right is reported again when it goes wrong again. "name" still holds
    // 6, which was already reported, so it stays silent.
    obs_data_set_bool(settings.get(), "id", false);
    frame_source_update(record.get(), settings.get());
    EXPECT_THAT(
        host_log_texts(LOG_WARNING),
        ElementsAreArray({wrong_type_line("id", "the boolean false", "a string", "\"ID1\"")}));
}

// Numbers in the reports are the ones given: a text stays a text, a float keeps its value where an
// integer cast would make it 0 or the smallest 64-bit integer.
struct wrong_number_case {
    const char *situation;
    const char *key;
    // A function and not a value, because each case writes its key with a different type of the
    // host's API.
    std::function<void(obs_data_t *)> write;
    std::string found;
    // What the overlay must hold after the update. The damaged setting falls back to its default,
    // 30 or opaque white, while the other one keeps the 40 or 0xFF0000FF it was given before.
    uint16_t font_size;
    uint32_t color;
};

TEST_F(settings_update, overlay_settings_of_the_wrong_type_are_named_with_the_value_given)
{
    // The colour's default as the report words it, in decimal and then in hexadecimal.
    const std::string white = "4294967295 (0xFFFFFFFF)";
    // The type decides, not the value: 4278190335.0 is exactly 0xFF0000FF, the colour already in
    // use, yet as a float it is refused and the text turns white. In the same way the text "40"
    // does not count as the size 40.
    const wrong_number_case cases[] = {
        {"font size as text", "fontsize",
         [](obs_data_t *s) { obs_data_set_string(s, "fontsize", "40"); }, "the string \"40\"", 30,
         0xFF0000FFu},
        {"huge font size", "fontsize",
         [](obs_data_t *s) { obs_data_set_double(s, "fontsize", 1e300); }, "the number 1e+300", 30,
         0xFF0000FFu},
        {"fractional font size", "fontsize",
         [](obs_data_t *s) { obs_data_set_double(s, "fontsize", 40.5); }, "the number 40.5", 30,
         0xFF0000FFu},
        {"colour as text", "color",
         [](obs_data_t *s) { obs_data_set_string(s, "color", "0xFF0000FF"); },
         "the string \"0xFF0000FF\"", 40, 0xFFFFFFFFu},
        {"colour as float", "color",
         [](obs_data_t *s) { obs_data_set_double(s, "color", 4278190335.0); },
         "the number 4278190335", 40, 0xFFFFFFFFu},
        {"colour as boolean", "color", [](obs_data_t *s) { obs_data_set_bool(s, "color", true); },
         "the boolean true", 40, 0xFFFFFFFFu},
    };
    for (const wrong_number_case &c : cases) {
        SCOPED_TRACE(c.situation);
        // Fresh settings for each case, so that a wrong value from the case before cannot add a
        // warning to this one.
        settings = host_make_settings();
        obs_data_set_bool(settings.get(), "showframe", true);
        obs_data_set_int(settings.get(), "fontsize", 40);
        obs_data_set_int(settings.get(), "color", 0xFF0000FF);
        obs_data_set_bool(settings.get(), "outline", true);
        obs_data_set_bool(settings.get(), "shadow", true);
        instance record = create_instance(settings.get());
        // Proves that the valid values were in use first, so the defaults checked below come from
        // the update. The margin is 6 with outline and shadow together.
        ASSERT_EQ(record->overlay.font_size, 40);
        ASSERT_EQ(record->overlay.effect_margin, 6u);

        c.write(settings.get());
        // Damaged in every case, next to the case's own key, so each update has three settings to
        // report.
        obs_data_set_string(settings.get(), "outline", "true");
        obs_data_set_int(settings.get(), "shadow", 1);
        // Drops the lines logged by the creation, so the list below is compared with those of the
        // update alone.
        host_clear_log();
        frame_source_update(record.get(), settings.get());

        // Turned into a std::string because comparing two char pointers would compare addresses
        // and not the texts.
        const bool font = std::string(c.key) == "fontsize";
        EXPECT_THAT(host_log_texts(LOG_WARNING),
                    ElementsAreArray(
                        {wrong_type_line(c.key, c.found, "an integer", font ? "30" : white),
                         wrong_type_line("outline", "the string \"true\"", "a boolean", "false"),
                         wrong_type_line("shadow", "the integer 1", "a boolean", "false")}));
        EXPECT_EQ(record->overlay.font_size, c.font_size);
        EXPECT_EQ(record->overlay.color_top, c.color);
        EXPECT_EQ(record->overlay.color_bottom, c.color);
        EXPECT_FALSE(record->overlay.outline);
        EXPECT_FALSE(record->overlay.shadow);
        // With outline and shadow both read as false, the margin has to shrink from 6 to 0 in the
        // same update.
        EXPECT_EQ(record->overlay.effect_margin, 0u);
        EXPECT_TRUE(record->overlay.show_frame);
        // Nothing is compared after this; it takes the fallback values through one tick and one
        // render.
        frame_source_video_tick(record.get(), 1.0f / 30.0f);
        host_video_render(frame_source_video_render, record.get());
    }
}

// A colour whose alpha byte is 0 draws nothing; said once per colour while the overlay is on.
TEST_F(settings_update, a_colour_that_draws_nothing_is_warned_about)
{
    // The input is 64 bits wide, as the host stores integers, so a value beyond 32 bits can be
    // tried too.
    struct colour_case {
        long long given;
        const char *line;
    };
    // The line names the number as given and the colour it became. Only the low 32 bits are kept,
    // so 4294967296, which is 0x100000000, becomes 0x00000000; 16777215 is white with a top byte
    // of 0.
    const colour_case cases[] = {
        {0, "Kelvane: the setting \"color\" 0 gives the colour 0x00000000, whose alpha is 0: "
            "the text is drawn fully transparent"},
        {0x00FFFFFF, "Kelvane: the setting \"color\" 16777215 gives the colour 0x00FFFFFF, "
                     "whose alpha is 0: the text is drawn fully transparent"},
        {0x100000000LL, "Kelvane: the setting \"color\" 4294967296 gives the colour "
                        "0x00000000, whose alpha is 0: the text is drawn fully transparent"},
    };
    for (const colour_case &c : cases) {
        SCOPED_TRACE(c.given);
        settings = host_make_settings();
        obs_data_set_int(settings.get(), "color", c.given);
        host_clear_log();
        instance record = create_instance(settings.get());
        // Off, the overlay draws nothing anyway.
        EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAreArray(std::vector<std::string>{}));

        // The colour stays as it was; switching the overlay on is enough to bring the warning.
        obs_data_set_bool(settings.get(), "showts", true);
        host_clear_log();
        frame_source_update(record.get(), settings.get());
        EXPECT_THAT(host_log_texts(LOG_WARNING), Contains(c.line));
        // Emptied before the repeated update, so an old line cannot be mistaken for a new one. The
        // log is not cleared again below: no alpha line is in it after this update, so the one
        // found at the end was logged later.
        host_clear_log();
        frame_source_update(record.get(), settings.get());
        EXPECT_THAT(host_log_texts(LOG_WARNING), Not(Contains(HasSubstr("alpha"))));
        // Opaque again, and then transparent again: said again.
        obs_data_set_int(settings.get(), "color", 0xFF000000LL);
        // This update, with opaque black, is what makes the same transparent colour count as new
        // afterwards.
        frame_source_update(record.get(), settings.get());
        obs_data_set_int(settings.get(), "color", c.given);
        frame_source_update(record.get(), settings.get());
        EXPECT_THAT(host_log_texts(LOG_WARNING), Contains(c.line));
    }
}

// The empty name and the link arrive in one update, so the outlet is asked for under the empty
// name. The update and a tick after it must both get through, and unlinking must leave no outlet.
TEST_F(settings_update, linking_with_an_empty_name_warns_and_goes_on)
{
    instance record = create_instance(settings.get());
    obs_data_set_string(settings.get(), "name", "");
    obs_data_set_bool(settings.get(), "link", true);
    host_clear_log();
    frame_source_update(record.get(), settings.get());

    EXPECT_STREQ(record->lsl.stream_name, "");
    EXPECT_FALSE(host_log_texts(LOG_WARNING).empty())
        << "a stream name liblsl refuses should leave a warning in the log";
    frame_source_video_tick(record.get(), 1.0f / 30.0f);

    obs_data_set_bool(settings.get(), "link", false);
    frame_source_update(record.get(), settings.get());
    EXPECT_EQ(record->lsl.outlet, nullptr);
}

// The two settings are narrowed differently. The size is held to its range before it becomes 16
// bits wide: 65566 gives 100, where plain truncation would give a believable 30. The colour keeps
// its low 32 bits: 0x1FF00FF00 becomes 0xFF00FF00, and -1 becomes 0xFFFFFFFF.
TEST_F(settings_update, holds_font_size_to_1_to_100_and_narrows_colour_to_32_bits)
{
    struct row {
        long long fontsize;
        uint16_t font_size;
        long long color;
        uint32_t stored_color;
    };
    // The host's API takes any 64-bit value; narrowed as it stands, -1 would ask for a face
    // 65535 pixels high and 65536 for one of no size.
    const row rows[] = {
        {30, 30, 0xFFFFFFFFLL, 0xFFFFFFFFu},
        {1, 1, 0x1FF00FF00LL, 0xFF00FF00u},
        {100, 100, -0x100000000LL + 0x7F, 0x7Fu},
        {0, 1, 0x100000000LL, 0u},
        {-1, 1, -1, 0xFFFFFFFFu},
        {101, 100, 0xFF0000FFLL, 0xFF0000FFu},
        {65536, 100, 0xFF0000FFLL, 0xFF0000FFu},
        {65536 + 30, 100, 0xFF0000FFLL, 0xFF0000FFu},
        {100000, 100, 0xFF0000FFLL, 0xFF0000FFu},
        {1LL << 40, 100, 0xFF0000FFLL, 0xFF0000FFu},
        {LLONG_MIN, 1, 0xFF0000FFLL, 0xFF0000FFu},
    };
    // The overlay must be on, since the last check of each row reads the face through the atlas.
    obs_data_set_bool(settings.get(), "showframe", true);
    instance record = create_instance(settings.get());
    for (const row &r : rows) {
        SCOPED_TRACE("fontsize " + std::to_string(r.fontsize) + ", color " +
                     std::to_string(r.color));
        obs_data_set_int(settings.get(), "fontsize", r.fontsize);
        obs_data_set_int(settings.get(), "color", r.color);
        host_clear_log();
        frame_source_update(record.get(), settings.get());
        // Ends the test if the overlay went off, before the atlas is followed below.
        ASSERT_TRUE(record->overlay.show_frame);
        EXPECT_EQ(record->overlay.font_size, r.font_size);
        EXPECT_EQ(record->overlay.color_top, r.stored_color);
        EXPECT_EQ(record->overlay.color_bottom, r.stored_color);
        // The whole list is not compared, because rows such as the colour 0x7F have an alpha of 0
        // and may bring a warning of their own.
        const std::vector<std::string> warnings = host_log_texts(LOG_WARNING);
        const std::string clamped = "Kelvane: \"fontsize\" " + std::to_string(r.fontsize) +
                                    " is outside 1 to 100; using " + std::to_string(r.font_size);
        // Equal means the size was in range, as with 1, 30 and 100, and must pass without a word.
        // For 0 the expected line is: Kelvane: "fontsize" 0 is outside 1 to 100; using 1.
        if (r.fontsize == r.font_size)
            EXPECT_THAT(warnings, Not(Contains(HasSubstr("fontsize"))));
        else
            EXPECT_THAT(warnings, Contains(clamped));
        // The face is sized to what was stored.
        EXPECT_EQ(record->overlay.atlas->face->size->metrics.y_ppem, r.font_size);
    }
}

// Colour, outline and shadow change what is drawn without opening the face again or building a
// new atlas; a new size builds the atlas of that size once. Each row is applied on top of the last.
TEST_F(settings_update, reopens_the_face_only_for_a_new_size_and_draws_what_it_set)
{
    // Colour, outline, shadow and size are what the row sets; face_opens is how many faces its
    // update may open, and margin is the full margin afterwards, not the change.
    struct row {
        const char *change;
        long long color;
        bool outline;
        bool shadow;
        long long fontsize;
        int face_opens;
        uint32_t margin;
    };
    // Outline or shadow alone gives a margin of 4, both give 6. Going back to 30 opens a face
    // again, because the first atlas of that size went when its only user moved to 40.
    const row rows[] = {
        {"colour", 0xFF00FF00LL, false, false, 30, 0, 0},
        {"outline", 0xFF00FF00LL, true, false, 30, 0, 4},
        {"shadow and colour", 0xFF0000FFLL, true, true, 30, 0, 6},
        {"nothing", 0xFF0000FFLL, true, true, 30, 0, 6},
        {"size", 0xFF0000FFLL, true, true, 40, 1, 6},
        {"outline off", 0xFF0000FFLL, false, true, 40, 0, 4},
        {"size back", 0xFFFFFFFFLL, false, false, 30, 1, 0},
    };
    obs_data_set_bool(settings.get(), "showframe", true);
    instance record = create_instance(settings.get());
    // Draws once with the starting settings, so the first row already changes an overlay that has
    // been rendered.
    frame_source_video_tick(record.get(), 1.0f / 30.0f);
    host_video_render(frame_source_video_render, record.get());
    for (const row &r : rows) {
        SCOPED_TRACE(r.change);
        obs_data_set_int(settings.get(), "color", r.color);
        obs_data_set_bool(settings.get(), "outline", r.outline);
        obs_data_set_bool(settings.get(), "shadow", r.shadow);
        obs_data_set_int(settings.get(), "fontsize", r.fontsize);
        // Both are noted before the update, so the checks measure this row alone. The old atlas
        // pointer is only compared afterwards and never followed, as a change of size ends that
        // atlas.
        const int opens = freetype_calls().faces_opened;
        const glyph_atlas *atlas = record->overlay.atlas;
        frame_source_update(record.get(), settings.get());
        EXPECT_EQ(freetype_calls().faces_opened - opens, r.face_opens);
        EXPECT_EQ(record->overlay.atlas == atlas, r.face_opens == 0);
        EXPECT_EQ(freetype_calls().faces_opened - freetype_calls().faces_released, 1)
            << "the atlas of the old size went with its last user";
        // Checked before the next tick, so the host can lay out the source with the new size
        // straight away.
        EXPECT_EQ(frame_source_get_width(record.get()), r.margin + record->overlay.text_width)
            << "the update reports the new margin at once";

        // Forgets the draws of earlier frames, so the count below is that of one render.
        host_clear_graphics_calls();
        frame_source_video_tick(record.get(), 1.0f / 30.0f);
        host_video_render(frame_source_video_render, record.get());
        EXPECT_EQ(record->overlay.atlas->face->size->metrics.y_ppem, r.fontsize);
        const std::vector<host_draw> draws = host_draws();
        // One draw for the text, eight more for an outline and one more for a shadow: the row with
        // both expects ten. The text itself comes last, over the others, which is why the row's
        // colour is looked for in the last draw.
        ASSERT_EQ(draws.size(), 1u + (r.outline ? 8u : 0u) + (r.shadow ? 1u : 0u));
        EXPECT_THAT(draws.back().uploaded.colors, Contains(static_cast<uint32_t>(r.color)));
        // Asked again because the tick and the render have run since, and the reported size must
        // still agree with the text and margin now held.
        EXPECT_EQ(frame_source_get_width(record.get()), r.margin + record->overlay.text_width);
        EXPECT_EQ(frame_source_get_height(record.get()), r.margin + record->overlay.text_height);
    }
}

} // namespace
