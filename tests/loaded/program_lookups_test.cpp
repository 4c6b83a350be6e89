// The flush's lookups: functions by entry and by containing address,
// placeholders for gaps and for addresses outside every module, file-access
// functions, paragraphs, trace-file ids, and the hooks' error words.
#include "loaded_fixture.hpp"

#include <algorithm>

#include "kxmessage.hpp"

namespace loaded {
namespace {

// Before each test the fixture loads the standard image as app.exe. module() is therefore that
// image's module, and its compile units are listed as tghooki.obj first, then main.obj.
class Lookups : public LoadedProgramTest {
protected:
    void SetUp() override { load(install(standardImage(), "app.exe")); }
    // Index 1 is main.obj, because the hooks' own unit tghooki.obj is listed at index 0. The trace
    // tables know the unit by this temp id.
    uint32_t mainUnitTempId() { return module().listOfLoadedCompileUnits().elementAt(1).tempId(); }
};

// f2's entry at text offset 0x120 is found, so the lookup returns true. It gets trace-file id 1,
// the first id handed out in this fixture. That id is recorded in the traced-function sets of both
// its module and its compile unit.
TEST_F(Lookups, FunctionAtAnEntryGetsItsTraceFileIdsAndIsRecorded) {
    const tgFunction* f = nullptr;
    EXPECT_TRUE(program().locateOrAddFunctionAtAddress(text(0x120), f));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name(), "f2");
    ASSERT_TRUE(f->hasTraceFileId());
    EXPECT_EQ(f->traceFileId(), 1u);

    tgModule* m = nullptr;
    tgCompileUnit* cu = nullptr;
    // These queries hand back the module and unit trace units. The sets checked below show that
    // tracing f2 registered its own id 1 and main.obj's id with them.
    EXPECT_TRUE(tables.queryOrAssignTraceFileIdForModule(module().tempId(), m));
    EXPECT_TRUE(tables.queryOrAssignTraceFileIdForCompileUnit(mainUnitTempId(), cu));
    EXPECT_EQ(m->tableOfTracedFunctions(), std::set<TTraceUnitId>{1});
    EXPECT_EQ(m->tableOfTracedCompileUnits(), std::set<TTraceUnitId>{cu->traceFileId()});
    EXPECT_EQ(cu->tableOfTracedFunctions(), std::set<TTraceUnitId>{1});

    // Inside f2 but not at its entry: not a loaded function's entry.
    EXPECT_FALSE(program().locateOrAddFunctionAtAddress(text(0x124), f));
    // On a miss the output still receives a function: a placeholder whose name is the
    // unknown-function message for that exact address.
    EXPECT_EQ(f->name(), kxMessage(kMessageUnknownFunctionAtAddress, text(0x124).asString()).asString());
}

TEST_F(Lookups, GapsAndOutsideAddressesGoToPlaceholders) {
    const tgFunction* first = nullptr;
    const tgFunction* again = nullptr;
    // A gap between f2 and f3: an unknown function in main.obj.
    EXPECT_FALSE(program().locateOrAddFunctionAtAddress(text(0x150), first));
    program().locateOrAddFunctionAtAddress(text(0x150), again);  // the placeholder now starts there
    EXPECT_EQ(first, again);
    const tgLoadedCompileUnit& unit = module().listOfLoadedCompileUnits().elementAt(1);
    const tgLoadedFunction* placeholder = nullptr;
    ASSERT_TRUE(unit.locateFunctionAtAddress(text(0x150), placeholder));
    EXPECT_EQ(placeholder->tempId(), first->tempId());
    EXPECT_EQ(placeholder->tracingStatus(), kDisabled);
    // The placeholder is found by its start address, yet containsAddress is false for it, so it
    // has no extent. Because of that the unit's highest address stays at 0x173.
    EXPECT_FALSE(placeholder->containsAddress(text(0x150)));
    EXPECT_EQ(unit.highestAddress(), text(0x173));  // placeholders widen nothing

    // Outside every module: the loaded unknown module, one for all addresses.
    const tgFunction* outside = nullptr;
    // 0x70000000 lies outside app.exe, so a second module, named like tgModule::unknownModule and
    // at address zero, is added to hold placeholders. Each distinct outside address gets its own
    // placeholder: 0x70000010 gives a different function, while 0x70000000 asked again gives the
    // first one back.
    EXPECT_FALSE(program().locateOrAddFunctionAtAddress(tgAddress(0x70000000), outside));
    EXPECT_FALSE(program().locateOrAddFunctionAtAddress(tgAddress(0x70000010), again));
    EXPECT_FALSE(program().locateOrAddFunctionAtAddress(tgAddress(0x70000000), first));
    EXPECT_EQ(outside, first);
    EXPECT_NE(outside, again);
    ASSERT_EQ(program().listOfLoadedModules().numberOfElements(), 2u);
    tgLoadedModule& unknown = module(1);
    EXPECT_EQ(unknown.name(), tgModule::unknownModule().name());
    EXPECT_EQ(unknown.address(), tgAddress());
    // The lowest address is still maxAddress, the empty-range value, because placeholders add no
    // extent to the unknown module.
    EXPECT_EQ(unknown.lowestAddress(), tgAddress::maxAddress());  // still empty
    EXPECT_EQ(unitNames(unknown), std::vector<std::string>{tgCompileUnit::unknownCompileUnit().name()});
    tgLoadedModule* found = nullptr;
    // A module lookup for an outside address returns false but still hands back the unknown
    // module.
    EXPECT_FALSE(program().locateOrAddModuleContainingAddress(tgAddress(0x70000000), found));
    EXPECT_EQ(found, &unknown);
}

// This lookup finds f1 from an address inside its body: 0x10F is within 0x100 plus 0x20. It
// reports the module and unit temp ids, but unlike the entry lookup it leaves the function without
// a trace-file id.
TEST_F(Lookups, ContainingAddressAssignsNoTraceFileId) {
    uint32_t moduleTempId = 0, unitTempId = 0;
    tgFunction* f = nullptr;
    EXPECT_TRUE(program().locateOrAddFunctionContainingAddress(text(0x10F), moduleTempId, unitTempId, f));
    EXPECT_EQ(f->name(), "f1");
    EXPECT_EQ(moduleTempId, module().tempId());
    EXPECT_EQ(unitTempId, mainUnitTempId());
    EXPECT_FALSE(f->hasTraceFileId());
    // For the gap at 0x150 it returns false, still sets the unit id to main.obj, and hands back a
    // placeholder named for the address.
    EXPECT_FALSE(program().locateOrAddFunctionContainingAddress(text(0x150), moduleTempId, unitTempId, f));
    EXPECT_EQ(unitTempId, mainUnitTempId());
    EXPECT_EQ(f->name(), kxMessage(kMessageUnknownFunctionAtAddress, text(0x150).asString()).asString());
}

// File-access functions are kept per entry and file name. f1's entry with "x" and with "y" gives
// two functions, f1(x) and f1(y), each with f1's size 0x20 and its own trace-file id. Asking for
// "x" again returns the first one.
TEST_F(Lookups, FileAccessFunctionsPerFile) {
    const tgFunction* x = nullptr;
    const tgFunction* y = nullptr;
    const tgFunction* x2 = nullptr;
    EXPECT_TRUE(program().locateOrAddFunctionUsingFile(text(0x100), "x", x));
    EXPECT_TRUE(program().locateOrAddFunctionUsingFile(text(0x100), "y", y));
    EXPECT_TRUE(program().locateOrAddFunctionUsingFile(text(0x100), "x", x2));
    EXPECT_EQ(x->name(), "f1(x)");
    EXPECT_EQ(y->name(), "f1(y)");
    EXPECT_EQ(x, x2);
    EXPECT_EQ(x->size(), 0x20u);
    EXPECT_TRUE(x->hasTraceFileId() && y->hasTraceFileId());
    EXPECT_NE(x->traceFileId(), y->traceFileId());
}

TEST_F(Lookups, ParagraphsAreNamedFromTheProgramsTable) {
    tgFunction* program1 = nullptr;
    ASSERT_TRUE(tables.locateFunctionWithTempId(function(module(), "f1")->tempId(), program1));
    // The table holds NUL-terminated names. Subtracting one from sizeof drops the literal's own
    // final NUL, giving 18 bytes: PARA-ONE at offset 0 and PARA-TWO at offset 9.
    const char names[] = "PARA-ONE\0PARA-TWO\0";
    program1->setParagraphNameTable(sizeof names - 1, names);

    const tgFunction* p = nullptr;
    // Offset 9 names PARA-TWO. The first call adds the paragraph and returns false. A second call
    // from another address inside f1 (0x108) with the same offset finds the same paragraph and
    // returns true.
    EXPECT_FALSE(program().locateOrAddParagraph(text(0x104), 9, p));
    EXPECT_EQ(p->name(), "PARA-TWO");
    EXPECT_TRUE(p->isParagraph());
    EXPECT_TRUE(p->hasTraceFileId());
    const tgFunction* again = nullptr;
    EXPECT_TRUE(program().locateOrAddParagraph(text(0x108), 9, again));
    EXPECT_EQ(p, again);
}

// With app.exe's error-code word at zero, the call returns false and clears messageId. Once 5 is
// mapped into that word, it returns true with errorCode 5. For an address outside every module,
// both outputs are zeroed.
TEST_F(Lookups, ErrorWordsOfTheHooksOfTheModuleHoldingTheAddress) {
    uint32_t messageId = 1, errorCode = 1;
    EXPECT_FALSE(program().hookRoutinesContainErrorData(text(0x100), messageId, errorCode));
    EXPECT_EQ(messageId, 0u);
    // The four bytes are read back as the word 5 by the lookup.
    memory.map(data(ImageSpec::kErrorCode).asUnsigned(), {5, 0, 0, 0});
    EXPECT_TRUE(program().hookRoutinesContainErrorData(text(0x100), messageId, errorCode));
    EXPECT_EQ(messageId, 0u);
    EXPECT_EQ(errorCode, 5u);
    messageId = errorCode = 1;
    EXPECT_FALSE(program().hookRoutinesContainErrorData(tgAddress(0x70000000), messageId, errorCode));
    EXPECT_EQ(messageId + errorCode, 0u);
}

// Here both error-word publics are removed from the image, while non-zero words 7 and 8 are placed
// at the message-id offset in the data. The call still returns false and zeroes both outputs, so
// the lookup goes by the symbols, not by the data offset.
TEST_F(LoadedProgramTest, HooksWithoutErrorWordsReportNoErrorData) {
    ImageSpec spec = standardImage();
    spec.publics.erase(std::remove_if(spec.publics.begin(), spec.publics.end(),
                                      [](const testsupport::CvPublic& p) {
                                          return p.name == "__ProfileMessageId" || p.name == "__ProfileSystemErrorCode";
                                      }),
                       spec.publics.end());
    spec.putData(ImageSpec::kMessageId, {7, 0, 0, 0, 8, 0, 0, 0});
    load(install(spec, "nowords.exe"));
    uint32_t messageId = 1, errorCode = 1;
    EXPECT_FALSE(program().hookRoutinesContainErrorData(text(0x100), messageId, errorCode));
    EXPECT_EQ(messageId, 0u);
    EXPECT_EQ(errorCode, 0u);
}

}  // namespace
}  // namespace loaded
