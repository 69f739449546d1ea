// libFuzzer target: lines sent to the control channel of a simulated
// chassis (a management card, two test cards and two sbt modules, rebuilt
// for every input).  Every line gets one reply line, a JSON object with "ok"; nothing
// a client sends stops the chassis.
#include "simhw/chassis.h"
#include "simhw/control.h"
#include "simhw/simhw.h"

#include "libhearth/hearth.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t LOG_ENTRIES = 64;

constexpr const char *CHASSIS = R"({
  "chassis": {"kind": "sbt", "slots": 6},
  "management_slot": 1,
  "slots": [
    {"slot": 1, "board_id": 457, "pluggables": [{"port": 3, "a0": "03 04 07"}]},
    {"slot": 2, "board_id": 700, "model": "test_card"},
    {"slot": 3, "board_id": 74, "revision": 3},
    {"slot": 4, "board_id": 701, "revision": 3, "model": {"name": "test_card", "registers": 64}},
    {"slot": 5, "board_id": 272, "model": "vx520_2sfp", "port_codes": [125, 125]}
  ]
})";

void build_board(const sim_chassis_desc &desc)
{
    sim_begin();
    sim_log_limit(LOG_ENTRIES);
    sim_engine_begin();
    std::vector<std::string> unplaced;
    sim_chassis_build(desc, &unplaced);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static sim_chassis_desc desc = [] {
        sim_chassis_desc d;
        std::string error;
        if (sim_chassis_parse(CHASSIS, &d, &error) != 0)
            abort();
        return d;
    }();
    build_board(desc);
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() + 1 : nl + 1;
        std::string reply = sim_control_request(line);
        nlohmann::json r = nlohmann::json::parse(reply, nullptr, false);
        if (reply.find('\n') != std::string::npos || !r.is_object() || !r.contains("ok") || !r["ok"].is_boolean())
            abort();
    }
    return 0;
}
