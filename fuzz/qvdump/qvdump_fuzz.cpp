// libFuzzer target: one whole trace file, converted in memory.  Every input
// must end in a document or a message with status 1, never a crash, a hang
// or an allocation out of proportion to the input.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "qvtrace.hpp"
#include "testsupport/qvdump_input.hpp"

namespace {
class FuzzHost : public qvdump::Host {
public:
    int64_t now() const override { return 1700000000; }
    int64_t performanceFrequency() const override { return 1000; }
    int64_t localToCalendar(std::tm local) const override {
        return ((int64_t{local.tm_year} * 372 + local.tm_mon * 31 + local.tm_mday) * 24 + local.tm_hour) * 3600 +
               local.tm_min * 60 + local.tm_sec;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzHost host;
    testsupport::MemoryInput input(data, size);
    std::ostringstream out, err, xml;
    qvdump::runConversion({"qvdump", "fuzz.trc", "-h", "host", "-s", "session"}, out, err, host, &input, &xml);
    return 0;
}
