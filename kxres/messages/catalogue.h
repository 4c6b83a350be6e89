// The message catalogue: every .def file of this folder.  Each user defines
// KXRES_MESSAGE(name, number, text) before including this file (no include
// guard: the string table, the native table, the named constants and the
// checks each include it once with their own definition).
#include "events.def"
#include "foundation.def"
#include "generator_flush.def"
#include "generator_monitor.def"
#include "generator_program.def"
#include "generator_units.def"
#include "hooks.def"
#include "summary.def"
#include "tracefile.def"
