/* A library that the module-path tests load under different file names, to
 * see which directory code inside it is given. */
#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
int ZuvoModuleProbe(void) { return 1; }
