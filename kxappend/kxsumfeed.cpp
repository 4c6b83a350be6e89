// The trace generator's summary data behind the tool's feed.
#include "kxappend.hpp"
#include "tgsumdat.hpp"

namespace kxappend {

namespace {

// Passes each feed call on to tgSummaryData, turning thread numbers with tgThreadNumber1Based on
// the way in.
class GeneratorSummary : public SummaryFeed {
public:
    void functionCall(uint16_t functionId, uint32_t thread, int64_t time) override {
        _data.updateForFunctionCall(functionId, tgThreadNumber1Based(thread), time);
    }
    void functionReturn(uint32_t thread, int64_t time) override {
        _data.updateForFunctionReturn(tgThreadNumber1Based(thread), time);
    }
    void userEvent(uint16_t userEventId, uint32_t thread, int64_t time) override {
        _data.updateForUserEvent(userEventId, tgThreadNumber1Based(thread), time);
    }
    void programEnd(int64_t time) override { _data.updateForProgramEnd(time); }
    // True only when the summary table already holds an entry for that function id.
    bool hasSummary(uint16_t functionId) const override { return _data.functionSummaryTable().count(functionId) != 0; }
    uint64_t size(kxModuleSet& modules) const override { return _data.size(modules); }
    void write(kxBinaryFileStream& stream, kxModuleSet& modules) const override {
        _data.writeToTraceFile(stream, modules);
    }

private:
    tgSummaryData _data;
};

}  // namespace

// Each call returns a new, empty summary, so nothing is shared between feeds.
std::unique_ptr<SummaryFeed> makeSummaryFeed() { return std::make_unique<GeneratorSummary>(); }

}  // namespace kxappend
