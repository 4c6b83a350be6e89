/* A small stand-in of the hook routines: the hook, a version word and the
   start-up call that -pg adds to main. */
int _ProfileVersionId32 = 0x01020304;
int _ProfileHookData32[2];

void _ProfileHook32(void) { __asm__ volatile("nop"); }

void _monstartup(void) {}
