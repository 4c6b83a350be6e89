/* kxres.dll holds only the string table; this keeps the linker content. */
int kxres_version(void) { return 1; }
