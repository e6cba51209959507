// The property sheet's labels and help through the host's locale files: English and German from
// the plug-in's data folder, English labels without any locale file.
#include <cstddef>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <gmock/gmock.h>

#include "source/property_texts.h"
#include "unit_fixture.h"

namespace
{

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The key="text" lines of a locale file.
std::map<std::string, std::string> read_locale(const std::string &name)
{
    std::map<std::string, std::string> texts;
    std::ifstream in(std::string(LOCALE_FOLDER) + "/" + name);
    EXPECT_TRUE(in.good()) << "no " << name << " in " << LOCALE_FOLDER;
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string text = line.substr(equals + 1);
        EXPECT_TRUE(text.size() >= 2 && text.front() == '"' && text.back() == '"') << line;
        texts[line.substr(0, equals)] = text.substr(1, text.size() - 2);
    }
    return texts;
}

class property_locale : public unit_fixture
{
  protected:
    void SetUp() override
    {
        unit_fixture::SetUp();
        // The host's reset forgot the folder made before it.
        host_set_module_data_folder(folder.path());
        folder.copy(std::string(LOCALE_FOLDER) + "/en-US.ini", "locale/en-US.ini");
        folder.copy(std::string(LOCALE_FOLDER) + "/de-DE.ini", "locale/de-DE.ini");
        obs_module_set_pointer(host_module());
    }

    void TearDown() override
    {
        obs_module_free_locale();
        obs_module_set_pointer(nullptr);
        unit_fixture::TearDown();
    }

    // The sheet's entries in the locale the host sets now.
    std::vector<host_property> sheet_in(const char *locale)
    {
        obs_module_set_locale(locale);
        obs_properties_t *properties = frame_source_get_properties(nullptr);
        std::vector<host_property> entries = host_property_entries(properties);
        obs_properties_destroy(properties);
        return entries;
    }

    host_data_folder folder;
};

// Every row is one property of the sheet but the two list items of "cntlist".
constexpr size_t SHEET_ENTRIES = std::size(PROPERTY_TEXTS) - 2;

TEST(locale_files, english_says_what_the_rows_say_and_every_label_has_help_in_both_locales)
{
    const std::map<std::string, std::string> english = read_locale("en-US.ini");
    const std::map<std::string, std::string> german = read_locale("de-DE.ini");
    for (const property_text &row : PROPERTY_TEXTS) {
        SCOPED_TRACE(row.key);
        ASSERT_EQ(english.count(row.key), 1u);
        EXPECT_EQ(english.at(row.key), row.english);
        EXPECT_EQ(german.count(row.key), 1u);
    }
    // Every label of the sheet has its help; the list items have none of their own.
    for (const auto &entry : english) {
        const std::string &key = entry.first;
        if (key.find('.') != std::string::npos || key == "Recorded" || key == "Streamed")
            continue;
        EXPECT_EQ(english.count(key + ".Description"), 1u) << key;
        EXPECT_EQ(german.count(key + ".Description"), 1u) << key;
    }
    EXPECT_EQ(english.size(), german.size());
}

TEST_F(property_locale, english_labels_are_the_designed_texts_with_help_on_every_entry)
{
    const std::vector<host_property> entries = sheet_in("en-US");
    ASSERT_EQ(entries.size(), SHEET_ENTRIES);
    EXPECT_EQ(entries[0].description, "Frames to count");
    EXPECT_THAT(entries[0].items, ElementsAre(host_list_item{"Recorded", "Recorded"},
                                              host_list_item{"Streamed", "Streamed"}));
    EXPECT_EQ(entries[5].description, "Show system time");
    const std::map<std::string, std::string> english = read_locale("en-US.ini");
    for (const host_property &entry : entries) {
        SCOPED_TRACE(entry.name);
        EXPECT_FALSE(entry.long_description.empty());
    }
    EXPECT_EQ(entries[10].long_description, english.at("Link.Description"));
    EXPECT_THAT(host_locale_loads(), ElementsAre("en-US"));
}

TEST_F(property_locale, german_labels_and_help_keep_the_stored_values_english)
{
    const std::vector<host_property> entries = sheet_in("de-DE");
    const std::map<std::string, std::string> german = read_locale("de-DE.ini");
    ASSERT_EQ(entries.size(), SHEET_ENTRIES);
    EXPECT_EQ(entries[0].description, german.at("FramesToCount"));
    // The setting stores the English word whatever the label says.
    EXPECT_THAT(entries[0].items, ElementsAre(host_list_item{german.at("Recorded"), "Recorded"},
                                              host_list_item{german.at("Streamed"), "Streamed"}));
    EXPECT_EQ(entries[5].description, "Systemzeit anzeigen");
    EXPECT_EQ(entries[5].long_description, german.at("ShowTime.Description"));
    EXPECT_EQ(entries[10].description, german.at("Link"));
}

TEST_F(property_locale, a_locale_without_a_file_falls_back_to_english_and_none_at_all_to_the_rows)
{
    EXPECT_EQ(sheet_in("fr-FR")[0].description, "Frames to count");
    EXPECT_FALSE(sheet_in("fr-FR")[0].long_description.empty());

    // A plug-in folder without its locale files: the English rows, no help.
    host_set_module_data_folder("");
    const std::vector<host_property> entries = sheet_in("de-DE");
    ASSERT_EQ(entries.size(), SHEET_ENTRIES);
    EXPECT_EQ(entries[0].description, "Frames to count");
    EXPECT_EQ(entries[1].description, "Automatically start/stop");
    for (const host_property &entry : entries)
        EXPECT_THAT(entry.long_description, IsEmpty()) << entry.name;
}

} // namespace
