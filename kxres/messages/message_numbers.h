/* The number of every message of the catalogue as a constant named after
   what the message says (kMessageThreadsNotTraced = 24203): one per row of
   the .def files of this folder, for C and C++ alike.  C code (the hook
   routines, the sample programs) gets enumerators, C++ code 32-bit constants;
   kxmessage.hpp includes this header for the model library. */
#ifndef KXRES_MESSAGE_NUMBERS_H
#define KXRES_MESSAGE_NUMBERS_H

#ifdef __cplusplus
#include <cstdint>
#define KXRES_MESSAGE(name, number, text) inline constexpr uint32_t name = (number);
#include "catalogue.h"
#undef KXRES_MESSAGE
#else
/* Every number fits 16 bits (kxres_check.cpp), so an int holds it. */
enum {
#define KXRES_MESSAGE(name, number, text) name = (number),
#include "catalogue.h"
#undef KXRES_MESSAGE
};
#endif

#endif /* KXRES_MESSAGE_NUMBERS_H */
