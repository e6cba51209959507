// Labels and help of the property sheet through the host's locale look-up.
#include "source/property_texts.h"

#include <string>

const char *property_label(const property_text &text)
{
    const char *found = nullptr;
    // The look-up answers false for a missing key and when no locale file was loaded at all.
    if (obs_module_get_string(text.key, &found) && found)
        return found;
    return text.english;
}

void describe_property(obs_property_t *property, const property_text &text)
{
    if (!property)
        return;
    const std::string key = std::string(text.key) + ".Description";
    const char *found = nullptr;
    if (obs_module_get_string(key.c_str(), &found) && found)
        obs_property_set_long_description(property, found);
}
