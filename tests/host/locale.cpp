// The module's locale files (obs_module_load_locale, text_lookup_*): the host reads
// locale/<default>.ini from the module's data folder and lays locale/<locale>.ini over it.
#include "host_standin.h"

#include <fstream>
#include <map>
#include <mutex>

#include <util/text-lookup.h>

#include "host_internal.h"

// A load merges up to two ini files into one heap-allocated map, which text_lookup_getstr then
// searches and text_lookup_destroy frees. Paths come from obs_find_module_file, so a module data
// folder has to be set before a load can succeed. The list of requested locales is shared by the
// process and guarded by a lock, while each lookup belongs to its caller and survives a reset.
struct text_lookup {
    std::map<std::string, std::string> texts;
};

namespace
{

struct locale_state {
    std::mutex lock;
    std::vector<std::string> loads;
};

locale_state &locales()
{
    static locale_state state;
    return state;
}

// The host's ini lines: key="text", with \n for a line break; lines without '=' are skipped.
void read_locale_file(const std::string &path, std::map<std::string, std::string> &texts)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first '=' splits the line, so Title="a=b" gives the key Title and the text a=b.
        const size_t equals = line.find('=');
        if (equals == std::string::npos || line[0] == '#' || line[0] == ';')
            continue;
        const std::string key = line.substr(0, equals);
        std::string text = line.substr(equals + 1);
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            text = text.substr(1, text.size() - 2);
        std::string unescaped;
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
                unescaped += '\n';
                i++;
            } else {
                unescaped += text[i];
            }
        }
        // Assignment lets a later line or file replace a text, while keys found only in the
        // default file stay.
        texts[key] = unescaped;
    }
}

} // namespace

lookup_t *obs_module_load_locale(obs_module_t *module, const char *default_locale,
                                 const char *locale)
{
    if (!module || !default_locale)
        return nullptr;
    {
        std::lock_guard<std::mutex> guard(locales().lock);
        // Noted before any file is looked up, so a load that then fails is listed too; a null
        // locale is listed as empty text.
        locales().loads.push_back(locale ? locale : "");
    }
    const std::string default_name = std::string("locale/") + default_locale + ".ini";
    char *default_path = obs_find_module_file(module, default_name.c_str());
    // The host gives no look-up at all when the default locale's file is missing.
    if (!default_path)
        return nullptr;
    auto *lookup = new text_lookup;
    read_locale_file(default_path, lookup->texts);
    bfree(default_path);
    if (locale && std::string(locale) != default_locale) {
        const std::string name = std::string("locale/") + locale + ".ini";
        char *path = obs_find_module_file(module, name.c_str());
        if (path) {
            read_locale_file(path, lookup->texts);
            bfree(path);
        }
    }
    return lookup;
}

bool text_lookup_getstr(lookup_t *lookup, const char *lookup_val, const char **out)
{
    if (!lookup || !lookup_val)
        return false;
    // A miss leaves *out untouched. On a hit it points into the map, so it is valid only until the
    // lookup is destroyed.
    auto found = lookup->texts.find(lookup_val);
    if (found == lookup->texts.end())
        return false;
    *out = found->second.c_str();
    return true;
}

void text_lookup_destroy(lookup_t *lookup)
{
    delete lookup;
}

std::vector<std::string> host_locale_loads()
{
    std::lock_guard<std::mutex> guard(locales().lock);
    return locales().loads;
}

void reset_locale_service()
{
    std::lock_guard<std::mutex> guard(locales().lock);
    locales().loads.clear();
}
