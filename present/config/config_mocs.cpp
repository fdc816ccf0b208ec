// The meta-object code of this library's classes: compiled here, in the
// library's unity batches, instead of in a translation unit of its own that
// reads the Qt headers once more (AUTOMOC writes the moc file of a header
// included here into the build folder and leaves it out of
// mocs_compilation.cpp). A class added later without a line here still
// builds; a header that loses its Q_OBJECT must lose its line.
#include "moc_configmgr.cpp"
#include "moc_logmgr.cpp"
#include "moc_usermgr.cpp"
#include "moc_videomgr.cpp"
