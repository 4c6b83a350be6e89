// nb09inject: gives a PE32 image linked with -Wl,--build-id NB09 CodeView
// debug information that describes its code (see testsupport/nb09_injector.hpp).
//
//   nb09inject IMAGE MAP OUTPUT [--lines DECODEDLINE] [--unit NAME=OBJ[,OBJ...][:nosymbols][:nolines]]...
//
// IMAGE is not changed.  Without --unit every object with code forms a unit
// named as the object.  DECODEDLINE is the output of
// `objdump --dwarf=decodedline IMAGE`.
#include <cstdio>
#include <exception>
#include <string>

#include "testsupport/nb09_injector.hpp"

namespace {

// Exit status 2 marks a bad command line.
int usage() {
    std::fprintf(stderr,
                 "usage: nb09inject IMAGE MAP OUTPUT [--lines DECODEDLINE] "
                 "[--unit NAME=OBJ[,OBJ...][:nosymbols][:nolines]]...\n");
    return 2;
}

// For example, "a=x.o,,y.o:nolines" gives name a, objects x.o and y.o, and lines set to false.
bool parseUnit(std::string text, testsupport::InjectUnit& unit) {
    // Every occurrence of a flag is removed wherever it stands, before the text is split.
    for (const char* flag : {":nosymbols", ":nolines"}) {
        for (size_t at; (at = text.find(flag)) != std::string::npos;) {
            (std::string(flag) == ":nosymbols" ? unit.symbols : unit.lines) = false;
            text.erase(at, std::string(flag).size());
        }
    }
    size_t eq = text.find('=');
    // Both a missing '=' and an empty unit name are rejected.
    if (eq == std::string::npos || eq == 0) return false;
    unit.name = text.substr(0, eq);
    std::string objects = text.substr(eq + 1);
    // Running to start == size handles the last piece. Empty pieces between commas are skipped.
    for (size_t start = 0; start <= objects.size();) {
        size_t comma = objects.find(',', start);
        if (comma == std::string::npos) comma = objects.size();
        if (comma > start) unit.objects.push_back(objects.substr(start, comma - start));
        start = comma + 1;
    }
    // A unit needs at least one object.
    return !unit.objects.empty();
}

}  // namespace

int main(int argc, char** argv) {
    // IMAGE, MAP and OUTPUT must all be present.
    if (argc < 4) return usage();
    try {
        testsupport::InjectOptions options;
        // The map file is read whole and kept as text.
        options.mapText = [&] {
            testsupport::Bytes m = testsupport::readWholeFile(argv[2]);
            return std::string(m.begin(), m.end());
        }();
        // Options come after the three paths in any order. A repeated --lines replaces the earlier
        // text.
        for (int i = 4; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "--lines" && i + 1 < argc) {
                testsupport::Bytes l = testsupport::readWholeFile(argv[++i]);
                options.decodedLineText.assign(l.begin(), l.end());
            } else if (a == "--unit" && i + 1 < argc) {
                testsupport::InjectUnit unit;
                if (!parseUnit(argv[++i], unit)) return usage();
                options.units.push_back(unit);
            } else {
                return usage();
            }
        }
        testsupport::InjectDescription d;
        // IMAGE is only read; the injected image is written to OUTPUT.
        testsupport::Bytes out = testsupport::injectNb09(testsupport::readWholeFile(argv[1]), options, &d);
        testsupport::writeFile(argv[3], out);
        for (const auto& u : d.units)
            std::printf("%s: %zu segments, %zu procedures, %zu source files\n", u.name.c_str(), u.segments.size(),
                        u.procedures.size(), u.files.size());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nb09inject: %s\n", e.what());
        // Any exception gives exit status 1, after the message is printed.
        return 1;
    }
}
