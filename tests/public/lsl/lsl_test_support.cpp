/*
 * Runs a frame source inside a simulated host and reads its stream back through liblsl, so that
 * tests can compare both ends. The fixture holds one source and its settings: link, update and
 * destroy change them, and tick makes the source publish. The consumer resolves the stream by
 * source id, opens an inlet and pulls samples or the description, which a small XML reader turns
 * into a tree. Connecting needs a live outlet, and teardown closes the inlet before it destroys
 * the source. Further helpers condense the host's logs and count the process's open sockets.
 */
#if defined(_WIN32)
// Before the host's headers: they alias the SSE intrinsics to SIMDe's, which the compiler's own
// intrinsic headers, pulled in by windows.h, would then collide with.
#include <winsock2.h>
#include <windows.h>
#endif

#include "lsl_test_support.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <thread>

#if !defined(_WIN32)
#include <dirent.h>
#include <unistd.h>
#endif

#include "lsl/outlet_disposal.h"
#include "autostart/output_watch.h"
#include "module/frontend_events.h"

// The process id keeps test programs running side by side apart, and the counter does the same for
// calls within one process. Tag "stream" in process 4242 gives "kelvane-stream-4242-0" if it is
// the first call.
std::string unique_source_id(const std::string &tag)
{
    static std::atomic<int> next{0};
    return "kelvane-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(next++);
}

// The condition runs before the clock is looked at, so it is called at least once even with a zero
// timeout. It may have effects of its own, and callers use that to tick the source while they
// wait.
bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> log_summary()
{
    std::vector<std::string> summary;
    for (const host_log_line &line : host_log()) {
        // Warnings shrink to "W" without their text, so tests can count and place them but do not
        // depend on their wording.
        if (line.level == LOG_WARNING)
            summary.push_back("W");
        else if (line.level == LOG_INFO)
            summary.push_back("I: " + line.text);
        else
            summary.push_back(std::to_string(line.level) + ": " + line.text);
    }
    return summary;
}

// Picks the calls that ask for a change out of all the logged ones by their ending:
// "obs_frontend_recording_start" stays, while a call ending in "_active" is dropped. Order and
// repeats are kept.
std::vector<std::string> frontend_requests()
{
    std::vector<std::string> requests;
    for (const std::string &call : host_frontend_calls()) {
        const auto ends_with = [&call](const std::string &end) {
            // The length test comes first, because the unsigned subtraction below would wrap for a
            // call shorter than the ending.
            return call.size() >= end.size() &&
                   call.compare(call.size() - end.size(), end.size(), end) == 0;
        };
        if (ends_with("_start") || ends_with("_stop"))
            requests.push_back(call);
    }
    return requests;
}

std::string frontend_call_summary()
{
    const std::string prefix = "obs_frontend_";
    std::string summary;
    for (const std::string &call : host_frontend_calls()) {
        if (!summary.empty())
            summary += ' ';
        // Only a prefix at the very start is cut, so "obs_frontend_recording_start" becomes
        // "recording_start" and any other call stays whole.
        summary += call.compare(0, prefix.size(), prefix) == 0 ? call.substr(prefix.size()) : call;
    }
    return summary;
}

// For times after the epoch the cast drops the rest of the millisecond and never rounds up:
// 12.3457 s gives 12345 ms and so 12.345.
double whole_milliseconds(std::chrono::system_clock::time_point time)
{
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    return static_cast<double>(milliseconds.count()) / 1000.0;
}

#if defined(_WIN32)
// Windows lists a process's sockets nowhere; a socket is a handle, and handle values are small
// multiples of 4, so every such value that answers a socket option is one of ours.
size_t open_socket_count()
{
    // Winsock must be started before getsockopt can answer. The static initializer does this once
    // per process, and later calls reuse the result.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        return 0;
    size_t count = 0;
    // Tries the multiples of 4 from 4 to 65532; a socket with a higher handle value is not
    // counted.
    for (UINT_PTR handle = 4; handle < 0x10000; handle += 4) {
        int type = 0;
        int length = sizeof(type);
        if (getsockopt(static_cast<SOCKET>(handle), SOL_SOCKET, SO_TYPE,
                       reinterpret_cast<char *>(&type), &length) == 0)
            count++;
    }
    return count;
}
#else
size_t open_socket_count()
{
    size_t count = 0;
    // Each entry here is a link that names what the descriptor refers to, and for a socket the
    // target starts with "socket:". Entries that are no links, such as "." and "..", make readlink
    // fail and are passed over.
    DIR *directory = opendir("/proc/self/fd");
    if (!directory)
        return 0;
    while (const dirent *entry = readdir(directory)) {
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no terminating zero. The zeroed buffer and the length of one less supply
        // it, and a target cut short still keeps the prefix that is compared.
        char target[64] = {};
        const ssize_t length = readlink(path.c_str(), target, sizeof(target) - 1);
        if (length > 0 && std::strncmp(target, "socket:", 7) == 0)
            count++;
    }
    closedir(directory);
    return count;
}
#endif

// ---------------------------------------------------------------------------------------------

std::string stream_predicate(const std::string &source_id)
{
    // The id is placed between single quotes as it is, so it must not contain one itself.
    return "type='OBS frame numbers' and source_id='" + source_id + "'";
}

resolved_streams::resolved_streams(const std::string &predicate, int minimum, double timeout)
{
    // At most 16 streams are taken. If the count is zero or negative, the loop below does not run
    // and infos stays empty, so callers have to check its size.
    std::array<lsl_streaminfo, 16> buffer{};
    const int32_t count = lsl_resolve_bypred(buffer.data(), static_cast<uint32_t>(buffer.size()),
                                             predicate.c_str(), minimum, timeout);
    for (int32_t i = 0; i < count; i++)
        found.push_back(buffer[static_cast<size_t>(i)]);
}

resolved_streams::~resolved_streams()
{
    // The infos live only as long as this object; a caller that needs one longer must copy it.
    for (lsl_streaminfo info : found)
        lsl_destroy_streaminfo(info);
}

lsl_consumer::~lsl_consumer()
{
    disconnect();
}

// The outlet is used only to ask whether it counts a consumer; the stream itself is found by
// source id, as a recorder would find it. Each failure is reported here, so callers just test the
// result. An inlet made before a later step fails stays open until the next disconnect.
bool lsl_consumer::connect(const std::string &source_id, lsl_outlet outlet)
{
    disconnect();
    if (!outlet) {
        ADD_FAILURE() << "no outlet to consume from";
        return false;
    }
    resolved_streams streams(stream_predicate(source_id), 1, 10.0);
    // Two streams with the same id are refused as well as none, since it would be unclear which of
    // them the test reads.
    if (streams.infos().size() != 1) {
        ADD_FAILURE() << "resolving " << source_id << " found " << streams.infos().size()
                      << " streams";
        return false;
    }
    inlet = lsl_create_inlet(streams.infos()[0], 360, 0, 0);
    if (!inlet) {
        ADD_FAILURE() << "liblsl made no inlet for " << source_id;
        return false;
    }
    int32_t error = LSL_NO_ERROR;
    lsl_open_stream(inlet, 10.0, &error);
    if (error != LSL_NO_ERROR) {
        ADD_FAILURE() << "opening the stream " << source_id << " failed: " << error;
        return false;
    }
    // The inlet being open does not mean that the outlet has counted it yet. Waiting for that lets
    // callers publish, or test the consumer count, as soon as connect returns.
    if (!wait_until([outlet] { return lsl_have_consumers(outlet) != 0; })) {
        ADD_FAILURE() << "the outlet never reported the consumer";
        return false;
    }
    return true;
}

void lsl_consumer::disconnect()
{
    if (inlet)
        lsl_destroy_inlet(inlet);
    // Clearing the handle makes a second call harmless, which matters because connect, TearDown
    // and the destructor all call this.
    inlet = nullptr;
}

bool lsl_consumer::pull(frame_sample &sample, double timeout)
{
    if (!inlet)
        return false;
    int32_t error = LSL_NO_ERROR;
    const double stamp = lsl_pull_sample_d(inlet, sample.data(),
                                           static_cast<int32_t>(sample.size()), timeout, &error);
    // A timeout need not set an error, so the time stamp is checked too: 0.0 means that no sample
    // came and the buffer is not to be used.
    return error == LSL_NO_ERROR && stamp != 0.0;
}

lsl_streaminfo lsl_consumer::full_info()
{
    if (!inlet)
        return nullptr;
    int32_t error = LSL_NO_ERROR;
    lsl_streaminfo info = lsl_get_fullinfo(inlet, 10.0, &error);
    // An info that came along with an error is released here, so the caller gets either a usable
    // info, which it must destroy, or null.
    if (error != LSL_NO_ERROR && info) {
        lsl_destroy_streaminfo(info);
        return nullptr;
    }
    return info;
}

std::string lsl_consumer::full_info_xml()
{
    lsl_streaminfo info = full_info();
    if (!info)
        return std::string();
    char *xml = lsl_get_xml(info);
    // The text is copied before liblsl's string is freed. Without an info the result is empty,
    // which parse_xml rejects.
    std::string text = xml ? xml : "";
    if (xml)
        lsl_destroy_string(xml);
    lsl_destroy_streaminfo(info);
    return text;
}

// ---------------------------------------------------------------------------------------------

const xml_element *xml_element::child(const std::string &child_name) const
{
    // Looks at direct children only and returns the first with that name, or null. The pointer
    // refers into the tree and lasts no longer than the tree does.
    for (const xml_element &element : children)
        if (element.name == child_name)
            return &element;
    return nullptr;
}

std::vector<std::string> xml_element::child_names() const
{
    std::vector<std::string> names;
    for (const xml_element &element : children)
        names.push_back(element.name);
    return names;
}

namespace
{

// A recursive reader for the plain XML a stream description uses. All methods move one shared
// position forward; a false result ends the whole parse, and nothing is rewound. Attributes are
// not accepted: after a tag's name only blanks and then ">" or "/>" may follow.
class xml_reader
{
  public:
    explicit xml_reader(const std::string &text) : text(text) {}

    bool read_document(xml_element &root)
    {
        skip_prolog();
        if (!read_element(root))
            return false;
        skip_prolog();
        // Anything but blanks, comments or declarations after the root element makes the document
        // invalid.
        return position == text.size();
    }

  private:
    bool starts_with(const char *prefix) const
    {
        // compare stops at the end of the text, so at the last position this is simply false.
        return text.compare(position, std::char_traits<char>::length(prefix), prefix) == 0;
    }

    void skip_space()
    {
        while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position])))
            position++;
    }

    // Declarations, comments and blanks around and between elements.
    void skip_prolog()
    {
        for (;;) {
            skip_space();
            const char *end = starts_with("<?") ? "?>" : starts_with("<!--") ? "-->" : nullptr;
            if (!end)
                return;
            const size_t found = text.find(end, position);
            // Without an end marker the position moves to the end of the text, which also ends the
            // loop, since nothing can match there.
            position = found == std::string::npos ? text.size() : found + std::strlen(end);
        }
    }

    bool read_name(std::string &name)
    {
        const size_t start = position;
        // Stopping at '/' as well lets "<desc/>" give the name "desc" and leaves "/>" for
        // read_element.
        while (position < text.size() && text[position] != '>' && text[position] != '/' &&
               !std::isspace(static_cast<unsigned char>(text[position])))
            position++;
        name = text.substr(start, position - start);
        return !name.empty();
    }

    // Appends to out, so text before and after a child element ends up joined in one string. "29
    // &lt;beta&gt;" is read as "29 <beta>".
    bool read_text(std::string &out)
    {
        while (position < text.size() && text[position] != '<') {
            if (text[position] != '&') {
                out += text[position++];
                continue;
            }
            static const std::pair<const char *, char> ENTITIES[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool known = false;
            for (const auto &entity : ENTITIES) {
                if (starts_with(entity.first)) {
                    out += entity.second;
                    position += std::strlen(entity.first);
                    known = true;
                    break;
                }
            }
            // A bare '&' or a reference outside the table, numeric ones included, fails the parse.
            if (!known)
                return false;
        }
        return true;
    }

    bool read_element(xml_element &element)
    {
        if (!starts_with("<"))
            return false;
        position++;
        if (!read_name(element.name))
            return false;
        skip_space();
        if (starts_with("/>")) {
            position += 2;
            return true;
        }
        if (!starts_with(">"))
            return false;
        position++;
        for (;;) {
            if (!read_text(element.text))
                return false;
            if (position >= text.size())
                return false;
            // Comments and closing tags also begin with '<', so both are ruled out before the rest
            // is taken for a child element.
            if (starts_with("<!--")) {
                skip_prolog();
                continue;
            }
            if (starts_with("</")) {
                position += 2;
                std::string closing;
                if (!read_name(closing) || closing != element.name)
                    return false;
                skip_space();
                if (!starts_with(">"))
                    return false;
                position++;
                return true;
            }
            // The child is read in place. The recursion adds only to the child's own list, so the
            // reference from back() stays valid meanwhile.
            element.children.emplace_back();
            if (!read_element(element.children.back()))
                return false;
        }
    }

    // Held by reference, so the string must outlive the reader; parse_xml uses the reader within a
    // single expression.
    const std::string &text;
    size_t position = 0;
};

} // namespace

bool parse_xml(const std::string &document, xml_element &root)
{
    // Reading appends text and children, so a root used before is emptied first. After a failure
    // it holds whatever was read up to that point.
    root = xml_element();
    return xml_reader(document).read_document(root);
}

// ---------------------------------------------------------------------------------------------

void lsl_fixture::SetUp()
{
    host_fixture::SetUp();
    // As the module's load does.
    start_outlet_disposal();
    start_output_watch();
}

void lsl_fixture::TearDown()
{
    // The inlet goes first, then the source with its outlet. The watch is stopped only when no
    // source is left, and the settings are released before the host fixture ends.
    consumer.disconnect();
    destroy();
    stop_output_watch();
    settings.reset();
    host_fixture::TearDown();
}

frame_source *lsl_fixture::create()
{
    record = static_cast<frame_source *>(frame_source_create(settings.get(), nullptr));
    // The pending outlet work is finished before returning, so a test can look at the outlet at
    // once.
    finish_outlet_disposal();
    return record;
}

void lsl_fixture::update()
{
    frame_source_update(record, settings.get());
    // Tests read the outlet and the log right after an update; the one that switches "link" off
    // expects the "LSL outlet destroyed" line to be there already.
    finish_outlet_disposal();
}

void lsl_fixture::tick(float seconds)
{
    frame_source_video_tick(record, seconds);
}

void lsl_fixture::destroy()
{
    if (record)
        frame_source_destroy(record);
    // With record null, TearDown may call this again after a test has done so, and the next link
    // creates a new source.
    record = nullptr;
    finish_outlet_disposal();
}

void lsl_fixture::set(const char *key, const char *value)
{
    obs_data_set_string(settings.get(), key, value);
}

void lsl_fixture::set(const char *key, bool value)
{
    obs_data_set_bool(settings.get(), key, value);
}

// Every call takes a new id and returns it, creating the source if there is none. It must be
// called without a connected consumer: an update then keeps the old outlet, and the returned id
// would not resolve.
std::string lsl_fixture::link(const std::string &name)
{
    const std::string id = unique_source_id("stream");
    set("name", name.c_str());
    set("id", id.c_str());
    set("link", true);
    if (record)
        update();
    else
        create();
    return id;
}
