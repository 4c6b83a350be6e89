// Source languages of compiled units, as the debug information names them.
#pragma once

enum RDR_Language {
    LANGUAGE_UNKNOWN = 0,
    LANGUAGE_SYSTEM = 1,
    LANGUAGE_C = 2,
    LANGUAGE_CPP = 3,
    LANGUAGE_ASM = 4,
    LANGUAGE_RPG = 5,
    LANGUAGE_COBOL = 6,
    LANGUAGE_PLX = 7,
    LANGUAGE_XOM = 8,
    LANGUAGE_PLI = 9,
    LANGUAGE_ALP_ASM = 10,
    LANGUAGE_FORTRAN = 11,
    LANGUAGE_JAVA = 12
};
