/*
 * Helpers for tests of id appending: translateId maps an id through parallel old and new tables,
 * and compileUnitNameOfFunction finds the compile unit whose traced function table holds a
 * function id.
 */
#include "testsupport/append_ids.hpp"

#include <algorithm>

namespace testsupport {

uint16_t translateId(const std::vector<uint16_t>& oldIds, const std::vector<uint16_t>& newIds, uint32_t count,
                     uint16_t id) {
    // Zero always maps to zero and unmatched ids stay unchanged; only the first count entries of
    // the shorter table are searched, and a repeated old id takes its last match.
    if (id == 0) return 0;
    uint16_t result = id;
    const size_t n = std::min<size_t>({count, oldIds.size(), newIds.size()});
    for (size_t i = 0; i < n; ++i) {
        if (oldIds[i] == id) result = newIds[i];
    }
    return result;
}

std::string compileUnitNameOfFunction(const kxCompileUnitSection::CompileUnitTable& units, uint16_t functionId) {
    for (const auto& [module, group] : units) {
        for (const auto& [unitId, unit] : group._compileUnitDataTable) {
            if (unit._tracedFunctionTable.count(functionId) != 0) return unit._name;
        }
    }
    return {};
}

}  // namespace testsupport
