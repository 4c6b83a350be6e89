/*
 * Turns hook facts into the first ImageError a user must mend, joining each missing fact with its
 * advice. diagnose and noDebugEntry share one error builder, so both report the same sentence.
 */
#include "kxnb09/diagnosis.hpp"

#include "kxnb09/advice.hpp"

namespace kxnb09 {

namespace {

ImageError noDebugEntryError() {
    return ImageError(Problem::NoDebugEntry, "the image has no CodeView debug directory entry: " + buildIdAdvice());
}

}  // namespace

std::optional<ImageError> diagnose(const HookFacts& facts, bool unhooked) {
    if (!facts.symbolTable)
        return ImageError(Problem::Stripped,
                          "the image has no symbol table (linked with -s, or stripped): link it without -s and do "
                          "not strip it");
    // Hook routines and hook calls are demanded only when unhooked is false; otherwise only the
    // debug entry is checked after the symbol table.
    if (!unhooked && !facts.hookRoutines)
        return ImageError(Problem::NoHookRoutines,
                          "the image holds no hook routines (no symbol _ProfileHook32): " + hookRoutinesAdvice());
    if (!unhooked && !facts.hookCalls)
        return ImageError(Problem::NoHookCalls,
                          "no function of the image calls the hook routines: " + hookCallsAdvice());
    if (!facts.debugEntry) return noDebugEntryError();
    return std::nullopt;
}

void noDebugEntry() { throw noDebugEntryError(); }

}  // namespace kxnb09
