/* A library that the module-path tests load under different file names, to
 * see which directory code inside it is given. */
__attribute__((visibility("default"))) int ZuvoModuleProbe(void) { return 1; }
