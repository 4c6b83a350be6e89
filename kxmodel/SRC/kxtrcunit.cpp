// Trace units of the trace-file model.
#include "kxtrcunit.hpp"

#include "kxtrcfil.hpp"

kxModule::kxModule(const std::string& theName, const kxTraceFileFormat::TModuleData& theData)
    : kxTraceUnit(theData._moduleId, theName), _moduleData(theData) {}

void kxModule::addFunction(kxTraceFileFormat::TShortFunctionId theId) {
    _functionsInModuleTable.try_emplace(theId, kxFunctionsInModuleElement{theId});
}

kxFunction::kxFunction(const std::string& theName, const kxTraceFileFormat::TFunctionData& theData,
                       const kxModule& theModule, uint32_t theSegmentId, uint32_t theSegmentOffset)
    : kxTraceUnit(theData._functionId, theName),
      _classId(theData._classId),
      _moduleId(theModule.traceUnitId()),
      _functionData(theData),
      _segmentId(theSegmentId),
      _segmentOffset(theSegmentOffset) {}

std::string kxFunction::getModuleName(kxTraceFile& theTraceFile) const {
    return theTraceFile.getModule(_moduleId.traceUnitId()).name();
}

std::string kxFunction::getSourceFileName(kxTraceFile& theTraceFile) const {
    return theTraceFile.getSourceFile(_functionData._sourceFileId).name();
}
