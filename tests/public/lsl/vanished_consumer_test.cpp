// A recorder on another machine whose cable is pulled, or whose machine dies behind a dead link,
// while it reads the stream: the outlet keeps its connection, so that nothing is lost once the
// link returns; the log says when it has been unreachable for long and when it is back, and only
// a limit set for it stops the recording.
// The recorder runs in a network namespace of its own, joined to this process's namespace by a
// virtual Ethernet pair; this executable runs in a private network namespace (CTest starts it
// through tests/host_app/in_private_network.sh), so nothing here touches the machine's network.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <net/if.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lsl/lsl.h"
#include "lsl_test_support.h"

namespace
{

using ::testing::Contains;

constexpr const char *PEER_ADDRESS = "10.213.0.1";
constexpr const char *RECORDER_ADDRESS = "10.213.0.2";

// The only interfaces are loopback and what this test makes.
bool in_private_network()
{
    struct if_nameindex *interfaces = if_nameindex();
    if (!interfaces)
        return false;
    bool only_loopback = true;
    for (const struct if_nameindex *entry = interfaces; entry->if_index != 0; ++entry)
        only_loopback = only_loopback && std::string(entry->if_name) == "lo";
    if_freenameindex(interfaces);
    return only_loopback;
}

bool run(const std::string &command)
{
    const int status = std::system(command.c_str());
    if (status != 0)
        ADD_FAILURE() << "`" << command << "` failed with status " << status;
    return status == 0;
}

// The recorder's machine: a network namespace holding network_consumer (and a sleeper that keeps
// the namespace, and so the link, in place once the recorder is killed), linked to this one by
// the veth pair kvp0 (here, PEER_ADDRESS) and kvc0 (there, RECORDER_ADDRESS).
class recorder_machine
{
  public:
    recorder_machine(const std::string &source_id, const std::string &config_path)
    {
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        // The inner shell tells its process id (in the new namespace), waits until the link is
        // made, brings its side up and becomes the recorder.
        const std::string script =
            std::string("echo $$; read go; sleep 1000 & echo $!; ip link set lo up && "
                        "ip addr add ") +
            RECORDER_ADDRESS + "/24 dev kvc0 && ip link set kvc0 up && exec \"$0\" \"$1\"";
        pid = fork();
        if (pid == 0) {
            dup2(to_child[0], STDIN_FILENO);
            dup2(from_child[1], STDOUT_FILENO);
            close(to_child[1]);
            close(from_child[0]);
            setenv("LSLAPICFG", config_path.c_str(), 1);
            execlp("unshare", "unshare", "--net", "sh", "-c", script.c_str(),
                   KELVANE_NETWORK_CONSUMER, source_id.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        input = fdopen(to_child[1], "w");
        output = fdopen(from_child[0], "r");
        const std::string inner = read_line();
        sleeper = std::atoi(read_line_after_go(inner).c_str());
    }

    recorder_machine(const recorder_machine &) = delete;
    recorder_machine &operator=(const recorder_machine &) = delete;

    ~recorder_machine()
    {
        kill_recorder();
        if (sleeper > 0)
            ::kill(sleeper, SIGKILL);
        if (input)
            std::fclose(input);
        if (output)
            std::fclose(output);
        // The namespace goes with its last process, and the pair with it.
        std::system("ip link del kvp0 2>/dev/null");
    }

    bool ready() const
    {
        return linked && sleeper > 0;
    }

    // The next line the recorder writes ("receiving"); empty at its end.
    std::string read_line()
    {
        char line[256];
        if (!output || !std::fgets(line, sizeof(line), output))
            return "";
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

    // The recorder's side of the link goes down: nothing it sends reaches this side any more,
    // nothing of ours reaches it, and the link stays in place, as with a cable pulled at the
    // recorder's end.
    bool cut_link()
    {
        return run("nsenter --target " + std::to_string(sleeper) + " --net ip link set kvc0 down");
    }

    bool restore_link()
    {
        return run("nsenter --target " + std::to_string(sleeper) + " --net ip link set kvc0 up");
    }

    void kill_recorder()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

  private:
    // Makes the pair with the namespace of the inner shell, then lets the shell go on; returns
    // the sleeper's process id, which the shell writes next.
    std::string read_line_after_go(const std::string &inner)
    {
        const int inner_pid = std::atoi(inner.c_str());
        if (inner_pid <= 0) {
            ADD_FAILURE() << "the recorder's namespace did not start: \"" << inner << "\"";
            return "";
        }
        linked =
            run("ip link add kvp0 type veth peer name kvc0 netns " + std::to_string(inner_pid)) &&
            run(std::string("ip addr add ") + PEER_ADDRESS + "/24 dev kvp0") &&
            run("ip link set kvp0 up");
        std::fputs("go\n", input);
        std::fflush(input);
        return read_line();
    }

    pid_t pid = -1;
    pid_t sleeper = -1;
    bool linked = false;
    FILE *input = nullptr;
    FILE *output = nullptr;
};

class lsl_network : public lsl_fixture
{
  protected:
    void TearDown() override
    {
        std::remove(config_path.c_str());
        lsl_fixture::TearDown();
    }

    // The recorder's liblsl finds the stream by asking this side's address directly.
    void write_recorder_config()
    {
        std::ofstream config(config_path);
        config << "[ports]\nMulticastPort = 16571\nBasePort = 16572\nPortRange = 256\n\n"
               << "[multicast]\nResolveScope = machine\n\n"
               << "[lab]\nKnownPeers = {" << PEER_ADDRESS << "}\nSessionID = default\n";
    }

    // Ticks at the host's pace (30 per second) until the condition holds or the time is up;
    // every tick pushes a sample, so there are always samples in flight to the recorder.
    bool tick_until(const std::function<bool()> &condition, std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        auto last = std::chrono::steady_clock::now();
        while (!condition()) {
            const auto now = std::chrono::steady_clock::now();
            if (now > deadline)
                return false;
            // The host's clock runs as the real one does: the connections' times are real.
            host_advance_clock(static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count()));
            last = now;
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
        return true;
    }

    static bool requested(const std::string &request)
    {
        for (const std::string &call : frontend_requests())
            if (call == request)
                return true;
        return false;
    }

    std::string config_path = "/tmp/kelvane-recorder-" + std::to_string(getpid()) + "-lsl_api.cfg";

    // Connects a recorder from its namespace and lets automatic start start the recording.
    void start_recording_for(recorder_machine &recorder)
    {
        ASSERT_TRUE(recorder.ready());
        ASSERT_TRUE(tick_until([] { return requested("obs_frontend_recording_start"); },
                               std::chrono::seconds(40)))
            << "the recorder in the other namespace never became a consumer";
        host_set_recording_active(true);
        host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STARTING);
        host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STARTED);
        ASSERT_EQ(recorder.read_line(), "receiving");
        tick_until([] { return false; }, std::chrono::seconds(1));
    }

    static bool logged(const std::string &text)
    {
        for (const std::string &line : host_log_texts())
            if (line == text)
                return true;
        return false;
    }

    std::string stream_label(const std::string &id) const
    {
        return "LSL stream \"OBS\" (id \"" + id + "\")";
    }
};

TEST_F(lsl_network, a_recorder_cut_off_keeps_the_recording_and_is_reported_gone_and_back)
{
    if (!in_private_network())
        GTEST_SKIP() << "needs a private network namespace (tests/host_app/in_private_network.sh)";
    write_recorder_config();
    set("autostart", true);
    const std::string id = link();
    ASSERT_NE(record->lsl.outlet, nullptr);
    host_clear_log();
    host_clear_frontend_calls();

    recorder_machine recorder(id, config_path);
    start_recording_for(recorder);
    if (HasFatalFailure())
        return;

    // The cable is pulled with samples in flight: no FIN, no RST, nothing acknowledged.
    ASSERT_TRUE(recorder.cut_link());
    const auto cut = std::chrono::steady_clock::now();
    const std::string unreachable = "Kelvane autostart: a consumer of " + stream_label(id) +
                                    " has been unreachable for 45 s; its connection is kept and "
                                    "its samples wait for it";
    ASSERT_TRUE(tick_until([&] { return logged(unreachable); }, std::chrono::seconds(60)))
        << "no report of the unreachable recorder within 60 s";
    const double reported =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count();
    std::printf("unreachable reported %.1f s after the cut\n", reported);
    EXPECT_GE(reported, 44.0);
    EXPECT_FALSE(requested("obs_frontend_recording_stop"))
        << "an unreachable recorder stopped the recording";
    EXPECT_TRUE(lsl_have_consumers(record->lsl.outlet)) << "the outlet gave the recorder up";

    ASSERT_TRUE(recorder.restore_link());
    const std::string back_prefix =
        "Kelvane autostart: a consumer of " + stream_label(id) + " is reachable again after ";
    const auto back_logged = [&] {
        for (const std::string &line : host_log_texts())
            if (line.rfind(back_prefix, 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(tick_until(back_logged, std::chrono::seconds(20)))
        << "no report of the recorder's return within 20 s of the link's";
    EXPECT_FALSE(requested("obs_frontend_recording_stop"));
}

TEST_F(lsl_network, a_limit_on_unreachable_consumers_stops_the_recording_and_says_why)
{
    if (!in_private_network())
        GTEST_SKIP() << "needs a private network namespace (tests/host_app/in_private_network.sh)";
    write_recorder_config();
    set("autostart", true);
    obs_data_set_int(settings.get(), "unreachablestop", 5);
    const std::string id = link();
    ASSERT_NE(record->lsl.outlet, nullptr);
    host_clear_log();
    host_clear_frontend_calls();

    recorder_machine recorder(id, config_path);
    start_recording_for(recorder);
    if (HasFatalFailure())
        return;

    // Its machine dies behind a dead link: the connection stays open on this side.
    ASSERT_TRUE(recorder.cut_link());
    recorder.kill_recorder();
    const auto died = std::chrono::steady_clock::now();
    const bool stopped = tick_until([] { return requested("obs_frontend_recording_stop"); },
                                    std::chrono::seconds(30));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - died).count();
    RecordProperty("seconds_from_death_to_stop", std::to_string(seconds));
    std::printf("recording stop requested %.1f s after the recorder died\n", seconds);
    ASSERT_TRUE(stopped) << "no stop within 30 s of the recorder's death";
    EXPECT_GE(seconds, 5.0) << "stopped before the limit";
    EXPECT_LE(seconds, 10.0);
    EXPECT_THAT(host_log_texts(),
                Contains("Kelvane autostart: stopping the recording for " + stream_label(id) +
                         ": every consumer has been unreachable for 5 s"));
}

} // namespace
