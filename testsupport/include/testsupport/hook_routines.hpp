// The entry routines that loading a traced program switches off in each
// module, in the order they are switched: what the image tests expect.
#pragma once

namespace testsupport {

inline constexpr const char* kSwitchableHookRoutines[] = {
    "_ProfileHook32",
    "_ProfileHookQSRegpass32",
    "_ProfileDefineTag32",
    "_ProfileHookTag32",
    "PERF",
    "PerfStart",
    "PerfStop",
    "_ProfileEnterParagraph32",
    "_ProfileExitParagraph32",
    "_ProfileConditionalExit32",
    "_ProfileCancelExit32",
    "_ProfileNameString32",
};

}  // namespace testsupport
