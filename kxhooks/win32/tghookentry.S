/*
 * Entry and return code of the profiling hook routines (kxhooks) (i686, GNU as).
 * Every switchable routine starts with a near return: the monitor writes
 * a NOP over it to switch the module's hooks on.  Assembler names carry
 * the leading underscore of the C names (_ProfileHook32 is
 * __ProfileHook32 here).
 */
#include "tghookcore.h"

        .intel_syntax noprefix

/* A global routine, marked as a function in the symbol table (the debug
   information made from it then has a procedure for it). */
#define ENTRY(name) \
        .globl name; .def name; .scl 2; .type 32; .endef; .p2align 4; name:

/* A switchable routine: 0xC3 first, then a jump to its C body (which sees
   the caller's return address and arguments unchanged). */
#define SWITCHABLE(name, body) \
        ENTRY(name); ret; jmp body

        .text

/* The entry call of every hooked function: [esp] is the address behind
   the call, [esp+4] the function's return address, ebp the caller's frame. */
ENTRY(__ProfileHook32)
        ret
        push    0
        jmp     hookEntry

/* The entry call of a trigger function (the monitor redirects single calls
   here).  It is not switched: it starts with a NOP and follows the state of
   _ProfileHook32, so a switched-off module records nothing. */
ENTRY(__ProfileTrigger32)
        nop
        cmp     byte ptr [__ProfileHook32], 0xC3
        je      1f
        push    1
        jmp     hookEntry
1:      ret

ENTRY(__ProfileHookQSRegpass32)
        ret
        push    0
        jmp     hookEntry

/* The entry call of a file-access function: a call like _ProfileHook32's
   whose record names the file handle, the function's first argument. */
ENTRY(__ProfileHookTag32)
        ret
        push    2
        jmp     hookEntry

/* The calibration's hooked function (tghookcore.c): its hook call and
   nothing else, so that the calibration times the entry and the return as
   every traced call takes them. */
ENTRY(_tgHookCalibrationTarget)
        call    __ProfileHook32
        ret

/* Stack here: [esp] kind (0 call, 1 trigger, 2 file access), [esp+4] after
   call, [esp+8] return slot, [esp+12] the function's first argument. */
/* The registers are kept, the flags are not: a call and a return leave
   them undefined for the caller (the direction flag, clear at every call
   and return, stays clear).  Restoring them costs an emulator the end of
   its translated block at every entry and every return. */
hookEntry:
        pushad
        /* [esp..esp+31] registers, [esp+32] kind, [esp+36] after, [esp+40] slot */
        lea     eax, [esp+40]
        push    ebp                     /* frame */
        push    eax                     /* slot address */
        push    dword ptr [eax]         /* return address */
        push    dword ptr [esp+36+12]   /* after the hook call: [esp+36] before the three pushes */
        push    dword ptr [esp+32+16]   /* kind: [esp+32] before the four pushes */
        call    _tgHookEntry32
        add     esp, 20
        test    eax, eax
        jz      1f
        mov     dword ptr [esp+40], offset hookReturn
1:      popad
        add     esp, 4
        ret

/* A caught return lands here with esp one word above the return slot, or
   higher when the function popped its arguments (stdcall): the word below
   esp is the highest the slot can be, and receives the original return
   address.  The unwinder looks the code up by the address before a return
   address: the byte before hookReturn belongs to it (its unwind information
   is below, in .eh_frame). */
hookReturnCode:
        nop
        .globl  _tgHookReturnCode
_tgHookReturnCode:
hookReturn:
        /* The mark that the hooks of every module know a return code by
           (TGHOOK_RETURN_MARK): a no-op. */
        .byte   0x0f, 0x1f, 0x80
        .long   TGHOOK_RETURN_MARK
        sub     esp, 4
.LreturnCfa4:
        pushad
.LreturnCfa36:
        lea     eax, [esp+32]
        push    eax
.LreturnCfa40:
        call    _tgHookReturn32
        add     esp, 4
.LreturnCfa36Again:
        mov     [esp+32], eax
        popad
.LreturnCfa4Again:
        ret
hookReturnEnd:

SWITCHABLE(__ProfileDefineTag32, _tgHookDefineTag32)
SWITCHABLE(_PERF, _tgHookPerf)
SWITCHABLE(_PerfStart, _tgHookPerfStart)
SWITCHABLE(_PerfStop, _tgHookPerfStop)
SWITCHABLE(__ProfileEnterParagraph32, _tgHookEnterParagraph32)
SWITCHABLE(__ProfileExitParagraph32, _tgHookExitParagraph32)
SWITCHABLE(__ProfileConditionalExit32, _tgHookExitParagraph32)
SWITCHABLE(__ProfileCancelExit32, _tgHookCancelExit32)
SWITCHABLE(__ProfileNameString32, _tgHookNameString32)

/* Unwind information of the return code, written out: the assembler's CFI
   directives cannot put an address into a rule's expression.  C++
   exceptions (DWARF-2 unwinding) walk the return addresses, and a caught
   frame's slot holds hookReturn: to the unwinder hookReturn is a frame of
   its own that takes no stack (its CFA is the stack pointer behind the
   caught frame's return, the slot lies at CFA-4).  Its personality routine
   (tgHookPersonality), which the unwinder calls for the frame before it
   applies the frame's rules, writes the caught frame's original return
   address back into the slot; the return-address rule then reads it there.
   A walk that calls no personality routine (_Unwind_Backtrace) finds
   hookReturn still in the slot: the rule then gives 0, the end of the
   stack, rather than the same frame again.  Encodings: DW_EH_PE_pcrel |
   DW_EH_PE_sdata4 (0x1b) for every address, as the compiler writes them
   (no base relocation). */
        .section .eh_frame,"w"
        .p2align 2
.LreturnCie:
        .long   .LreturnCieEnd - .LreturnCieId
.LreturnCieId:
        .long   0                       /* a CIE */
        .byte   1                       /* version */
        .asciz  "zPR"
        .uleb128 1                      /* code alignment */
        .sleb128 -4                     /* data alignment */
        .byte   8                       /* return address column: eip */
        .uleb128 6                      /* augmentation data: */
        .byte   0x1b                    /*   the personality routine's encoding */
        .long   _tgHookPersonality - .
        .byte   0x1b                    /*   the FDE's address encoding */
        .byte   0x0c, 4, 0              /* DW_CFA_def_cfa: esp + 0 */
        .p2align 2
.LreturnCieEnd:
        .long   .LreturnFdeEnd - .LreturnFdeCie
.LreturnFdeCie:
        .long   .LreturnFdeCie - .LreturnCie
        .long   hookReturnCode - .
        .long   hookReturnEnd - hookReturnCode
        .uleb128 0                      /* no augmentation data */
        /* DW_CFA_val_expression eip: [CFA-4], or 0 while that is hookReturn */
        .byte   0x16, 8, 12
        .byte   0x34, 0x1c, 0x06, 0x12  /* lit4, minus, deref, dup */
        .byte   0xf1, 0x1b              /* DW_OP_GNU_encoded_addr, pc-relative */
        .long   hookReturn - .
        .byte   0x2e, 0x1e              /* ne, mul */
        /* The body: DW_CFA_advance_loc4, DW_CFA_def_cfa_offset */
        .byte   0x04
        .long   .LreturnCfa4 - hookReturnCode
        .byte   0x0e, 4
        .byte   0x04
        .long   .LreturnCfa36 - .LreturnCfa4
        .byte   0x0e, 36
        .byte   0x04
        .long   .LreturnCfa40 - .LreturnCfa36
        .byte   0x0e, 40
        .byte   0x04
        .long   .LreturnCfa36Again - .LreturnCfa40
        .byte   0x0e, 36
        .byte   0x04
        .long   .LreturnCfa4Again - .LreturnCfa36Again
        .byte   0x0e, 4
        .p2align 2
.LreturnFdeEnd:

/* The data words the monitor reads and writes. */
        .data
        .p2align 2
#ifndef TGHOOK_NO_VERSION
        .globl __ProfileVersionId32
__ProfileVersionId32:
#ifdef TGHOOK_VERSION_1120
        .long   4, 0, 0, 1120
#else
        .long   4, 0, 0, 1168
#endif
#endif
#ifndef TGHOOK_NO_MARKER
        .ascii  "TRCBUF: "
#else
        .ascii  "NOMARK: "
#endif
        .globl __ProfileTraceBufferPtr
__ProfileTraceBufferPtr:
        .long   0
        .globl __ProfileMessageId
__ProfileMessageId:
        .long   0
        .globl __ProfileSystemErrorCode
__ProfileSystemErrorCode:
        .long   0
