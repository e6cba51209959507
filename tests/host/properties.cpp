// Property sheets: the host owns and shows them; here each entry is kept as a plain record.
#include "host_standin.h"

#include <memory>
#include <unordered_set>

#include <obs-properties.h>

#include "host_internal.h"

// Each obs_properties_add_* call builds a plain record with make_entry, and add_entry checks the
// sheet and appends it. The host_*_property builders go through the same make_entry, so a test can
// compare expected records with those host_property_entries copies out. A process-wide set of live
// sheet pointers, filled on create and emptied on destroy, decides whether a handle may be
// followed: adding to or destroying a sheet outside it records a fault, and reading one gives no
// entries.
struct obs_property {
    host_property entry;
};

struct obs_properties {
    // Held by pointer so that an entry keeps its address when the vector grows: the handle
    // returned for the first entry still works after many more were added.
    std::vector<std::unique_ptr<obs_property>> entries;
};

namespace
{

std::unordered_set<const obs_properties *> &live_sets()
{
    static std::unordered_set<const obs_properties *> sets;
    return sets;
}

obs_property_t *add_entry(obs_properties_t *props, const char *function, host_property entry)
{
    if (!props)
        return nullptr;
    // The set is searched by address alone, so a destroyed sheet is noticed before its entries are
    // touched. The function name makes the fault text tell which call went wrong.
    if (live_sets().count(props) == 0) {
        host_record_fault(std::string(function) + " on a property sheet that is not alive");
        return nullptr;
    }
    // The host refuses a second entry under a name the sheet already has.
    for (const auto &existing : props->entries)
        if (existing->entry.name == entry.name)
            return nullptr;
    // The record is moved in only after the duplicate check, which still needs its name. The
    // handle returned is owned by the sheet and must not be freed by the caller.
    props->entries.push_back(std::make_unique<obs_property>(obs_property{std::move(entry)}));
    return props->entries.back().get();
}

// Null texts become empty ones, so two entries added with a null name count as duplicates in
// add_entry. Fields a kind does not use keep the defaults of host_property, which lets == compare
// every kind the same way.
host_property make_entry(obs_property_type type, const char *name, const char *description)
{
    host_property entry;
    entry.type = type;
    entry.name = name ? name : "";
    entry.description = description ? description : "";
    return entry;
}

} // namespace

obs_properties_t *obs_properties_create(void)
{
    obs_properties_t *props = new obs_properties;
    live_sets().insert(props);
    return props;
}

void obs_properties_destroy(obs_properties_t *props)
{
    if (!props)
        return;
    // Erasing tells whether the sheet was alive: a second destroy of the same pointer removes
    // nothing, records a fault and returns before the delete.
    if (live_sets().erase(props) == 0) {
        host_record_fault("obs_properties_destroy of a sheet that is not alive");
        return;
    }
    // The entries go with the sheet, so every obs_property_t handle obtained from it is invalid
    // from here on.
    delete props;
}

obs_property_t *obs_properties_add_bool(obs_properties_t *props, const char *name,
                                        const char *description)
{
    return add_entry(props, "obs_properties_add_bool",
                     make_entry(OBS_PROPERTY_BOOL, name, description));
}

obs_property_t *obs_properties_add_int(obs_properties_t *props, const char *name,
                                       const char *description, int min, int max, int step)
{
    host_property entry = make_entry(OBS_PROPERTY_INT, name, description);
    // The limits are kept exactly as passed, with no ordering or range check, so a test sees what
    // the caller really asked for.
    entry.min = min;
    entry.max = max;
    entry.step = step;
    return add_entry(props, "obs_properties_add_int", std::move(entry));
}

obs_property_t *obs_properties_add_text(obs_properties_t *props, const char *name,
                                        const char *description, enum obs_text_type type)
{
    host_property entry = make_entry(OBS_PROPERTY_TEXT, name, description);
    entry.text_type = type;
    return add_entry(props, "obs_properties_add_text", std::move(entry));
}

obs_property_t *obs_properties_add_list(obs_properties_t *props, const char *name,
                                        const char *description, enum obs_combo_type type,
                                        enum obs_combo_format format)
{
    // The list starts without items; the caller adds them through the returned handle with
    // obs_property_list_add_string.
    host_property entry = make_entry(OBS_PROPERTY_LIST, name, description);
    entry.list_type = type;
    entry.list_format = format;
    return add_entry(props, "obs_properties_add_list", std::move(entry));
}

obs_property_t *obs_properties_add_color(obs_properties_t *props, const char *name,
                                         const char *description)
{
    return add_entry(props, "obs_properties_add_color",
                     make_entry(OBS_PROPERTY_COLOR, name, description));
}

size_t obs_property_list_add_string(obs_property_t *p, const char *name, const char *val)
{
    // The host adds text items only to lists whose format is text.
    if (!p || p->entry.type != OBS_PROPERTY_LIST || p->entry.list_format != OBS_COMBO_FORMAT_STRING)
        return 0;
    // Items are not checked for duplicates, unlike entries of a sheet, and keep the order in which
    // they were added.
    p->entry.items.push_back(host_list_item{name ? name : "", val ? val : ""});
    // The result is the new item's index: 0 for the first, 2 for the third.
    return p->entry.items.size() - 1;
}

void obs_property_set_long_description(obs_property_t *p, const char *long_description)
{
    // A null handle is what add_entry returns for a refused entry, so it is ignored here. A null
    // text clears the help.
    if (p)
        p->entry.long_description = long_description ? long_description : "";
}

bool operator==(const host_list_item &a, const host_list_item &b)
{
    return a.name == b.name && a.value == b.value;
}

// The item vectors compare element by element, so the same items in another order make two lists
// differ. A field added to host_property takes part only when it is also named here.
bool operator==(const host_property &a, const host_property &b)
{
    return a.type == b.type && a.name == b.name && a.description == b.description &&
           a.list_type == b.list_type && a.list_format == b.list_format && a.items == b.items &&
           a.min == b.min && a.max == b.max && a.step == b.step && a.text_type == b.text_type;
}

// GoogleTest finds this function by its name and argument type and uses it to print records in
// failure messages. Limits, list details and text type appear only for the kind that uses them.
void PrintTo(const host_property &property, std::ostream *out)
{
    *out << "{type " << property.type << ", \"" << property.name << "\", \"" << property.description
         << "\"";
    if (property.type == OBS_PROPERTY_LIST) {
        *out << ", list type " << property.list_type << ", format " << property.list_format
             << ", items [";
        for (size_t i = 0; i < property.items.size(); i++)
            *out << (i ? ", " : "") << "\"" << property.items[i].name << "\"=\""
                 << property.items[i].value << "\"";
        *out << "]";
    }
    if (property.type == OBS_PROPERTY_INT)
        *out << ", " << property.min << " to " << property.max << " step " << property.step;
    if (property.type == OBS_PROPERTY_TEXT)
        *out << ", text type " << property.text_type;
    *out << "}";
}

host_property host_bool_property(const std::string &name, const std::string &description)
{
    return make_entry(OBS_PROPERTY_BOOL, name.c_str(), description.c_str());
}

host_property host_text_property(const std::string &name, const std::string &description,
                                 obs_text_type type)
{
    host_property entry = make_entry(OBS_PROPERTY_TEXT, name.c_str(), description.c_str());
    entry.text_type = type;
    return entry;
}

host_property host_int_property(const std::string &name, const std::string &description, int min,
                                int max, int step)
{
    host_property entry = make_entry(OBS_PROPERTY_INT, name.c_str(), description.c_str());
    entry.min = min;
    entry.max = max;
    entry.step = step;
    return entry;
}

host_property host_color_property(const std::string &name, const std::string &description)
{
    return make_entry(OBS_PROPERTY_COLOR, name.c_str(), description.c_str());
}

host_property host_list_property(const std::string &name, const std::string &description,
                                 obs_combo_type type, obs_combo_format format,
                                 std::vector<host_list_item> items)
{
    host_property entry = make_entry(OBS_PROPERTY_LIST, name.c_str(), description.c_str());
    entry.list_type = type;
    entry.list_format = format;
    // Items must be given in the order the plug-in adds them, since the comparison depends on it.
    entry.items = std::move(items);
    return entry;
}

std::vector<host_property> host_property_entries(obs_properties_t *properties)
{
    std::vector<host_property> entries;
    // Unlike adding, asking about a null or destroyed sheet records no fault. The entries returned
    // are copies, so they remain usable after the sheet is destroyed.
    if (!properties || live_sets().count(properties) == 0)
        return entries;
    for (const auto &property : properties->entries)
        entries.push_back(property->entry);
    return entries;
}

// Counts sheets of the whole process, and a reset does not lower it, so a sheet left over from an
// earlier test is still included.
size_t host_live_property_sets()
{
    return live_sets().size();
}

void reset_properties_service()
{
    // Live sheets belong to the test that holds them; nothing to forget here.
}
