#include "testsupport/nb09_writer.hpp"

namespace testsupport {

NbDebugData nb09DebugData(const std::vector<Nb09Unit>& units, const Nb09Globals& globals, const std::string& version) {
    NbDebugData d;
    d.version = version;
    for (kxnb09::Subsection& s : kxnb09::nb09Subsections(units, globals))
        d.subsections.emplace_back(s.type, s.module, std::move(s.bytes));
    return d;
}

Bytes nb09Block(const NbDebugData& data) {
    Bytes b = data.build();
    kxnb09::appendNbTrailer(b, data.version);
    return b;
}

}  // namespace testsupport
