// Writes seeds of kxappend_fuzz made from the real traces of fuzz/traces:
// each trace followed by the next one (in name order), as a trace file of
// two logical trace files, the way the generator appends a run to a file.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::vector<fs::path> traces;
    for (const auto& entry : fs::directory_iterator(KX_TRACES_DIR)) {
        if (entry.path().extension() == ".trc") traces.push_back(entry.path());
    }
    std::sort(traces.begin(), traces.end());
    if (traces.size() < 2) return 1;
    for (size_t i = 0; i < traces.size(); ++i) {
        const fs::path& first = traces[i];
        const fs::path& second = traces[(i + 1) % traces.size()];
        std::ofstream out(std::string(argv[1]) + "/" + first.stem().string() + "+" + second.stem().string() + ".trc",
                          std::ios::binary);
        for (const fs::path& part : {first, second}) {
            std::ifstream in(part, std::ios::binary);
            out << in.rdbuf();
        }
        if (!out) return 1;
    }
    return 0;
}
