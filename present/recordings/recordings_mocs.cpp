// The meta-object code of this library's classes: compiled here, in the
// library's unity batches, instead of in a translation unit of its own that
// reads the Qt headers once more (AUTOMOC writes the moc file of a header
// included here into the build folder and leaves it out of
// mocs_compilation.cpp). A class added later without a line here still
// builds; a header that loses its Q_OBJECT must lose its line.
#include "moc_QDownload.cpp"
#include "moc_QVideoHandPb.cpp"
#include "moc_QVideoSlide.cpp"
#include "moc_fileplay.cpp"
#include "moc_qmultivideopb.cpp"
#include "moc_qvideoonlypb.cpp"
#include "moc_videosearch.cpp"
