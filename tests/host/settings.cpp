// The host's settings object: keys with a user value and a default, reference counted.
#include "host_standin.h"

#include <map>
#include <mutex>
#include <unordered_set>

#include <obs-data.h>

#include "host_internal.h"

namespace
{

// One typed value. Only the member that matches `kind` carries data, the others keep their zero or
// empty initial value. `present` tells a stored "" or 0 from a slot that was never written.
struct setting_value {
    bool present = false;
    host_setting_kind kind = host_setting_kind::text;
    std::string text;
    long long integer = 0;
    double real = 0;
    bool boolean = false;
};

// A key holds its user value and its default side by side, so dropping the user value uncovers the
// default again. `kind` belongs to the key as a whole and can differ from the kind stored in
// either slot.
struct setting_entry {
    // The kind of the last write, which decides how the key reads.
    host_setting_kind kind = host_setting_kind::text;
    setting_value user;
    setting_value fallback;
};

// The host's UI thread writes an instance's settings while its graphics thread reads them in the
// update; every call holds this lock, so the stand-in's own records stay whole. The strings a
// read hands out are still only valid until their key is written again, as in the host.
struct settings_state {
    // Not recursive. The helpers is_live, write_value and read_value expect the caller to hold it
    // already, while the obs_data_* functions take it themselves, so none of those may be called
    // with it held.
    std::mutex lock;
    // Addresses of the objects created and not yet freed. A pointer is looked up here before it is
    // dereferenced, so a stale one can be reported without touching its memory.
    std::unordered_set<const obs_data *> live;
    // Log of the set calls in the order they arrive, kept until it is cleared.
    std::vector<host_settings_write> writes;
};

settings_state &state()
{
    // Built on first use, so a call made during static initialization in another source file
    // already finds it constructed.
    static settings_state s;
    return s;
}

} // namespace

struct obs_data {
    // Starts at 1: that reference belongs to whoever called obs_data_create and is given back with
    // obs_data_release.
    long references = 1;
    // Map nodes stay where they are when other keys are added, so the text pointer handed out for
    // one key survives writes to other keys.
    std::map<std::string, setting_entry> entries;
    // Objects and arrays set as members (answers to the host's websocket); each holds a
    // reference that the owner's release gives back.
    std::map<std::string, obs_data *> objects;
    std::map<std::string, obs_data_array *> arrays;
};

// Arrays are counted like settings objects but are not listed in `live`, so no call on an array
// checks whether it is still alive. Each pointer in `items` stands for one reference to that
// object.
struct obs_data_array {
    long references = 1;
    std::vector<obs_data *> items;
};

namespace
{

// Gate for the calls on a settings object. Null is refused quietly, whereas a pointer missing from
// `live` is also recorded as a fault under the caller's function name.
bool is_live(const obs_data_t *data, const char *function)
{
    if (!data)
        return false;
    if (state().live.count(data) == 0) {
        host_record_fault(std::string(function) + " on a settings object that is not alive");
        return false;
    }
    return true;
}

// Common path of the setters. A user write changes the kind of the key whatever it held before; a
// default write is stored only when the key is new or already has the same kind.
void write_value(obs_data_t *data, const char *function, const char *name, bool as_default,
                 const setting_value &value)
{
    // The initializer is positional, and the record takes the boolean before the real, the reverse
    // of their order in setting_value.
    host_settings_write write{function,   data,          name ? name : "", value.kind,
                              value.text, value.integer, value.boolean,    value.real};
    // Logged before the checks below, so the log also holds writes that are then dropped: those on
    // a dead or null object, without a name, or with a default of another kind.
    state().writes.push_back(write);
    if (!is_live(data, function) || !name)
        return;
    // The host ignores a default of another type than the key already holds.
    auto found = data->entries.find(name);
    if (as_default && found != data->entries.end() && found->second.kind != value.kind)
        return;
    setting_entry &entry = data->entries[name];
    entry.kind = value.kind;
    (as_default ? entry.fallback : entry.user) = value;
}

setting_value make_text(const char *text)
{
    setting_value value;
    value.present = true;
    value.kind = host_setting_kind::text;
    // A null text is stored as a present, empty string, so the key counts as written.
    value.text = text ? text : "";
    return value;
}

setting_value make_integer(long long integer)
{
    setting_value value;
    value.present = true;
    value.kind = host_setting_kind::integer;
    value.integer = integer;
    return value;
}

setting_value make_real(double real)
{
    setting_value value;
    value.present = true;
    value.kind = host_setting_kind::real;
    value.real = real;
    return value;
}

setting_value make_boolean(bool boolean)
{
    setting_value value;
    value.present = true;
    value.kind = host_setting_kind::boolean;
    value.boolean = boolean;
    return value;
}

// The value a read of `kind` sees, or null when it reads as empty text, 0 or false.
const setting_value *read_value(obs_data_t *data, const char *function, const char *name,
                                host_setting_kind kind, bool default_only)
{
    if (!is_live(data, function) || !name)
        return nullptr;
    auto found = data->entries.find(name);
    // The key's kind decides first, even if one of the slots holds a value of the wanted kind.
    // After a default of integer 5 and a user text "a", an integer read stops here and does not
    // see the 5.
    if (found == data->entries.end() || found->second.kind != kind)
        return nullptr;
    const setting_entry &entry = found->second;
    const setting_value *value = nullptr;
    if (!default_only && entry.user.present)
        value = &entry.user;
    else if (entry.fallback.present)
        value = &entry.fallback;
    // The chosen slot must match as well. If the user text in that example is then unset, the key
    // is still of kind text while the default is an integer, so a text read gets null here.
    return value && value->kind == kind ? value : nullptr;
}

// An integer read of a real truncates it; one outside the integers reads as the host's x86-64
// build gives it (the conversion's "integer indefinite" value), without the undefined cast.
long long real_as_integer(double real)
{
    // Written as a negated range test so that NaN, which fails every comparison, takes this branch
    // too. The upper bound is exclusive because 2^63 is exact as a double but one more than the
    // largest long long; -2^63 itself fits.
    if (!(real >= -9223372036854775808.0 && real < 9223372036854775808.0))
        return static_cast<long long>(0x8000000000000000ull);
    // The cast drops the fraction toward zero: 3.9 gives 3 and -3.9 gives -3.
    return static_cast<long long>(real);
}

} // namespace

// A snapshot of a key's kind, taken by obs_data_item_byname. It keeps no link to the settings
// object, so later writes to the key do not show in it.
struct obs_data_item {
    host_setting_kind kind;
};

obs_data_t *obs_data_create()
{
    const std::lock_guard<std::mutex> guard(state().lock);
    obs_data_t *data = new obs_data;
    state().live.insert(data);
    return data;
}

void obs_data_addref(obs_data_t *data)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    if (is_live(data, "obs_data_addref"))
        data->references++;
}

void obs_data_release(obs_data_t *data)
{
    // The members are moved into these maps so that they outlive `data` and can be released after
    // the lock is dropped.
    std::map<std::string, obs_data *> objects;
    std::map<std::string, obs_data_array *> arrays;
    {
        const std::lock_guard<std::mutex> guard(state().lock);
        if (!is_live(data, "obs_data_release"))
            return;
        if (--data->references != 0)
            return;
        // Leaves the live set before the memory is freed, so a later call with this pointer is
        // reported instead of dereferenced.
        state().live.erase(data);
        objects.swap(data->objects);
        arrays.swap(data->arrays);
        delete data;
    }
    // Runs without the lock, because each of these releases takes it again and a nested lock would
    // deadlock. A member whose last reference goes here releases its own members in the same way.
    for (auto &member : objects)
        obs_data_release(member.second);
    for (auto &member : arrays)
        obs_data_array_release(member.second);
}

obs_data_array_t *obs_data_array_create()
{
    return new obs_data_array;
}

void obs_data_array_release(obs_data_array_t *array)
{
    // The count is lowered only for a non-null array, and only the release that brings it to zero
    // goes on to the items.
    if (!array || --array->references != 0)
        return;
    // Gives back the reference obs_data_array_push_back took for each item. These calls take the
    // settings lock, so an array must not be released while it is held.
    for (obs_data *item : array->items)
        obs_data_release(item);
    delete array;
}

size_t obs_data_array_push_back(obs_data_array_t *array, obs_data_t *obj)
{
    if (!array || !obj)
        return 0;
    // The array takes its own reference, so the caller still has to release the one it holds.
    obs_data_addref(obj);
    array->items.push_back(obj);
    // Returns the index of the new item: 0 for the first, 1 for the second. A refused null
    // argument also returns 0.
    return array->items.size() - 1;
}

size_t obs_data_array_count(obs_data_array_t *array)
{
    return array ? array->items.size() : 0;
}

obs_data_t *obs_data_array_item(obs_data_array_t *array, size_t idx)
{
    if (!array || idx >= array->items.size())
        return nullptr;
    // The item comes back with a reference of its own, which the caller must release.
    obs_data_addref(array->items[idx]);
    return array->items[idx];
}

void obs_data_set_obj(obs_data_t *data, const char *name, obs_data_t *obj)
{
    if (!name || !obj)
        return;
    // Taken before the old member is released, so setting the same object again cannot free it: a
    // count of 2 goes to 3 and back to 2. It also has to precede the guard below, since it takes
    // the same lock.
    obs_data_addref(obj);
    obs_data *replaced = nullptr;
    {
        const std::lock_guard<std::mutex> guard(state().lock);
        if (!is_live(data, "obs_data_set_obj")) {
            // Nothing was stored, so the reference just taken is handed to the release at the end.
            replaced = obj;
        } else {
            // A new name creates a null slot here, which leaves `replaced` null and nothing to
            // release.
            obs_data *&slot = data->objects[name];
            replaced = slot;
            slot = obj;
        }
    }
    if (replaced)
        obs_data_release(replaced);
}

void obs_data_set_array(obs_data_t *data, const char *name, obs_data_array_t *array)
{
    if (!name || !array)
        return;
    // Same order as in obs_data_set_obj, reference first and release last, but raised directly
    // because arrays have no addref function.
    array->references++;
    obs_data_array *replaced = nullptr;
    {
        const std::lock_guard<std::mutex> guard(state().lock);
        if (!is_live(data, "obs_data_set_array")) {
            replaced = array;
        } else {
            obs_data_array *&slot = data->arrays[name];
            replaced = slot;
            slot = array;
        }
    }
    // Must wait until the guard is gone: freeing an array releases its items, and that takes the
    // lock.
    if (replaced)
        obs_data_array_release(replaced);
}

obs_data_t *obs_data_get_obj(obs_data_t *data, const char *name)
{
    obs_data *found = nullptr;
    {
        const std::lock_guard<std::mutex> guard(state().lock);
        if (!is_live(data, "obs_data_get_obj") || !name)
            return nullptr;
        auto member = data->objects.find(name);
        if (member == data->objects.end())
            return nullptr;
        found = member->second;
    }
    // Called after the block above has ended, since it takes the lock itself. The caller owns this
    // reference and must release it.
    obs_data_addref(found);
    return found;
}

obs_data_array_t *obs_data_get_array(obs_data_t *data, const char *name)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    if (!is_live(data, "obs_data_get_array") || !name)
        return nullptr;
    auto member = data->arrays.find(name);
    if (member == data->arrays.end())
        return nullptr;
    // The caller's reference can be counted under the lock here, because raising an array's count
    // takes no lock.
    member->second->references++;
    return member->second;
}

void obs_data_set_string(obs_data_t *data, const char *name, const char *val)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    write_value(data, "obs_data_set_string", name, false, make_text(val));
}

void obs_data_set_int(obs_data_t *data, const char *name, long long val)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    write_value(data, "obs_data_set_int", name, false, make_integer(val));
}

void obs_data_set_double(obs_data_t *data, const char *name, double val)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    write_value(data, "obs_data_set_double", name, false, make_real(val));
}

void obs_data_set_bool(obs_data_t *data, const char *name, bool val)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    write_value(data, "obs_data_set_bool", name, false, make_boolean(val));
}

void obs_data_set_default_string(obs_data_t *data, const char *name, const char *val)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    write_value(data, "obs_data_set_default_string", name, true, make_text(val));
}

void obs_data_set_default_int(obs_data_t *data, const char *name, long long val)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    write_value(data, "obs_data_set_default_int", name, true, make_integer(val));
}

void obs_data_set_default_bool(obs_data_t *data, const char *name, bool val)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    write_value(data, "obs_data_set_default_bool", name, true, make_boolean(val));
}

const char *obs_data_get_string(obs_data_t *data, const char *name)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    const setting_value *value =
        read_value(data, "obs_data_get_string", name, host_setting_kind::text, false);
    // Points into the stored entry rather than to a copy. A missing key, or one of another kind,
    // reads as "".
    return value ? value->text.c_str() : "";
}

long long obs_data_get_int(obs_data_t *data, const char *name)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    const setting_value *value =
        read_value(data, "obs_data_get_int", name, host_setting_kind::integer, false);
    if (value)
        return value->integer;
    // Numbers convert in both directions, so a key that holds no integer is tried as a real. With
    // a default of integer 5 and a user real of 2.7 the first read gets null, this one finds 2.7,
    // and the result is 2.
    value = read_value(data, "obs_data_get_int", name, host_setting_kind::real, false);
    return value ? real_as_integer(value->real) : 0;
}

double obs_data_get_double(obs_data_t *data, const char *name)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    const setting_value *value =
        read_value(data, "obs_data_get_double", name, host_setting_kind::real, false);
    if (value)
        return value->real;
    // The counterpart of the fallback in obs_data_get_int: an integer 3 reads as 3.0. Integers
    // beyond 2^53 may be rounded.
    value = read_value(data, "obs_data_get_double", name, host_setting_kind::integer, false);
    return value ? static_cast<double>(value->integer) : 0.0;
}

bool obs_data_get_bool(obs_data_t *data, const char *name)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    const setting_value *value =
        read_value(data, "obs_data_get_bool", name, host_setting_kind::boolean, false);
    return value ? value->boolean : false;
}

const char *obs_data_get_default_string(obs_data_t *data, const char *name)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    const setting_value *value =
        read_value(data, "obs_data_get_default_string", name, host_setting_kind::text, true);
    return value ? value->text.c_str() : "";
}

long long obs_data_get_default_int(obs_data_t *data, const char *name)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    // Passing true skips the user slot. Unlike obs_data_get_int, this asks for an integer only and
    // does not try a real.
    const setting_value *value =
        read_value(data, "obs_data_get_default_int", name, host_setting_kind::integer, true);
    return value ? value->integer : 0;
}

bool obs_data_get_default_bool(obs_data_t *data, const char *name)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    const setting_value *value =
        read_value(data, "obs_data_get_default_bool", name, host_setting_kind::boolean, true);
    return value ? value->boolean : false;
}

bool obs_data_has_user_value(obs_data_t *data, const char *name)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    if (!is_live(data, "obs_data_has_user_value") || !name)
        return false;
    auto found = data->entries.find(name);
    // Tests presence, not content or kind, so a user value of false, 0 or "" still counts.
    return found != data->entries.end() && found->second.user.present;
}

bool obs_data_has_default_value(obs_data_t *data, const char *name)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    if (!is_live(data, "obs_data_has_default_value") || !name)
        return false;
    auto found = data->entries.find(name);
    return found != data->entries.end() && found->second.fallback.present;
}

void obs_data_unset_user_value(obs_data_t *data, const char *name)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    if (!is_live(data, "obs_data_unset_user_value") || !name)
        return;
    auto found = data->entries.find(name);
    // Clears the user slot only. The entry, its default and the key's kind remain, so the key can
    // still be found by obs_data_item_byname.
    if (found != data->entries.end())
        found->second.user = setting_value();
}

obs_data_item_t *obs_data_item_byname(obs_data_t *data, const char *name)
{
    const std::lock_guard<std::mutex> guard(state().lock);
    if (!is_live(data, "obs_data_item_byname") || !name)
        return nullptr;
    auto found = data->entries.find(name);
    if (found == data->entries.end())
        return nullptr;
    // Allocated for the caller, who frees it with obs_data_item_release.
    return new obs_data_item{found->second.kind};
}

void obs_data_item_release(obs_data_item_t **item)
{
    if (item && *item) {
        // Takes the address of the caller's pointer so that it can be nulled, which makes a second
        // release of the same variable do nothing.
        delete *item;
        *item = nullptr;
    }
}

enum obs_data_type obs_data_item_gettype(obs_data_item_t *item)
{
    if (!item)
        return OBS_DATA_NULL;
    switch (item->kind) {
    case host_setting_kind::text:
        return OBS_DATA_STRING;
    // Both numeric kinds report as a number; obs_data_item_numtype tells them apart.
    case host_setting_kind::integer:
    case host_setting_kind::real:
        return OBS_DATA_NUMBER;
    case host_setting_kind::boolean:
        return OBS_DATA_BOOLEAN;
    }
    return OBS_DATA_NULL;
}

enum obs_data_number_type obs_data_item_numtype(obs_data_item_t *item)
{
    if (!item)
        return OBS_DATA_NUM_INVALID;
    if (item->kind == host_setting_kind::integer)
        return OBS_DATA_NUM_INT;
    if (item->kind == host_setting_kind::real)
        return OBS_DATA_NUM_DOUBLE;
    return OBS_DATA_NUM_INVALID;
}

host_settings host_make_settings()
{
    // The wrapper receives the reference that comes with creation, so no addref is made.
    return host_settings(obs_data_create());
}

std::vector<host_settings_write> host_settings_writes()
{
    const std::lock_guard<std::mutex> guard(state().lock);
    return state().writes;
}

std::vector<host_settings_write> host_default_writes()
{
    const std::lock_guard<std::mutex> guard(state().lock);
    std::vector<host_settings_write> writes;
    // rfind with position 0 can match only at the start of the name, which makes this a prefix
    // test covering the string, int and bool default setters.
    for (const host_settings_write &write : state().writes)
        if (write.function.rfind("obs_data_set_default_", 0) == 0)
            writes.push_back(write);
    return writes;
}

std::vector<host_settings_write> host_bool_writes()
{
    const std::lock_guard<std::mutex> guard(state().lock);
    std::vector<host_settings_write> writes;
    for (const host_settings_write &write : state().writes)
        if (write.function == "obs_data_set_bool")
            writes.push_back(write);
    return writes;
}

void host_clear_settings_writes()
{
    const std::lock_guard<std::mutex> guard(state().lock);
    state().writes.clear();
}

size_t host_live_settings()
{
    const std::lock_guard<std::mutex> guard(state().lock);
    // Objects held only as members of other objects or arrays are counted too.
    return state().live.size();
}

void reset_settings_service()
{
    const std::lock_guard<std::mutex> guard(state().lock);
    // Live settings objects belong to the tests (a fixture may hold one from its constructor to
    // its destructor), so they survive a reset; the fixture compares their count instead.
    state().writes.clear();
}
