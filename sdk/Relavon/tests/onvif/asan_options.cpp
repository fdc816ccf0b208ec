// This test holds the ONVIF test device in its own process image, so the
// gSOAP namespace table `namespaces` (which the runtime looks up by name) is
// defined three times: in Kestrin, in Ambrel and in the test device's SOAP
// skeleton, with the same size and contents. AddressSanitizer reports that
// at start-up unless told to report only definitions whose sizes differ,
// which still catches a real mismatch.
extern "C" const char* __asan_default_options() { return "detect_odr_violation=1"; }
