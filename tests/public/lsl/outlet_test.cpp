// The outlet's life through the instance's updates: the log lines of every linked and unlinked
// path, refused stream descriptions, and many links in a row, on the host stand-in with the real
// liblsl.
#include <algorithm>

#include "lsl/lsl.h"
#include "module/module.h"
#include "lsl_test_support.h"

namespace
{

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Whether the text holds bytes that are not UTF-8 (checked by lengths and lead-byte ranges
// alone, independently of the plug-in's own checker).
bool has_invalid_utf8(const std::string &text)
{
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const size_t length = lead < 0x80                    ? 1
                              : lead >= 0xC2 && lead <= 0xDF ? 2
                              : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                             : 0;
        if (length == 0 || at + length > text.size())
            return true;
        for (size_t index = 1; index < length; index++)
            if ((static_cast<unsigned char>(text[at + index]) & 0xC0) != 0x80)
                return true;
        at += length;
    }
    return false;
}

class lsl_outlet_life : public lsl_fixture
{
  protected:
    // Applies "key=value" changes ("link=on", "name=", ...) to the settings.
    void apply(const std::vector<std::string> &changes)
    {
        for (const std::string &change : changes) {
            const size_t equals = change.find('=');
            const std::string key = change.substr(0, equals);
            const std::string value = equals == std::string::npos ? "" : change.substr(equals + 1);
            if (key == "link" || key == "autostart")
                set(key.c_str(), value == "on");
            else if (key == "rate")
                host_set_frame_rate(static_cast<uint32_t>(std::stoul(value)));
            else if (key == "fontsize" || key == "color")
                obs_data_set_int(settings.get(), key.c_str(), std::stoll(value));
            else
                set(key.c_str(), value.c_str());
        }
    }

    // The log without the two path lines every creation starts with.
    static std::vector<std::string> outlet_log()
    {
        std::vector<std::string> lines;
        for (const std::string &line : log_summary())
            if (line.rfind("I: Kelvane font path: ", 0) != 0 &&
                line.rfind("I: Kelvane effect path: ", 0) != 0)
                lines.push_back(line);
        return lines;
    }
};

// A run of updates, each a list of changes (the first one runs as the creation; {"destroy"}
// destroys the instance instead), and the log of the last one.
struct update_case {
    const char *situation;
    std::vector<std::vector<std::string>> updates;
    std::vector<std::string> last_log;
    bool linked_after;
};

TEST_F(lsl_outlet_life, every_update_path_logs_its_lines_in_order)
{
    const std::string creating = "I: Creating LSL outlet: ";
    const std::string created = "I: Created LSL outlet";
    const std::string destroying = "I: Destroying LSL outlet";
    const std::string destroyed = "I: LSL outlet destroyed";
    const std::string nothing_to_stop = "I: no LSL outlet to stop";
    const std::vector<update_case> cases = {
        {"created with the defaults", {{}}, {destroying, nothing_to_stop}, false},
        {"link switched on", {{}, {"link=on"}}, {creating + "OBS ID1", created}, true},
        {"created linked", {{"link=on"}}, {creating + "OBS ID1", created}, true},
        // The old outlet's shutdown finishes on the disposal thread, after the new one is up.
        {"renamed while linked, no consumer",
         {{"link=on"}, {"name=Renamed", "id=ID2"}},
         {creating + "Renamed ID2", destroying, created, destroyed},
         true},
        {"new id while linked",
         {{"link=on"}, {"id=ID2"}},
         {creating + "OBS ID2", destroying, created, destroyed},
         true},
        {"host frame rate changed while linked",
         {{"link=on"}, {"rate=60"}},
         {creating + "OBS ID1", destroying, created, destroyed},
         true},
        {"unchanged update while linked", {{"link=on"}, {}}, {}, true},
        {"other settings changed while linked",
         {{"link=on"}, {"autostart=on", "color=4278190335", "fontsize=40"}},
         {},
         true},
        // The stream's description names the counted output.
        {"counted output changed while linked, no consumer",
         {{"link=on"}, {"cntlist=Streamed"}},
         {creating + "OBS ID1", destroying, created, destroyed},
         true},
        {"link switched off", {{"link=on"}, {"link=off"}}, {destroying, destroyed}, false},
        {"update while unlinked",
         {{"link=on"}, {"link=off"}, {}},
         {destroying, nothing_to_stop},
         false},
        {"destroyed while linked", {{"link=on"}, {"destroy"}}, {destroying, destroyed}, false},
        {"destroyed unlinked", {{}, {"destroy"}}, {destroying, nothing_to_stop}, false},
        {"empty id", {{"link=on", "id="}}, {creating + "OBS ", created}, true},
        {"empty name: liblsl refuses the stream",
         {{"link=on", "name="}},
         {creating + " ID1", "W"},
         false},
        {"unlinked after the refusal",
         {{"link=on", "name="}, {"link=off"}},
         {destroying, nothing_to_stop},
         false},
        {"linked after the refusal",
         {{"link=on", "name="}, {"name=OBS"}},
         {creating + "OBS ID1", created},
         true},
        {"refused again at any update while linked without an outlet",
         {{"link=on", "name="}, {"fontsize=40"}},
         {creating + " ID1", "W"},
         false},
        {"non-ASCII name",
         {{"link=on", "name=Kelvane \xC3\x9Cn\xC3\xAF \xE6\x99\x82\xE9\x96\x93"}},
         {creating + "Kelvane \xC3\x9Cn\xC3\xAF \xE6\x99\x82\xE9\x96\x93 ID1", created},
         true},
    };

    for (const update_case &c : cases) {
        SCOPED_TRACE(c.situation);
        settings = host_make_settings();
        host_set_frame_rate(30);
        host_clear_log();
        for (size_t i = 0; i < c.updates.size(); i++) {
            if (i > 0)
                host_clear_log();
            if (c.updates[i] == std::vector<std::string>{"destroy"}) {
                destroy();
                continue;
            }
            apply(c.updates[i]);
            if (i == 0) {
                ASSERT_NE(create(), nullptr);
            } else {
                update();
            }
        }
        EXPECT_THAT(outlet_log(), ElementsAreArray(c.last_log));
        for (const host_log_line &line : host_log()) {
            if (line.level == LOG_WARNING) {
                EXPECT_FALSE(line.text.empty());
            }
        }
        EXPECT_EQ(record && record->lsl.outlet, c.linked_after);
        destroy();
    }
}

TEST_F(lsl_outlet_life, link_toggled_many_times_leaves_no_outlet_behind)
{
    const std::string id = link();
    set("link", false);
    update();
    // liblsl opens its process-wide sockets with the first outlet; count from there.
    const size_t sockets = open_socket_count();

    constexpr int TOGGLES = 20;
    host_clear_log();
    for (int i = 0; i < TOGGLES; i++) {
        set("link", true);
        update();
        ASSERT_NE(record->lsl.outlet, nullptr);
        set("name", i % 2 ? "OBS" : "Renamed");
        update();
        set("link", false);
        update();
        ASSERT_EQ(record->lsl.outlet, nullptr);
    }

    size_t created = 0;
    size_t destroyed = 0;
    for (const std::string &line : host_log_texts()) {
        created += line == "Created LSL outlet";
        destroyed += line == "LSL outlet destroyed";
    }
    EXPECT_EQ(created, 2u * TOGGLES);
    EXPECT_EQ(destroyed, 2u * TOGGLES);
    EXPECT_THAT(host_log_texts(LOG_WARNING), IsEmpty());
    EXPECT_EQ(open_socket_count(), sockets) << "sockets of an outlet stayed open";
    resolved_streams streams(stream_predicate(id), 1, 0.5);
    EXPECT_THAT(streams.infos(), IsEmpty()) << "a stream is still published";
}

TEST_F(lsl_outlet_life, after_the_module_unloads_outlets_are_destroyed_on_the_callers_thread)
{
    // The thread has destroyed an outlet, so it is running when the module unloads.
    link("first");
    set("name", "second");
    update();
    ASSERT_NE(record->lsl.outlet, nullptr);

    obs_module_unload();
    // Unlinking, and then destroying a relinked instance, in the unloaded module: each outlet is
    // gone when the call returns; a thread started now would outlive the module's code.
    host_clear_log();
    set("link", false);
    frame_source_update(record, settings.get());
    EXPECT_THAT(host_log_texts(), ElementsAre("Destroying LSL outlet", "LSL outlet destroyed"));

    set("link", true);
    frame_source_update(record, settings.get());
    ASSERT_NE(record->lsl.outlet, nullptr);
    host_clear_log();
    frame_source_destroy(record);
    record = nullptr;
    EXPECT_THAT(host_log_texts(), ElementsAre("Destroying LSL outlet", "LSL outlet destroyed"));
}

// A name or id that recorders could not find, open or store is refused as an empty name is: a
// warning that says why, and no outlet.
struct refused_text_case {
    const char *situation;
    std::string name;
    std::string id;
    const char *reason;
};

TEST_F(lsl_outlet_life, names_and_ids_recorders_cannot_use_are_refused_with_the_reason)
{
    // With the id "ID1": one byte more than consumers are known to resolve.
    const std::string too_long(STREAM_TEXT_MAX_BYTES - 2, 'n');
    const std::vector<refused_text_case> cases = {
        {"empty name", "", "ID1", "stream name is empty"},
        {"line feed in the name", "OBS\nframes", "ID1",
         "name contains the control character 0x0A at byte 3"},
        {"first control character", "\x01OBS", "ID1",
         "name contains the control character 0x01 at byte 0"},
        {"last control character", "OBS\x1F", "ID1", "control character 0x1F at byte 3"},
        {"delete", "OBS\x7F", "ID1", "control character 0x7F at byte 3"},
        {"tab in the id", "OBS", "ID\t1", "id contains the control character 0x09 at byte 2"},
        // XML 1.0 allows no surrogate and neither U+FFFE nor U+FFFF; an XDF reader refuses the
        // whole file for one of them.
        {"U+FFFE in the name", "OBS\xEF\xBF\xBE", "ID1",
         "name contains U+FFFE at byte 3, which XML does not allow"},
        {"U+FFFF in the id", "OBS",
         "I\xEF\xBF\xBF"
         "D",
         "id contains U+FFFF at byte 1"},
        {"surrogate as CESU-8", "a\xED\xA0\x80", "ID1", "name contains U+D800 at byte 1"},
        {"last surrogate", "\xED\xBF\xBF", "ID1", "name contains U+DFFF at byte 0"},
        // Bytes that are no UTF-8 at all, as a client's binary encoding can deliver them.
        {"Latin-1 byte", "Caf\xE9", "ID1", "name is not valid UTF-8 at byte 3 (0xE9)"},
        {"stray continuation byte", "OB\x80S", "ID1", "not valid UTF-8 at byte 2 (0x80)"},
        {"over-long slash", "a\xC0\xAF", "ID1", "not valid UTF-8 at byte 1 (0xC0)"},
        {"over-long three bytes", "\xE0\x80\xAF", "ID1", "not valid UTF-8 at byte 0 (0xE0)"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "ID1", "not valid UTF-8 at byte 0 (0xF4)"},
        {"cut-off sequence", "OBS\xE2\x82", "ID1", "not valid UTF-8 at byte 3 (0xE2)"},
        {"invalid id", "OBS", "\xFF", "id is not valid UTF-8 at byte 0 (0xFF)"},
        {"name of spaces", "   ", "ID1", "name is only white space"},
        {"id of spaces", "OBS", " ", "id is only white space"},
        {"too long", too_long, "ID1", "take 64001 bytes together, more than the 64000"},
        {"too long once written as XML", std::string(12800, '&'), "<", "take 64004 bytes"},
    };

    for (const refused_text_case &c : cases) {
        SCOPED_TRACE(c.situation);
        settings = host_make_settings();
        set("name", c.name.c_str());
        set("id", c.id.c_str());
        set("link", true);
        host_clear_log();
        ASSERT_NE(create(), nullptr);
        EXPECT_EQ(record->lsl.outlet, nullptr);
        const std::vector<std::string> warnings = host_log_texts(LOG_WARNING);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_THAT(warnings[0], HasSubstr(c.reason));
        EXPECT_THAT(warnings[0], HasSubstr("no LSL outlet created"));
        // The log shows neither raw control characters nor the whole of a huge name, and stays
        // UTF-8 whatever the name holds.
        for (const std::string &line : host_log_texts()) {
            EXPECT_EQ(std::count_if(line.begin(), line.end(),
                                    [](char ch) { return ch > 0 && ch < 0x20; }),
                      0)
                << line;
            EXPECT_LT(line.size(), 600u);
            EXPECT_FALSE(has_invalid_utf8(line)) << line;
        }
        destroy();
    }
}

// What XML 1.0 and UTF-8 do allow still makes a stream: the edges of each range, characters
// beyond the Basic Multilingual Plane and C1 controls, which XML 1.0 permits.
TEST_F(lsl_outlet_life, every_character_xml_allows_makes_a_stream)
{
    const char *const names[] = {
        "Caf\xC3\xA9 \xE2\x82\xAC",          // U+00E9, U+20AC
        "\xED\x9F\xBF",                      // U+D7FF, just below the surrogates
        "\xEE\x80\x80",                      // U+E000, just above them
        "\xEF\xBF\xBD",                      // U+FFFD, the last allowed below U+FFFE
        "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", // U+10000 and U+10FFFF
        "\xC2\x85",                          // U+0085, a C1 control
        "a&b<c>d\"e'f",
    };
    for (const char *name : names) {
        SCOPED_TRACE(name);
        settings = host_make_settings();
        set("name", name);
        set("link", true);
        host_clear_log();
        ASSERT_NE(create(), nullptr);
        EXPECT_NE(record->lsl.outlet, nullptr);
        EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAre());
        for (const std::string &line : host_log_texts())
            EXPECT_FALSE(has_invalid_utf8(line)) << line;
        destroy();
    }
}

TEST_F(lsl_outlet_life, a_refused_rename_while_linked_withdraws_the_stream)
{
    link();
    set("name", "OBS\r");
    host_clear_log();
    update();
    EXPECT_EQ(record->lsl.outlet, nullptr);
    EXPECT_THAT(log_summary(),
                ElementsAre("I: Creating LSL outlet: OBS? " + std::string(record->lsl.stream_id),
                            "I: Destroying LSL outlet", "W", "I: LSL outlet destroyed"));
}

} // namespace
