// What the LSL tests share: an instance of the source driven through its callbacks, an LSL
// consumer in the same process, and a reader for the XML that liblsl describes a stream with.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "host_standin.h"
#include "lsl_consumer_api.h"
#include "source/frame_source.h"

// One sample of the stream: frame time, frame number, frame interval.
using frame_sample = std::array<double, 3>;

// A source id no other test process on this machine uses, so that a consumer finds its own
// stream even while other tests publish theirs.
std::string unique_source_id(const std::string &tag);

// Calls condition until it holds or the timeout passes; says whether it held.
bool wait_until(const std::function<bool()> &condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The log since the last clear as "I: <text>" for LOG_INFO lines and "W" for LOG_WARNING ones
// (warning texts are free), other levels as "<level>: <text>".
std::vector<std::string> log_summary();

// Only the start and stop requests among the front-end calls since the last clear.
std::vector<std::string> frontend_requests();
// The front-end calls since the last clear without their "obs_frontend_" prefix, joined by
// blanks: "recording_active streaming_active".
std::string frontend_call_summary();

// The time point in seconds since 1970, truncated to whole milliseconds.
double whole_milliseconds(std::chrono::system_clock::time_point time);

// Sockets this process has open: those of an outlet that was never destroyed stay among them.
size_t open_socket_count();

// A recorder's view of one stream, found by its source id. Opening it waits until the outlet
// counts it as a consumer, so that every sample pushed afterwards reaches it.
class lsl_consumer
{
  public:
    lsl_consumer() = default;
    lsl_consumer(const lsl_consumer &) = delete;
    lsl_consumer &operator=(const lsl_consumer &) = delete;
    ~lsl_consumer();

    // Resolves the stream of that type and source id, opens an inlet on it and waits until
    // `outlet` reports a consumer. Failures are reported as test failures; returns success.
    bool connect(const std::string &source_id, lsl_outlet outlet);
    // Destroys the inlet without closing the stream first, as a recorder that quits does.
    void disconnect();

    // The next sample, waiting up to timeout seconds; false when none came.
    bool pull(frame_sample &sample, double timeout = 10.0);
    // The stream's whole description as the outlet serves it now. Empty when it failed.
    std::string full_info_xml();
    lsl_streaminfo full_info();

  private:
    lsl_inlet inlet = nullptr;
};

// The stream infos currently published that match the XPath predicate, waiting until at least
// `minimum` appear or the timeout passes. The infos are destroyed by the holder.
class resolved_streams
{
  public:
    resolved_streams(const std::string &predicate, int minimum, double timeout);
    resolved_streams(const resolved_streams &) = delete;
    resolved_streams &operator=(const resolved_streams &) = delete;
    ~resolved_streams();

    const std::vector<lsl_streaminfo> &infos() const
    {
        return found;
    }

  private:
    std::vector<lsl_streaminfo> found;
};

// The predicate matching Kelvane's stream type and one source id.
std::string stream_predicate(const std::string &source_id);

// An element of an XML document: its name, its text, its child elements in order.
struct xml_element {
    std::string name;
    std::string text;
    std::vector<xml_element> children;

    // The first child of that name, or null.
    const xml_element *child(const std::string &child_name) const;
    std::vector<std::string> child_names() const;
};

// Reads a document of elements and text (no attributes), as liblsl writes stream infos; the
// declaration and comments are skipped, the five predefined entities decoded. False when the
// text is not such a document.
bool parse_xml(const std::string &document, xml_element &root);

// An instance of the source under a test, created through its callbacks from its own settings
// object; the fixture destroys it before the host's leak checks run. The module watches the
// front end's events from SetUp to TearDown, as from its load to its unload.
class lsl_fixture : public host_fixture
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the instance with the settings set so far. This, update and destroy return once
    // every outlet they gave up is destroyed, its log line included.
    frame_source *create();
    // Runs the instance's update with the settings as they are now.
    void update();
    void tick(float seconds = 1.0f / 30.0f);
    void destroy();

    // Sets a setting on the instance's settings object (no update).
    void set(const char *key, const char *value);
    void set(const char *key, bool value);

    // Makes the instance linked under a fresh source id with the given name, creating it when
    // there is none yet; returns the source id.
    std::string link(const std::string &name = "OBS");

    host_settings settings = host_make_settings();
    frame_source *record = nullptr;
    lsl_consumer consumer;
};
