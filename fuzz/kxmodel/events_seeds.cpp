// Writes seeds of kxmodel_events_fuzz made from the real traces of
// fuzz/traces: each trace's event section with its highest thread, event
// count and timed flag in front (the collapsed event is the first call).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "kxtrcfil.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KX_TRACES_DIR)) {
        if (entry.path().extension() != ".trc") continue;
        try {
            kxTraceFile trace(entry.path().string());
            const auto& info = trace.getInfoSection().getTInfoSection();
            std::vector<uint8_t> input{
                static_cast<uint8_t>(info._maxThreadNumber), static_cast<uint8_t>(info._numberOfEvents),
                static_cast<uint8_t>(info._numberOfEvents >> 8), 1, static_cast<uint8_t>(info.isTimed() ? 1 : 0)};
            const size_t header = input.size();
            input.resize(header + trace.getEventSectionLength());
            trace.getEventSection(input.data() + header, trace.getEventSectionLength());
            std::ofstream out(std::string(argv[1]) + "/" + entry.path().stem().string(), std::ios::binary);
            out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
            written += out.good() ? 1 : 0;
        } catch (const IException& e) {
            std::fprintf(stderr, "%s: %s\n", entry.path().string().c_str(), e.text(0));
            return 1;
        }
    }
    return written > 0 ? 0 : 1;
}
