// A recorder on another machine, for the tests that put it into a network namespace of its own:
// resolves Kelvane's stream with the given source id (through the peers its liblsl configuration
// names), reads it without end and says "receiving" on its output once the first sample came.
#include <cstdio>
#include <string>

#include "lsl_consumer_api.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s source-id\n", argv[0]);
        return 2;
    }
    const std::string predicate =
        std::string("type='OBS frame numbers' and source_id='") + argv[1] + "'";
    lsl_streaminfo info = nullptr;
    if (lsl_resolve_bypred(&info, 1, predicate.c_str(), 1, 30.0) < 1) {
        std::puts("unresolved");
        return 1;
    }
    lsl_inlet inlet = lsl_create_inlet(info, 360, 0, 1);
    lsl_destroy_streaminfo(info);
    int32_t error = LSL_NO_ERROR;
    lsl_open_stream(inlet, 30.0, &error);
    bool told = false;
    for (;;) {
        double sample[3];
        const double stamp = lsl_pull_sample_d(inlet, sample, 3, 1.0, &error);
        if (stamp != 0.0 && !told) {
            std::puts("receiving");
            std::fflush(stdout);
            told = true;
        }
    }
}
