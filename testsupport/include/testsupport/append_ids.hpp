// Reference forms of kxappend's identifier searches, for the tests that
// check the merge's own (map-based) translation and lookups against them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kxappend.hpp"

namespace testsupport {

// The translation over parallel arrays: 0 for 0; the new id of the last
// entry whose old id matches; else the id itself.
uint16_t translateId(const std::vector<uint16_t>& oldIds, const std::vector<uint16_t>& newIds, uint32_t count,
                     uint16_t id);

// The name of the first unit (ascending module id, then unit id) whose
// function list holds `functionId`; empty when none does.
std::string compileUnitNameOfFunction(const kxCompileUnitSection::CompileUnitTable& units, uint16_t functionId);

}  // namespace testsupport
