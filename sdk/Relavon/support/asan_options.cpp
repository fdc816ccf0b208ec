// Kestrin and Ambrel each export the gSOAP namespace table `namespaces`
// (the runtime looks it up by name), with the same size and contents, so a
// process that loads both holds two definitions of one name. AddressSanitizer
// reports that at start-up unless told to report only definitions whose
// sizes differ, which still catches a real mismatch.
extern "C" const char* __asan_default_options() { return "detect_odr_violation=1"; }
